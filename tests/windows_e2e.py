#!/usr/bin/env python3
"""End-to-end tests of ambrel.exe under Wine: conversions, the console text in its plain and
escape-sequence forms, folder listing, the per-user configuration folder and crash reports, the
command line split as the C runtime splits it (started by our launcher with CreateProcessW and an
exact command line), and the console itself (a pseudo-terminal, which Wine turns into a console):
title, colours and the key-press prompt; and hostile surroundings: special files, the longest
names, an interrupt in the middle of a write (of the converter and of ambrel-inspect).

    windows_e2e.py --wine WINE --ambrel EXE --inspect EXE --launcher EXE --assets EXE
                   --crash-key HEX --schema JSON [--test-hooks] [unittest args]

Wine runs in the prefix named by WINEPREFIX (default ~/.wine).
"""
import argparse
import errno
import getpass
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

from console_lines import (BANNER, PROMPT, VERSION, WARNING, Finished, converting, failed,
                           found, not_found, passed_over, plain, reason, received, scale_line)
from console_lines import unscramble as unscramble_with
from console_lines import written_parts

WINE = AMBREL = INSPECT = LAUNCHER = ASSETS = ""
SCHEMA = {}
CRASH_KEY = b""
TEST_HOOKS = False
ASSET_CACHE = ""

SCALE_1 = scale_line("1.00")
FINISHED = Finished.PATTERN


def quoted(text):
    """The quoted form of a path, for the texts these tests use."""
    out = ""
    for c in text:
        if c in "\\\"'":
            out += "\\" + c
        elif 0xD800 <= ord(c) <= 0xDFFF:
            out += "\\u{%x}" % ord(c)
        else:
            out += c
    return f'"{out}"'


def shown_input(text):
    """The test hook's line for one input."""
    return plain("Test", f"Input {quoted(text)}")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def wine_prefix():
    return os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")


HIDDEN = 0x2  # FILE_ATTRIBUTE_HIDDEN


def dos_attributes(path):
    """The attributes Wine keeps beside a file (hidden, system) where a Windows volume keeps
    them: the extended attribute user.DOSATTRIB, "0x..."; 0 when there is none."""
    try:
        return int(os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0], 16)
    except OSError as error:
        if error.errno == errno.ENODATA:
            return 0
        raise


def unscramble(data):
    return unscramble_with(data, CRASH_KEY)


def wine_environment(extra=None, remove=()):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TERM", "NO_COLOR") and not k.startswith("AMBREL_")}
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env["NO_COLOR"] = "1"
    env.update(extra or {})
    for name in remove:
        env.pop(name, None)
    return env


def roaming_folder():
    """The Wine user's roaming application data, as a Unix path."""
    return os.path.join(wine_prefix(), "drive_c", "users", getpass.getuser(), "AppData", "Roaming")


class Run:
    def __init__(self, returncode, stdout, stderr=b""):
        self.rc, self.stdout, self.stderr = returncode, stdout, stderr

    @property
    def text(self):
        return self.stdout.decode("utf-8")


class WindowsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ambrel-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def make(self, kind, *names):
        """Copies assets of one kind (walk, hero, broken-pravex, broken-stroval, large, shapes)
        into work/."""
        for name in names:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            shutil.copyfile(os.path.join(ASSET_CACHE, kind), self.path(name))

    def run_ambrel(self, *args, extra=None, remove=(), stdout=subprocess.PIPE, cwd=None):
        completed = subprocess.run([WINE, AMBREL, *args], cwd=cwd or self.work,
                                   stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=subprocess.PIPE,
                                   env=wine_environment(extra, remove), timeout=120)
        return Run(completed.returncode, completed.stdout or b"", completed.stderr)

    def launch(self, command_line, extra=None):
        """Starts ambrel.exe through the launcher with exactly this command line."""
        line_file = os.path.join(self.dir, "command-line")
        report_file = os.path.join(self.dir, "report")
        with open(line_file, "wb") as out:
            out.write(command_line.encode("utf-16-le", "surrogatepass"))
        completed = subprocess.run([WINE, LAUNCHER, AMBREL, line_file, report_file], cwd=self.work,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   env=wine_environment(extra), timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        with open(report_file) as report:
            self.assertIn("exit 0\n", report.read())
        return Run(0, completed.stdout, completed.stderr)

    def assert_lines(self, run, expected):
        lines = run.text.splitlines(keepends=True)
        self.assertEqual(len(lines), len(expected), "".join(lines))
        for line, want in zip(lines, expected):
            if isinstance(want, tuple):
                m = FINISHED.match(line)
                self.assertTrue(m and (int(m[1]), int(m[2])) == want, f"{line!r} is not {want}")
            else:
                self.assertEqual(line, want)


class Conversion(WindowsTest):
    def test_files_and_a_folder_listed_one_level_deep(self):
        self.make("walk", "Assets/walk.pravex", "Assets/more/run.pravex", "direct.pravex")
        self.make("hero", "Assets/hero.stroval")
        self.make("broken-stroval", "Assets/broken.stroval")
        with open(self.path("Assets", "notes.txt"), "w") as notes:
            notes.write("not an asset")
        listed = [n for n in os.listdir(self.path("Assets")) if n.endswith((".pravex", ".stroval"))]

        run = self.run_ambrel("--skip-pause", "Assets", "direct.pravex", "ghost.pravex", "x.txt")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        lines = run.text.splitlines(keepends=True)
        self.assertEqual(lines[:9], BANNER + [SCALE_1, received(4), not_found('"x.txt"'),
                                              found(5)])
        converted = lines[9:-1]
        self.assertEqual(converted[:3], [converting("direct.pravex"), converting("ghost.pravex"),
                                         failed("ghost.pravex")])
        # The folder's files in the system's order; the broken one fails, the sub-folder is not
        # searched.
        expected = []
        for name in sorted(listed, key=lambda n: converted.index(converting(n))):
            expected.append(converting(name))
            if name.startswith("broken"):
                expected.append(failed(name))
        self.assertEqual(converted[3:], expected)
        self.assertTrue(FINISHED.match(lines[-1]) and "Finished with 3 of 5" in lines[-1],
                        lines[-1])
        for output in ("Assets/walk.vorn", "Assets/hero.vorn", "direct.vorn"):
            self.assertGreater(os.path.getsize(self.path(output)), 16, output)
        self.assertFalse(os.path.exists(self.path("Assets", "more", "run.vorn")))
        self.assertFalse(os.path.exists(self.path("Assets", "broken.vorn")))

    def test_scale_changes_the_output(self):
        self.make("walk", "one/walk.pravex", "two/walk.pravex")
        self.assertEqual(self.run_ambrel("--skip-pause", "one").rc, 0)
        run = self.run_ambrel("--scale=2", "two", "--skip-pause")
        self.assertIn(plain("Converter", "Using a scale of 2.00, configure with `--scale 1.0`"),
                      run.text)
        with open(self.path("one", "walk.vorn"), "rb") as a, open(self.path("two", "walk.vorn"), "rb") as b:
            self.assertTrue(a.read() != b.read(), "the scale made no difference")

    def test_no_inputs_warns_and_the_prompt_ends_without_a_console(self):
        run = self.run_ambrel()
        self.assertEqual(run.rc, 0)
        self.assertEqual(run.text, "".join(BANNER + [SCALE_1, WARNING, PROMPT]))


class ConsoleText(WindowsTest):
    def test_plain_when_asked_for(self):
        for name, extra, remove in (("TERM=dumb", {"TERM": "dumb"}, ("NO_COLOR",)),
                                    ("NO_COLOR empty", {"NO_COLOR": ""}, ())):
            with self.subTest(name):
                run = self.run_ambrel("--skip-pause", extra=extra, remove=remove)
                self.assertEqual(run.text, "".join(BANNER + [SCALE_1, WARNING]))

    def test_escape_sequences_with_palette_indexes_and_utf8_into_a_file(self):
        self.make("walk", "walk.pravex")
        out_path = os.path.join(self.dir, "out")
        with open(out_path, "wb") as out:
            run = self.run_ambrel("--skip-pause", "walk.pravex", stdout=out, remove=("NO_COLOR",))
        self.assertEqual(run.rc, 0)
        with open(out_path, "rb") as out:
            data = out.read()
        self.assertTrue(data.startswith(
            b"\x1b[0m\x1b[38;5;4m\x1b[48;5;3m[Info]              \x1b[0m\x1b[38;5;7m: "
            b"\x1b[0m\x1b[38;5;7m" + b"-" * 89 + b"\x1b[0m\x1b[38;5;7m\n"), data[:120])
        # The bullet as UTF-8 bytes, then the file name in green.
        self.assertIn(b"\x1b[0m\x1b[38;5;7m\xe2\x80\xa2 Converting \x1b[0m\x1b[38;5;2m\"walk.pravex\"",
                      data)
        self.assertNotIn(b"\x1b]0;", data)
        text = re.sub(r"\x1b\[[0-9;]*m", "", data.decode("utf-8"))
        self.assertTrue(FINISHED.match(text.splitlines(keepends=True)[-1]), text)

    def test_failed_console_write_is_an_internal_error(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            run = self.run_ambrel("--skip-pause", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertNotEqual(run.rc, 0)
        report = CrashReports.read_report(self)
        self.assertRegex(report, r"^panicked at norvik-console/src/console\.cpp:\d+:\d+:\n"
                                 r"failed printing to stdout: \S.* Backtrace \[")
        self.assertTrue(report.endswith("] (0.1.0)"), report)

    def test_ambrel_inspect_ends_quietly_when_its_reader_goes(self):
        # `ambrel-inspect ... | head -1`: the converter's rule is not the inspector's.
        self.make("hero", "hero.stroval")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            completed = subprocess.run([WINE, INSPECT, "hero.stroval"], cwd=self.work,
                                       stdin=subprocess.DEVNULL, stdout=write_end,
                                       stderr=subprocess.PIPE, env=wine_environment(),
                                       timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual((completed.returncode, completed.stderr), (141, b""))

    def test_ambrel_inspect_usage_errors_into_a_pipe_are_utf8(self):
        completed = subprocess.run([WINE, INSPECT, "r\u00e9sum\u00e9.txt"], cwd=self.work,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   env=wine_environment(), timeout=120)
        self.assertEqual(completed.returncode, 2)
        self.assertEqual(completed.stdout, b"")
        self.assertTrue(completed.stderr.startswith(
            "ambrel-inspect: r\u00e9sum\u00e9.txt: not a ".encode()), completed.stderr)

    def test_a_picture_never_replaces_its_input(self):
        # The input under another name (.\, a full path, a hard link made on the Unix side:
        # Wine's file index is the inode) is refused by the file's identity before anything
        # is drawn.
        self.make("hero", "hero.stroval")
        os.link(self.path("hero.stroval"), self.path("twin.png"))
        original = read_bytes(self.path("hero.stroval"))
        for picture in (".\\hero.stroval", "Z:" + self.path("hero.stroval").replace("/", "\\"),
                        "twin.png"):
            with self.subTest(picture):
                completed = subprocess.run(
                    [WINE, INSPECT, "--preview-out", picture, "hero.stroval"], cwd=self.work,
                    stdin=subprocess.DEVNULL, capture_output=True, env=wine_environment(),
                    timeout=120)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                self.assertEqual(completed.stdout, b"")
                self.assertEqual(read_bytes(self.path("hero.stroval")), original)
                self.assertEqual(read_bytes(self.path("twin.png")), original)


class CrashReports(WindowsTest):
    def setUp(self):
        super().setUp()
        self.config = os.path.join(roaming_folder(), "Wexmoor", "Kitbench", "config")
        self.report = os.path.join(self.config, "ambrel.crash")

    def read_report(self):
        path = os.path.join(roaming_folder(), "Wexmoor", "Kitbench", "config", "ambrel.crash")
        with open(path, "rb") as report:
            return unscramble(report.read()).decode("utf-8")

    def test_configuration_folder_made_by_a_report_in_roaming_application_data_only(self):
        # A run that ends normally makes nothing; a crash report makes its folder.
        self.assertTrue(os.path.isdir(roaming_folder()), roaming_folder())
        shutil.rmtree(os.path.join(roaming_folder(), "Wexmoor"), ignore_errors=True)
        local = os.path.join(os.path.dirname(roaming_folder()), "Local", "Wexmoor")
        shutil.rmtree(local, ignore_errors=True)
        self.assertEqual(self.run_ambrel("--skip-pause").rc, 0)
        self.assertFalse(os.path.exists(os.path.join(roaming_folder(), "Wexmoor")))
        if not TEST_HOOKS:
            return
        self.assertEqual(self.run_ambrel(extra={"AMBREL_TEST_PANIC": "boom"}).rc, 101)
        self.assertTrue(os.path.isfile(self.report))
        self.assertFalse(os.path.exists(local))

    def assert_report(self, run, message):
        self.assertEqual(run.rc, 101, run.stderr)
        self.assertEqual(run.stdout, b"")
        report = self.read_report()
        self.assertTrue(report.startswith("panicked at "), report)
        self.assertIn(":\n" + message, report)
        self.assertIn(" Backtrace [{ fn: ", report)
        self.assertTrue(report.endswith("] (0.1.0)"), report)
        self.assertEqual(os.path.getsize(self.report), len(report.encode("utf-8")))
        return report

    def test_internal_error_report_with_named_frames_replaces_the_previous_one(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        long_message = "a long first message " * 40
        first = self.assert_report(self.run_ambrel(extra={"AMBREL_TEST_PANIC": long_message}),
                                   long_message)
        self.assertTrue(first.startswith("panicked at src/run_driver.cpp:"), first[:60])
        self.assertRegex(first, r'\[\{ fn: "ambrel::run_driver\(int, char\*\*\)", at: "[A-Z]:\\\\'
                                r'.*ambrel\.exe\+0x[0-9a-f]+" \}')
        second = self.assert_report(self.run_ambrel(extra={"AMBREL_TEST_PANIC": "boom"}), "boom")
        self.assertIn(":\nboom Backtrace [", second)
        self.assertLess(len(second), len(first))

    def test_faults_and_uncaught_exceptions(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        for fault, message in (
                ("access", "fatal exception EXCEPTION_ACCESS_VIOLATION (invalid memory reference) "
                           "code 0xc0000005 writing address 0x10 Backtrace"),
                ("abort", "abort() called Backtrace"),
                ("throw", "uncaught exception: test exception Backtrace")):
            with self.subTest(fault):
                self.assert_report(self.run_ambrel(extra={"AMBREL_TEST_FAULT": fault}), message)


class Workers(WindowsTest):
    """--jobs 1 and several workers print the same bytes (less the elapsed time) and leave the
    same files, byte for byte; an internal error in workers leaves one whole report."""
    WORKERS = (2, 3, 8, None)  # None: the default number
    CASES = [
        # name, arguments, extra environment
        ("a mixed folder", ["Mixed"], {}),
        ("two sources of one output, the slow one first, and repeats",
         ["Mixed\\big.pravex", "Mixed\\big.stroval", "Mixed\\walk0.pravex", "Mixed",
          "Mixed\\BIG.pravex", "Mixed"], {}),
        # One output name on NTFS and under Wine, which compare names unit by unit upper-cased;
        # lower-cased by the language's rules the first ends in a final sigma, the second not.
        # The model takes longer: converted at once, it would replace the later file's output.
        ("two sources of one output under simple letter case, the slow one first",
         ["Mixed\\x\u03a3 1.stroval", "Mixed\\x\u03c3 1.pravex"], {}),
        ("internal errors in two workers", ["Mixed"], {"AMBREL_TEST_PANIC_AT": "walk"}),
        ("one model with blend shapes on several meshes, scaled",
         ["--scale", "3", "Mixed\\face.stroval"], {}),
    ]
    ELAPSED = re.compile(r"(assets converted in )\S+\n")

    def mixed_folder(self):
        """Good and broken files of both kinds, more of them than workers, a large file, two
        pairs of sources of one output name, and a file whose output's place is a folder."""
        self.make("walk", *[f"Mixed/walk{i}.pravex" for i in range(6)])
        self.make("hero", "Mixed/hero.stroval", "Mixed/big.stroval")
        self.make("broken-pravex", "Mixed/broken.pravex")
        self.make("broken-stroval", "Mixed/broken.stroval")
        self.make("large", "Mixed/big.pravex", "Mixed/late.pravex")
        self.make("shapes", "Mixed/face.stroval", "Mixed/x\u03a3 1.stroval")
        self.make("walk", "Mixed/x\u03c3 1.pravex")
        os.mkdir(self.path("Mixed", "late.vorn"))

    def snapshot(self):
        found = {}
        for root, dirs, names in os.walk(self.work):
            for name in dirs + names:
                full = os.path.join(root, name)
                if os.path.isdir(full):
                    found[os.path.relpath(full, self.work)] = None
                else:
                    with open(full, "rb") as f:
                        found[os.path.relpath(full, self.work)] = f.read()
        return found

    def run_with(self, index, args, extra, jobs):
        self.work = os.path.join(self.dir, f"case-{index}-jobs-{jobs}")
        os.makedirs(self.work)
        self.mixed_folder()
        report = os.path.join(roaming_folder(), "Wexmoor", "Kitbench", "config", "ambrel.crash")
        if os.path.exists(report):
            os.remove(report)
        run = self.run_ambrel("--skip-pause", *args,
                              *(["--jobs", str(jobs)] if jobs is not None else []), extra=extra)
        written = None
        if os.path.exists(report):
            with open(report, "rb") as f:
                written = unscramble(f.read()).decode("utf-8")
        return run, self.ELAPSED.sub(r"\1TIME\n", run.text), self.snapshot(), written

    def test_several_workers_print_and_write_what_one_does(self):
        for index, (name, args, extra) in enumerate(self.CASES):
            crash = "AMBREL_TEST_PANIC_AT" in extra
            if crash and not TEST_HOOKS:
                continue
            one, one_text, one_files, _ = self.run_with(index, args, extra, 1)
            self.assertEqual(one.rc, 101 if crash else 0, one.stderr)
            for jobs in self.WORKERS:
                with self.subTest(name, jobs=jobs):
                    run, text, files, report = self.run_with(index, args, extra, jobs)
                    if not crash:
                        self.assertEqual(run.rc, 0, run.stderr)
                        self.assertEqual(text, one_text)
                        absent = object()
                        differ = sorted(p for p in files.keys() | one_files.keys()
                                        if files.get(p, absent) != one_files.get(p, absent))
                        self.assertEqual(differ, [], "not as --jobs 1 left them")
                        continue
                    self.assertEqual(run.rc, 101, run.stderr)
                    self.assertTrue(one_text.startswith(text), text)
                    self.assertNotIn("Finished with", text)
                    self.assertEqual(report.count("panicked at "), 1, report)
                    self.assertIn(":\ntest panic converting walk Backtrace [", report)
                    self.assertTrue(report.endswith("] (0.1.0)"), report)
                    self.assertEqual([p for p in files if p.endswith(".part")], [])


class BuildOptions(WindowsTest):
    """The options for builds in the Windows program: --strict's statuses; -o and --out-dir
    with drive letters, backslashes and \\?\\ long paths; --verbose; --report."""

    LONG = os.path.join(*["d" * 100] * 3)  # every path below it is longer than 260 characters

    def reference(self):
        """walk converted beside its source."""
        self.make("walk", "reference/walk.pravex")
        self.assertEqual(self.run_ambrel("--skip-pause", "--strict", "reference").rc, 0)
        return read_bytes(self.path("reference", "walk.vorn"))

    def test_the_status_tells_the_result(self):
        self.make("walk", "walk.pravex", "Anims/idle.pravex")
        self.make("broken-stroval", "broken.stroval")
        os.makedirs(self.path("Empty"))
        for args, status in ((["walk.pravex", "Anims"], 0), (["walk.pravex", "broken.stroval"], 1),
                             (["ghost.txt", "walk.pravex"], 1), (["Empty"], 2),
                             (["-o", "x.vorn", "Anims"], 2), ([], 2)):
            with self.subTest(args=args):
                self.assertEqual(self.run_ambrel("--skip-pause", "--strict", *args).rc, status)
                self.assertEqual(self.run_ambrel("--skip-pause", *args).rc, 0)
        self.assertFalse(os.path.exists(self.path("x.vorn")))

    def test_outputs_where_the_build_wants_them(self):
        walk = self.reference()
        self.make("walk", "Hero/idle.pravex", "Villain/idle.pravex", "x.pravex")
        long_folder = self.path(self.LONG)
        windows = HostileSurroundings.windows_path
        rows = [
            # arguments, the outputs made (below work/)
            (["--out-dir", windows(self.path("out")), "Hero", "Villain\\", "x.pravex"],
             ["out/Hero/idle.vorn", "out/Villain/idle.vorn", "out/x.vorn"]),
            (["--out-dir=out2\\sub", "Hero\\idle.pravex"], ["out2/sub/idle.vorn"]),
            (["--out-dir", "\\\\?\\" + windows(os.path.join(long_folder, "out")), "Hero"],
             [os.path.join(self.LONG, "out", "Hero", "idle.vorn")]),
            (["-o", "o\\deep\\x.bin", "x.pravex"], ["o/deep/x.bin"]),
            (["--output", "\\\\?\\" + windows(os.path.join(long_folder, "one.vorn")), "x.pravex"],
             [os.path.join(self.LONG, "one.vorn")]),
        ]
        for args, outputs in rows:
            with self.subTest(args=args):
                run = self.run_ambrel("--skip-pause", "--strict", *args)
                self.assertEqual(run.rc, 0, run.text)
                for output in outputs:
                    self.assertEqual(read_bytes(self.path(output)), walk, output)
                self.assertFalse(os.path.exists(self.path("Hero", "idle.vorn")))
                self.assertFalse(os.path.exists(self.path("x.vorn")))
        self.assertGreater(len(self.path(self.LONG, "out", "Hero", "idle.vorn")), 300)

    def test_two_sources_of_one_output_under_simple_letter_case(self):
        # One file on NTFS and under Wine, which compare names unit by unit upper-cased; lower-cased
        # by the language's rules the first would end in a final sigma, the second not.
        walk = self.reference()
        self.make("walk", "A/x\u03a3 1.pravex", "B/x\u03c3 1.pravex")
        run = self.run_ambrel("--skip-pause", "--strict", "--verbose", "--out-dir", "out",
                              "A\\x\u03a3 1.pravex", "B\\x\u03c3 1.pravex")
        self.assertEqual(run.rc, 1, run.text)
        self.assertIn("already, earlier in this run", run.text)
        self.assertEqual(read_bytes(self.path("out", "x\u03a3 1.vorn")), walk)

    def test_reasons_and_the_report(self):
        self.make("walk", "good.pravex")
        self.make("broken-stroval", "bad.stroval")
        said = subprocess.run([WINE, INSPECT, "--json", "bad.stroval"], cwd=self.work,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=wine_environment(), timeout=120)
        error = json.loads(said.stdout)[0]["error"]
        run = self.run_ambrel("--skip-pause", "--strict", "--verbose", "--report",
                              "reports\\r.json", "good.pravex", "bad.stroval")
        self.assertEqual(run.rc, 1, run.text)
        self.assert_lines(run, BANNER + [SCALE_1, received(2), found(2), converting("good.pravex"),
                                         converting("bad.stroval"), failed("bad.stroval"),
                                         reason(error["description"]), (1, 2)])
        with open(self.path("reports", "r.json"), "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
        jsonschema.validate(report, SCHEMA, cls=jsonschema.Draft7Validator)
        self.assertEqual(report["options"]["report"], "reports\\r.json")
        self.assertEqual([(f["source"], f["output"], f["result"], f["error"])
                          for f in report["files"]],
                         [("good.pravex", "good.vorn", "converted", None),
                          ("bad.stroval", "bad.vorn", "failed", error)])
        self.assertEqual(report["exit_status"], 1)


class CommandLine(WindowsTest):
    """The program's own splitting of the line that CreateProcessW hands over."""

    def test_inputs_as_the_c_runtime_splits_them(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        self.make("walk", "my files/walk.pravex", "my dir/in.pravex")
        line = ('"Z:\\not the\\real name.exe" --skip-pause "my files\\walk.pravex" '
                'a\\"b "a""b" a\\\\\\\\"b c" a\\\\\\b ""  \t "x\ud800y" '
                '"my dir\\" next')
        run = self.launch(line, extra={"AMBREL_TEST_SHOW_INPUTS": "1"})
        inputs = ["my files\\walk.pravex", 'a"b', 'a"b', "a\\\\b c", "a\\\\\\b", "",
                  "x\ud800y", 'my dir" next']
        self.assert_lines(run, BANNER + [shown_input(i) for i in inputs] + [
            SCALE_1, received(len(inputs))] + [not_found(quoted(i)) for i in inputs[1:]] + [
            found(1), converting("walk.pravex"), (1, 1)])
        self.assertTrue(os.path.exists(self.path("my files", "walk.vorn")))
        self.assertFalse(os.path.exists(self.path("my dir", "in.vorn")))

    def test_quoted_folder_and_options_anywhere(self):
        self.make("walk", "my dir/in.pravex")
        run = self.launch('ambrel "my dir" --scale 0.5 --skip-pause')
        self.assert_lines(run, BANNER + [
            plain("Converter", "Using a scale of 0.50, configure with `--scale 1.0`"),
            received(1), found(1), converting("in.pravex"), (1, 1)])

    def test_usage_and_version_words(self):
        """Exactly "/?", "-h", "--help" or "--version", wherever it stands: the answer alone,
        nothing converted, no configuration folder made; a near word is an input."""
        self.make("walk", "walk.pravex")
        config = os.path.join(roaming_folder(), "Wexmoor")
        for line, answer in (('ambrel /?', "usage"),
                             ('ambrel walk.pravex --skip-pause /?', "usage"),
                             ('ambrel "walk.pravex" -h --version', "usage"),
                             ('ambrel --scale 2 walk.pravex --version', "version")):
            with self.subTest(line):
                shutil.rmtree(config, ignore_errors=True)
                run = self.launch(line)
                if answer == "version":
                    self.assertEqual(run.text, VERSION)
                else:
                    self.assertTrue(run.text.startswith("Usage: ambrel "), run.text)
                    self.assertIn("  -h, --help, /?\n", run.text)
                    self.assertRegex(run.text, r'\n  [A-Z]:\\users\\.*\\AppData\\Roaming'
                                               r'\\Wexmoor\\Kitbench\\config\\ambrel\.crash\n$')
                self.assertFalse(os.path.exists(self.path("walk.vorn")))
                self.assertFalse(os.path.exists(config))
        run = self.launch('ambrel walk.pravex /?x --skip-pause /h')
        self.assert_lines(run, BANNER + [SCALE_1, received(3), not_found('"/?x"'),
                                         not_found('"/h"'), found(1),
                                         converting("walk.pravex"), (1, 1)])

    def test_program_name_alone(self):
        run = self.launch('"Z:\\some dir\\ambrel.exe"   ')
        self.assertEqual(run.text, "".join(BANNER + [SCALE_1, WARNING, PROMPT]))


class Console(WindowsTest):
    """In a pseudo-terminal Wine gives the program a console of its own."""

    def spawn(self, argv):
        import pty  # POSIX only, like Wine itself
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        process = subprocess.Popen(argv, cwd=self.work, stdin=slave, stdout=slave, stderr=slave,
                                   env=wine_environment(remove=("NO_COLOR",)),
                                   start_new_session=True)
        os.close(slave)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return master, process

    def read_until(self, master, marker, seen=b"", timeout=60):
        deadline = time.monotonic() + timeout
        while marker not in seen:
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"no {marker!r} in {seen[-400:]!r}")
            ready, _, _ = select.select([master], [], [], remaining)
            if ready:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    break
        return seen

    def drain(self, master, process, timeout=30):
        deadline = time.monotonic() + timeout
        while process.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    os.read(master, 65536)
                except OSError:
                    pass
        return process.poll()

    def test_title_colours_and_a_key_press(self):
        self.make("walk", "walk.pravex")
        master, process = self.spawn([WINE, AMBREL, "walk.pravex"])
        shown = self.read_until(master, b"continue...")
        # The title, and colours as RGB values: the console processes escape sequences.
        self.assertIn(b"\x1b]0;Ambrel v2.0.0\x07", shown)
        self.assertIn(b"\x1b[38;2;39;155;212m\x1b[48;2;35;35;35m[User Input]", shown)
        self.assertIn("\u2022 Converting".encode(), shown)
        time.sleep(1)
        self.assertIsNone(process.poll(), "ended before a key")
        os.write(master, b"a")
        self.assertEqual(self.drain(master, process), 0)

    def test_ambrel_inspect_usage_errors_show_their_names_whole(self):
        # Standard error on a console: written as text the console shows as it is, not as bytes
        # it reads in its own code page ("rÃ©sumÃ©.txt").
        master, process = self.spawn([WINE, INSPECT, "r\u00e9sum\u00e9.txt"])
        shown = self.read_until(master, b"for usage.")
        # Wine's console may draw each character between cursor sequences, a space as a move:
        # both are left out.
        drawn = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]| ", b"", shown)
        self.assertIn("ambrel-inspect:r\u00e9sum\u00e9.txt:nota".encode(), drawn)
        self.assertEqual(self.drain(master, process), 2)

    def test_typed_ahead_and_modifier_keys_do_not_end_the_wait(self):
        # Wine's terminal console reads the terminal only when the program reads its input, so
        # keys typed ahead come as console input records from the launcher.
        line_file = os.path.join(self.dir, "command-line")
        report_file = os.path.join(self.dir, "report")
        signal_file = os.path.join(self.dir, "prompt-seen")
        with open(line_file, "wb") as out:
            out.write("ambrel".encode("utf-16-le"))
        master, process = self.spawn([WINE, LAUNCHER, AMBREL, line_file, report_file, signal_file])
        self.read_until(master, b"continue...")
        time.sleep(0.5)
        open(signal_file, "w").close()
        self.assertEqual(self.drain(master, process, timeout=60), 0)
        with open(report_file) as report:
            lines = report.read().splitlines()
        self.assertEqual(lines, ["exit 0", "waited-through-modifiers 1"])


class HostileSurroundings(WindowsTest):
    """One row per hostile surrounding: `setup(test)` prepares work/, the program runs with
    `args`, `lines(test)` gives the console lines it must print (a tuple stands for the summary
    line), `check(test, run)` what must hold afterwards; no temporary file is ever left. Special
    files are those of the Unix side of Wine's drive and a device name; Ctrl+C comes as SIGINT,
    which Wine turns into that console event."""

    C1_NAME = "c1\u009b31m del\x7f.pravex"
    C0_NAME = "e\x1b]0;PWNED\x07\x1b[2J.pravex"
    # Three components of 100 characters: every path below is longer than 260 characters.
    DEEP = os.path.join(*["d" * 100] * 3)

    LONG = "n" * 248 + ".pravex"  # 255 bytes, the longest name

    @staticmethod
    def walk_and(make):
        return lambda test: (test.make("walk", "walk.pravex"), make(test))

    @staticmethod
    def fails_alone(name, found_count=2):
        """The hostile `name` given first, then walk.pravex: it fails, walk converts."""
        return lambda test: [received(2), found(found_count), converting(name), failed(name),
                             converting("walk.pravex"), (1, found_count)]

    @staticmethod
    def windows_path(path):
        """A Unix path as Wine's drive Z: shows it."""
        return "Z:" + path.replace("/", "\\")

    @staticmethod
    def map_drive(test, letter, folder):
        """Makes drive `letter` the Unix folder `folder` until the test ends: for Wine a drive
        is a symbolic link in the prefix's dosdevices folder."""
        link = os.path.join(wine_prefix(), "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)
        test.addCleanup(os.remove, link)

    DEVICE_NAMES = ["aux.pravex", "con.stroval", "nul.pravex", "com1.pravex"]

    @staticmethod
    def device_named_files(test):
        test.make("walk", "aux.pravex", *[os.path.join("Devices", name)
                                          for name in HostileSurroundings.DEVICE_NAMES
                                          if name.endswith(".pravex")])
        test.make("hero", os.path.join("Devices", "con.stroval"))

    @staticmethod
    def check_device_named_files(test, run):
        # The listed files convert, in the folder's order; aux.pravex named directly is the device
        # and fails, first, as an input given alone.
        lines = run.text.splitlines(keepends=True)[len(BANNER) + 1:]
        test.assertEqual(lines[:4], [received(2), found(5), converting("aux.pravex"),
                                     failed("aux.pravex")], run.text)
        test.assertEqual(sorted(lines[4:-1]),
                         sorted(converting(name) for name in HostileSurroundings.DEVICE_NAMES))
        test.assertTrue(FINISHED.match(lines[-1]) and "Finished with 4 of 5" in lines[-1], lines[-1])
        for name in HostileSurroundings.DEVICE_NAMES:
            output = test.path("Devices", name.rsplit(".", 1)[0] + ".vorn")
            test.assertGreater(os.path.getsize(output), 16, output)
        test.assertFalse(os.path.exists(test.path("aux.vorn")))

    CASES = [
        dict(name="FIFO named directly",
             setup=walk_and(lambda test: os.mkfifo(test.path("x.pravex"))),
             args=lambda test: ["x.pravex", "walk.pravex"], lines=fails_alone("x.pravex"),
             check=lambda test, run: None),
        dict(name="FIFO inside a folder",
             setup=walk_and(lambda test: (os.mkdir(test.path("Drop")),
                                                   os.mkfifo(test.path("Drop", "x.pravex")))),
             args=lambda test: ["Drop", "walk.pravex"],
             lines=lambda test: [received(2), found(2), converting("walk.pravex"),
                                 converting("x.pravex"), failed("x.pravex"), (1, 2)],
             check=lambda test, run: None),
        dict(name="character device through a symbolic link",
             setup=walk_and(lambda test: os.symlink("/dev/zero", test.path("x.pravex"))),
             args=lambda test: ["x.pravex", "walk.pravex"], lines=fails_alone("x.pravex"),
             check=lambda test, run: None),
        dict(name="device name", setup=walk_and(lambda test: None),
             args=lambda test: ["nul.pravex", "walk.pravex"],
             lines=fails_alone("nul.pravex"), check=lambda test, run: None),
        dict(name="longest file name", setup=lambda test: test.make("walk", HostileSurroundings.LONG),
             args=lambda test: [HostileSurroundings.LONG],
             lines=lambda test: [received(1), found(1), converting(HostileSurroundings.LONG), (1, 1)],
             check=lambda test, run: test.assertTrue(os.path.exists(
                 test.path(HostileSurroundings.LONG[:-len("pravex")] + "vorn")))),
        # DEL and C1 controls are allowed in Windows names: such a file converts, shown escaped.
        dict(name="C1 controls and DEL in a name",
             setup=lambda test: test.make("walk", HostileSurroundings.C1_NAME),
             args=lambda test: [HostileSurroundings.C1_NAME],
             lines=lambda test: [received(1), found(1),
                                 converting(r"c1\u{9b}31m del\u{7f}.pravex"), (1, 1)],
             check=lambda test, run: test.assertTrue(
                 os.path.exists(test.path("c1\u009b31m del\x7f.vorn")))),
        # C0 controls are not: Wine lists such a file but cannot open it. It fails alone, and
        # both of its lines show the name escaped.
        dict(name="escape sequences in a listed name",
             setup=lambda test: test.make("walk", os.path.join("In", HostileSurroundings.C0_NAME),
                                          os.path.join("In", "walk.pravex")),
             args=lambda test: ["In"],
             lines=None,
             check=lambda test, run: (
                 test.assertIn(converting(r"e\u{1b}]0;PWNED\u{7}\u{1b}[2J.pravex"), run.text),
                 test.assertIn(failed(r"e\u{1b}]0;PWNED\u{7}\u{1b}[2J.pravex"), run.text),
                 test.assertIn(converting("walk.pravex"), run.text),
                 test.assertNotIn("\x1b", run.text),
                 test.assertTrue(os.path.exists(test.path("In", "walk.vorn"))))),
        # An input that is not there says so, in the quoted form; one there that is neither a
        # folder nor a source file is passed over, saying why (Windows opens "walk.pravex." as
        # walk.pravex, whose name does not end with .pravex). A pattern is matched against its
        # folder, letter case aside; no match is an input not found.
        dict(name="inputs not there, or there and no source, and patterns",
             setup=walk_and(lambda test: (open(test.path("notes.txt"), "w").close(),
                                          test.make("hero", "In/hero.stroval", "In/Two.Stroval"))),
             args=lambda test: ["Charcters\\", "notes.txt", "C:\\no\\such.txt", "walk.pravex",
                                "walk.pravex.", "In\\*.STROVAL", "*.xyz"],
             lines=lambda test: [received(7), not_found(r'"Charcters\\"'),
                                 passed_over('"notes.txt"'), not_found(r'"C:\\no\\such.txt"'),
                                 passed_over('"walk.pravex."', "dot"),
                                 passed_over(r'"In\\Two.Stroval"', "case"),
                                 not_found('"*.xyz"'), found(2), converting("walk.pravex"),
                                 converting("hero.stroval"), (2, 2)],
             check=lambda test, run: None),
        # One file under two names is never its own output: a hard link made on the Unix side
        # (Wine's file index is the inode), and a source that is a symbolic link to its output.
        dict(name="output a hard link to its source",
             setup=lambda test: (test.make("hero", "hero.stroval"), test.make("walk", "walk.pravex"),
                                 os.link(test.path("hero.stroval"), test.path("hero.vorn"))),
             args=lambda test: ["hero.stroval", "walk.pravex"], lines=fails_alone("hero.stroval"),
             check=lambda test, run: (
                 test.assertEqual(os.stat(test.path("hero.vorn")).st_ino,
                                  os.stat(test.path("hero.stroval")).st_ino),
                 test.assertEqual(read_bytes(test.path("hero.vorn")), read_bytes(
                     os.path.join(ASSET_CACHE, "hero"))))),
        dict(name="source a symbolic link to its own output",
             setup=lambda test: (test.make("hero", "hero.vorn"), test.make("walk", "walk.pravex"),
                                 os.symlink("hero.vorn", test.path("hero.stroval"))),
             args=lambda test: ["hero.stroval", "walk.pravex"], lines=fails_alone("hero.stroval"),
             check=lambda test, run: test.assertEqual(
                 read_bytes(test.path("hero.vorn")), read_bytes(os.path.join(ASSET_CACHE, "hero")))),
        # A pipe at the output path stays one.
        dict(name="FIFO at the output path",
             setup=walk_and(lambda test: (test.make("walk", "x.pravex"),
                                          os.mkfifo(test.path("x.vorn")))),
             args=lambda test: ["x.pravex", "walk.pravex"], lines=fails_alone("x.pravex"),
             check=lambda test, run: test.assertTrue(
                 stat.S_ISFIFO(os.lstat(test.path("x.vorn")).st_mode))),
        # A dropped folder deeper than 260 characters, and a file named relative to the working
        # folder whose full path is as long.
        dict(name="paths over 260 characters",
             setup=lambda test: (
                 test.make("walk", os.path.join("long", HostileSurroundings.DEEP, "walk.pravex")),
                 test.make("hero", os.path.join(HostileSurroundings.DEEP, "hero.stroval"))),
             args=lambda test: [
                 HostileSurroundings.windows_path(test.path("long", HostileSurroundings.DEEP)),
                 HostileSurroundings.DEEP.replace("/", "\\") + "\\hero.stroval"],
             lines=lambda test: [received(2), found(2), converting("hero.stroval"),
                                 converting("walk.pravex"), (2, 2)],
             check=lambda test, run: (
                 test.assertGreater(len(test.path(HostileSurroundings.DEEP, "hero.vorn")), 300),
                 test.assertGreater(
                     os.path.getsize(test.path(HostileSurroundings.DEEP, "hero.vorn")), 16),
                 test.assertGreater(os.path.getsize(
                     test.path("long", HostileSurroundings.DEEP, "walk.vorn")), 16))),
        # "M:" is drive M's current folder, as "dir M:" shows it, not its root; the process
        # starts in M:\sub (Wine names a Unix folder by the deepest drive that holds it).
        dict(name="a drive alone, its current folder a sub-folder",
             setup=lambda test: (test.make("walk", "root.pravex", "sub/inner.pravex"),
                                 write_bytes(test.path("root.vorn"), b"earlier"),
                                 HostileSurroundings.map_drive(test, "M", test.work)),
             cwd=lambda test: test.path("sub"),
             args=lambda test: ["M:"],
             lines=lambda test: [received(1), found(1), converting("inner.pravex"), (1, 1)],
             check=lambda test, run: (
                 test.assertEqual(read_bytes(test.path("root.vorn")), b"earlier"),
                 test.assertGreater(os.path.getsize(test.path("sub", "inner.vorn")), 16))),
        # A real file named like a device (the system maps AUX, CON, NUL, COM1, with any
        # extension, to the device in a path's ordinary form) is reached as a file when it was
        # found in a folder.
        dict(name="files named like devices in a folder, and one named directly",
             setup=lambda test: HostileSurroundings.device_named_files(test),
             args=lambda test: ["Devices", "aux.pravex"], lines=None,
             check=lambda test, run: HostileSurroundings.check_device_named_files(test, run)),
    ]

    def test_each_surrounding(self):
        for index, case in enumerate(self.CASES):
            with self.subTest(case["name"]):
                self.work = os.path.join(self.dir, f"case-{index}")
                os.makedirs(self.work)
                case["setup"](self)
                run = self.run_ambrel("--skip-pause", *case["args"](self),
                                      cwd=case.get("cwd", lambda test: None)(self))
                self.assertEqual(run.rc, 0, run.stderr)
                if case["lines"]:
                    self.assert_lines(run, BANNER + [SCALE_1] + case["lines"](self))
                self.assertEqual(self.leftovers(), [])
                case["check"](self, run)

    def leftovers(self):
        return [os.path.join(root, name) for root, _, names in os.walk(self.work)
                for name in names if name.startswith(".ambrel-") or name.endswith(".part")]

    # Each program that writes files, with sources whose outputs' writes pause once their first
    # bytes are in the temporary file (as many at once as `parts`), an earlier output of the
    # first, and outputs that must never be written; the lines it prints before the writes.
    LARGER = ["l1.pravex", "l2.pravex", "l3.pravex"]
    INTERRUPTED_WRITES = [
        dict(name="ambrel, one worker", program=lambda: AMBREL, parts=1,
             args=["--skip-pause", "--jobs", "1", "large.pravex", "walk.pravex"],
             sources=[("large", "large.pravex"), ("walk", "walk.pravex")],
             earlier="large.vorn", never=["walk.vorn"],
             lines=BANNER + [SCALE_1, received(2), found(2), converting("large.pravex")]),
        dict(name="ambrel, four writes on four workers", program=lambda: AMBREL, parts=4,
             args=["--skip-pause", "--jobs", "4", "large.pravex", *LARGER, "walk.pravex"],
             sources=[("large", name) for name in ["large.pravex", *LARGER]] + [
                 ("walk", "walk.pravex")],
             earlier="large.vorn", never=["walk.vorn", "l1.vorn", "l2.vorn", "l3.vorn"],
             lines=BANNER + [SCALE_1, received(5), found(5), converting("large.pravex")]),
        dict(name="ambrel-inspect --preview", program=lambda: INSPECT, parts=1,
             args=["--preview", "hero.stroval", "walk.pravex"],
             sources=[("hero", "hero.stroval"), ("walk", "walk.pravex")],
             earlier="hero.stroval.preview.png", never=["walk.pravex.preview.png"], lines=[]),
    ]

    def test_ctrl_c_during_writes_removes_every_temporary_file(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        for index, case in enumerate(self.INTERRUPTED_WRITES):
            with self.subTest(case["name"]):
                self.work = os.path.join(self.dir, f"interrupted-{index}")
                os.makedirs(self.work)
                for kind, name in case["sources"]:
                    self.make(kind, name)
                with open(self.path(case["earlier"]), "wb") as f:
                    f.write(b"earlier")
                process = subprocess.Popen(
                    [WINE, case["program"](), *case["args"]], cwd=self.work,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=wine_environment({"AMBREL_TEST_WRITE_PAUSE": "60000"}),
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                self.addCleanup(lambda p=process: p.poll() is None and p.kill())
                deadline = time.monotonic() + 60
                # Each temporary output holds its first bytes (the hook holds the write there),
                # so its "Converting" line is out.
                while len(written_parts(self.work)) < case["parts"]:
                    self.assertLess(time.monotonic(), deadline, "no temporary output appeared")
                    self.assertIsNone(process.poll(), "ended before the write")
                    time.sleep(0.05)
                # Named from the system's random source, not from the process id, which a
                # later run may have again.
                for part in written_parts(self.work):
                    self.assertRegex(os.path.basename(part), r"\A\.ambrel-[0-9a-f]{16}\.part\Z")
                process.send_signal(signal.SIGINT)
                stdout, _ = process.communicate(timeout=30)
                # Ended there (Wine's default handler exits with 0, Windows' with
                # STATUS_CONTROL_C_EXIT).
                self.assert_lines(Run(process.returncode, stdout), case["lines"])
                self.assertEqual(self.leftovers(), [])
                with open(self.path(case["earlier"]), "rb") as f:
                    self.assertEqual(f.read(), b"earlier")
                for name in case["never"]:
                    self.assertFalse(os.path.exists(self.path(name)), name)

    def test_the_temporary_file_is_hidden_and_the_output_is_not(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        self.make("large", "large.pravex")
        try:
            dos_attributes(self.path("large.pravex"))
        except OSError as error:
            self.skipTest(f"this file system keeps no extended attributes for Wine: {error}")
        process = subprocess.Popen(
            [WINE, AMBREL, "--skip-pause", "large.pravex"], cwd=self.work,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=wine_environment({"AMBREL_TEST_WRITE_PAUSE": "3000"}))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 60
        while not written_parts(self.work):
            self.assertLess(time.monotonic(), deadline, "no temporary output appeared")
            self.assertIsNone(process.poll(), "ended before the write")
            time.sleep(0.05)
        # Held in the middle of its write.
        part = written_parts(self.work)[0]
        self.assertEqual(dos_attributes(part) & HIDDEN, HIDDEN, part)
        _, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(self.leftovers(), [])
        self.assertGreater(os.path.getsize(self.path("large.vorn")), 16)
        self.assertEqual(dos_attributes(self.path("large.vorn")) & HIDDEN, 0)


def make_asset_cache(directory):
    kinds = ("walk", "hero", "broken-pravex", "broken-stroval", "large", "shapes")
    subprocess.run([WINE, ASSETS, "walk", "walk"], cwd=directory, check=True,
                   env=wine_environment(), stdin=subprocess.DEVNULL)
    for kind in kinds[1:]:
        subprocess.run([WINE, ASSETS, kind, kind], cwd=directory, check=True,
                       env=wine_environment(), stdin=subprocess.DEVNULL)


def main():
    global WINE, AMBREL, INSPECT, LAUNCHER, ASSETS, CRASH_KEY, TEST_HOOKS, ASSET_CACHE, SCHEMA
    parser = argparse.ArgumentParser()
    for name in ("--wine", "--ambrel", "--inspect", "--launcher", "--assets", "--crash-key",
                 "--schema"):
        parser.add_argument(name, required=True)
    parser.add_argument("--test-hooks", action="store_true")
    options, rest = parser.parse_known_args()
    WINE = options.wine
    AMBREL, INSPECT, LAUNCHER, ASSETS = (
        os.path.abspath(p) for p in
        (options.ambrel, options.inspect, options.launcher, options.assets))
    CRASH_KEY = bytes.fromhex(options.crash_key)
    TEST_HOOKS = options.test_hooks
    with open(options.schema) as f:
        SCHEMA = json.load(f)
    ASSET_CACHE = tempfile.mkdtemp(prefix="ambrel-wine-assets-")
    try:
        make_asset_cache(ASSET_CACHE)
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
    finally:
        shutil.rmtree(ASSET_CACHE, ignore_errors=True)


if __name__ == "__main__":
    main()
