"""ambrel-inspect's text reports read back into the shape of its JSON, so that a test can compare
the two field by field in the end-to-end tests. Each reader takes the lines of one report and
returns what they show with the JSON's keys; a line that does not read as expected raises.
Numbers are made comparable by `number`: NaN becomes the string "NaN" on both sides."""
import math
import re

TITLES = {"Pravex animation": "pravex", "Stroval model": "stroval", "Vorn file": "vorn"}


def number(value):
    """An int or a float from either form; NaN as "NaN" (it equals nothing else), the
    infinities as floats."""
    if isinstance(value, str):
        value = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf,
                 "nan": math.nan, "-nan": math.nan, "inf": math.inf, "-inf": -math.inf}.get(value)
        if value is None:
            raise ValueError("not a number")
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    return value


class Cursor:
    """Reads one line from left to right."""

    def __init__(self, line):
        self.line, self.pos = line, 0

    def rest(self):
        return self.line[self.pos:]

    def done(self):
        return self.pos == len(self.line)

    def end(self):
        """Checks that the whole line was read."""
        if not self.done():
            raise ValueError(f"left on the line: {self.rest()!r}")

    def take(self, expected):
        if not self.line.startswith(expected, self.pos):
            raise ValueError(f"expected {expected!r} at {self.pos} of {self.line!r}")
        self.pos += len(expected)

    def skip(self, expected):
        """Takes `expected` when it comes next; tells whether it did."""
        if self.line.startswith(expected, self.pos):
            self.pos += len(expected)
            return True
        return False

    def match(self, pattern):
        found = re.compile(pattern).match(self.line, self.pos)
        if not found:
            raise ValueError(f"expected /{pattern}/ at {self.pos} of {self.line!r}")
        self.pos = found.end()
        return found

    def integer(self):
        return int(self.match(r"-?\d+").group())

    def number(self):
        token = self.match(r"-?(?:nan|inf|[0-9.]+(?:e[-+]?\d+)?)").group()
        return number(token) if "n" in token else (
            int(token) if re.fullmatch(r"-?\d+", token) else float(token))

    def quoted(self):
        """A name in double quotes with the inspector's escapes: \\" \\\\ \\t \\r \\n \\0,
        \\u{hex} for a character and \\x{hh} for a byte that is not UTF-8."""
        self.take('"')
        out = bytearray()
        while True:
            if self.done():
                raise ValueError(f"unterminated quote in {self.line!r}")
            c = self.line[self.pos]
            self.pos += 1
            if c == '"':
                return out.decode("utf-8", "replace")
            if c != "\\":
                out += c.encode("utf-8")
                continue
            escape = self.line[self.pos]
            self.pos += 1
            if escape in "ux":
                code = int(self.match(r"\{([0-9a-f]+)\}").group(1), 16)
                out += bytes([code]) if escape == "x" else chr(code).encode("utf-8",
                                                                            "surrogatepass")
            else:
                out += {"t": b"\t", "r": b"\r", "n": b"\n", "0": b"\0", '"': b'"',
                        "\\": b"\\", "'": b"'"}[escape]

    def name(self):
        """A Vorn property name: bare, or quoted when it is not plain."""
        if self.line.startswith('"', self.pos):
            return self.quoted()
        return self.match(r"[A-Za-z0-9_]+").group()

    def value(self, string):
        if string:
            return self.quoted()
        if self.skip("("):
            parts = [self.number()]
            while self.skip(", "):
                parts.append(self.number())
            self.take(")")
            return parts
        return self.number()

    def values(self, string):
        """Values separated by ", ", then ", ... (N more)" when some are not shown: the values
        and N."""
        values, more = [self.value(string)], 0
        while self.skip(", "):
            if self.skip("... ("):
                more = self.integer()
                self.take(" more)")
                break
            values.append(self.value(string))
        return values, more


def counted(cursor, one, many):
    """ "1 vertex", "2 vertices": the number, the word checked against it."""
    count = cursor.integer()
    cursor.take(" " + (one if count == 1 else many))
    return count


def list_heading(lines, label):
    """ "  LABEL: N", then the N lines below it, each read whole by the caller."""
    cursor = Cursor(lines.pop(0))
    cursor.take(f"  {label}: ")
    count = cursor.integer()
    cursor.end()
    entries = lines[:count]
    del lines[:count]
    for line in entries:
        entry = Cursor(line)
        entry.take("    ")
        yield entry
        entry.end()


def frame_range(cursor):
    first = cursor.integer()
    cursor.take(" to ")
    return {"first": first, "last": cursor.integer()}


def read_heading(line):
    """ "NAME: TITLE" of a report that was read: the kind's JSON key."""
    for title, key in TITLES.items():
        if line.endswith(": " + title):
            return key
    raise ValueError(f"not a report's first line: {line!r}")


