#!/usr/bin/env python3
"""End-to-end tests of ambrel-inspect: the bundled samples and the converter's outputs of them,
broken files made by our asset builder, JSON read back with Python's json module, colours, exit
statuses and crash reports written by the converter.

Arguments: --inspect PATH --ambrel PATH --fixtures PATH --seed-assets PATH --samples DIR
           [--test-hooks] [--sanitized]
"""
import argparse
import json
import os
import random
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from agreement_support import add_fuzz_seeds
from console_lines import written_parts

INSPECT = AMBREL = FIXTURES = SEED_ASSETS = SAMPLES = ""
# The recorded reports of every fixture: NAME.txt and NAME.json, each with the report of
# `ambrel-inspect NAME`, then (but for the fuzz seeds, whose every value would make megabytes of
# recorded text that the fixtures' rows already show the layout of) of `ambrel-inspect --full
# NAME`. AMBREL_RECORD_REPORTS=1 writes them anew (only with a renderer whose output is known to
# be right).
REPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inspect_reports")
RECORD_REPORTS = os.environ.get("AMBREL_RECORD_REPORTS") == "1"
TEST_HOOKS = False
SANITIZED = False
ROOT_HASH = 6002815992606380622  # the bytes "NRVKWINS"

HERO = """hero.stroval: Stroval model
  bones: 5
    0 "root": no parent
    1 "spine": parent 0 "root"
    2 "head": parent 1 "spine"
    3 "arm_left": parent 1 "spine"
    4 "arm_right": parent 1 "spine"
  meshes: 2
    0: 48 vertices, 24 faces, 2 UV layers, 2 influences, colours, material 0 "hero_skin"
    1: 24 vertices, 12 faces, 2 UV layers, 2 influences, colours, material 1 "steel"
  materials: 2
    0 "hero_skin": albedo "textures/hero_skin.png" (missing), normal "textures/hero_skin_n.png" \
(missing), specular "textures/hero_skin_s.png" (missing)
    1 "steel": albedo "textures/steel.png" (missing), specular "textures/steel_s.png" (missing)
  blend shapes: 2
    "bulge": mesh 0, 4 vertices
    "squash": mesh 0, 4 vertices
  bounding box: (-0.25, 0, -0.15) to (0.36, 1.9, 0.15)
"""

TREE = f"""tree.vorn: Vorn file
  version 1, 1 root, 4 nodes
  root #{ROOT_HASH}
    anim #{ROOT_HASH + 1}
      fr (f, 1): 29.97
      lo (b, 1): 1
      curv #{ROOT_HASH + 2}
        nn (s, 1): "arm \\"L\\"\\n"
        kb (h, 9): 0, 40, 80, 120, 160, 200, ... (3 more)
        kv (f, 1): -0
        p (i, 1): 4294967295
        m (l, 1): {ROOT_HASH + 1}
        d (d, 1): 0.1
        u0 (2v, 1): (0.5, 1)
        vp (3v, 7): (0, 0, inf), (1, 0, inf), (2, 0, inf), (3, 0, inf), (4, 0, inf), (5, 0, inf), \
... (1 more)
        "odd name" (4v, 1): (0, 0, 0, 1)
        empty (f, 0)
    0x00000007 #{ROOT_HASH + 3}
"""

# Each broken fixture: the line that says why, with the byte where the failing item starts.
FAILURES = {
    "cut.stroval": "cut.stroval: byte 79: mesh 0, face 1: end of data (needed 3 bytes, 1 left)",
    "shape.stroval": "shape.stroval: byte 112: blend-shape block, vertex 1 of mesh 0, delta 0: "
                     "blend-shape index 1 is not below the name count 1",
    "name.pravex": "name.pravex: byte 38: bone name 1: name is not valid UTF-8",
    "index.pravex": "index.pravex: byte 42: bone modifier 1: bone index 5 is not below the bone "
                    "count 2",
}
OFFSETS = {"cut.stroval": 79, "shape.stroval": 112, "name.pravex": 38, "index.pravex": 42}


