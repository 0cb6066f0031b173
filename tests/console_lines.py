"""The converter's console lines as the end-to-end tests expect them, on Linux and on Windows,
and the temporary outputs they wait for."""
import glob
import os
import re

BULLET = "\u2022"
ESC = "\x1b"


def plain(label, text, end=True):
    return f"[{label}]".ljust(20) + ": " + text + ("\n" if end else "")


BANNER = [
    plain("Info", "-" * 89),
    plain("Info", "Ambrel v2.0.0"),
    plain("Info", "Author: Wexmoor (https://wexmoor.example/ambrel)"),
    plain("Info", "Desc: Pravex & Stroval to Vorn converter."),
    plain("Info", "-" * 89),
]
WARNING = plain("Warning", "Either drag and drop files or folders onto the app, or use the command line!")
PROMPT = plain("User Input", "Press any key to continue...", end=False)


def scale_line(shown):
    return plain("Converter", f"Using a scale of {shown}, configure with `--scale 1.0`")


def received(count):
    return plain("Converter", f"Received {count} files/folders to convert")


def found(count):
    return plain("Converter", f"Found {count} Pravex and Stroval files")


def converting(name):
    return plain("Converter", f'{BULLET} Converting "{name}"')


def failed(name):
    return plain("Error", f'{BULLET} Failed to convert: "{name}"')


def unlisted(shown_path):
    return plain("Error", f"Failed to scan directory for assets: {shown_path}")


def not_found(shown_path):
    """An input that is not there (and names no source file), its path in quoted form."""
    return plain("Error", f"Input not found: {shown_path}")


def passed_over(shown_path, why=""):
    """An input that is there but no source file, its path in quoted form; `why` is the
    letter-case, trailing-dot or short-name note ("case", "dot", "short")."""
    notes = {"": "", "case": ", in lower case (this one differs in letter case)",
             "dot": " (this one ends with a dot)",
             "short": " (this looks like a short name: give the file's long name)"}
    return plain("Warning", f"Passed over {shown_path}: only names ending in .pravex or .stroval "
                            f"are converted{notes[why]}")


def reason(text):
    """The line under a failure with --verbose: the error as ambrel-inspect describes it."""
    return plain("Error", "  " + text)


VERSION = "Ambrel 2.0.0\n"


class Finished:
    """The summary line; its elapsed time varies from run to run."""

    PATTERN = re.compile(
        r"\[Converter\]         : Finished with (\d+) of (\d+) assets converted in "
        r"(\d+(?:\.\d*[1-9])?(?:s|ms|\u00b5s|ns))\n\Z")

    def __init__(self, converted, total):
        self.converted, self.total = converted, total

    def matches(self, line):
        m = self.PATTERN.match(line)
        return bool(m) and (int(m[1]), int(m[2])) == (self.converted, self.total)

    def __repr__(self):
        return f"<Finished with {self.converted} of {self.total} assets converted in ...>"


# Escape sequences as a file receives them: palette indexes (the terminal flag is false there).
PALETTE = {"red": 0, "blue": 4, "green": 2, "orange": 1, "yellow": 6, "pink": 5, "darkgray": 3,
           "white": 7}
RGB = {"blue": (39, 155, 212), "darkgray": (35, 35, 35), "white": (255, 255, 255),
       "green": (0, 213, 133), "orange": (255, 152, 0), "pink": (255, 0, 208), "red": (243, 68, 54)}


def coloured(label, spans, end=True, rgb=False):
    def fg(color, layer=38):
        if rgb:
            r, g, b = RGB[color]
            return f"{ESC}[{layer};2;{r};{g};{b}m"
        return f"{ESC}[{layer};5;{PALETTE[color]}m"

    reset = f"{ESC}[0m"
    out = reset + fg("blue") + fg("darkgray", 48) + f"[{label}]".ljust(20)
    out += reset + fg("white") + ": "
    for text, color in spans:
        out += reset + fg(color) + text
    return out + reset + fg("white") + ("\n" if end else "")


def unscramble(data, key):
    """A crash report as written, XORed with the program's key: its text."""
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def written_parts(folder, pid=None):
    """The temporary outputs in `folder` that something was written to: the hidden named ones,
    and, given the id of the process writing them (Linux), the unnamed ones it holds open
    (O_TMPFILE: /proc/PID/fd/N leads to "FOLDER/#INODE (deleted)")."""
    parts = []
    for path in glob.glob(os.path.join(folder, ".ambrel-*.part")):
        try:
            if os.path.getsize(path) > 0:
                parts.append(path)
        except OSError:
            pass  # gone meanwhile
    if pid is None:
        return parts
    fds = f"/proc/{pid}/fd"
    try:
        entries = os.listdir(fds)
    except OSError:
        return parts  # ended meanwhile
    unnamed = os.path.join(os.path.realpath(folder), "#")
    for entry in entries:
        try:
            link = os.readlink(os.path.join(fds, entry))
            if (link.startswith(unnamed) and link.endswith(" (deleted)")
                    and os.stat(os.path.join(fds, entry)).st_size > 0):
                parts.append(link)
        except OSError:
            pass  # closed meanwhile
    return parts