def read_animation(lines):
    facts = {}
    for label, key, read in (("frame rate", "frame_rate", lambda c: c.number()),
                             ("looping", "looping", lambda c: c.match("yes|no").group() == "yes"),
                             ("frames", "frames",
                              lambda c: None if c.skip("no keys") else frame_range(c))):
        cursor = Cursor(lines.pop(0))
        cursor.take(f"  {label}: ")
        facts[key] = read(cursor)
        cursor.end()

    facts["keyed_bones"] = []
    for cursor in list_heading(lines, "keyed bones"):
        bone = {"name": cursor.quoted(), "tracks": []}
        cursor.take(": ")
        while True:
            attribute = cursor.match(r"[a-z ]+?(?= \d)").group()
            cursor.take(" ")
            keys = counted(cursor, "key", "keys")
            cursor.take(" ")
            bone["tracks"].append({"attribute": attribute, "mode": cursor.match("[a-z]+").group(),
                                   "keys": keys})
            if not cursor.skip(", "):
                break
        facts["keyed_bones"].append(bone)

    facts["notifications"] = []
    for cursor in list_heading(lines, "notifications"):
        name = cursor.quoted()
        cursor.take(": ")
        cursor.match("frames? ")
        frames, more = cursor.values(False)
        facts["notifications"].append({"name": name, "count": len(frames) + more,
                                       "frames": frames})

    facts["blend_shape_curves"] = []
    for cursor in list_heading(lines, "blend-shape curves"):
        curve = {"name": cursor.quoted()}
        cursor.take(": ")
        curve["keys"] = counted(cursor, "key", "keys")
        frames = frame_range(cursor) if cursor.skip(", frames ") else None
        curve["first_frame"] = frames and frames["first"]
        curve["last_frame"] = frames and frames["last"]
        facts["blend_shape_curves"].append(curve)

    facts["overrides"] = []
    for cursor in list_heading(lines, "overrides"):
        entry = {"name": cursor.quoted()}
        cursor.take(": ")
        entry["mode"] = cursor.match("[a-z]+").group()
        cursor.take(" for ")
        parts = "translation|rotation|scale"
        what = [] if cursor.skip("nothing") else [cursor.match(parts).group()]
        while what and cursor.skip(", "):
            what.append(cursor.match(parts).group())
        for part in ("translation", "rotation", "scale"):
            entry[part] = part in what
        facts["overrides"].append(entry)
    return facts


def texture_status(cursor):
    """ "(found)", "(missing)" or "(letter case differs: only "NAME" exists)"."""
    cursor.take("(")
    if cursor.skip("letter case differs: only "):
        found = {"status": "case_differs", "found_as": cursor.quoted()}
        cursor.take(" exists)")
        return found
    status = cursor.match("found|missing").group()
    cursor.take(")")
    return {"status": status, "found_as": None}


def read_model(lines):
    facts = {"bones": []}
    parents = []  # each bone's parent as its line shows it: {"name": ...}, or None
    for index, cursor in enumerate(list_heading(lines, "bones")):
        if cursor.integer() != index:
            raise ValueError(f"bone {index} out of order")
        cursor.take(" ")
        name = None if cursor.skip("(no name)") else cursor.quoted()
        cursor.take(": ")
        parent, shown = -1, None
        if cursor.skip("no parent"):
            if cursor.skip(" ("):
                parent = cursor.integer()
                cursor.take(")")
        else:
            cursor.take("parent ")
            parent = cursor.integer()
            if not cursor.skip(" (no such bone)"):
                cursor.take(" ")
                shown = {"name": None if cursor.skip("(no name)") else cursor.quoted()}
        facts["bones"].append({"name": name, "parent": parent})
        parents.append(shown)
    facts["parents"] = parents

    facts["meshes"] = []
    for index, cursor in enumerate(list_heading(lines, "meshes")):
        if cursor.integer() != index:
            raise ValueError(f"mesh {index} out of order")
        cursor.take(": ")
        mesh = {}
        for key, one, many in (("vertices", "vertex", "vertices"), ("faces", "face", "faces"),
                               ("uv_layers", "UV layer", "UV layers"),
                               ("influences", "influence", "influences")):
            mesh[key] = counted(cursor, one, many)
            cursor.take(", ")
        mesh["colors"] = cursor.match("(no )?colours").group() == "colours"
        cursor.take(", ")
        if cursor.skip("no material"):
            mesh["material"] = None
        else:
            cursor.take("material ")
            material = {"index": cursor.integer(), "name": None}
            if not cursor.skip(" (no such material)"):
                cursor.take(" ")
                material["name"] = cursor.quoted()
            mesh["material"] = material
        facts["meshes"].append(mesh)

    facts["materials"] = []
    for index, cursor in enumerate(list_heading(lines, "materials")):
        if cursor.integer() != index:
            raise ValueError(f"material {index} out of order")
        cursor.take(" ")
        material = {"name": cursor.quoted(), "textures": []}
        cursor.take(": ")
        if not cursor.skip("no textures"):
            while True:
                texture = {"usage": cursor.match("[a-z]+").group()}
                cursor.take(" ")
                texture["file"] = cursor.quoted()
                if cursor.skip(" "):
                    texture.update(texture_status(cursor))
                material["textures"].append(texture)
                if not cursor.skip(", "):
                    break
        facts["materials"].append(material)

    facts["blend_shapes"] = []
    for cursor in list_heading(lines, "blend shapes"):
        shape = {"name": cursor.quoted()}
        cursor.take(": mesh ")
        shape["mesh"] = cursor.integer()
        cursor.take(", ")
        shape["vertices"] = counted(cursor, "vertex", "vertices")
        facts["blend_shapes"].append(shape)

    cursor = Cursor(lines.pop(0))
    cursor.take("  bounding box: ")
    if cursor.skip("none (no vertices)"):
        facts["bounding_box"] = None
    else:
        low = cursor.value(False)
        cursor.take(" to ")
        facts["bounding_box"] = {"min": low, "max": cursor.value(False)}
    cursor.end()
    return facts


