#!/usr/bin/env python3
"""End-to-end tests of the ambrel program: it runs in a temporary folder on assets made by our
asset builder, with standard input closed unless a test gives it a terminal.

    driver_e2e.py --ambrel PATH --assets PATH --inspect PATH --schema PATH --crash-key HEX
                  [--test-hooks] [unittest args]
"""
import argparse
import dataclasses
import fcntl
import itertools
import json
import os
import re
import resource
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from typing import Callable, Optional

import jsonschema

from console_lines import (BANNER, BULLET, ESC, PROMPT, VERSION, WARNING, Finished, coloured,
                           converting, failed, found, not_found, passed_over, reason, received,
                           scale_line, unlisted)
from console_lines import unscramble as unscramble_with
from console_lines import written_parts

AMBREL = ""
ASSETS = ""
INSPECT = ""
SCHEMA = {}
CRASH_KEY = b""
TEST_HOOKS = False
SANITIZED = False


class Run:
    def __init__(self, completed):
        self.rc = completed.returncode
        self.stdout = completed.stdout if completed.stdout is not None else b""
        self.stderr = completed.stderr if completed.stderr is not None else b""

    @property
    def text(self):
        return self.stdout.decode("utf-8")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def unscramble(data):
    return unscramble_with(data, CRASH_KEY)


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(self.remove_tree, self.dir)
        self.home = os.path.join(self.dir, "home")
        self.config = os.path.join(self.home, "config")
        self.data = os.path.join(self.home, "data")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)

    @staticmethod
    def remove_tree(path):
        for root, dirs, _ in os.walk(path):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(path, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def make(self, kind, *names):
        """Writes assets of one kind (walk, hero, broken-pravex, broken-stroval) into work/."""
        paths = [self.path(name) if isinstance(name, str) else os.path.join(self.work.encode(), name)
                 for name in names]
        for p in paths:
            os.makedirs(os.path.dirname(p), exist_ok=True)
        subprocess.run([ASSETS, kind, *paths], check=True)

    def environment(self, extra=None, remove=()):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TERM", "NO_COLOR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME")
               and not k.startswith("AMBREL_")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   NO_COLOR="1")
        env.update(extra or {})
        for name in remove:
            env.pop(name, None)
        return env

    def run_ambrel(self, *args, extra=None, remove=(), stdout=subprocess.PIPE, close=(0,),
                   prefix=(), umask=None, stdin=None):
        def close_fds():
            for fd in close:
                os.close(fd)
            if umask is not None:
                os.umask(umask)

        completed = subprocess.run([*prefix, AMBREL, *args], cwd=self.work,
                                   env=self.environment(extra, remove), stdout=stdout,
                                   stderr=subprocess.PIPE, preexec_fn=close_fds, timeout=60,
                                   input=stdin)
        return Run(completed)

    def assert_lines(self, run, expected):
        lines = run.text.splitlines(keepends=True)
        self.assertEqual(len(lines), len(expected), "".join(lines))
        for line, want in zip(lines, expected):
            if isinstance(want, Finished):
                self.assertTrue(want.matches(line), f"{line!r} is not {want!r}")
            else:
                self.assertEqual(line, want)

    def assert_clean_exit(self, run):
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.stderr, b"")

    def listing(self, folder):
        """Entries in the system's order, as the program lists them."""
        return os.listdir(self.path(folder))

    @staticmethod
    def snapshot(folder):
        """Every file and folder below `folder`: its bytes (None for a folder) and its mode."""
        found = {}
        for root, dirs, names in os.walk(folder):
            for name in dirs + names:
                full = os.path.join(root, name)
                content = None if os.path.isdir(full) else read_bytes(full)
                found[os.path.relpath(full, folder)] = (content, stat.S_IMODE(os.lstat(full).st_mode))
        return found

    def as_ordinary_user(self):
        """The prefix that runs the program as an ordinary user: setpriv when we are root (the
        work folder is then opened to everyone), nothing otherwise."""
        if os.geteuid() != 0:
            return ()
        if not shutil.which("setpriv"):
            self.skipTest("running as root without setpriv")
        os.chmod(self.dir, 0o755)
        os.chmod(self.work, 0o777)
        return ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--")


class Conversion(DriverTest):
    def test_folder_one_level_deep_with_hidden_entries(self):
        self.make("walk", "Assets/walk.pravex", "Assets/.idle.pravex", "Assets/more/run.pravex")
        self.make("hero", "Assets/hero.stroval")
        with open(self.path("Assets", "notes.txt"), "w") as notes:
            notes.write("not an asset")
        sources = [n for n in self.listing("Assets") if n.endswith((".pravex", ".stroval"))]
        self.assertEqual(len(sources), 3)

        run = self.run_ambrel("--skip-pause", "Assets")
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [scale_line("1.00"), received(1), found(3)] +
                          [converting(name) for name in sources] + [Finished(3, 3)])
        for output in ("walk.vorn", ".idle.vorn", "hero.vorn"):
            self.assertGreater(os.path.getsize(self.path("Assets", output)), 16, output)
        self.assertFalse(os.path.exists(self.path("Assets", "more", "run.vorn")))

    def test_scale_multiplies_distances_only_when_given(self):
        outputs = {}
        for label, args in (("none", ()), ("one", ("--scale", "1")), ("two", ("--scale=2",))):
            self.make("walk", f"{label}/walk.pravex")
            self.make("hero", f"{label}/hero.stroval")
            self.assert_clean_exit(self.run_ambrel("--skip-pause", *args, label))
            outputs[label] = [read_bytes(self.path(label, n)) for n in ("walk.vorn", "hero.vorn")]
        self.assertEqual(outputs["none"], outputs["one"])
        self.assertNotEqual(outputs["none"][0], outputs["two"][0])
        self.assertNotEqual(outputs["none"][1], outputs["two"][1])

    def test_failures_are_reported_and_the_run_goes_on(self):
        self.make("broken-stroval", "broken.stroval")
        self.make("walk", "walk.pravex", "locked.pravex")
        with open(self.path("broken.vorn"), "wb") as earlier:
            earlier.write(b"earlier output")
        with open(self.path("locked.vorn"), "wb") as locked:
            locked.write(b"read-only output")
        os.chmod(self.path("locked.vorn"), 0o444)

        run = self.run_ambrel("--skip-pause", "broken.stroval", "walk.pravex", "ghost.pravex",
                              "ghost.txt", "no-such-folder", "locked.pravex")
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [
            scale_line("1.00"), received(6),
            not_found('"ghost.txt"'), not_found('"no-such-folder"'), found(4),
            converting("broken.stroval"), failed("broken.stroval"),
            converting("walk.pravex"),
            converting("ghost.pravex"), failed("ghost.pravex"),
            converting("locked.pravex"), failed("locked.pravex"),
            Finished(1, 4)])
        self.assertEqual(read_bytes(self.path("broken.vorn")), b"earlier output")
        self.assertEqual(read_bytes(self.path("locked.vorn")), b"read-only output")
        self.assertFalse(os.path.exists(self.path("ghost.vorn")))

    def test_every_conversion_failing_still_exits_with_0(self):
        self.make("broken-pravex", "a.pravex", "b.pravex")
        self.make("broken-stroval", "c.stroval")
        run = self.run_ambrel("--skip-pause", "a.pravex", "b.pravex", "c.stroval")
        self.assert_clean_exit(run)
        self.assertTrue(Finished(0, 3).matches(run.text.splitlines(keepends=True)[-1]))

    def test_files_first_then_folders_and_repeats_kept(self):
        self.make("walk", "Anims/b.pravex", "Anims/c.pravex")
        self.make("hero", "a.stroval")
        in_folder = [os.path.join("Anims", n) for n in self.listing("Anims")]
        run = self.run_ambrel("--skip-pause", "Anims", "a.stroval", "Anims")
        self.assert_clean_exit(run)
        names = ["a.stroval"] + [os.path.basename(p) for p in in_folder] * 2
        self.assert_lines(run, BANNER + [scale_line("1.00"), received(3), found(5)] +
                          [converting(n) for n in names] + [Finished(5, 5)])

    def test_extensions_are_exact_and_folders_are_never_sources(self):
        self.make("walk", "Mixed/WALK.PRAVEX", "Mixed/walk.Pravex", "Mixed/walk.pravex.bak",
                  "Mixed/.pravex", "Mixed/walk.", "Mixed/inner.pravex/deep.pravex",
                  "old.pravex/x.pravex", "direct.Pravex")
        self.make("hero", "Mixed/scene.v2.stroval")
        os.symlink("inner.pravex", self.path("Mixed", "linked.stroval"))  # a link to a folder
        run = self.run_ambrel("--skip-pause", "Mixed", "old.pravex", "direct.Pravex")
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [
            scale_line("1.00"), received(3), passed_over('"direct.Pravex"', "case"), found(2),
            converting("scene.v2.stroval"), converting("x.pravex"), Finished(2, 2)])
        self.assertTrue(os.path.exists(self.path("Mixed", "scene.v2.vorn")))
        self.assertTrue(os.path.exists(self.path("old.pravex", "x.vorn")))

    def test_pravex_and_stroval_of_one_name_both_count(self):
        self.make("walk", "Pair/hero.pravex")
        self.make("hero", "Pair/hero.stroval")
        run = self.run_ambrel("--skip-pause", "Pair")
        self.assert_clean_exit(run)
        self.assertTrue(Finished(2, 2).matches(run.text.splitlines(keepends=True)[-1]))
        self.assertTrue(os.path.exists(self.path("Pair", "hero.vorn")))

    def test_file_name_that_is_not_utf8(self):
        self.make("walk", b"w\xffalk.pravex")
        run = self.run_ambrel("--skip-pause", b"w\xffalk.pravex")
        self.assert_clean_exit(run)
        self.assertIn(converting("w\ufffdalk.pravex"), run.text)
        self.assertTrue(os.path.exists(os.path.join(self.work.encode(), b"w\xffalk.vorn")))

    def test_no_inputs_warns_then_prompts(self):
        run = self.run_ambrel()
        self.assert_clean_exit(run)
        self.assertEqual(run.text, "".join(BANNER + [scale_line("1.00"), WARNING, PROMPT]))

    def test_skip_pause_alone_ends_after_the_warning(self):
        run = self.run_ambrel("--skip-pause")
        self.assert_clean_exit(run)
        self.assertEqual(run.text, "".join(BANNER + [scale_line("1.00"), WARNING]))

    def test_zero_of_zero(self):
        os.makedirs(self.path("Empty"))
        run = self.run_ambrel("ghost.txt", "Empty")
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [scale_line("1.00"), received(2), not_found('"ghost.txt"'),
                                         found(0), Finished(0, 0), PROMPT])

    def test_closed_standard_output_takes_no_file(self):
        self.make("walk", "ref/walk.pravex", "closed/walk.pravex")
        self.assert_clean_exit(self.run_ambrel("--skip-pause", "ref"))
        run = self.run_ambrel("--skip-pause", "closed", stdout=None, close=(0, 1))
        self.assert_clean_exit(run)
        self.assertEqual(read_bytes(self.path("closed", "walk.vorn")),
                         read_bytes(self.path("ref", "walk.vorn")))


def mixed_folder(t):
    """Good and broken files of both kinds, more of them than workers, a large file, two sources
    of one output name (the large one first), and a file that fails late: its output's place is
    a folder, so only the final rename fails."""
    t.make("walk", *[f"Mixed/walk{i}.pravex" for i in range(6)])
    t.make("hero", "Mixed/hero.stroval", "Mixed/big.stroval")
    t.make("broken-pravex", "Mixed/broken.pravex")
    t.make("broken-stroval", "Mixed/broken.stroval")
    t.make("large", "Mixed/big.pravex", "Mixed/late.pravex")
    os.mkdir(t.path("Mixed", "late.vorn"))