def read_png(path):
    """Decodes an 8-bit RGB PNG with zlib (every row filter): width, height and the rows' bytes.
    Every chunk's CRC is checked."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert crc == zlib.crc32(kind + body), (path, kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 2, 0), header
    raw = zlib.decompress(idat)
    stride, rows, previous, pos = width * 3, [], bytearray(width * 3), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


def no_bare_constants(name):
    raise ValueError(f"bare {name} in JSON")


def parse_json(text):
    """Strict JSON: NaN and the infinities must come as strings."""
    return json.loads(text, parse_constant=no_bare_constants)


class InspectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ambrel-inspect-e2e-")
        for name in ("walk.pravex", "hero.stroval"):
            shutil.copy(os.path.join(SAMPLES, name), cls.folder)
        subprocess.run([FIXTURES, cls.folder], check=True)
        converted = subprocess.run([AMBREL, "--skip-pause", "walk.pravex", "hero.stroval"],
                                   cwd=cls.folder, stdin=subprocess.DEVNULL, capture_output=True,
                                   env=cls.environment())
        assert converted.returncode == 0, converted
        for name in ("walk.vorn", "hero.vorn"):
            assert os.path.exists(os.path.join(cls.folder, name)), name

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def environment(cls, colours=False, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("NO_COLOR", "TERM", "XDG_CONFIG_HOME", "XDG_DATA_HOME")}
        env["HOME"] = cls.folder
        if not colours:
            env["NO_COLOR"] = "1"
        env.update(extra)
        return env

    def inspect(self, *arguments, env=None):
        result = subprocess.run([INSPECT, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                                capture_output=True, env=env or self.environment(), timeout=60)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    # ---- Reading cleanly ------------------------------------------------------------------

    def test_samples_are_summarised(self):
        code, out, err = self.inspect("walk.pravex", "hero.stroval")
        self.assertEqual((code, err), (0, ""))
        walk, hero = out.split("\n\n")
        self.assertEqual(hero, HERO)
        lines = walk.split("\n")
        self.assertEqual(lines[:5], ["walk.pravex: Pravex animation", "  frame rate: 30",
                                     "  looping: yes", "  frames: 0 to 32", "  keyed bones: 6"])
        self.assertIn('    "pelvis": translation 8 keys absolute, rotation 8 keys absolute, '
                      'scale 3 keys absolute', lines)
        self.assertIn('    "breath": frames 8, 24', lines)
        self.assertIn('    "blink": 3 keys, frames 0 to 4', lines)
        self.assertIn('    "root": relative for translation', lines)

    def test_converted_outputs_are_validated_and_printed_as_trees(self):
        code, out, err = self.inspect("walk.vorn", "hero.vorn")
        self.assertEqual((code, err), (0, ""))
        walk, hero = out.split("\n\n")
        self.assertTrue(walk.startswith(f"walk.vorn: Vorn file\n  version 1, 1 root, 22 nodes\n"
                                        f"  root #{ROOT_HASH}\n    anim #{ROOT_HASH + 1}\n"
                                        "      fr (f, 1): 30\n      lo (b, 1): 1\n"), walk)
        self.assertIn(f'      matl #{ROOT_HASH + 8}\n'
                      '        n (s, 1): "hero_skin"\n'
                      '        t (s, 1): "pbr"\n'
                      f'        albedo (l, 1): {ROOT_HASH + 9}\n', hero)

    def test_known_tree_prints_exactly(self):
        self.assertEqual(self.inspect("tree.vorn"), (0, TREE, ""))

    # ---- Why a file failed ----------------------------------------------------------------

    def test_failures_name_the_offset_and_what_was_being_read(self):
        for name, line in FAILURES.items():
            with self.subTest(name):
                self.assertEqual(self.inspect(name), (1, line + "\n", ""))
        # Among files that read cleanly: still reported, and the status says a file failed.
        code, out, _ = self.inspect("hero.stroval", "cut.stroval", "tree.vorn")
        self.assertEqual(code, 1)
        self.assertEqual(out, HERO + "\n" + FAILURES["cut.stroval"] + "\n\n" + TREE)

    def test_missing_file(self):
        self.assertEqual(self.inspect("gone.pravex"),
                         (1, "gone.pravex: opening the file: No such file or directory\n", ""))

    def test_names_with_control_characters_show_escaped(self):
        # Copies of a sample and of a broken fixture under hostile names.
        for source, name, first_line in [
                ("walk.pravex", "e\x1b]0;PWNED\x07\x1b[2J.pravex",
                 r'"e\u{1b}]0;PWNED\u{7}\u{1b}[2J.pravex": Pravex animation'),
                ("cut.stroval", "fake\nhero.stroval: Stroval model\u009b.stroval",
                 r'"fake\nhero.stroval: Stroval model\u{9b}.stroval": '
                 + FAILURES["cut.stroval"].split(": ", 1)[1])]:
            with self.subTest(name):
                shutil.copy(os.path.join(self.folder, source), os.path.join(self.folder, name))
                self.addCleanup(os.remove, os.path.join(self.folder, name))
                code, out, err = self.inspect(name)
                self.assertEqual(err, "")
                self.assertEqual(out.split("\n")[0], first_line)
                self.assertNotIn("\x1b", out)

    def test_special_file_fails_at_once(self):
        fifo = os.path.join(self.folder, "pipe.pravex")
        os.mkfifo(fifo)
        self.addCleanup(os.remove, fifo)
        self.assertEqual(self.inspect("pipe.pravex", "walk.pravex")[:2],
                         (1, "pipe.pravex: opening the file: not a regular file (a FIFO)\n\n"
                             + self.inspect("walk.pravex")[1]))

    # ---- JSON -----------------------------------------------------------------------------

    def test_json_parses_and_carries_the_same_information(self):
        names = ["walk.pravex", "hero.stroval", "walk.vorn", "hero.vorn", "tree.vorn", *FAILURES,
                 "gone.vorn"]
        for options in ([], ["--full"]):
            with self.subTest(options=options):
                code, out, err = self.inspect("--json", *options, *names)
                self.assertEqual((code, err), (1, ""))
                files = parse_json(out)
                self.assertEqual([f["file"] for f in files], names)
                self.assertEqual([f["ok"] for f in files], [True] * 5 + [False] * 5)
                for f in files[5:9]:
                    self.assertEqual(f["error"]["offset"], OFFSETS[f["file"]])
                    self.assertEqual(f["file"] + ": " + f["error"]["description"],
                                     FAILURES[f["file"]])
                self.assertIsNone(files[9]["error"]["offset"])
                self.assertEqual(files[9]["error"]["kind"], "system")

                hero = files[1]
                self.assertEqual([b["parent"] for b in hero["bones"]], [-1, 0, 1, 1, 1])
                self.assertEqual(hero["bounding_box"],
                                 {"min": [-0.25, 0, -0.15], "max": [0.36, 1.9, 0.15]})
                self.assertEqual([m["vertices"] for m in hero["meshes"]], [48, 24])
                self.assertEqual(files[0]["frames"], {"first": 0, "last": 32})

                tree = files[4]["roots"][0]
                self.assertEqual(tree["hash"], ROOT_HASH)
                curve = tree["children"][0]["children"][0]
                properties = {p["name"]: p for p in curve["properties"]}
                self.assertEqual(properties["nn"]["values"], ['arm "L"\n'])
                self.assertEqual(properties["vp"]["count"], 7)
                self.assertEqual(properties["vp"]["values"][0], [0, 0, "Infinity"])
                self.assertEqual(len(properties["kb"]["values"]), 9 if options else 6)

                # Every value of the model's positions with --full, exactly as the float32 prints.
                model = files[3]["roots"][0]["children"][0]
                mesh = next(n for n in model["children"] if n["identifier"] == "mesh")
                positions = next(p for p in mesh["properties"] if p["name"] == "vp")
                self.assertEqual(len(positions["values"]), 48 if options else 6)

    def test_reports_are_as_recorded(self):
        # Every file's text and JSON report, plain and --full, are the recorded ones, byte for
        # byte: the samples, the fixtures (edge cases of every list), the fuzz seeds (every
        # section of both formats), broken files, and the Vorn outputs of all that converts. A
        # change of a renderer shows as a difference in the recorded files it touches. (The text
        # and the JSON cannot disagree about a fact: both are laid out from one summary.)
        folder = tempfile.mkdtemp(dir=self.folder)
        for name in ("walk.pravex", "hero.stroval"):
            shutil.copy(os.path.join(SAMPLES, name), folder)
        subprocess.run([FIXTURES, folder], check=True)
        add_fuzz_seeds(SEED_ASSETS, folder)
        subprocess.run([AMBREL, "--skip-pause", *sorted(os.listdir(folder))], cwd=folder,
                       stdin=subprocess.DEVNULL, capture_output=True, env=self.environment())
        names = sorted(os.listdir(folder))
        self.assertIn("odd.vorn", names)
        if RECORD_REPORTS:
            shutil.rmtree(REPORTS, ignore_errors=True)
            os.makedirs(REPORTS)
        else:
            recorded = sorted(os.listdir(REPORTS))
            self.assertEqual(recorded, sorted(n + e for n in names for e in (".json", ".txt")))
        for name in names:
            for suffix, json_option in ((".txt", []), (".json", ["--json"])):
                shown = b""
                for options in ([], ["--full"])[:1 if "-seed-" in name else 2]:
                    shown += subprocess.run([INSPECT, *json_option, *options, name], cwd=folder,
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            env=self.environment()).stdout
                if json_option:
                    parse_json(shown.decode("utf-8").replace("]\n[", ",", 1))  # strict JSON
                path = os.path.join(REPORTS, name + suffix)
                if RECORD_REPORTS:
                    with open(path, "wb") as out:
                        out.write(shown)
                    continue
                with open(path, "rb") as expected:
                    with self.subTest(name + suffix):
                        self.assertEqual(shown.decode("utf-8"), expected.read().decode("utf-8"))

    def test_json_file_holds_the_name_as_given(self):
        # Names that text lines show quoted with escapes; JSON holds the name itself, escaped by
        # JSON's own rules. A name that is not UTF-8 holds U+FFFD for what is not.
        names = [b'q"uote.vorn', b"back\\slash.vorn", b"bell\x07.vorn", b"esc\x1b[2J.vorn",
                 b"line\nfeed.vorn", b"tab\t\x7f.vorn", b"caf\xc3\xa9.vorn", b"bad\xff.vorn"]
        with open(os.path.join(self.folder, "tree.vorn"), "rb") as tree:
            contents = tree.read()
        folder = tempfile.mkdtemp(dir=self.folder)
        for name in names:
            with open(os.path.join(os.fsencode(folder), name), "wb") as copy:
                copy.write(contents)
        result = subprocess.run([INSPECT, "--json", *names, b"gone\x01.pravex"], cwd=folder,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                env=self.environment())
        self.assertEqual((result.returncode, result.stderr), (1, b""))
        files = parse_json(result.stdout.decode("utf-8"))
        self.assertEqual([f["file"] for f in files],
                         [n.decode("utf-8", "replace") for n in names] + ["gone\x01.pravex"])
        self.assertEqual([f["ok"] for f in files], [True] * len(names) + [False])

    def make_fixture(self, name, *options):
        """`name` in the test folder, written by the fixture writer with `options`, removed once
        the test is done; its path."""
        path = os.path.join(self.folder, name)
        subprocess.run([FIXTURES, *options, path], check=True)
        self.addCleanup(os.remove, path)
        return path

    # ---- Memory ---------------------------------------------------------------------------

    def test_memory_does_not_grow_with_the_number_of_properties(self):
        # 5 million empty properties in 40 MB: a report that held an object per property grew
        # with them.
        if SANITIZED:
            self.skipTest("under AddressSanitizer the peak memory is mostly its own (shadow memory, "
                          "quarantine), and 5 million properties take minutes")
        path = self.make_fixture("empty.vorn", "--empty-properties", "5000000")
        size = os.path.getsize(path)
        for options, lines in (([], 5_000_003), (["--json"], None)):
            with self.subTest(options=options):
                process = subprocess.Popen([INSPECT, *options, "empty.vorn"], cwd=self.folder,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           env=self.environment())
                head, count = b"", 0
                while chunk := process.stdout.read(1 << 20):
                    head = head or chunk[:100]
                    count += chunk.count(b"\n")
                process.stdout.close()
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(process.returncode, 0)
                if lines is not None:
                    self.assertTrue(head.startswith(b"empty.vorn: Vorn file\n  version 1, 1 root, "
                                                    b"1 node\n  root #"), head)
                    self.assertEqual(count, lines)
                peak = usage.ru_maxrss * 1024
                self.assertLess(peak, 2 * size, f"peak memory {peak} bytes for a file of {size}")

    def inspect_measured(self, *arguments):
        """Runs the program: its exit status, its standard output and its peak resident memory
        in bytes."""
        process = subprocess.Popen([INSPECT, *arguments], cwd=self.folder,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   env=self.environment())
        out = process.stdout.read()
        process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        return os.waitstatus_to_exitcode(status), out, usage.ru_maxrss * 1024

    def run_limited(self, *arguments, address_space):
        """Runs the program with at most `address_space` bytes of address space: its exit
        status, standard output and standard error."""
        def prepare():
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

        result = subprocess.run([INSPECT, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                                capture_output=True, env=self.environment(), timeout=120,
                                preexec_fn=prepare)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def test_picture_memory_is_a_small_multiple_of_the_file(self):
        # One-byte face indices, each held as 4 bytes: the most a byte of a file takes in a
        # picture, and what a picture that read its arrays whole and copied them would exceed.
        if SANITIZED:
            self.skipTest("under AddressSanitizer the peak memory is mostly its own")
        path = self.make_fixture("faces.vorn", "--byte-faces", "20000000")
        size = os.path.getsize(path)
        status, out, peak = self.inspect_measured("--preview", "faces.vorn")
        self.assertEqual((status, out), (0, b"faces.vorn.preview.png\n"))
        self.assertLess(peak, 6 * size, f"peak memory {peak} bytes for a file of {size}")

    def test_a_file_that_needs_more_memory_than_there_is_fails_alone(self):
        # With 128 MiB of address space: a picture of 40 million face indices (160 MB held), a
        # summary whose texture name is "./" 4 million times (a lookup holding every part would
        # not fit). Each file fails alone, or is reported when it fits; the next file is reported
        # all the same (an uncaught std::bad_alloc ended the program).
        if SANITIZED:
            self.skipTest("the sanitizers reserve more address space than the limit")
        self.make_fixture("many-faces.vorn", "--byte-faces", "40000000")
        self.make_fixture("long-name.stroval", "--long-texture-name", "4000000")
        limit = 128 << 20
        for options, name in ((["--preview"], "many-faces.vorn"),
                              (["--json", "--preview"], "many-faces.vorn"),
                              ([], "long-name.stroval"),
                              (["--json"], "long-name.stroval")):
            with self.subTest(options=options, file=name):
                code, out, err = self.run_limited(*options, name, "hero.stroval",
                                                  address_space=limit)
                self.assertEqual(err, "")
                if "--json" in options:
                    first, hero = parse_json(out)
                    self.assertEqual(hero["ok"], True)
                    failed = not first["ok"]
                    if failed:
                        self.assertEqual(first["error"]["message"], "out of memory")
                elif "--preview" in options:
                    self.assertEqual(out, f"{name}: out of memory\nhero.stroval.preview.png\n")
                    failed = True
                else:
                    self.assertTrue(out.endswith("\n\n" + HERO), out[-300:])
                    failed = out.startswith(f"{name}: out of memory\n")
                    if not failed:
                        self.assertTrue(out.startswith(f"{name}: Stroval model\n"), out[:100])
                self.assertEqual(code, 1 if failed else 0)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "many-faces.vorn.preview.png")))

    # ---- Pictures -------------------------------------------------------------------------

    def test_pictures_beside_the_files(self):
        names = ["hero.stroval", "hero.vorn", "walk.pravex", "walk.vorn"]
        self.assertEqual(self.inspect("--preview", *names),
                         (0, "".join(f"{name}.preview.png\n" for name in names), ""))
        hero, hero_vorn, walk, walk_vorn = (read_png(os.path.join(self.folder, f"{n}.preview.png"))
                                            for n in names)
        width, height, rows = hero
        self.assertEqual((width, height), (1024, 768))
        # A light view above a dark caption, the model in the middle of the view.
        self.assertGreater(min(pixel(rows, 0, 0)), 200)
        self.assertLess(max(pixel(rows, 0, height - 1)), 80)
        self.assertNotEqual(pixel(rows, 512, 350), pixel(rows, 0, 350))
        # The source and its Vorn output look the same; only the names in the captions differ.
        self.assertEqual(hero_vorn[2][:680], rows[:680])
        self.assertNotEqual(hero_vorn[2][680:], rows[680:])
        self.assertEqual(walk_vorn[2][80:], walk[2][80:])
        self.assertNotEqual(walk_vorn[2][:80], walk[2][:80])

    def test_picture_options_and_failures(self):
        code, out, err = self.inspect("--preview-out", "small.png", "--size", "320x240",
                                      "hero.stroval")
        self.assertEqual((code, out, err), (0, "small.png\n", ""))
        small = read_png(os.path.join(self.folder, "small.png"))
        self.assertEqual(small[:2], (320, 240))
        self.assertEqual(self.inspect("--preview-out=grid.png", "--size=320x240", "--shapes",
                                      "hero.vorn"), (0, "grid.png\n", ""))
        grid = read_png(os.path.join(self.folder, "grid.png"))
        self.assertEqual(grid[:2], (320, 240))
        self.assertNotEqual(grid[2], small[2])

        code, out, err = self.inspect("--json", "--preview", "walk.pravex", "cut.stroval")
        self.assertEqual((code, err), (1, ""))
        walk, cut = parse_json(out)
        self.assertEqual(walk, {"file": "walk.pravex", "ok": True,
                                "preview": "walk.pravex.preview.png"})
        self.assertEqual((cut["ok"], cut["error"]["offset"]), (False, 79))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "cut.stroval.preview.png")))
        self.assertEqual(self.inspect("--preview", "cut.stroval"),
                         (1, FAILURES["cut.stroval"] + "\n", ""))

    def test_a_picture_never_replaces_its_input_or_a_node(self):
        """--preview-out naming the input by another name is refused before anything is drawn
        (status 2), as cp refuses two names of one file; a device, a FIFO, or a link to a device
        or to the program's own standard output at the picture's path fails that picture
        (status 1) and stays what it was."""
        same = os.path.join(self.folder, "same")
        os.makedirs(same)
        self.addCleanup(shutil.rmtree, same, True)
        shutil.copy(os.path.join(self.folder, "hero.stroval"), same)
        hero = os.path.join(same, "hero.stroval")
        with open(hero, "rb") as f:
            model = f.read()
        os.symlink("hero.stroval", os.path.join(same, "link.png"))
        os.link(hero, os.path.join(same, "hard.png"))
        usage = ("ambrel-inspect: --preview-out names the file itself: give another name\n"
                 "Run \"ambrel-inspect --help\" for usage.\n")
        for picture in ["./same/hero.stroval", hero, "same/link.png", "same/hard.png"]:
            with self.subTest(picture):
                self.assertEqual(self.inspect("--preview-out", picture, "same/hero.stroval"),
                                 (2, "", usage))
                with open(hero, "rb") as f:
                    self.assertEqual(f.read(), model)

        never = "replacing the output file: the output path is {}, which is never replaced\n"
        nodes = [("fifo", lambda path: os.mkfifo(path), "a pipe (FIFO)", stat.S_ISFIFO),
                 ("null-link", lambda path: os.symlink("/dev/null", path),
                  "a symbolic link to a character device", stat.S_ISLNK),
                 ("stdout", lambda path: os.symlink("/proc/self/fd/1", path),
                  "a symbolic link to the program's standard input, output or error",
                  stat.S_ISLNK)]
        if os.geteuid() == 0:
            nodes.append(("null", lambda path: os.mknod(path, stat.S_IFCHR | 0o666,
                                                         os.makedev(1, 3)),
                          "a character device", stat.S_ISCHR))
        for name, make, what, kind in nodes:
            with self.subTest(name):
                picture = os.path.join("same", name)
                make(os.path.join(self.folder, picture))
                # Standard output a file, which /proc/self/fd/1 leads to as /dev/stdout does.
                with open(os.path.join(same, "report"), "w+b") as report:
                    code = subprocess.run([INSPECT, "--preview-out", picture, "hero.stroval"],
                                          cwd=self.folder, stdin=subprocess.DEVNULL,
                                          stdout=report, env=self.environment(),
                                          timeout=60).returncode
                    report.seek(0)
                    self.assertEqual((code, report.read().decode("utf-8")),
                                     (1, f"{picture}: " + never.format(what)))
                self.assertTrue(kind(os.lstat(os.path.join(self.folder, picture)).st_mode))
    def test_picture_work_is_bounded(self):
        # Faces each over half the picture, every pixel of each in front of the one before:
        # without a bound their time grows with faces times covered pixels. Past a bound on the
        # pixels tested, the file fails alone and at once; the next is drawn.
        if SANITIZED:
            self.skipTest("the sanitizers' unoptimised build takes 20 s a row for the bound's "
                          "268 million pixel tests (picture_tests.cpp checks the bound with small "
                          "limits)")
        self.make_fixture("layers.stroval", "--layered-faces", "4000")
        self.make_fixture("few-layers.stroval", "--layered-faces", "100")
        for options, name, size in (([], "layers.stroval", "1024x768"),
                                    (["--shapes"], "layers.stroval", "1024x768"),
                                    (["--size", "4096x4096"], "few-layers.stroval", "4096x4096")):
            with self.subTest(options=options, file=name):
                start = time.monotonic()
                code, out, err = self.inspect("--preview", *options, name, "hero.stroval")
                seconds = time.monotonic() - start
                self.assertEqual((code, err), (1, ""))
                self.assertRegex(out, f"^{name}: too much to draw at {size}: its faces cover more "
                                      r"than 268,435,456 pixels in all, the picture's [0-9,]+ over "
                                      r"[0-9,]+ times\nhero.stroval.preview.png\n$")
                self.assertFalse(os.path.exists(os.path.join(self.folder, name + ".preview.png")))
                self.assertLess(seconds, 20)

    # ---- Textures -------------------------------------------------------------------------

    def test_texture_files_found_missing_or_in_another_case(self):
        os.makedirs(os.path.join(self.folder, "tex"), exist_ok=True)
        with open(os.path.join(self.folder, "tex", "Found.png"), "wb") as f:
            f.write(b"png")
        code, out, err = self.inspect("textured.stroval")
        self.assertEqual((code, err), (0, ""))
        self.assertIn('    0 "painted": albedo "tex/Found.png" (found), normal "TEX\\\\found.PNG" '
                      '(letter case differs: only "tex/Found.png" exists), specular '
                      '"tex/gone.png" (missing)\n', out)
        [model] = parse_json(self.inspect("--json", "textured.stroval")[1])
        self.assertEqual([(t["status"], t["found_as"]) for t in model["materials"][0]["textures"]],
                         [("found", None), ("case_differs", "tex/Found.png"), ("missing", None)])

        converted = subprocess.run([AMBREL, "--skip-pause", "textured.stroval"], cwd=self.folder,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   env=self.environment())
        self.assertEqual(converted.returncode, 0)
        code, out, err = self.inspect("textured.vorn")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.endswith('  textures: 3\n'
                                     '    "painted": "tex/Found.png" (found)\n'
                                     '    "painted": "TEX\\\\found.PNG" (letter case differs: only '
                                     '"tex/Found.png" exists)\n'
                                     '    "painted": "tex/gone.png" (missing)\n'), out)
        [vorn] = parse_json(self.inspect("--json", "textured.vorn")[1])
        self.assertEqual([(t["file"], t["status"]) for t in vorn["textures"]],
                         [("tex/Found.png", "found"), ("TEX\\found.PNG", "case_differs"),
                          ("tex/gone.png", "missing")])

    def textured_model(self, folder, names):
        """Writes FOLDER/model.stroval, whose material i names names[i] as its albedo."""
        list_path = os.path.join(folder, "names.txt")
        with open(list_path, "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(name + "\n" for name in names))
        subprocess.run([FIXTURES, "--textures", list_path, os.path.join(folder, "model.stroval")],
                       check=True)
        os.remove(list_path)

    def test_texture_lookup_stays_in_the_models_folder(self):
        # The model sits in outer/model/; outer/outside.png is beside its folder, not in it.
        outer = tempfile.mkdtemp(dir=self.folder)
        folder = os.path.join(outer, "model")
        deep = os.path.join(folder, *["d"] * 63)
        os.makedirs(os.path.join(folder, "tex"))
        os.makedirs(deep)
        for path in (os.path.join(outer, "outside.png"), os.path.join(folder, "top.png"),
                     os.path.join(folder, "tex", "Found.png"), os.path.join(deep, "x.png")):
            with open(path, "wb") as f:
                f.write(b"png")
        absolute = "absolute path, not looked up: it will not resolve on another machine"
        outside = "outside the model's folder, not looked up: its \"..\" climbs above it"
        rows = [  # name, text status, JSON status, found_as
            ("/etc/passwd", absolute, "absolute", None),
            ("/ETC/PASSWD", absolute, "absolute", None),
            ("C:\\Windows\\win.ini", absolute, "absolute", None),
            ("c:/windows/win.ini", absolute, "absolute", None),
            ("C:tex\\Found.png", absolute, "absolute", None),  # that drive's current folder
            ("\\\\server\\share\\skin.png", absolute, "absolute", None),
            ("\\tex\\Found.png", absolute, "absolute", None),  # the current drive's root
            ("../outside.png", outside, "outside_folder", None),
            ("../" * 12 + "etc/passwd", outside, "outside_folder", None),
            ("tex/../../model/top.png", outside, "outside_folder", None),
            ("TEX/../Top.PNG", 'letter case differs: only "tex/../top.png" exists',
             "case_differs", "tex/../top.png"),
            ("./tex\\Found.png", "found", "found", None),
            ("tex/./../tex/Found.png", "found", "found", None),
            ("d/" * 63 + "x.png", "found", "found", None),
            ("d/" * 64 + "x.png", "more than 64 path parts, not looked up", "too_deep", None),
            ("a" * 1021 + ".png", "longer than 1024 bytes, not looked up", "too_long", None),
        ]
        self.textured_model(folder, [row[0] for row in rows])
        converted = subprocess.run([AMBREL, "--skip-pause", "model.stroval"], cwd=folder,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   env=self.environment())
        self.assertEqual(converted.returncode, 0, converted)
        model = os.path.join(folder, "model.stroval")
        code, text, err = self.inspect(model)
        self.assertEqual((code, err), (0, ""))
        lines = [line for line in text.split("\n") if line.startswith('    ') and '": albedo "' in line]
        [source] = parse_json(self.inspect("--json", model)[1])
        [vorn] = parse_json(self.inspect("--json", os.path.join(folder, "model.vorn"))[1])
        self.assertEqual((len(lines), len(source["materials"]), len(vorn["textures"])),
                         (len(rows),) * 3)
        for i, (name, status_text, status, found_as) in enumerate(rows):
            with self.subTest(name[:40]):
                shown = name.replace("\\", "\\\\")
                self.assertEqual(lines[i], f'    {i} "m{i}": albedo "{shown}" ({status_text})')
                texture = source["materials"][i]["textures"][0]
                self.assertEqual((texture["file"], texture["status"], texture["found_as"]),
                                 (name, status, found_as))
                # The Vorn output's names are looked up beside it by the same rules.
                texture = vorn["textures"][i]
                self.assertEqual((texture["file"], texture["status"], texture["found_as"]),
                                 (name, status, found_as))

    def test_texture_lookup_is_bounded(self):
        # Listing the model's folder (5,000 entries) again for each part of these names would
        # make a 36 KB model's summary take seconds: each folder is listed once per model.
        folder = tempfile.mkdtemp(dir=self.folder)
        os.mkdir(os.path.join(folder, "AUDIT"))
        for i in range(5000):
            open(os.path.join(folder, f"file{i}.png"), "wb").close()
        self.textured_model(folder, ["audit/../" * 31 + "file0.png"] * 122)
        model = os.path.join(folder, "model.stroval")
        self.assertGreater(os.path.getsize(model), 36_000)
        with self.subTest("many parts"):
            started = time.monotonic()
            code, out, err = self.inspect(model)
            elapsed = time.monotonic() - started
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(out.count('(letter case differs: only "' + "AUDIT/../" * 31
                                       + 'file0.png" exists)'), 122)
            self.assertLess(elapsed, 2, "seconds for a summary")

        # Symbolic links back to the folder: every path through them is another folder to list,
        # without end. No folder is
        # listed once 100,000 entries have been read; what was listed before still answers.
        os.symlink(".", os.path.join(folder, "a"))
        os.symlink(".", os.path.join(folder, "b"))
        rng = random.Random(1)
        loops = ["/".join(rng.choice("ab") for _ in range(63)) + "/file1.png" for _ in range(264)]
        self.textured_model(folder, ["file1.png", *loops, "file2.png"])
        with self.subTest("one folder by many paths"):
            started = time.monotonic()
            code, out, err = self.inspect("--json", model)
            elapsed = time.monotonic() - started
            self.assertEqual((code, err), (0, ""))
            [report] = parse_json(out)
            statuses = [m["textures"][0]["status"] for m in report["materials"]]
            self.assertEqual(statuses, ["found"] + ["too_many_entries"] * 264 + ["found"])
            self.assertLess(elapsed, 2, "seconds for a summary")

        # One name of 4 million "./" parts (8 MB): holding a path part each would take many
        # times the file.
        self.textured_model(folder, ["./" * 4_000_000 + "file0.png"])
        size = os.path.getsize(model)
        with self.subTest("one long name"):
            status, out, peak = self.inspect_measured(model)
            self.assertEqual(status, 0)
            if not SANITIZED:  # AddressSanitizer's own memory would dominate
                self.assertLess(peak, 8 * size, "peak memory")
            self.assertTrue(out.endswith(b'" (longer than 1024 bytes, not looked up)\n'
                                         b"  blend shapes: 0\n"
                                         b"  bounding box: (0, 0, 0) to (1, 1, 0)\n"), out[-200:])

    # ---- Command line ---------------------------------------------------------------------

    def test_exit_statuses(self):
        for arguments, status in [(["walk.pravex", "hero.stroval", "tree.vorn"], 0),
                                  (["walk.pravex", "cut.stroval"], 1),
                                  (["--help"], 0),
                                  (["--bogus", "--help"], 0)]:
            with self.subTest(arguments):
                self.assertEqual(self.inspect(*arguments)[0], status)

    def test_usage_errors_read_nothing(self):
        for arguments, message in [([], "no file to inspect"),
                                   (["--bogus", "walk.pravex"], 'unknown option "--bogus"'),
                                   (["walk.pravex", "notes.txt"],
                                    "notes.txt: not a .pravex, .stroval or .vorn file (the "
                                    "extension decides, in lower case)"),
                                   (["--crash-report", "a", "b"],
                                    "--crash-report reads one report: give at most one file")]:
            with self.subTest(arguments):
                self.assertEqual(self.inspect(*arguments),
                                 (2, "", f"ambrel-inspect: {message}\n"
                                         "Run \"ambrel-inspect --help\" for usage.\n"))

    def test_help(self):
        code, out, err = self.inspect("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Usage: ambrel-inspect [--json] [--full] FILE...\n"), out)
        self.assertIn(os.path.join(self.folder, ".config", "Wexmoor", "Kitbench", "config",
                                   "ambrel.crash"), out)

    def in_terminal(self, *arguments, env):
        """Runs the program with a pseudo-terminal as its standard output; what it wrote."""
        master, slave = os.openpty()
        try:
            process = subprocess.Popen([INSPECT, *arguments], cwd=self.folder,
                                       stdin=subprocess.DEVNULL, stdout=slave,
                                       stderr=subprocess.PIPE, env=env)
            os.close(slave)
            seen = b""
            while True:
                ready, _, _ = select.select([master], [], [], 60)
                self.assertTrue(ready, "no output within a minute")
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other side closed
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(process.wait(timeout=60), 1)
            return seen.decode("utf-8").replace("\r\n", "\n")
        finally:
            os.close(master)

    def test_colours_only_on_a_terminal_unless_asked(self):
        plain = FAILURES["cut.stroval"] + "\n"
        coloured_env = self.environment(colours=True, TERM="xterm")
        # Into a pipe: plain unless --color=always, which NO_COLOR and TERM=dumb do not undo.
        for arguments, env, expect_colours in [
                ((), coloured_env, False),
                (("--color=auto",), coloured_env, False),
                (("--color=never",), coloured_env, False),
                (("--color=always",), coloured_env, True),
                (("--color", "always"), self.environment(colours=False), True),
                (("--color=always",), self.environment(colours=True, TERM="dumb"), True)]:
            with self.subTest(arguments=arguments, no_color="NO_COLOR" in env):
                code, out, _ = self.inspect(*arguments, "cut.stroval", env=env)
                self.assertEqual(code, 1)
                if expect_colours:
                    self.assertIn("\x1b[", out)
                    self.assertIn(FAILURES["cut.stroval"].split(": ", 1)[1], out)
                else:
                    self.assertEqual(out, plain)
        # On a terminal: colours by default, none with NO_COLOR, TERM=dumb or --color=never.
        self.assertIn("\x1b[38;2;", self.in_terminal("cut.stroval", env=coloured_env))
        for arguments, env in [((), self.environment(colours=True, TERM="xterm", NO_COLOR="")),
                               ((), self.environment(colours=True, TERM="dumb")),
                               (("--color=never",), coloured_env)]:
            with self.subTest(arguments=arguments, terminal=True):
                self.assertEqual(self.in_terminal(*arguments, "cut.stroval", env=env), plain)
        # JSON never.
        json_out = self.inspect("--json", "--color=always", "cut.stroval", env=coloured_env)[1]
        self.assertNotIn("\x1b", json_out)

    def test_version(self):
        self.assertEqual(self.inspect("walk.pravex", "--version"), (0, "ambrel-inspect 2.0.0\n", ""))

    # ---- Surroundings ---------------------------------------------------------------------

    def test_an_interrupt_while_a_picture_is_written_leaves_nothing_behind(self):
        """Each row: the signal that comes once the picture's temporary file exists (the write
        pauses there). The program ends by it, the earlier picture intact, no temporary file
        left, no later file drawn."""
        if not TEST_HOOKS:
            self.skipTest("pausing in the middle of a write needs a build with AMBREL_TEST_HOOKS")

        def default_signals():
            # A shell's background job ignores SIGINT; the program must meet the signal itself.
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_DFL)

        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                work = tempfile.mkdtemp(dir=self.folder)
                for name in ("hero.stroval", "walk.pravex"):
                    shutil.copy(os.path.join(self.folder, name), work)
                with open(os.path.join(work, "hero.stroval.preview.png"), "wb") as f:
                    f.write(b"earlier")
                process = subprocess.Popen(
                    [INSPECT, "--preview", "hero.stroval", "walk.pravex"], cwd=work,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=self.environment(AMBREL_TEST_WRITE_PAUSE="30000"),
                    preexec_fn=default_signals)
                try:
                    deadline = time.monotonic() + 20
                    while not written_parts(work, process.pid):
                        self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
                        self.assertIsNone(process.poll(), "ended before the write")
                        time.sleep(0.01)
                    process.send_signal(number)
                    stdout, stderr = process.communicate(timeout=20)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual((process.returncode, stdout, stderr), (-number, b"", b""))
                self.assertEqual(sorted(os.listdir(work)),
                                 ["hero.stroval", "hero.stroval.preview.png", "walk.pravex"])
                with open(os.path.join(work, "hero.stroval.preview.png"), "rb") as f:
                    self.assertEqual(f.read(), b"earlier")

    def test_a_reader_that_goes_away_ends_the_run_quietly(self):
        """`ambrel-inspect ... | head -1`: standard output is a pipe whose reader has gone. As
        git does, the program ends by SIGPIPE without a word, also when whoever started it
        ignores that signal (a write then fails with EPIPE instead)."""
        for arguments, sigpipe in [(["--full", "hero.vorn"], signal.SIG_DFL),
                                   (["--full", "hero.vorn"], signal.SIG_IGN),
                                   (["hero.stroval", "walk.pravex", "tree.vorn"], signal.SIG_IGN),
                                   (["--json", "--full", "hero.vorn"], signal.SIG_IGN),
                                   (["--help"], signal.SIG_IGN)]:
            with self.subTest(arguments=arguments, sigpipe=sigpipe.name):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    result = subprocess.run(
                        [INSPECT, *arguments], cwd=self.folder, stdin=subprocess.DEVNULL,
                        stdout=write_end, stderr=subprocess.PIPE, env=self.environment(),
                        preexec_fn=lambda: signal.signal(signal.SIGPIPE, sigpipe), timeout=60)
                finally:
                    os.close(write_end)
                self.assertEqual((result.returncode, result.stderr), (-signal.SIGPIPE, b""))

    # ---- Crash reports --------------------------------------------------------------------

    def test_crash_report_written_by_the_converter(self):
        if not TEST_HOOKS:
            self.skipTest("the converter can raise an internal error only in a test-hooks build")
        config = tempfile.mkdtemp(dir=self.folder)
        env = self.environment(XDG_CONFIG_HOME=config, XDG_DATA_HOME=config)
        crashed = subprocess.run([AMBREL, "--skip-pause"], cwd=self.folder,
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 env={**env, "AMBREL_TEST_PANIC": "boom\nagain"})
        self.assertNotEqual(crashed.returncode, 0)
        report = os.path.join(config, "Wexmoor", "Kitbench", "config", "ambrel.crash")
        code, out_text, err = self.inspect("--crash-report", env=env)
        self.assertEqual((code, err), (0, ""))
        lines = out_text.split("\n")
        self.assertEqual(lines[0], f"{report}: crash report")
        self.assertRegex(lines[1], r"^  panicked at src/run_driver\.cpp:\d+:\d+:$")
        self.assertEqual(lines[2:4], ["    boom", "    again"])
        self.assertRegex(lines[4], r"^  backtrace: \d+ frames?$")
        self.assertEqual(lines[-2:], ["  (0.1.0)", ""])
        # The same report named explicitly, as JSON.
        code, out, _ = self.inspect("--json", "--crash-report", report, env=env)
        self.assertEqual(code, 0)
        [entry] = parse_json(out)
        self.assertEqual((entry["kind"], entry["ok"]), ("crash_report", True))
        self.assertTrue(entry["text"].startswith("panicked at src/run_driver.cpp:"), entry["text"])
        self.assertTrue(entry["text"].endswith("] (0.1.0)"), entry["text"])
        # The facts of the JSON are those the text shows.
        self.assertEqual(lines[1], f"  {entry['place']}")
        self.assertEqual(entry["message"], "boom\nagain")
        self.assertEqual(lines[4], f"  backtrace: {len(entry['backtrace'])} frame"
                                   f"{'' if len(entry['backtrace']) == 1 else 's'}")
        self.assertEqual([line[4:].split(" ", 1)[1] for line in lines[5:-2]], entry["backtrace"])
        self.assertEqual(lines[-2], f"  {entry['version']}")

    def test_what_is_not_a_crash_report(self):
        config = tempfile.mkdtemp(dir=self.folder)
        env = self.environment(XDG_CONFIG_HOME=config, XDG_DATA_HOME=config)
        missing = os.path.join(config, "Wexmoor", "Kitbench", "config", "ambrel.crash")
        self.assertEqual(self.inspect("--crash-report", env=env),
                         (1, f"{missing}: opening the file: No such file or directory\n", ""))
        self.assertEqual(self.inspect("--crash-report", "walk.pravex", env=env),
                         (1, "walk.pravex: not a crash report of this build (another build's "
                             "scramble key wrote it, or it is damaged)\n", ""))


def main():
    global INSPECT, AMBREL, FIXTURES, SEED_ASSETS, SAMPLES, TEST_HOOKS, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--seed-assets", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--test-hooks", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    args, rest = parser.parse_known_args()
    INSPECT, AMBREL, FIXTURES, SAMPLES = args.inspect, args.ambrel, args.fixtures, args.samples
    SEED_ASSETS = args.seed_assets
    TEST_HOOKS, SANITIZED = args.test_hooks, args.sanitized
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