def read_vorn(lines):
    cursor = Cursor(lines.pop(0))
    cursor.take("  version ")
    facts = {"version": cursor.integer()}
    cursor.take(", ")
    roots = counted(cursor, "root", "roots")
    cursor.take(", ")
    facts["nodes"] = counted(cursor, "node", "nodes")
    cursor.end()

    facts["roots"] = []
    open_nodes = []  # the node of each depth on the way down to the last one read
    while lines and not lines[0].startswith("  textures: "):
        line = lines.pop(0)
        depth = (len(line) - len(line.lstrip(" "))) // 2 - 1
        cursor = Cursor(line.lstrip(" "))
        node_line = re.fullmatch(r"(0x[0-9A-F]{8}|\S{4}) #(\d+)", cursor.line)
        if node_line and depth <= len(open_nodes):
            node = {"identifier": node_line.group(1), "hash": int(node_line.group(2)),
                    "properties": [], "children": []}
            del open_nodes[depth:]
            (open_nodes[-1]["children"] if open_nodes else facts["roots"]).append(node)
            open_nodes.append(node)
            continue
        if depth != len(open_nodes):
            raise ValueError(f"a property at depth {depth} under {len(open_nodes)} nodes: {line!r}")
        prop = {"name": cursor.name()}
        cursor.take(" (")
        prop["type"] = cursor.match(r"[a-z0-9]+").group()
        cursor.take(", ")
        prop["count"] = cursor.integer()
        cursor.take(")")
        string = prop["type"] == "s"
        values = []
        if cursor.skip(": "):
            values, more = cursor.values(string)
            if len(values) + more != prop["count"]:
                raise ValueError(f"{len(values)} values and {more} more of {prop['count']}")
        elif cursor.skip(":"):  # every value, in rows below, each led by its first index
            row = " " * (2 * depth + 4) + "["
            while len(values) < prop["count"] and lines and lines[0].startswith(row):
                row_cursor = Cursor(lines.pop(0)[len(row):])
                if row_cursor.integer() != len(values):
                    raise ValueError(f"a row of {prop['name']} does not start at {len(values)}")
                row_cursor.take("] ")
                values += row_cursor.values(string)[0]
                row_cursor.end()
        prop["values"] = values
        open_nodes[-1]["properties"].append(prop)
        cursor.end()
    if len(facts["roots"]) != roots:
        raise ValueError(f"{len(facts['roots'])} roots listed, {roots} counted")

    if lines:
        facts["textures"] = []
        for cursor in list_heading(lines, "textures"):
            texture = {"material": cursor.quoted()}
            cursor.take(": ")
            texture["file"] = cursor.quoted()
            cursor.take(" ")
            texture.update(texture_status(cursor))
            facts["textures"].append(texture)
    return facts


def read_report(text):
    """One file's text report: its kind and what it shows, or the failure's description."""
    lines = text.split("\n")
    first = lines.pop(0)
    try:
        kind = read_heading(first)
    except ValueError:
        return {"ok": False, "description": first.split(": ", 1)[1]}
    read = {"pravex": read_animation, "stroval": read_model, "vorn": read_vorn}[kind]
    facts = read(lines)
    if lines:
        raise ValueError(f"lines left over: {lines[:3]}")
    return {"ok": True, "kind": kind, **facts}


def read_crash_report(text):
    """The converter's crash report as shown: place, message, backtrace and version."""
    lines = text.removesuffix("\n").split("\n")
    if not lines.pop(0).endswith(": crash report"):
        raise ValueError("not a crash report's first line")
    place = lines.pop(0)[2:]
    message = []
    while lines[0].startswith("    "):
        message.append(lines.pop(0)[4:])
    cursor = Cursor(lines.pop(0))
    cursor.take("  backtrace: ")
    backtrace = None
    if not cursor.skip("unsupported"):
        count = counted(cursor, "frame", "frames")
        cursor.end()
        backtrace = []
        for index, line in enumerate(lines[:count]):
            frame = Cursor(line)
            frame.take(f"    {index} ")
            backtrace.append(frame.rest())
        del lines[:count]
    version = lines.pop(0)[2:]
    if lines:
        raise ValueError(f"lines left over: {lines[:3]}")
    return {"place": place, "message": "\n".join(message) or None, "backtrace": backtrace,
            "version": version}