class Workers(DriverTest):
    """--jobs 1 and several workers print the same bytes (less the elapsed time) and leave the
    same files, byte for byte; with an internal error in a worker, the report is written once
    and what was printed is the start of what one worker prints."""
    WORKERS = (2, 3, 8, None)  # None: the default number
    CASES = [
        # name, setup, arguments, extra environment
        ("a mixed folder", mixed_folder, ["Mixed"], {}),
        ("two sources of one output, the slow one first, and repeats",
         mixed_folder, [os.path.join("Mixed", "big.pravex"), os.path.join("Mixed", "big.stroval"),
                        os.path.join("Mixed", "walk0.pravex"), "Mixed",
                        os.path.join("Mixed", "big.pravex"), "Mixed"], {}),
        ("the same file many times, scaled",
         mixed_folder, ["--scale", "2"] + [os.path.join("Mixed", "big.pravex")] * 6, {}),
        ("internal errors in two workers", mixed_folder, ["Mixed"],
         {"AMBREL_TEST_PANIC_AT": "walk"}),
        # The internal error comes once every block the heap would still give is taken: the report
        # is made without memory (under a limit of address space, which bounds what is taken).
        ("internal errors in two workers with no memory left", mixed_folder, ["Mixed"],
         {"AMBREL_TEST_PANIC_AT": "walk", "AMBREL_TEST_PANIC_WITHOUT_MEMORY": "1"},
         ("prlimit", f"--as={2 << 30}")),
        # Each walk file starting beside another conversion fails as out of resources: it is
        # converted again alone, and its worker leaves the others.
        ("files short of resources while others convert", mixed_folder, ["Mixed"],
         {"AMBREL_TEST_SHORTAGE_AT": "walk"}),
        # Alone, a model's blend shapes are placed by a second thread while the rest is written.
        ("one model with blend shapes on several meshes, scaled",
         lambda t: t.make("shapes", "face.stroval"), ["--scale", "3", "face.stroval"], {}),
        # The same output of two sources, named and found in the folder: the later refused.
        ("under --out-dir, with the reasons of failures",
         mixed_folder, ["--out-dir", "out", "--verbose", os.path.join("Mixed", "big.pravex"),
                        os.path.join("Mixed", "big.stroval"), "Mixed"], {}),
    ]
    ELAPSED = re.compile(r"(assets converted in )\S+\n")

    def run_with(self, index, setup, args, extra, jobs, prefix, suffix=""):
        self.work = os.path.join(self.dir, f"case-{index}-jobs-{jobs}{suffix}")
        os.makedirs(self.work)
        setup(self)
        shutil.rmtree(self.config, ignore_errors=True)
        run = self.run_ambrel("--skip-pause", *args,
                              *(["--jobs", str(jobs)] if jobs is not None else []), extra=extra,
                              prefix=prefix)
        report = (read_bytes(crash_report_path(self)) if os.path.exists(crash_report_path(self))
                  else None)
        return run, self.ELAPSED.sub(r"\1TIME\n", run.text), self.snapshot(self.work), report

    def test_several_workers_print_and_write_what_one_does(self):
        for index, (name, setup, args, extra, *limits) in enumerate(self.CASES):
            prefix = limits[0] if limits else ()
            crash = "AMBREL_TEST_PANIC_AT" in extra
            if any(k.startswith("AMBREL_TEST_") for k in extra) and not TEST_HOOKS:
                continue
            if prefix and SANITIZED:
                continue  # the sanitizers reserve more address space than the limit
            one, one_text, one_files, one_report = self.run_with(index, setup, args, extra, 1,
                                                                 prefix)
            if crash:
                self.assertEqual(one.rc, 101, one.stderr)
                self.assertIsNotNone(one_report)
                # What a run that ends by an internal error printed is the start of what one
                # without it prints, whatever the workers: with one, the outputs of the files
                # before the failing one may still wait to be committed, their lines with them.
                calm = {k: v for k, v in extra.items() if not k.startswith("AMBREL_TEST_PANIC")}
                _, whole_text, _, _ = self.run_with(index, setup, args, calm, 1, prefix,
                                                    "-no-error")
                self.assertTrue(whole_text.startswith(one_text), one_text)
            else:
                self.assert_clean_exit(one)
                self.assertIn("TIME", one_text)
            for jobs in self.WORKERS:
                with self.subTest(name, jobs=jobs):
                    run, text, files, report = self.run_with(index, setup, args, extra, jobs,
                                                             prefix)
                    if not crash:
                        self.assert_clean_exit(run)
                        self.assertEqual(text, one_text)
                        self.assertEqual(files, one_files)
                        continue
                    self.assertEqual(run.rc, 101, run.stderr)
                    self.assertEqual(run.stderr, b"")
                    self.assertTrue(whole_text.startswith(text), text)
                    self.assertNotIn("Finished with", text)
                    # One report, whole: the text of one internal error, not two mixed.
                    shown = unscramble(report).decode("utf-8")
                    self.assertEqual(shown.count("panicked at "), 1, shown)
                    # With no memory left, another thread's allocation may fail first: its
                    # uncaught std::bad_alloc is then the one internal error reported.
                    messages = ["test panic converting walk"] + (
                        ["uncaught exception: std::bad_alloc"]
                        if "AMBREL_TEST_PANIC_WITHOUT_MEMORY" in extra else [])
                    self.assertTrue(any(f":\n{m} Backtrace [{{ fn: " in shown for m in messages),
                                    shown)
                    self.assertTrue(shown.endswith("] (0.1.0)"), shown)
                    self.assertEqual([p for p in files if p.endswith(".part")], [])


class ResourceLimits(DriverTest):
    """Whatever the limits on address space, open files or threads, the default number of workers
    (or 64) converts what --jobs 1 converts under the same limits: the same lines (less the
    elapsed time), the same files, the summary, and no temporary file left. Earlier outputs are
    there to be replaced; 200 small files of 3 to 5 KB."""
    ELAPSED = Workers.ELAPSED
    CASES = [
        # name, the shell's limits (None: the fewest open files --jobs 1 converts with), workers
        # (None: the default), as an ordinary user (RLIMIT_NPROC holds for no one else)
        ("the default workers in 2 GiB of address space", "ulimit -v 2097152", None, False),
        ("64 workers in 2 GiB of address space", "ulimit -v 2097152", 64, False),
        ("64 workers in 3 GiB of address space", "ulimit -v 3145728", 64, False),
        ("64 workers in 4 GiB of address space", "ulimit -v 4194304", 64, False),
        ("64 workers with 64 open files", "ulimit -n 64", 64, False),
        ("64 workers with 16 open files", "ulimit -n 16", 64, False),
        ("64 workers with the fewest open files", None, 64, False),
        ("no thread for any worker", "ulimit -u 1", 64, True),
        ("threads for at most two workers", "ulimit -u 3", 64, True),
    ]
    FILES = 100  # of each kind

    def run_limited(self, index, limits, jobs, user):
        """A fresh folder of the small files and their earlier outputs, converted under `limits`;
        returns the run, its text with the time taken out, and the folder's files."""
        self.work = os.path.join(self.dir, f"case-{index}-jobs-{jobs}")
        os.makedirs(self.work)
        walks = [f"Small/walk{i}.pravex" for i in range(self.FILES)]
        heroes = [f"Small/hero{i}.stroval" for i in range(self.FILES)]
        self.make("small-pravex", *walks)
        self.make("small-stroval", *heroes)
        for source in walks + heroes:
            with open(self.path(source.rsplit(".", 1)[0] + ".vorn"), "wb") as earlier:
                earlier.write(b"earlier output")
        prefix = (*(self.as_ordinary_user() if user else ()), "bash", "-c",
                  limits + '; exec "$0" "$@"')
        if user:  # its folder and its earlier outputs are the user's to write
            os.chmod(self.path("Small"), 0o777)
            for name in os.listdir(self.path("Small")):
                os.chmod(self.path("Small", name), 0o666)
        # LeakSanitizer's check as the process ends needs a thread of its own.
        extra = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1"} if user and SANITIZED else {}
        run = self.run_ambrel("--skip-pause", "Small",
                              *(["--jobs", str(jobs)] if jobs is not None else []), prefix=prefix,
                              extra=extra)
        return run, self.ELAPSED.sub(r"\1TIME\n", run.text), self.snapshot(self.work)

    def fewest_open_files(self):
        """The lowest RLIMIT_NOFILE with which --jobs 1 converts every file: at least the three
        standard streams, a source and its temporary output."""
        for files in range(5, 64):
            run, _, _ = self.run_limited(f"fewest-{files}", f"ulimit -n {files}", 1, False)
            if run.rc == 0 and self.all_converted(run):
                return files
        self.fail("--jobs 1 converts nothing with fewer than 64 open files")

    @staticmethod
    def all_converted(run):
        return Finished(200, 200).matches(run.text.splitlines(keepends=True)[-1])

    def test_the_workers_never_show(self):
        for index, (name, limits, jobs, user) in enumerate(self.CASES):
            with self.subTest(name):
                if SANITIZED and limits and limits.startswith("ulimit -v"):
                    self.skipTest("the sanitizers reserve more address space than the limit")
                if SANITIZED and (limits is None or limits.startswith("ulimit -n")):
                    # UndefinedBehaviorSanitizer makes a pipe to test memory before reading a
                    # type (IsAccessibleMemoryRange): with every file taken, it reports an error
                    # that is not one.
                    self.skipTest("the sanitizers need open files of their own")
                if limits is None:
                    limits = f"ulimit -n {self.fewest_open_files()}"
                one, one_text, one_files = self.run_limited(index, limits, 1, user)
                self.assert_clean_exit(one)
                self.assertTrue(self.all_converted(one), one_text[-300:])
                run, text, files = self.run_limited(index, limits, jobs, user)
                self.assert_clean_exit(run)
                self.assertEqual(text, one_text)
                self.assertEqual(files, one_files)
                self.assertEqual([p for p in files if p.endswith(".part")], [])


class Options(DriverTest):
    CASES = [
        # arguments, scale shown, inputs received, the words left that are not found (shown
        # quoted, in order), prompt
        (["--skip-pause", "--scale", "2", "walk.pravex"], "2.00", 1, [], False),
        (["walk.pravex", "--scale", "0.5", "--skip-pause"], "0.50", 1, [], False),
        (["--scale=1e-2", "walk.pravex", "--skip-pause"], "0.01", 1, [], False),
        (["--scale='3'", "walk.pravex", "--skip-pause"], "3.00", 1, [], False),
        (['--scale="3"', "walk.pravex", "--skip-pause"], "3.00", 1, [], False),
        (["--scale=", "walk.pravex", "--skip-pause"], "1.00", 2, ['"--scale="'], False),
        (["--scale='3", "walk.pravex", "--skip-pause"], "1.00", 2, [r'"--scale=\'3"'], False),
        (["--scale", "abc", "walk.pravex", "--skip-pause"], "1.00", 3, ['"--scale"', '"abc"'],
         False),
        (["walk.pravex", "--skip-pause", "--scale"], "1.00", 2, ['"--scale"'], False),
        (["--Scale", "2", "--SKIP-PAUSE", "walk.pravex"], "1.00", 4,
         ['"--Scale"', '"2"', '"--SKIP-PAUSE"'], True),
        (["--scale", "--skip-pause", "walk.pravex"], "1.00", 2, ['"--scale"'], False),
        (["--scale", "2", "--scale", "3", "walk.pravex", "--skip-pause"], "2.00", 3,
         ['"--scale"', '"3"'], False),
        (["--skip-pause", "walk.pravex", "--skip-pause"], "1.00", 2, ['"--skip-pause"'], False),
        (["--skip-pause=1", "walk.pravex"], "1.00", 2, ['"--skip-pause=1"'], True),
        (["--scale", "-1", "walk.pravex", "--skip-pause"], "-1.00", 1, [], False),
        (["--scale", "0.125", "walk.pravex", "--skip-pause"], "0.12", 1, [], False),
        (["--scale", "NaN", "walk.pravex", "--skip-pause"], "NaN", 1, [], False),
        (["--scale", "-INFINITY", "walk.pravex", "--skip-pause"], "-inf", 1, [], False),
        (["--scale", "1e39", "walk.pravex", "--skip-pause"], "inf", 1, [], False),
        (["--scale", "0x10", "walk.pravex", "--skip-pause"], "1.00", 3, ['"--scale"', '"0x10"'],
         False),
        (["walk.pravex", "--jobs", "3", "--skip-pause"], "1.00", 1, [], False),
        (["--jobs=64", "--skip-pause", "walk.pravex"], "1.00", 1, [], False),
        (["--jobs", "65", "walk.pravex", "--skip-pause"], "1.00", 3, ['"--jobs"', '"65"'], False),
        (["--jobs=0", "walk.pravex", "--skip-pause"], "1.00", 2, ['"--jobs=0"'], False),
        # Words that are only near the usage and version words are inputs like any other; so
        # is "/?" outside Windows.
        (["--HELP", "-H", "--help=1", "-help", "--Version", "--versions", "/?", "walk.pravex",
          "--skip-pause"], "1.00", 8,
         ['"--HELP"', '"-H"', '"--help=1"', '"-help"', '"--Version"', '"--versions"', '"/?"'],
         False),
    ]

    def test_option_forms_and_positions(self):
        self.make("walk", "walk.pravex")
        for args, shown, inputs, missing, prompt in self.CASES:
            with self.subTest(args=args):
                run = self.run_ambrel(*args)
                self.assert_clean_exit(run)
                expected = BANNER + [scale_line(shown), received(inputs)] + [
                    not_found(word) for word in missing] + [
                    found(1), converting("walk.pravex"), Finished(1, 1)]
                self.assert_lines(run, expected + ([PROMPT] if prompt else []))

    # The usage text or the version in place of a run, wherever the word stands: plain text
    # (no title, banner or colours, also on a terminal), nothing converted, no prompt, no
    # configuration folder made, exit status 0.
    ANSWERS = [
        (["--help"], "usage"),
        (["-h"], "usage"),
        (["--version"], "version"),
        (["walk.pravex", "--version"], "version"),
        (["--scale", "2", "walk.pravex", "-h"], "usage"),
        (["--version", "walk.pravex", "--help"], "version"),
        (["--skip-pause", "--help", "--version"], "usage"),
    ]

    def test_usage_and_version_in_place_of_a_run(self):
        self.make("walk", "walk.pravex")
        for args, answer in self.ANSWERS:
            with self.subTest(args=args):
                run = self.run_ambrel(*args, remove=("NO_COLOR",), extra={"TERM": "xterm"})
                self.assert_clean_exit(run)
                if answer == "version":
                    self.assertEqual(run.text, VERSION)
                else:
                    self.assertTrue(run.text.startswith(
                        "Usage: ambrel [--scale FACTOR] [--jobs N] [--skip-pause] FILE_OR_FOLDER...\n"),
                        run.text)
                    self.assertIn('"ambrel-inspect FILE"', run.text)
                    self.assertIn("NO_COLOR", run.text)
                    self.assertIn("  --jobs N, --jobs=N\n", run.text)
                    self.assertNotIn("/?", run.text)
                    self.assertTrue(run.text.endswith(
                        "\n  " + os.path.join(self.config, "Wexmoor", "Kitbench", "config",
                                              "ambrel.crash") + "\n"), run.text[-200:])
                self.assertNotIn(ESC, run.text)
                self.assertFalse(os.path.exists(self.path("walk.vorn")))
                self.assertFalse(os.path.exists(self.home))


def inspected(folder, *paths):
    """What ambrel-inspect --json says of each file of `folder`, by its name."""
    done = subprocess.run([INSPECT, "--json", *paths], cwd=folder, capture_output=True,
                          timeout=60, env={"NO_COLOR": "1", "PATH": os.environ.get("PATH", "")})
    return {entry["file"]: entry for entry in json.loads(done.stdout)}


def load_report(test, path):
    """The report at `path`, valid against the schema shipped with the program."""
    with open(path, "rb") as f:
        report = json.loads(f.read().decode("utf-8"))
    jsonschema.validate(report, SCHEMA, cls=jsonschema.Draft7Validator)
    return report


def build_tree(t):
    """walk.pravex, hero.stroval, a broken model, Anims/ with an animation, an empty folder and
    notes.txt."""
    t.make("walk", "walk.pravex", "Anims/idle.pravex")
    t.make("hero", "hero.stroval")
    t.make("broken-stroval", "broken.stroval")
    os.makedirs(t.path("Empty"))
    open(t.path("notes.txt"), "w").close()


CONTRADICTION = "Error"


class StrictStatus(DriverTest):
    """--strict: 0 when every file found converted and every input was there, 1 when a file
    failed or an input was not found, 2 for options that contradict each other or nothing to
    convert; without it always 0. Options that contradict each other convert nothing."""
    CASES = [
        # name, arguments, status with --strict, the lines after "Received" when the options
        # contradict each other (nothing is examined or converted then)
        ("every file converted", ["walk.pravex", "Anims"], 0, None),
        ("a file failed", ["walk.pravex", "broken.stroval"], 1, None),
        ("an input not found", ["walk.pravex", "ghost.txt"], 1, None),
        ("a source file that is not there", ["ghost.pravex"], 1, None),
        ("an input passed over beside a file converted", ["notes.txt", "walk.pravex"], 0, None),
        ("nothing to convert: an empty folder", ["Empty"], 2, None),
        ("nothing to convert: an input passed over", ["notes.txt"], 2, None),
        ("nothing to convert: no input", [], 2, None),
        ("-o with a folder", ["-o", "x.vorn", "Anims"], 2,
         ['-o names the output of one source file, but "Anims" is a folder']),
        ("-o with two inputs", ["--output", "x.vorn", "walk.pravex", "hero.stroval"], 2,
         ["-o names the output of one source file, but 2 inputs were given"]),
        ("-o with --out-dir", ["--output=x.vorn", "--out-dir", "out", "walk.pravex"], 2,
         ["-o and --out-dir do not go together: -o names the output of one source file, "
          "--out-dir the folder of every output"]),
        ("--report naming an asset", ["--report", "x.VORN", "walk.pravex"], 2,
         ['--report "x.VORN" names a Pravex, Stroval or Vorn file: the report is never written '
          'over an asset']),
    ]

    def test_the_status_tells_the_result(self):
        build_tree(self)
        before = sorted(os.listdir(self.work))
        for name, args, status, contradiction in self.CASES:
            for strict in (True, False):
                with self.subTest(name, strict=strict):
                    run = self.run_ambrel("--skip-pause", *(["--strict"] if strict else []),
                                          *args)
                    self.assertEqual(run.rc, status if strict else 0, run.text)
                    self.assertEqual(run.stderr, b"")
                    lines = run.text.splitlines(keepends=True)
                    if contradiction is not None:
                        self.assertEqual(lines[len(BANNER) + 2:],
                                         [plain_error(line) for line in contradiction])
                        self.assertEqual(sorted(os.listdir(self.work)), before)
                    elif args:
                        self.assertTrue(Finished.PATTERN.match(lines[-1]), lines[-1])
            for output in ("walk.vorn", "hero.vorn", os.path.join("Anims", "idle.vorn")):
                if os.path.exists(self.path(output)):
                    os.remove(self.path(output))

    def test_a_list_that_cannot_be_read_converts_nothing(self):
        self.make("walk", "walk.pravex")
        os.mkdir(self.path("folder.txt"))
        for listed in ("nolist.txt", "folder.txt"):
            with self.subTest(listed):
                run = self.run_ambrel("--skip-pause", "--strict", "--files-from", listed,
                                      "walk.pravex")
                self.assertEqual(run.rc, 2, run.text)
                last = run.text.splitlines(keepends=True)[-1]
                self.assertTrue(last.startswith(plain_error(
                    f'Failed to read the list of inputs "{listed}": ', end=False)), last)
                self.assertFalse(os.path.exists(self.path("walk.vorn")))


def plain_error(text, end=True):
    return f"[{CONTRADICTION}]".ljust(20) + ": " + text + ("\n" if end else "")


class OutputPlaces(DriverTest):
    """-o and --out-dir: the same bytes as beside the sources, folders made, no output written
    twice or over a source; nothing beside the sources."""

    def reference(self, kind):
        """The bytes of `kind` converted beside its source."""
        folder = os.path.join(self.dir, "reference")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, kind + (".stroval" if kind == "hero" else ".pravex"))
        if not os.path.exists(source):
            subprocess.run([ASSETS, kind, source], check=True)
            subprocess.run([AMBREL, "--skip-pause", source], check=True, capture_output=True,
                           env=self.environment())
        return read_bytes(os.path.splitext(source)[0] + ".vorn")

    def sources_untouched(self):
        return [os.path.join(root, name) for root, _, names in os.walk(self.work)
                for name in names if name.endswith(".vorn") and not root.startswith(self.path("out"))]

    def test_out_dir_keeps_folders_apart_and_refuses_a_second_source(self):
        self.make("walk", "Hero/idle.pravex", "Villain/idle.pravex", "x.pravex")
        self.make("hero", "x.stroval")
        here = [n for n in self.listing(".") if n.endswith((".pravex", ".stroval"))]
        run = self.run_ambrel("--skip-pause", "--strict", "--verbose", "--out-dir", "out/assets",
                              "x.pravex", "x.stroval", "./x.pravex", "Hero", "Villain", ".")
        self.assertEqual(run.rc, 1, run.text)
        refused = [reason('choosing the output file: "out/assets/x.vorn" is the output of '
                          '"x.pravex" already, earlier in this run')]
        expected = [converting("x.pravex"), converting("x.stroval"), failed("x.stroval")] + \
            refused + [converting("x.pravex"), converting("idle.pravex"), converting("idle.pravex")]
        # ".", whose folder has no name of its own: its files go into out/assets itself; its
        # x.pravex is the file named first, its x.stroval the model refused above.
        for name in here:
            expected.append(converting(name))
            if name == "x.stroval":
                expected += [failed(name)] + refused
        self.assert_lines(run, BANNER + [scale_line("1.00"), received(6), found(7)] + expected +
                          [Finished(5, 7)])
        self.assertEqual(sorted(os.path.relpath(os.path.join(root, n), self.path("out"))
                                for root, _, names in os.walk(self.path("out")) for n in names),
                         [os.path.join("assets", "Hero", "idle.vorn"),
                          os.path.join("assets", "Villain", "idle.vorn"),
                          os.path.join("assets", "x.vorn")])
        for output in ("Hero/idle.vorn", "Villain/idle.vorn", "x.vorn"):
            self.assertEqual(read_bytes(self.path("out", "assets", output)),
                             self.reference("walk"), output)
        self.assertEqual(self.sources_untouched(), [])

    def test_o_names_the_output_of_one_file(self):
        self.make("hero", "hero.stroval")
        model = read_bytes(self.path("hero.stroval"))
        os.mkfifo(self.path("pipe.vorn"))
        os.symlink("hero.stroval", self.path("link.vorn"))
        rows = [
            # output named, status, the reason of the failure (None: converted)
            (os.path.join("deep", "er", "hero.bin"), 0, None),
            ("./hero.stroval", 1, "replacing the output file: the output would replace its own "
                                  "source"),
            ("pipe.vorn", 1, "replacing the output file: the output path is a pipe (FIFO), "
                             "which is never replaced"),
            # A link at the output path is replaced itself; the source it led to stays.
            ("link.vorn", 0, None),
        ]
        for output, status, why in rows:
            with self.subTest(output):
                run = self.run_ambrel("--skip-pause", "--strict", "--verbose", "-o", output,
                                      "hero.stroval")
                self.assertEqual(run.rc, status, run.text)
                tail = [converting("hero.stroval")]
                if why:
                    tail += [failed("hero.stroval"), reason(why)]
                self.assert_lines(run, BANNER + [scale_line("1.00"), received(1), found(1)] +
                                  tail + [Finished(0 if why else 1, 1)])
                self.assertEqual(read_bytes(self.path("hero.stroval")), model)
                if not why:
                    self.assertFalse(os.path.islink(self.path(output)))
                    self.assertEqual(read_bytes(self.path(output)), self.reference("hero"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe.vorn")).st_mode))
        self.assertFalse(os.path.exists(self.path("hero.vorn")))


class Reasons(DriverTest):
    def test_each_failure_is_followed_by_what_ambrel_inspect_says(self):
        self.make("broken-pravex", "a.pravex", "In/d.pravex")
        self.make("broken-stroval", "b.stroval")
        self.make("walk", "c.pravex")
        os.mkfifo(self.path("f.pravex"))
        names = ["a.pravex", "b.stroval", "c.pravex", "ghost.pravex", "f.pravex",
                 os.path.join("In", "d.pravex")]
        said = inspected(self.work, *names)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                run = self.run_ambrel("--skip-pause", "--verbose", "--jobs", jobs, *names[:-1],
                                      "In")
                lines = []
                for name in names:
                    lines.append(converting(os.path.basename(name)))
                    if not said[name]["ok"]:
                        lines += [failed(os.path.basename(name)),
                                  reason(said[name]["error"]["description"])]
                self.assert_lines(run, BANNER + [scale_line("1.00"), received(6), found(6)] +
                                  lines + [Finished(1, 6)])


class RunReport(DriverTest):
    """--report: a JSON document valid against the shipped schema, with the facts of the run,
    each failure's error object as ambrel-inspect --json gives it; written whole, or not at all."""

    def test_a_mixed_run(self):
        build_tree(self)
        self.make("broken-pravex", "Anims/broken.pravex")
        self.make("walk", b"w\xffalk.pravex")
        os.makedirs(self.path("Locked"))
        prefix = self.as_ordinary_user()
        os.chmod(self.path("Anims"), 0o777)
        os.chmod(self.path("Locked"), 0)
        args = ["walk.pravex", "Anims", "broken.stroval", "ghost.pravex", "ghost.txt",
                "notes.txt", "Empty", "Locked", b"w\xffalk.pravex"]
        run = self.run_ambrel("--skip-pause", "--strict", "--keep-unchanged", "--scale", "2",
                              "--report", "r.json", *args, prefix=prefix)
        self.assertEqual(run.rc, 1, run.text)
        report = load_report(self, self.path("r.json"))
        self.assertEqual(report["schema"], 1)
        self.assertEqual(report["program"], {"name": "ambrel", "version": VERSION.split()[1]})
        self.assertEqual(report["options"], {
            "scale": 2, "jobs": None, "skip_pause": True, "strict": True, "verbose": False,
            "keep_unchanged": True, "output": None, "out_dir": None, "report": "r.json",
            "files_from": None})
        self.assertEqual([(i["path"], i["result"], i.get("reason"), i.get("files"))
                          for i in report["inputs"]], [
            ("walk.pravex", "source_file", None, None), ("Anims", "folder", None, 2),
            ("broken.stroval", "source_file", None, None),
            ("ghost.pravex", "source_file", None, None), ("ghost.txt", "not_found", None, None),
            ("notes.txt", "passed_over", "extension", None), ("Empty", "folder", None, 0),
            ("Locked", "unreadable_folder", None, 0),
            ("w\ufffdalk.pravex", "source_file", None, None)])
        # The files in the order of their "Converting" lines.
        shown = [line[len('[Converter]         : \u2022 Converting "'):-2]
                 for line in run.text.splitlines(keepends=True) if "\u2022 Converting" in line]
        self.assertEqual([os.path.basename(f["source"]) for f in report["files"]], shown)
        listed = [os.path.join("Anims", n) for n in self.listing("Anims")
                  if n.endswith(".pravex")]
        sources = ["walk.pravex", "broken.stroval", "ghost.pravex", "w\ufffdalk.pravex"] + listed
        self.assertEqual([f["source"] for f in report["files"]], sources)
        said = inspected(self.work, "broken.stroval", "ghost.pravex",
                         os.path.join("Anims", "broken.pravex"))
        for entry in report["files"]:
            self.assertEqual(entry["output"], os.path.splitext(entry["source"])[0] + ".vorn")
            if entry["source"] in said:
                self.assertEqual((entry["result"], entry["size"]), ("failed", None))
                self.assertEqual(entry["error"], said[entry["source"]]["error"])
            else:
                self.assertEqual(entry["result"], "converted")
                output = entry["output"].encode().replace("\ufffd".encode(), b"\xff")
                self.assertEqual(entry["size"], os.path.getsize(os.path.join(
                    self.work.encode(), output)))
        self.assertEqual(report["counts"], {
            "inputs": 9, "files": 6, "converted": 3, "unchanged": 0, "failed": 3,
            "inputs_not_found": 1, "inputs_passed_over": 1, "folders_not_read": 1})
        self.assertEqual(report["exit_status"], 1)
        self.assertGreater(report["elapsed_seconds"], 0)

    def test_written_whole_or_not_at_all(self):
        self.make("walk", "walk.pravex")
        os.mkfifo(self.path("pipe.json"))
        with open(self.path("earlier.json"), "wb") as f:
            f.write(b"x" * 100_000)
        for path, written in (("earlier.json", True), (os.path.join("made", "r.json"), True),
                              (os.path.join("walk.pravex", "r.json"), False),
                              ("pipe.json", False)):
            with self.subTest(path):
                run = self.run_ambrel("--skip-pause", "--strict", "--report", path, "walk.pravex")
                self.assertEqual(run.rc, 0 if written else 1, run.text)
                last = run.text.splitlines(keepends=True)[-1]
                if written:
                    self.assertEqual(load_report(self, self.path(path))["exit_status"], 0)
                    self.assertTrue(Finished(1, 1).matches(last), last)
                else:
                    self.assertTrue(last.startswith(plain_error(
                        f'Failed to write the report "{path}": ', end=False)), last)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe.json")).st_mode))


class KeepUnchanged(DriverTest):
    def test_an_output_of_the_same_bytes_is_left_as_it_is(self):
        # More files than workers; a large one, a model with blend shapes, a broken one.
        self.make("walk", *[f"Mixed/walk{i}.pravex" for i in range(6)])
        self.make("hero", "Mixed/hero.stroval")
        self.make("large", "Mixed/big.pravex")
        self.make("shapes", "Mixed/face.stroval")
        self.make("broken-stroval", "Mixed/broken.stroval")
        first = self.run_ambrel("--skip-pause", "Mixed")
        outputs = sorted(n for n in self.listing("Mixed") if n.endswith(".vorn"))
        stamps = {n: os.stat(self.path("Mixed", n)) for n in outputs}
        elapsed = Workers.ELAPSED
        for args, result in ((["--keep-unchanged"], "unchanged"),
                             (["--keep-unchanged", "--jobs", "4"], "unchanged"),
                             (["--keep-unchanged", "--scale", "2"], "converted")):
            with self.subTest(args=args):
                time.sleep(0.01)
                run = self.run_ambrel("--skip-pause", *args, "--report",
                                      os.path.join(self.dir, "r.json"), "Mixed")
                if result == "unchanged":
                    # The lines of a conversion.
                    self.assertEqual(elapsed.sub("", run.text), elapsed.sub("", first.text))
                report = load_report(self, os.path.join(self.dir, "r.json"))
                for entry in report["files"]:
                    if entry["result"] == "failed":
                        continue
                    self.assertEqual(entry["result"], result, entry)
                for name in outputs:
                    now = os.stat(self.path("Mixed", name))
                    same = (now.st_ino, now.st_mtime_ns) == (stamps[name].st_ino,
                                                             stamps[name].st_mtime_ns)
                    self.assertEqual(same, result == "unchanged", name)
        self.assertEqual([p for p in written_parts(self.path("Mixed"))], [])


class InputLists(DriverTest):
    def test_files_from_a_file_and_from_standard_input(self):
        self.make("walk", "walk.pravex", "Anims/idle.pravex", "line\nfeed.pravex")
        self.make("hero", "hero.stroval")
        with open(self.path("list.txt"), "wb") as f:
            f.write(b"\xef\xbb\xbfAnims\r\n\r\nhero.stroval\r\nghost.txt")
        rows = [
            # arguments, standard input, the inputs received, those not found (quoted), the
            # files converted in order (after those named, the list's: its lines or NUL-ended
            # names)
            (["walk.pravex", "--files-from", "list.txt"], None, 4, ['"ghost.txt"'],
             ["walk.pravex", "hero.stroval", "idle.pravex"]),
            (["--files-from=-", "walk.pravex"], b"line\nfeed.pravex\0hero.stroval\0\0", 3, [],
             ["walk.pravex", "line\\nfeed.pravex", "hero.stroval"]),
        ]
        for args, stdin, inputs, missing, converted in rows:
            with self.subTest(args=args):
                run = self.run_ambrel("--skip-pause", "--strict", *args, stdin=stdin,
                                      close=() if stdin is not None else (0,))
                self.assertEqual(run.rc, 1 if missing else 0, run.text)
                self.assert_lines(run, BANNER + [scale_line("1.00"), received(inputs)] +
                                  [not_found(m) for m in missing] + [found(len(converted))] +
                                  [converting(n) for n in converted] +
                                  [Finished(len(converted), len(converted))])


class Console(DriverTest):
    def test_escape_sequences_with_palette_indexes_into_a_file(self):
        self.make("walk", "walk.pravex")
        with open(os.path.join(self.dir, "out"), "w+b") as out:
            run = self.run_ambrel("--skip-pause", "walk.pravex", stdout=out, remove=("NO_COLOR",))
            out.seek(0)
            text = out.read().decode("utf-8")
        self.assert_clean_exit(run)
        # The first line byte for byte, then every line by the same rules.
        self.assertTrue(text.startswith(
            "\x1b[0m\x1b[38;5;4m\x1b[48;5;3m[Info]              \x1b[0m\x1b[38;5;7m: "
            "\x1b[0m\x1b[38;5;7m" + "-" * 89 + "\x1b[0m\x1b[38;5;7m\n"))
        white = lambda label, t: coloured(label, [(t, "white")])
        expected = [
            white("Info", "-" * 89), white("Info", "Ambrel v2.0.0"),
            coloured("Info", [("Author: ", "white"), ("Wexmoor", "pink"),
                              (" (https://wexmoor.example/ambrel)", "white")]),
            white("Info", "Desc: Pravex & Stroval to Vorn converter."), white("Info", "-" * 89),
            white("Converter", "Using a scale of 1.00, configure with `--scale 1.0`"),
            white("Converter", "Received 1 files/folders to convert"),
            white("Converter", "Found 1 Pravex and Stroval files"),
            coloured("Converter", [(f"{BULLET} Converting ", "white"), ('"walk.pravex"', "green")]),
        ]
        self.assertTrue(text.startswith("".join(expected)), text)
        last = text[len("".join(expected)):]
        finished_prefix = coloured("Converter", [("Finished with 1 of 1 assets converted in ", "white")])
        self.assertTrue(last.startswith(finished_prefix[:-len("\x1b[0m\x1b[38;5;7m\n")]), last)
        self.assertTrue(last.endswith("\x1b[0m\x1b[38;5;7m\n"))
        self.assertNotIn("\x1b]0;", text)

    def test_failure_and_warning_colours(self):
        run = self.run_ambrel("--skip-pause", "ghost.pravex", remove=("NO_COLOR",))
        self.assertIn(coloured("Error", [(f'{BULLET} Failed to convert: "ghost.pravex"', "red")]),
                      run.text)
        run = self.run_ambrel("--skip-pause", remove=("NO_COLOR",))
        self.assertIn(coloured("Warning", [(WARNING[22:-1], "orange")]), run.text)

    def test_plain_text_when_asked_for(self):
        for name, extra, remove in (("TERM=dumb", {"TERM": "dumb"}, ("NO_COLOR",)),
                                    ("NO_COLOR empty", {"NO_COLOR": ""}, ()),
                                    ("NO_COLOR with TERM", {"NO_COLOR": "x", "TERM": "xterm"}, ())):
            with self.subTest(name):
                run = self.run_ambrel("--skip-pause", extra=extra, remove=remove)
                self.assertEqual(run.text, "".join(BANNER + [scale_line("1.00"), WARNING]))
        run = self.run_ambrel("--skip-pause", extra={"TERM": "xterm"}, remove=("NO_COLOR",))
        self.assertIn(ESC + "[38;5;7m", run.text)


class UnlistableFolder(DriverTest):
    def test_reported_with_its_quoted_path_and_the_run_goes_on(self):
        self.make("walk", "walk.pravex", "Bob's \"locked\"/inside.pravex")
        locked = self.path("Bob's \"locked\"")
        os.chmod(locked, 0)
        # Root lists any folder: run as an unprivileged user instead.
        prefix = self.as_ordinary_user()
        os.chmod(self.path("walk.pravex"), 0o644)
        run = self.run_ambrel("--skip-pause", "Bob's \"locked\"", "walk.pravex", prefix=prefix)
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [
            scale_line("1.00"), received(2), unlisted(r'"Bob\'s \"locked\""'), found(1),
            converting("walk.pravex"), Finished(1, 1)])


class TerminalTest(DriverTest):
    """Runs the program in a real pseudo-terminal."""

    def spawn_in_terminal(self, *args, typed_ahead=b"", extra=None, remove=("NO_COLOR",)):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        original = termios.tcgetattr(slave)
        if typed_ahead:
            os.write(master, typed_ahead)  # queued before the program even starts
        process = subprocess.Popen([AMBREL, *args], cwd=self.work, env=self.environment(
            extra, remove), stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return master, slave, original, process

    def read_until(self, master, marker, timeout=20):
        seen = b""
        deadline = time.monotonic() + timeout
        while marker not in seen:
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"no {marker!r} in {seen!r}")
            ready, _, _ = select.select([master], [], [], remaining)
            if ready:
                seen += os.read(master, 65536)
        return seen

    def wait_for_raw_mode(self, slave):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            lflag = termios.tcgetattr(slave)[3]
            if not lflag & (termios.ECHO | termios.ICANON):
                return
            time.sleep(0.01)
        self.fail("the terminal never went into raw mode")

    @staticmethod
    def pending_input(slave):
        return struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def read_to_end(self, master, process, timeout=20):
        """Everything the program writes until it has ended."""
        seen = b""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"still running after {seen!r}")
            ready, _, _ = select.select([master], [], [], min(remaining, 0.1))
            if ready:
                seen += os.read(master, 65536)
            elif process.poll() is not None:
                return seen


class Prompt(TerminalTest):
    """The closing prompt in a real pseudo-terminal."""

    def test_a_key_ends_the_wait_and_the_terminal_is_restored(self):
        keys = {"letter": b"a", "enter": b"\r", "F5": b"\x1b[15~", "arrow": b"\x1b[A",
                "escape": b"\x1b", "F1 (SS3)": b"\x1bOP", "alt+x": b"\x1bx",
                "two-byte character": "\u00e9".encode(), "ctrl+c": b"\x03"}
        for name, key in keys.items():
            with self.subTest(name):
                master, slave, original, process = self.spawn_in_terminal()
                shown = self.read_until(master, b"Press any key to continue...")
                self.wait_for_raw_mode(slave)
                time.sleep(0.1)
                self.assertIsNone(process.poll(), "ended before a key")
                os.write(master, key)
                self.assertEqual(process.wait(timeout=20), 0)
                self.assertEqual(termios.tcgetattr(slave), original)
                self.assertEqual(self.pending_input(slave), 0, "part of the key was left over")
                # A terminal gets the title and RGB colours.
                self.assertTrue(shown.startswith(b"\x1b]0;Ambrel v2.0.0\x07"), shown[:40])
                self.assertIn(b"\x1b[38;2;39;155;212m\x1b[48;2;35;35;35m[User Input]", shown)

    def test_typed_ahead_input_does_not_end_the_wait(self):
        master, slave, original, process = self.spawn_in_terminal(typed_ahead=b"typed early")
        self.read_until(master, b"Press any key to continue...")
        self.wait_for_raw_mode(slave)
        time.sleep(0.2)
        self.assertIsNone(process.poll(), "input typed before the prompt ended it")
        os.write(master, b"k")
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(termios.tcgetattr(slave), original)

    def test_terminal_restored_when_a_signal_ends_the_wait(self):
        master, slave, original, process = self.spawn_in_terminal()
        self.read_until(master, b"Press any key to continue...")
        self.wait_for_raw_mode(slave)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), -signal.SIGTERM)
        self.assertEqual(termios.tcgetattr(slave), original)


class CrashReports(DriverTest):
    def report_path(self):
        return os.path.join(self.config, "Wexmoor", "Kitbench", "config", "ambrel.crash")

    def test_a_run_writes_nothing_but_its_outputs(self):
        """Nothing is made at start-up, so a build's action (a sandbox's empty home folder, a
        read-only one) writes nothing but its outputs; the configuration folder waits for a
        crash report."""
        self.make("walk", "walk.pravex")
        cases = [("an empty home folder", {"HOME": self.home}, ("XDG_CONFIG_HOME", "XDG_DATA_HOME"),
                  False),
                 ("XDG folders that are not there", {}, (), False),
                 ("a read-only home folder", {"HOME": self.home}, ("XDG_CONFIG_HOME",
                                                                    "XDG_DATA_HOME"), True)]
        for name, extra, remove, read_only in cases:
            with self.subTest(name):
                shutil.rmtree(self.home, ignore_errors=True)
                os.makedirs(self.home)
                prefix = ()
                if read_only:
                    prefix = self.as_ordinary_user()
                    os.chmod(self.home, 0o555)
                run = self.run_ambrel("--skip-pause", "--strict", "walk.pravex", extra=extra,
                                      remove=remove, prefix=prefix)
                self.assert_clean_exit(run)
                self.assertTrue(Finished(1, 1).matches(run.text.splitlines(keepends=True)[-1]))
                self.assertEqual(os.listdir(self.home), [])
                os.chmod(self.home, 0o755)
                os.remove(self.path("walk.vorn"))

    def test_the_folder_of_a_report_is_the_owners_alone_whatever_the_umask(self):
        """The folders made for a crash report are 0700 and the report 0600 under any umask
        (under umask 000 they once were 0777: any user could place files there); a folder that
        was there keeps its mode."""
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        for umask in (0o000, 0o022, 0o077, 0o700):
            with self.subTest(umask=oct(umask)):
                shutil.rmtree(self.home, ignore_errors=True)
                os.makedirs(self.home, mode=0o755)
                os.chmod(self.home, 0o755)
                run = self.run_ambrel(extra={"AMBREL_TEST_PANIC": "boom"}, umask=umask)
                self.assertEqual(run.rc, 101, run.stderr)
                folder = self.config
                for _ in range(4):  # config/Wexmoor/Kitbench/config
                    self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)
                    folder = os.path.join(folder, os.listdir(folder)[0])
                self.assertEqual(folder, self.report_path())
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(self.home).st_mode), 0o755)

    def test_runs_without_per_user_folders(self):
        run = self.run_ambrel("--skip-pause", remove=("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"))
        self.assert_clean_exit(run)
        self.assertFalse(os.path.exists(self.home))

    def read_report(self):
        return unscramble(read_bytes(self.report_path())).decode("utf-8")

    def assert_report(self, run, message):
        self.assertNotEqual(run.rc, 0)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, b"")
        report = self.read_report()
        self.assertTrue(report.startswith("panicked at "), report)
        self.assertIn(":\n" + message + " Backtrace [{ fn: ", report)
        self.assertTrue(report.endswith("] (0.1.0)"), report)
        return report

    def test_internal_error_report_replaces_the_previous_one(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        long_message = "a long first message " * 40
        first = self.assert_report(
            self.run_ambrel("--skip-pause", extra={"AMBREL_TEST_PANIC": long_message}),
            long_message)
        self.assertTrue(first.startswith("panicked at src/run_driver.cpp:"), first[:60])
        self.assertIn("run_driver", first)
        second = self.assert_report(
            self.run_ambrel(extra={"AMBREL_TEST_PANIC": "boom"}), "boom")
        self.assertLess(len(second), len(first))
        self.assertEqual(os.path.getsize(self.report_path()), len(second.encode("utf-8")))

    def test_faults_and_uncaught_exceptions(self):
        if not TEST_HOOKS:
            self.skipTest("needs a build with AMBREL_TEST_HOOKS")
        for fault, message in (("segv", "fatal signal SIGSEGV (invalid memory reference)"),
                               ("access", "fatal signal SIGSEGV (invalid memory reference) at "
                                          "address 0x10"),
                               ("abort", "fatal signal SIGABRT (aborted)"),
                               ("throw", "uncaught exception: test exception")):
            with self.subTest(fault):
                self.assert_report(self.run_ambrel(extra={"AMBREL_TEST_FAULT": fault}), message)

    def test_failed_console_write_is_an_internal_error(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            run = self.run_ambrel("--skip-pause", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertNotEqual(run.rc, 0)
        self.assertEqual(run.stderr, b"")
        report = self.read_report()
        self.assertIn(":\nfailed printing to stdout: Broken pipe Backtrace [", report)
        self.assertTrue(report.endswith("] (0.1.0)"), report)


class CrashedFileSystem(DriverTest):
    """A crash right after a run: the file system is shut down as by a power loss (xfs_io's
    shutdown, as the Linux file-system test suite does it, without flushing its log: what was
    not made durable is lost), then mounted again. Every output the run wrote, over an earlier
    one or new, is the new one, whole; so is the crash report written after it."""
    FILE_SYSTEMS = (
        ("ext4", ["mkfs.ext4", "-q", "-F"], "loop"),
        # Without ext4's safety net for files replaced by a rename.
        ("ext4 mounted noauto_da_alloc", ["mkfs.ext4", "-q", "-F"], "loop,noauto_da_alloc"),
        ("xfs", ["mkfs.xfs", "-q", "-f"], "loop"),
    )
    # Small files besides, so that outputs are committed together, large ones each on its own.
    SOURCES = (("large", "large.pravex"), ("large", "l2.pravex"), ("shapes", "face.stroval"),
               ("walk", "walk.pravex"), ("hero", "hero.stroval"),
               *((("walk", "hero")[i % 2], f"small{i}.{('pravex', 'stroval')[i % 2]}")
                 for i in range(40)))
    NEW = ("walk", "fresh.pravex")  # no earlier output
    maxDiff = None

    def run_in(self, folder, *args, extra=None):
        return Run(subprocess.run([AMBREL, "--skip-pause", *args], cwd=folder,
                                  env=self.environment(extra), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60))

    def test_every_output_is_the_new_one_whole_after_a_crash_right_after_the_run(self):
        tools = ("mount", "umount", "xfs_io", "mkfs.ext4", "mkfs.xfs")
        require(self, os.geteuid() == 0 and all(shutil.which(t) for t in tools)
                and os.path.exists("/dev/loop-control"),
                "needs root, loop devices and " + ", ".join(tools) + " (scripts/install-deps)")
        names = [name for _, name in self.SOURCES] + [self.NEW[1]]
        for kind, name in self.SOURCES + (self.NEW,):
            self.make(kind, os.path.join("ref", name))
        self.assert_clean_exit(self.run_in(self.path("ref"), *names))
        expected = {name: read_bytes(self.path("ref", vorn_of(name))) for name in names}
        # One worker commits all its outputs together; the default workers one or two each.
        for (label, make_fs, options), jobs in itertools.product(self.FILE_SYSTEMS,
                                                                 ([], ["--jobs", "1"])):
            with self.subTest(label, jobs=jobs):
                image, mount = os.path.join(self.dir, "fs.img"), os.path.join(self.dir, "mnt")
                os.makedirs(mount, exist_ok=True)
                with open(image, "wb") as f:
                    f.truncate(512 << 20)
                subprocess.run([*make_fs, image], check=True, capture_output=True)
                subprocess.run(["mount", "-o", options, image, mount], check=True)
                try:
                    self.crash_right_after_a_run(mount, image, options, names, expected, jobs)
                finally:
                    subprocess.run(["umount", mount], capture_output=True)

    @staticmethod
    def crash(mount, image, options):
        """The power lost: the file system stops at once, what its journal holds on the disk
        kept, the rest gone (no log flush first); then mounted again."""
        subprocess.run(["xfs_io", "-x", "-c", "shutdown", mount], check=True)
        subprocess.run(["umount", mount], check=True)
        subprocess.run(["mount", "-o", options, image, mount], check=True)

    def crash_right_after_a_run(self, mount, image, options, names, expected, jobs):
        assets = os.path.join(mount, "assets")
        os.makedirs(assets)
        for name in names:
            shutil.copy(self.path("ref", name), assets)
        config = os.path.join(mount, "config")
        report = os.path.join(config, "Wexmoor", "Kitbench", "config", "ambrel.crash")
        # Earlier outputs of other bytes (twice the size of every distance), and an earlier
        # report, on the disk for good.
        self.assert_clean_exit(self.run_in(assets, "--scale", "2", *names[:-1]))
        self.run_in(assets, extra={"AMBREL_TEST_PANIC": "earlier", "XDG_CONFIG_HOME": config})
        os.sync()
        for name in names[:-1]:
            self.assertNotEqual(read_bytes(os.path.join(assets, vorn_of(name))), expected[name])

        run = self.run_in(assets, *jobs, *names)
        self.assert_clean_exit(run)
        self.assertTrue(Finished(len(names), len(names)).matches(run.text.splitlines(True)[-1]))
        self.crash(mount, image, options)
        wrong = []
        for name in names:
            output = os.path.join(assets, vorn_of(name))
            if not os.path.exists(output):
                wrong.append(f"{vorn_of(name)}: gone")
                continue
            got = read_bytes(output)
            if got != expected[name]:
                wrong.append(f"{vorn_of(name)}: {len(got)} bytes, not the new {len(expected[name])}"
                             + (" (all zero)" if got and not got.strip(b"\0") else ""))
        self.assertEqual(wrong, [])
        if TEST_HOOKS:
            self.assertEqual(self.run_in(assets, extra={"AMBREL_TEST_PANIC": "the new one",
                                                        "XDG_CONFIG_HOME": config}).rc, 101)
            self.crash(mount, image, options)
            text = unscramble(read_bytes(report)).decode("utf-8", "replace")
            self.assertIn(":\nthe new one Backtrace [", text)
            self.assertTrue(text.endswith("] (0.1.0)"), text[-40:])
        self.assertEqual([n for n in os.listdir(assets) if n.startswith(".")], [])


def vorn_of(name):
    return name.rsplit(".", 1)[0] + ".vorn"


class HostileMemory(DriverTest):
    """Counts and names that claim more than the file holds, or repeat one large name: the file
    fails alone (or converts) in little time and memory, and the run goes on."""
    MIB = 1 << 20

    def run_measured(self, *args, address_space=None, timeout=60):
        """Runs the converter; returns the run, its peak resident memory in MiB and its time."""
        out = open(os.path.join(self.dir, "stdout"), "w+b")
        err = open(os.path.join(self.dir, "stderr"), "w+b")

        def prepare():
            os.close(0)
            if address_space is not None:
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

        start = time.monotonic()
        process = subprocess.Popen([AMBREL, "--skip-pause", *args], cwd=self.work,
                                   env=self.environment(), stdout=out, stderr=err,
                                   preexec_fn=prepare)
        deadline = start + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                process.kill()
                os.wait4(process.pid, 0)
                self.fail(f"ambrel {args} did not end within {timeout} s")
            time.sleep(0.02)
        seconds = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        run = Run(subprocess.CompletedProcess(args, process.returncode, out.read(), err.read()))
        out.close()
        err.close()
        return run, usage.ru_maxrss / 1024, seconds

    def assert_alone(self, run, bad, good):
        """`bad` fails with its line, then `good` converts, the summary follows, exit code 0."""
        self.assert_clean_exit(run)
        self.assert_lines(run, BANNER + [scale_line("1.00"), received(2), found(2),
                                         converting(bad), failed(bad), converting(good),
                                         Finished(1, 2)])
        self.assertFalse(os.path.exists(self.path(bad.rsplit(".", 1)[0] + ".vorn")))
        self.assertGreater(os.path.getsize(self.path(good.rsplit(".", 1)[0] + ".vorn")), 16)

    def test_huge_count_in_a_sparse_file_fails_alone_quickly(self):
        self.make("huge-count-pravex", "huge.pravex")
        self.make("walk", "walk.pravex")
        os.truncate(self.path("huge.pravex"), 5 << 30)  # 5 GiB, a few KiB on disk
        run, peak, seconds = self.run_measured("huge.pravex", "walk.pravex")
        self.assert_alone(run, "huge.pravex", "walk.pravex")
        self.assertLess(seconds, 5)
        if not SANITIZED:
            self.assertLess(peak, 32, "peak resident MiB")

    def test_file_that_needs_more_memory_than_there_is_fails_alone(self):
        if SANITIZED:
            self.skipTest("the sanitizers reserve more address space than the limit")
        # 50 million bones of empty names, each its smallest record: a consistent file whose
        # skeleton needs gigabytes, converted with 2 GiB of address space.
        self.make("huge-count-stroval", "bones.stroval")
        self.make("walk", "walk.pravex")
        os.truncate(self.path("bones.stroval"), 29 + 50_000_000 * 6)
        run, _, _ = self.run_measured("bones.stroval", "walk.pravex", address_space=2 << 30)
        self.assert_alone(run, "bones.stroval", "walk.pravex")

    def test_a_name_repeated_by_many_nodes_is_held_once(self):
        # The outputs are what the format dictates (each node carries the name); the memory is
        # the input and a few MiB, whatever the output's size.
        for kind, name, output in (("repeated-name-pravex", "bones.pravex", 255 << 20),
                                   ("repeated-name-stroval", "shapes.stroval", 250 << 20)):
            with self.subTest(kind):
                self.make(kind, name)
                run, peak, _ = self.run_measured(name)
                self.assert_clean_exit(run)
                self.assertTrue(Finished(1, 1).matches(run.text.splitlines(keepends=True)[-1]))
                vorn = self.path(name.rsplit(".", 1)[0] + ".vorn")
                self.assertGreater(os.path.getsize(vorn), output)
                os.remove(vorn)
                if not SANITIZED:
                    self.assertLess(peak, os.path.getsize(self.path(name)) / self.MIB + 24,
                                    "peak resident MiB")


# ---- Hostile files, folders, names and signals ------------------------------------------------

@dataclasses.dataclass
class Hostile:
    """One case: what is made in the work folder and home folder, the program's arguments (after
    --skip-pause), the console lines between "Found" and the summary, the files found and
    converted, and what must hold afterwards. A case that runs the program its own way (in a
    terminal, at its prompt) gives `run`, which gets the arguments as they are, and checks every
    line with `all_lines` or none."""
    name: str
    setup: Optional[Callable] = None  # (test) -> None; may skip the test with a reason
    args: list = dataclasses.field(default_factory=list)
    lines: Optional[list] = None
    found: int = 0
    converted: int = 0
    check: Optional[Callable] = None  # (test, run) -> None
    env: Optional[dict] = None
    remove: tuple = ()  # environment variables taken out
    as_user: bool = False  # run as an ordinary user
    # A signal sent once a temporary output exists (the write pauses there): the program must
    # end by it, after the lines given, without a summary.
    interrupt: Optional[int] = None
    in_flight: int = 1  # temporary outputs that exist when the signal is sent
    limits: dict = dataclasses.field(default_factory=dict)  # resource.RLIMIT_* -> soft limit
    jobs: Optional[int] = None  # --jobs, given after the arguments
    parts_in: str = ""  # the folder below work/ where the temporary outputs appear
    options: list = dataclasses.field(default_factory=list)  # given before the arguments
    run: Optional[Callable] = None  # (test, case) -> Run
    # Done while the first conversion waits between reading its source and writing its output.
    after_reading: Optional[Callable] = None  # (test) -> None; needs test hooks
    all_lines: Optional[list] = None
    needs_test_hooks: bool = False
    discovery: list = dataclasses.field(default_factory=list)  # lines before "Found"


def fifo(*parts):
    return lambda t: os.mkfifo(t.path(*parts))


def walk_and(make):
    def setup(t):
        t.make("walk", "walk.pravex")
        make(t)
    return setup


def unix_socket(t):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(t.path("x.pravex"))


def block_device(t):
    if os.geteuid() != 0:
        t.skipTest("making a block device needs root")
    try:
        os.mknod(t.path("x.pravex"), stat.S_IFBLK | 0o600, os.makedev(7, 0))
    except OSError as error:
        t.skipTest(f"cannot make a block device here: {error}")


def earlier_output(mode):
    def setup(t):
        t.make("walk", "walk.pravex")
        with open(t.path("walk.vorn"), "wb") as f:
            f.write(b"earlier")
        os.chmod(t.path("walk.vorn"), mode)
    return setup


def check_mode(name, mode):
    def check(t, run=None):
        st = os.lstat(t.path(name))
        t.assertTrue(stat.S_ISREG(st.st_mode))
        t.assertEqual(stat.S_IMODE(st.st_mode), mode, oct(st.st_mode))
        t.assertEqual(read_bytes(t.path(name))[:4], b"vorn")
    return check


def link_to_setuid_file(t):
    t.make("walk", "walk.pravex")
    secret = os.path.join(t.dir, "secret")
    with open(secret, "wb") as f:
        f.write(b"secret")
    os.chmod(secret, 0o4755)
    os.symlink(secret, t.path("walk.vorn"))


def new_file_mode():
    """The mode of a file created afresh: 0666 less this process's umask (the program's too)."""
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def link_replaced_target_unchanged(t, run=None):
    check_mode("walk.vorn", new_file_mode())(t)
    secret = os.path.join(t.dir, "secret")
    t.assertEqual(read_bytes(secret), b"secret")
    t.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o4755)


LONG_STEM = "n" * 248  # the longest source name, 255 bytes; its output's name has 253


def folder_refusing_new_files(mode):
    """Locked/ (mode 555) holds walk.pravex and an earlier walk.vorn of the ordinary user."""
    def setup(t):
        t.make("walk", "Locked/walk.pravex")
        earlier = t.path("Locked", "walk.vorn")
        with open(earlier, "wb") as f:
            f.write(b"earlier")
        if os.geteuid() == 0:
            os.chown(earlier, 65534, 65534)
        os.chmod(earlier, mode)
        os.chmod(t.path("Locked"), 0o555)
    return setup


def folder_refusing_new_files_with_a_backup(t):
    """As folder_refusing_new_files(0o644), and Backup/walk.vorn is a hard link of the earlier
    output (as `cp -al` and rsnapshot make them)."""
    folder_refusing_new_files(0o644)(t)
    os.makedirs(t.path("Backup"))
    os.link(t.path("Locked", "walk.vorn"), t.path("Backup", "walk.vorn"))


def earlier_and_backup_intact(t, run=None):
    earlier_intact("Locked", "walk.vorn")(t)
    earlier_intact("Backup", "walk.vorn")(t)
    t.assertEqual(os.stat(t.path("Locked", "walk.vorn")).st_mode & 0o777, 0o644)


def earlier_intact(*parts):
    return lambda t, run=None: t.assertEqual(read_bytes(t.path(*parts)), b"earlier")


def large_with_earlier_output(t):
    t.make("large", "large.pravex")
    t.make("walk", "walk.pravex")
    with open(t.path("large.vorn"), "wb") as f:
        f.write(b"earlier")


def interrupted(t, run=None):
    earlier_intact("large.vorn")(t)
    t.assertFalse(os.path.exists(t.path("walk.vorn")))


# How the program makes its temporary outputs: the system's way (Linux: unnamed until complete,
# O_TMPFILE), or named, as where the system or the file system cannot make unnamed files.
TEMPORARY_KINDS = (("unnamed", {}), ("named", {"AMBREL_TEST_NAMED_TEMPORARIES": "1"}))
PAUSE = {"AMBREL_TEST_WRITE_PAUSE": "30000"}

# Every signal whose default action ends the process and that the converter does not ignore
# (it ignores SIGPIPE: a console write into a closed pipe is an internal error).
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                  signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM,
                  signal.SIGPROF)
WORKERS = 15


def fifteen_large_files(t):
    """large.pravex (with an earlier output) and l1 ... l14.pravex, one for each worker, then
    walk.pravex."""
    large_with_earlier_output(t)
    t.make("large", *[f"l{i}.pravex" for i in range(1, WORKERS)])


def fifteen_interrupted(t, run=None):
    interrupted(t)
    for i in range(1, WORKERS):
        t.assertFalse(os.path.exists(t.path(f"l{i}.vorn")))


def require(test, ready, reason):
    """Skips the test when `ready` is false, with `reason`; in CI (CI=true) it fails instead:
    there the case must run."""
    if not ready:
        if os.environ.get("CI") == "true":
            test.fail(f"{reason} (CI must run this case)")
        test.skipTest(reason)


def child_of(pid):
    """The first child process of `pid` (the program that `unshare --fork` started), or None."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def as_pid_1(kind_env):
    """The program as process 1 of a process namespace of its own, as in a container: two runs
    SIGKILLed with the outputs of 64 workers in flight, then a run (one worker) that converts
    every file.
    `run.leftovers` holds the temporary files that the killed runs left."""
    def run(test, case):
        require(test, os.geteuid() == 0 and shutil.which("unshare"), "needs root and unshare")
        names = [f"a{i:02}.pravex" for i in range(64)]
        test.make("walk", *names)
        command = ["unshare", "--pid", "--fork", "--mount-proc", AMBREL, "--skip-pause",
                   "--jobs", "64", *names]
        for _ in range(2):
            earlier = len(test.leftovers())  # named ones of the run before
            process = subprocess.Popen(command, cwd=test.work,
                                       env=test.environment({**PAUSE, **kind_env}),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + HostileSurroundings.WAIT
                while True:
                    program = child_of(process.pid)
                    if program and len(written_parts(test.work, program)) >= earlier + 64:
                        break
                    test.assertLess(time.monotonic(), deadline, "the writes did not start")
                    test.assertIsNone(process.poll(), "ended before the writes")
                    time.sleep(0.01)
                os.kill(program, signal.SIGKILL)
                process.wait(timeout=HostileSurroundings.WAIT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        left = test.leftovers()
        # One worker, which tries names one after another, as a run of a few files does.
        command[command.index("64")] = "1"
        result = Run(subprocess.run(command, cwd=test.work, env=test.environment(kind_env),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=60))
        result.leftovers = left
        for path in left:
            os.remove(path)
        for name in names:
            test.assertEqual(read_bytes(test.path(name[:-len(".pravex")] + ".vorn"))[:4], b"vorn")
        return result
    return run


def killed_runs_left(count):
    def check(test, run):
        test.assertEqual(run.rc, 0, run.stderr)
        test.assertEqual(len(run.leftovers), count, run.leftovers)
    return check


def source_linked_to_its_output(t):
    """hero.stroval is a symbolic link to hero.vorn, which holds the model."""
    t.make("hero", "hero.vorn")
    t.make("walk", "walk.pravex")
    t.model = read_bytes(t.path("hero.vorn"))
    os.symlink("hero.vorn", t.path("hero.stroval"))


def model_kept(*parts):
    def check(t, run=None):
        t.assertEqual(read_bytes(t.path(*parts)), t.model)
    return check


def output_hard_linked_to_source(t):
    """Locked/ (mode 555) holds hero.stroval of the ordinary user and hero.vorn, a hard link to
    it: the in-place path would empty the one file both names share."""
    t.make("hero", "Locked/hero.stroval")
    t.model = read_bytes(t.path("Locked", "hero.stroval"))
    if os.geteuid() == 0:
        os.chown(t.path("Locked", "hero.stroval"), 65534, 65534)
    os.link(t.path("Locked", "hero.stroval"), t.path("Locked", "hero.vorn"))
    os.chmod(t.path("Locked"), 0o555)


def model_with_earlier_output(t):
    t.make("shapes", "face.stroval")
    with open(t.path("face.vorn"), "wb") as f:
        f.write(b"earlier")


def cut_the_model_short(t):
    """Cuts face.stroval in the middle of its blend-shape deltas, its last third."""
    os.truncate(t.path("face.stroval"), os.path.getsize(t.path("face.stroval")) * 5 // 6)


def rewrite_a_key(t):
    """Puts another value into one translation key of large.pravex, as `dd conv=notrunc` does:
    the same file, the same size, no byte of its structure changed."""
    with open(t.path("large.pravex"), "r+b") as f:
        data = f.read()
        at = data.index(struct.pack("<3f", 50000.0, 50001.0, 50002.0))
        f.seek(at)
        f.write(struct.pack("<3f", -7.0, -7.0, -7.0))


def special_output(make, name="walk"):
    """walk.pravex (or x.pravex) with a node made by `make` at its output path."""
    def setup(t):
        t.make("walk", f"{name}.pravex")
        make(t, t.path(f"{name}.vorn"))
    return setup


def character_device(t, path):
    if os.geteuid() != 0:
        t.skipTest("making a character device needs root")
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the numbers of /dev/null


def node_stays(name, kind):
    def check(t, run=None):
        t.assertTrue(kind(os.lstat(t.path(name)).st_mode), oct(os.lstat(t.path(name)).st_mode))
    return check


def crash_report_path(test):
    return os.path.join(test.config, "Wexmoor", "Kitbench", "config", "ambrel.crash")


def link_at_crash_report(test):
    """The report path is a link to a file of the user's that must not be written."""
    os.makedirs(os.path.dirname(crash_report_path(test)))
    test.precious = os.path.join(test.dir, "precious")
    with open(test.precious, "wb") as f:
        f.write(b"precious contents")
    os.chmod(test.precious, 0o644)
    os.symlink(test.precious, crash_report_path(test))


def report_replaced_link(message):
    def check(test, run):
        test.assertNotEqual(run.rc, 0)
        test.assertEqual(read_bytes(test.precious), b"precious contents")
        test.assertEqual(os.stat(test.precious).st_mode & 0o7777, 0o644)
        info = os.lstat(crash_report_path(test))
        test.assertTrue(stat.S_ISREG(info.st_mode), "the link was not replaced")
        test.assertEqual(info.st_mode & 0o7777, 0o600)
        report = unscramble(read_bytes(crash_report_path(test))).decode("utf-8")
        test.assertIn(":\n" + message + " Backtrace [", report)
        test.assertEqual(os.listdir(os.path.dirname(crash_report_path(test))), ["ambrel.crash"])
    return check


def report_after_the_destructors(test, run):
    """A fault raised as the process ends, once its static destructors have run: the report is
    written whole to its path (under the sanitizers: no error), and nothing else anywhere."""
    test.assertEqual((run.rc, run.stderr), (101, b""))
    report = unscramble(read_bytes(crash_report_path(test))).decode("utf-8")
    test.assertIn(":\nfatal signal SIGABRT (aborted) Backtrace [", report)
    test.assertTrue(report.endswith("] (0.1.0)"), report)
    test.assertEqual(os.listdir(os.path.dirname(crash_report_path(test))), ["ambrel.crash"])
    test.assertEqual(sorted(os.listdir(test.work)), ["walk.pravex", "walk.vorn"])


ESCAPES_NAME = "e\x1b]0;PWNED\x07\x1b[2J.pravex"
C1_NAME = "c1\u009b31m del\x7f.pravex"
FAKE_SUMMARY_NAME = ("x\n[Converter]         : Finished with 9 of 9 assets converted in 1ms\n"
                     "[User Input]        : .pravex")


def no_escape_in_output(test, run):
    test.assertNotIn(ESC, run.text)


def in_terminal(test, case):
    """Runs the program in a pseudo-terminal to its end; `run.stdout` holds what the terminal
    received, line ends as the program wrote them."""
    master, _, _, process = test.spawn_in_terminal(*case.args, extra=case.env,
                                                   remove=case.remove)
    output = test.read_to_end(master, process)
    return Run(subprocess.CompletedProcess([], process.returncode,
                                           output.replace(b"\r\n", b"\n"), b""))


def signal_at_prompt(signal_number):
    """Sends a signal while the prompt waits in a pseudo-terminal; `run.modes` holds the
    terminal's modes before the program and after it ended."""
    def run(test, case):
        master, slave, original, process = test.spawn_in_terminal(
            *case.args, extra=case.env, remove=case.remove)
        test.read_until(master, b"Press any key to continue...")
        test.wait_for_raw_mode(slave)
        process.send_signal(signal_number)
        process.wait(timeout=20)
        result = Run(subprocess.CompletedProcess([], process.returncode, b"", b""))
        result.modes = (original, termios.tcgetattr(slave))
        return result
    return run


def terminal_restored(rc):
    def check(test, run):
        test.assertEqual(run.rc, rc)
        original, after = run.modes
        test.assertTrue(after[3] & termios.ICANON and after[3] & termios.ECHO, after)
        test.assertEqual(after, original)
    return check


def dangling_link(t):
    t.make("walk", "walk.pravex")
    os.symlink("nowhere", t.path("Gone"))


def behind_a_locked_folder(t):
    t.make("walk", "walk.pravex", "Locked/Inner/x.pravex")
    with open(t.path("Locked", "notes.txt"), "w") as notes:
        notes.write("not an asset")
    os.chmod(t.path("Locked"), 0o600)  # its entries can be neither examined nor searched


def usage_shown_plain(t, run):
    no_escape_in_output(t, run)
    t.assertEqual(run.rc, 0)
    t.assertTrue(run.text.startswith("Usage: ambrel "), run.text[:80])
    t.assertNotIn("Press any key", run.text)


PLAIN_RUN = BANNER + [scale_line("1.00"), received(1), found(1), converting("walk.pravex"),
                      Finished(1, 1)]


class HostileSurroundings(TerminalTest):
    """One table of hostile surroundings: each case fails alone (or converts), nothing is lost,
    nothing is left behind, and the run goes on."""
    WAIT = 20  # seconds: far more than any case takes, far less than "for ever"

    CASES = [
        Hostile("FIFO named directly", walk_and(fifo("x.pravex")), ["x.pravex", "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex")], 2, 1),
        Hostile("FIFO inside a folder",
                walk_and(lambda t: (os.mkdir(t.path("Drop")), fifo("Drop", "x.pravex")(t))),
                ["Drop", "walk.pravex"],
                [converting("walk.pravex"), converting("x.pravex"), failed("x.pravex")], 2, 1),
        Hostile("Unix socket", walk_and(unix_socket), ["x.pravex", "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex")], 2, 1),
        Hostile("character device through a symbolic link",
                walk_and(lambda t: os.symlink("/dev/zero", t.path("x.pravex"))),
                ["x.pravex", "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex")], 2, 1,
                check=lambda t, run: t.assertFalse(os.path.exists(t.path("x.vorn")))),
        Hostile("block device", walk_and(block_device), ["x.pravex", "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex")], 2, 1),
        Hostile("earlier output setuid", earlier_output(0o4755), ["walk.pravex"],
                [converting("walk.pravex")], 1, 1, check=check_mode("walk.vorn", 0o755)),
        Hostile("earlier output setuid and setgid", earlier_output(0o6755), ["walk.pravex"],
                [converting("walk.pravex")], 1, 1, check=check_mode("walk.vorn", 0o755)),
        Hostile("earlier private output", earlier_output(0o600), ["walk.pravex"],
                [converting("walk.pravex")], 1, 1, check=check_mode("walk.vorn", 0o600)),
        Hostile("output path a symbolic link to a setuid file", link_to_setuid_file,
                ["walk.pravex"], [converting("walk.pravex")], 1, 1,
                check=link_replaced_target_unchanged),
        Hostile("longest file name", lambda t: t.make("walk", LONG_STEM + ".pravex"),
                [LONG_STEM + ".pravex"], [converting(LONG_STEM + ".pravex")], 1, 1,
                check=lambda t, run: check_mode(LONG_STEM + ".vorn", new_file_mode())(t)),
        # Never written in place: a failure, an interrupt or a crash part-way would leave it
        # cut short, and its other names (a backup's hard link) would change with it.
        Hostile("folder refusing new files, writable earlier output with a hard link",
                folder_refusing_new_files_with_a_backup, [os.path.join("Locked", "walk.pravex")],
                [converting("walk.pravex"), failed("walk.pravex")], 1, 0,
                check=earlier_and_backup_intact, as_user=True),
        Hostile("folder refusing new files, writable earlier output, then SIGINT during a write",
                lambda t: (folder_refusing_new_files_with_a_backup(t), large_with_earlier_output(t),
                           os.geteuid() == 0 and os.chown(t.path("large.vorn"), 65534, 65534)),
                [os.path.join("Locked", "walk.pravex"), "large.pravex"],
                [converting("walk.pravex"), failed("walk.pravex"), converting("large.pravex")], 2, 0,
                check=lambda t, run: (earlier_and_backup_intact(t), earlier_intact("large.vorn")(t)),
                env=PAUSE, interrupt=signal.SIGINT, jobs=1, as_user=True),
        Hostile("folder refusing new files, read-only earlier output",
                folder_refusing_new_files(0o444), [os.path.join("Locked", "walk.pravex")],
                [converting("walk.pravex"), failed("walk.pravex")], 1, 0,
                check=earlier_intact("Locked", "walk.vorn"), as_user=True),
        Hostile("source a symbolic link to its own output", source_linked_to_its_output,
                ["hero.stroval", "walk.pravex"],
                [converting("hero.stroval"), failed("hero.stroval"), converting("walk.pravex")],
                2, 1, check=model_kept("hero.vorn")),
        Hostile("output a hard link to its source, in a folder refusing new files",
                output_hard_linked_to_source, [os.path.join("Locked", "hero.stroval")],
                [converting("hero.stroval"), failed("hero.stroval")], 1, 0,
                check=lambda t, run: (model_kept("Locked", "hero.stroval")(t),
                                      model_kept("Locked", "hero.vorn")(t)),
                as_user=True),
        Hostile("source rewritten in place between reading and writing",
                large_with_earlier_output, ["large.pravex", "walk.pravex"],
                [converting("large.pravex"), failed("large.pravex"), converting("walk.pravex")],
                # One worker: with several, walk.pravex's conversion may be the one that pauses.
                2, 1, after_reading=rewrite_a_key, jobs=1,
                check=lambda t, run: (earlier_intact("large.vorn")(t),
                                      t.assertTrue(os.path.exists(t.path("walk.vorn"))))),
        Hostile("a character device at the output path", special_output(character_device),
                ["walk.pravex"], [converting("walk.pravex"), failed("walk.pravex")], 1, 0,
                check=node_stays("walk.vorn", stat.S_ISCHR)),
        Hostile("a FIFO at the output path, then a symbolic link to a device",
                lambda t: (special_output(lambda t, path: os.mkfifo(path), "x")(t),
                           special_output(lambda t, path: os.symlink("/dev/null", path))(t)),
                ["x.pravex", "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex"),
                 failed("walk.pravex")], 2, 0,
                check=lambda t, run: (node_stays("x.vorn", stat.S_ISFIFO)(t),
                                      node_stays("walk.vorn", stat.S_ISLNK)(t))),
    ] + [
        Hostile(f"{signal.Signals(number).name} during a write", large_with_earlier_output,
                ["large.pravex", "walk.pravex"], [converting("large.pravex")], 2, 0,
                check=interrupted, env={"AMBREL_TEST_WRITE_PAUSE": "30000"}, interrupt=number)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    ] + [
        # Outputs elsewhere and a report: the temporary file goes, no report is written.
        Hostile("SIGTERM during a write under --out-dir, with a report",
                lambda t: (t.make("large", "large.pravex"), t.make("walk", "walk.pravex"),
                           os.makedirs(t.path("out")),
                           open(t.path("out", "large.vorn"), "wb").write(b"earlier")),
                ["large.pravex", "walk.pravex"], [converting("large.pravex")], 2, 0,
                options=["--out-dir", "out", "--report", "r.json"],
                check=lambda t, run: (earlier_intact("out", "large.vorn")(t),
                                      t.assertEqual(os.listdir(t.path("out")), ["large.vorn"]),
                                      t.assertFalse(os.path.exists(t.path("r.json")))),
                env={"AMBREL_TEST_WRITE_PAUSE": "30000"}, interrupt=signal.SIGTERM,
                parts_in="out"),
        # A model alone with two jobs: its blend shapes are placed by a second thread.
        Hostile("a model cut short between reading and writing, on two threads",
                model_with_earlier_output, ["face.stroval"],
                [converting("face.stroval"), failed("face.stroval")], 1, 0,
                after_reading=cut_the_model_short, jobs=2, check=earlier_intact("face.vorn")),
        Hostile("SIGTERM during the write of a model on two threads", model_with_earlier_output,
                ["face.stroval"], [converting("face.stroval")], 1, 0,
                check=earlier_intact("face.vorn"), env={"AMBREL_TEST_WRITE_PAUSE": "30000"},
                interrupt=signal.SIGTERM, jobs=2),
    ] + [
        # Every worker is in the middle of a write: every temporary file goes, whatever ends
        # the process.
        Hostile(f"{signal.Signals(number).name} during the writes of {WORKERS} workers, {kind}",
                fifteen_large_files,
                ["large.pravex", *[f"l{i}.pravex" for i in range(1, WORKERS)], "walk.pravex"],
                [converting("large.pravex")], WORKERS + 1, 0, check=fifteen_interrupted,
                env={**PAUSE, **kind_env}, interrupt=number, in_flight=WORKERS, jobs=WORKERS)
        for number in ENDING_SIGNALS for kind, kind_env in TEMPORARY_KINDS
    ] + [
        # Past the file-size limit (ulimit -f 2048): that file fails, with nothing left of it;
        # the next one converts.
        Hostile(f"an output past the file-size limit, {kind}", large_with_earlier_output,
                ["large.pravex", "walk.pravex"],
                [converting("large.pravex"), failed("large.pravex"), converting("walk.pravex")],
                2, 1, limits={resource.RLIMIT_FSIZE: 2048 * 1024}, env=kind_env, jobs=1,
                check=lambda t, run: (earlier_intact("large.vorn")(t),
                                      t.assertTrue(os.path.exists(t.path("walk.vorn")))))
        for kind, kind_env in TEMPORARY_KINDS
    ] + [
        # Memory runs out in the middle of a write (the test hook throws std::bad_alloc once the
        # first output's first bytes are written): that file fails, nothing is left of it, the
        # next converts.
        Hostile(f"out of memory during a write, {kind}", large_with_earlier_output,
                ["large.pravex", "walk.pravex"],
                [converting("large.pravex"), failed("large.pravex"), converting("walk.pravex")],
                2, 1, env={"AMBREL_TEST_WRITE_OUT_OF_MEMORY": "1", **kind_env}, jobs=1,
                needs_test_hooks=True,
                check=lambda t, run: (earlier_intact("large.vorn")(t),
                                      t.assertTrue(os.path.exists(t.path("walk.vorn")))))
        for kind, kind_env in TEMPORARY_KINDS
    ] + [
        # Process id 1 on every run: two runs killed with 64 outputs in flight take no name that
        # a later run needs. Unnamed temporary files leave nothing at all.
        Hostile(f"process id 1 on every run, two runs killed, {kind}", run=as_pid_1(kind_env),
                needs_test_hooks=True, all_lines=BANNER + [scale_line("1.00"), received(64), found(64)]
                + [converting(f"a{i:02}.pravex") for i in range(64)] + [Finished(64, 64)],
                check=killed_runs_left(0 if kind == "unnamed" else 128))
        for kind, kind_env in TEMPORARY_KINDS
    ] + [
        Hostile("a link at the crash report path: an internal error", link_at_crash_report,
                env={"AMBREL_TEST_PANIC": "boom"}, all_lines=[],
                check=report_replaced_link("boom"), needs_test_hooks=True),
        Hostile("a link at the crash report path: a fault", link_at_crash_report,
                env={"AMBREL_TEST_FAULT": "segv"}, all_lines=[],
                check=report_replaced_link("fatal signal SIGSEGV (invalid memory reference)"),
                needs_test_hooks=True),
        Hostile("SIGABRT as the process ends, after the static destructors",
                lambda t: t.make("walk", "walk.pravex"), ["walk.pravex"],
                env={"AMBREL_TEST_FAULT": "abort-at-exit"}, all_lines=PLAIN_RUN,
                check=report_after_the_destructors, needs_test_hooks=True),
        Hostile("escape sequences, C1 controls and DEL in names",
                lambda t: t.make("walk", ESCAPES_NAME, C1_NAME), [ESCAPES_NAME, C1_NAME],
                [converting(r"e\u{1b}]0;PWNED\u{7}\u{1b}[2J.pravex"),
                 converting(r"c1\u{9b}31m del\u{7f}.pravex")], 2, 2,
                check=lambda t, run: (
                    no_escape_in_output(t, run),
                    t.assertTrue(os.path.exists(t.path("e\x1b]0;PWNED\x07\x1b[2J.vorn"))))),
        Hostile("a name holding line feeds and a fake summary, in a folder",
                lambda t: t.make("broken-pravex", os.path.join("In", FAKE_SUMMARY_NAME)), ["In"],
                [converting(FAKE_SUMMARY_NAME.replace("\n", r"\n")),
                 failed(FAKE_SUMMARY_NAME.replace("\n", r"\n"))], 1, 0),
        # An input that is not there says so (a mistyped folder must not pass for an empty
        # one); an input there that is neither a folder nor a source file is passed over with a
        # warning that says why; one named as a source file fails in its conversion.
        Hostile("inputs not there, or there and no source",
                lambda t: (t.make("walk", "walk.pravex", "WALK.PRAVEX", "walk.pravex.",
                                  "WALK~1.PRA"),
                           open(t.path("notes.txt"), "w").close(),
                           open(t.path("README"), "w").close()),
                ["Charcters/", "notes.txt", "gone.txt", "walk.pravex", "gone.pravex",
                 "line\nfeed", "WALK.PRAVEX", "walk.pravex.", "WALK~1.PRA", "README"],
                [converting("walk.pravex"), converting("gone.pravex"), failed("gone.pravex")],
                2, 1, discovery=[not_found('"Charcters/"'), passed_over('"notes.txt"'),
                                 not_found('"gone.txt"'), not_found(r'"line\nfeed"'),
                                 passed_over('"WALK.PRAVEX"', "case"),
                                 passed_over('"walk.pravex."', "dot"),
                                 # A short name is a Windows name: on Linux it is any other.
                                 passed_over('"WALK~1.PRA"'), passed_over('"README"')]),
        Hostile("dangling symbolic link", dangling_link, ["Gone", "walk.pravex"],
                [converting("walk.pravex")], 1, 1, discovery=[not_found('"Gone"')]),
        Hostile("inputs behind a folder that may not be searched", behind_a_locked_folder,
                [os.path.join("Locked", "Inner"), os.path.join("Locked", "notes.txt"),
                 os.path.join("Locked", "x.pravex"), "walk.pravex"],
                [converting("x.pravex"), failed("x.pravex"), converting("walk.pravex")], 2, 1,
                discovery=[not_found('"Locked/Inner"'), not_found('"Locked/notes.txt"')],
                as_user=True),
        Hostile("the usage text on a terminal: plain, no title, no prompt",
                lambda t: t.make("walk", "walk.pravex"), ["walk.pravex", "--help"],
                run=in_terminal, remove=("NO_COLOR",), env={"TERM": "xterm"},
                check=lambda t, run: (usage_shown_plain(t, run),
                                      t.assertFalse(os.path.exists(t.path("walk.vorn"))))),
        Hostile("TERM=dumb on a terminal", lambda t: t.make("walk", "walk.pravex"),
                ["--skip-pause", "walk.pravex"], run=in_terminal, env={"TERM": "dumb"},
                remove=("NO_COLOR",), all_lines=PLAIN_RUN, check=no_escape_in_output),
        Hostile("NO_COLOR on a terminal", lambda t: t.make("walk", "walk.pravex"),
                ["--skip-pause", "walk.pravex"], run=in_terminal,
                env={"NO_COLOR": "", "TERM": "xterm"}, all_lines=PLAIN_RUN,
                check=no_escape_in_output),
        Hostile("SIGABRT while the prompt waits", run=signal_at_prompt(signal.SIGABRT),
                check=terminal_restored(101)),
        Hostile("SIGSEGV while the prompt waits", run=signal_at_prompt(signal.SIGSEGV),
                check=terminal_restored(101)),
        Hostile("SIGABRT while the prompt waits, without per-user folders (so no crash hook)",
                run=signal_at_prompt(signal.SIGABRT),
                remove=("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"),
                check=terminal_restored(-signal.SIGABRT)),
    ]

    def leftovers(self):
        return [os.path.join(root, name) for root, _, names in os.walk(self.work)
                for name in names if name.startswith(".ambrel-") or name.endswith(".part")]

    def run_case(self, case):
        prefix = self.as_ordinary_user() if case.as_user else ()

        def default_signals():
            # A shell's background job ignores SIGINT; the program must meet the signal itself.
            for number in ENDING_SIGNALS:
                signal.signal(number, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT, SIGXCPU: no core file
            for limit, value in case.limits.items():
                resource.setrlimit(limit, (value, resource.getrlimit(limit)[1]))
            os.close(0)

        env = dict(case.env or {})
        marker = os.path.join(os.path.dirname(self.work), "read")
        if case.after_reading:
            env["AMBREL_TEST_READ_PAUSE"] = marker
        jobs = ["--jobs", str(case.jobs)] if case.jobs is not None else []
        process = subprocess.Popen([*prefix, AMBREL, "--skip-pause", *case.options, *case.args,
                                    *jobs],
                                   cwd=self.work,
                                   env=self.environment(env, case.remove),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=default_signals)
        try:
            if case.interrupt is not None:
                deadline = time.monotonic() + self.WAIT
                # Each temporary output holds its first bytes: the hook holds the write there, and
                # the file's "Converting" line, printed as its conversion starts, is out.
                while len(written_parts(os.path.join(self.work, case.parts_in),
                                        process.pid)) < case.in_flight:
                    self.assertLess(time.monotonic(), deadline, "no temporary output appeared")
                    self.assertIsNone(process.poll(), "ended before the write")
                    time.sleep(0.01)
                process.send_signal(case.interrupt)
            if case.after_reading:
                # The first conversion waits while the marker is there.
                deadline = time.monotonic() + self.WAIT
                while not os.path.exists(marker):
                    self.assertLess(time.monotonic(), deadline, "the conversion did not pause")
                    self.assertIsNone(process.poll(), "ended before the pause")
                    time.sleep(0.01)
                case.after_reading(self)
                os.remove(marker)
            stdout, stderr = process.communicate(timeout=self.WAIT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return Run(subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr))

    def enter_case(self, index):
        """A folder of its own for each case: work/ and home/."""
        base = os.path.join(self.dir, f"case-{index}")
        self.home = os.path.join(base, "home")
        self.config = os.path.join(self.home, "config")
        self.data = os.path.join(self.home, "data")
        self.work = os.path.join(base, "work")
        os.makedirs(self.work)

    def test_each_case_fails_alone_or_converts(self):
        for index, case in enumerate(self.CASES):
            with self.subTest(case.name):
                if ((case.interrupt is not None or case.needs_test_hooks or case.after_reading)
                        and not TEST_HOOKS):
                    self.skipTest("needs a build with AMBREL_TEST_HOOKS")
                self.enter_case(index)
                if case.setup:
                    case.setup(self)
                run = case.run(self, case) if case.run else self.run_case(case)
                if case.all_lines is not None:
                    self.assert_lines(run, case.all_lines)
                elif case.run is None:
                    head = BANNER + [scale_line("1.00"), received(len(case.args))] + \
                        case.discovery + [found(case.found)]
                    if case.interrupt is None:
                        self.assert_clean_exit(run)
                        self.assert_lines(run, head + case.lines +
                                          [Finished(case.converted, case.found)])
                    else:
                        self.assertEqual(run.rc, -case.interrupt, run.stderr)
                        self.assert_lines(run, head + case.lines)
                self.assertEqual(self.leftovers(), [])
                if case.check:
                    case.check(self, run)


def main():
    global AMBREL, ASSETS, INSPECT, SCHEMA, CRASH_KEY, TEST_HOOKS, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--crash-key", required=True)
    parser.add_argument("--test-hooks", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    options, rest = parser.parse_known_args()
    AMBREL, ASSETS = os.path.abspath(options.ambrel), os.path.abspath(options.assets)
    INSPECT = os.path.abspath(options.inspect)
    with open(options.schema) as f:
        SCHEMA = json.load(f)
    jsonschema.Draft7Validator.check_schema(SCHEMA)
    CRASH_KEY = bytes.fromhex(options.crash_key)
    TEST_HOOKS = options.test_hooks
    SANITIZED = options.sanitized
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
