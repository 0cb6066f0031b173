#!/usr/bin/env python3
"""End-to-end fault tests: in a run of the real program, the Nth allocation, the Nth read or the
Nth write of a file's contents fails (a write fails with EIO or takes no byte), for every N from
1 until nothing fails any more: the converter with one worker and with three, ambrel-inspect's
summary and its pictures, each over the rich fixtures (an animation with every block, a model
with blend shapes) and a small file after them.

The test hooks count only inside the code that fails one file alone (a file's conversion; an
inspector's step), process-wide, and print their counts on standard error as the process ends
(norvik-platform/include/norvik/platform/test_faults.hpp); the Nth event failed exactly when N
is at most its count. With several workers the test cannot know which file met the failure, so
every run is held to what holds for each file: it is done with exactly the bytes of a clean run,
or it failed, for the right reason, with its earlier output intact; at most one file fails, so
every other file is done; no temporary file is left, the sources stay as they were, the exit
status is the one of a run with that outcome, and nothing but the counts reaches standard error
(under the sanitizers: no leak, no error).

    faults_e2e.py --ambrel PATH --inspect PATH --assets PATH [--tsan] [unittest args]
"""
import argparse
import dataclasses
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import Callable

from console_lines import Finished, failed

AMBREL = INSPECT = ASSETS = ""
TSAN = False

COUNTS = re.compile(rb"\Aambrel-test-faults: allocations (\d+), reads (\d+), writes (\d+)\n\Z")


@dataclasses.dataclass
class Fault:
    name: str
    variable: str
    counted: int  # which count of the hooks' line bounds it: 0 allocations, 1 reads, 2 writes
    reason: str   # what the failure of a file says (ambrel-inspect says why)


FAULTS = [
    Fault("allocation", "AMBREL_TEST_FAIL_ALLOCATION", 0, "out of memory"),
    Fault("read", "AMBREL_TEST_FAIL_READ", 1, os.strerror(errno.EIO)),
    Fault("write", "AMBREL_TEST_FAIL_WRITE", 2, os.strerror(errno.EIO)),
    Fault("short write", "AMBREL_TEST_SHORT_WRITE", 2, "failed to write"),
]

# The sources, made by ambrel-e2e-assets; the small one comes last in every run.
SOURCES = {"animation.pravex": "rich-pravex", "model.stroval": "rich-stroval",
           "walk.pravex": "walk"}


@dataclasses.dataclass
class Outcome:
    """What one run did with each file."""
    # file -> why it failed (None where the program does not say), and what its report showed
    # before that (None where it is not shown as text)
    failures: dict
    products: dict  # file -> what it made: the output's bytes, or its JSON report


@dataclasses.dataclass
class Program:
    name: str
    files: list
    command: Callable  # () -> the command line (the programs' paths are known in main)
    outputs: dict      # file -> the output that a failure must leave as it was
    read: Callable     # (folder, completed process) -> Outcome
    failed_status: int  # the exit status of a run in which a file failed
    faults: list        # what it does: the inspector's summary writes nothing
    says_why: bool      # whether it says why a file failed
    # Whether a file refused memory may be converted again and then convert: with several
    # workers, one that ran out beside other conversions, or while outputs waited, is.
    retries_shortages: bool = False


def stem(name):
    return os.path.splitext(name)[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def converter_outcome(files):
    def read(folder, run):
        lines = run.stdout.decode("utf-8").splitlines(keepends=True)
        failures = {name: (None, None) for name in files if failed(name) in lines}
        converted = len(files) - len(failures)
        assert Finished(converted, len(files)).matches(lines[-1]), lines[-1]
        products = {name: read_bytes(os.path.join(folder, stem(name) + ".vorn"))
                    for name in files if name not in failures}
        return Outcome(failures, products)
    return read


def inspector_outcome(product):
    def read(folder, run):
        reports = json.loads(run.stdout)
        failures, products = {}, {}
        for report in reports:
            # A Vorn file's tree is written as it is read again, after its "ok": a failure
            # there adds the error after it.
            if "error" in report:
                failures[report["file"]] = (report["error"]["message"], None)
            else:
                products[report["file"]] = product(folder, report)
        return Outcome(failures, products)
    return read


def text_outcome(files):
    """Each file's report, a blank line between two: its heading names the file, the lines
    below are indented; a failure is a last line that names the file."""
    def read(folder, run):
        reports = [[]]
        for line in run.stdout.decode("utf-8").splitlines(keepends=True):
            if line == "\n":
                reports.append([])
            else:
                reports[-1].append(line)
        assert len(reports) == len(files), reports
        failures, products = {}, {}
        for name, lines in zip(files, reports):
            if lines[-1].startswith(name + ": "):
                failures[name] = (lines[-1], "".join(lines[:-1]))
            else:
                products[name] = "".join(lines)
        return Outcome(failures, products)
    return read


def converter(jobs):
    files = list(SOURCES)
    return Program(f"ambrel --jobs {jobs}", files,
                   lambda: [AMBREL, "--skip-pause", "--jobs", str(jobs), *files],
                   {name: stem(name) + ".vorn" for name in files},
                   converter_outcome(files), 0, FAULTS, False, jobs > 1)


# The summary reads the converter's outputs of the fixtures too (the Vorn reader's own paths).
SUMMARY_FILES = ["animation.pravex", "model.stroval", "animation.vorn", "model.vorn",
                 "walk.pravex"]
TEXT_SUMMARY = Program("ambrel-inspect", SUMMARY_FILES,
                       lambda: [INSPECT, *SUMMARY_FILES], {},
                       text_outcome(SUMMARY_FILES), 1, FAULTS[:2], True)
SUMMARY = Program("ambrel-inspect --json", SUMMARY_FILES,
                  lambda: [INSPECT, "--json", *SUMMARY_FILES], {},
                  inspector_outcome(lambda folder, report: report), 1, FAULTS[:2], True)
PICTURE = Program("ambrel-inspect --preview", list(SOURCES),
                  lambda: [INSPECT, "--json", "--preview", "--size", "160x120", *SOURCES],
                  {name: name + ".preview.png" for name in SOURCES},
                  inspector_outcome(lambda folder, report: read_bytes(
                      os.path.join(folder, report["preview"]))), 1, FAULTS, True)


class FaultInjection(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ambrel-faults-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.home = os.path.join(self.dir, "home")
        self.work = os.path.join(self.dir, "work")
        os.makedirs(self.work)
        for name, kind in SOURCES.items():
            subprocess.run([ASSETS, kind, os.path.join(self.work, name)], check=True)
        # The Vorn files the summary reads.
        subprocess.run([AMBREL, "--skip-pause", "animation.pravex", "model.stroval"],
                       cwd=self.work, env=self.environment(), check=True,
                       stdout=subprocess.DEVNULL)
        self.files = {name: read_bytes(os.path.join(self.work, name))
                      for name in os.listdir(self.work)}

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("TERM", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME")
               and not k.startswith("AMBREL_")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), NO_COLOR="1")
        env.update(extra or {})
        return env

    @staticmethod
    def earlier(output):
        return b"the earlier " + output.encode()

    def run_program(self, program, fault, number):
        """One run with the Nth event of `fault` failing (0: none), each output's earlier
        version in place: its outcome, and the hooks' count for `fault`."""
        for name in set(os.listdir(self.work)) - set(self.files):
            os.remove(os.path.join(self.work, name))  # what a failed run left, reported there
        for output in program.outputs.values():
            with open(os.path.join(self.work, output), "wb") as f:
                f.write(self.earlier(output))
        run = subprocess.run(program.command(), cwd=self.work,
                             env=self.environment({fault.variable: str(number)}),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        counts = COUNTS.match(run.stderr)
        self.assertIsNotNone(counts, f"status {run.returncode}, standard error:\n" +
                             run.stderr.decode("utf-8", "replace"))
        outcome = program.read(self.work, run)
        self.assertEqual(run.returncode, program.failed_status if outcome.failures else 0,
                         f"failures {outcome.failures}, standard output ending\n" +
                         run.stdout[-2000:].decode("utf-8", "replace"))
        # Nothing left behind, nothing lost: the files and the outputs, no temporary file, the
        # sources as they were, no crash report.
        outputs = set(program.outputs.values())
        self.assertEqual(sorted(os.listdir(self.work)), sorted(set(self.files) | outputs))
        for name, content in self.files.items():
            if name not in outputs:
                self.assertEqual(read_bytes(os.path.join(self.work, name)), content, name)
        reports = [name for _, _, names in os.walk(self.home) for name in names]
        self.assertEqual(reports, [], "a crash report was written")
        return outcome, int(counts[1 + fault.counted])

    def check_run(self, program, fault, clean, outcome):
        """Whatever file met the failure: each is done exactly as in the clean run, or failed
        for that reason with its earlier output intact, and at most one failed."""
        self.assertLessEqual(len(outcome.failures), 1, outcome.failures)
        for name, (reason, shown) in outcome.failures.items():
            if program.says_why:
                self.assertIn(fault.reason, reason, name)
            if shown is not None:
                # What its report showed before the failure is the start of its clean report.
                self.assertTrue(clean.products[name].startswith(shown), (name, shown))
            if name in program.outputs:
                output = program.outputs[name]
                self.assertEqual(read_bytes(os.path.join(self.work, output)),
                                 self.earlier(output), name)
        self.assertEqual(sorted([*outcome.failures, *outcome.products]), sorted(program.files))
        for name, product in outcome.products.items():
            self.assertEqual(product, clean.products[name], name)

    def check_every_event(self, program):
        for fault in program.faults:
            with self.subTest(fault=fault.name):
                clean, total = self.run_program(program, fault, 0)
                self.assertEqual(clean.failures, {})
                self.assertGreater(total, 0)
                number, failing_runs = 0, 0
                while True:
                    number += 1
                    # A run makes at most the events of the clean run and those of reporting
                    # a failure: the loop ends.
                    self.assertLessEqual(number, 2 * total + 100)
                    try:
                        outcome, counted = self.run_program(program, fault, number)
                        self.check_run(program, fault, clean, outcome)
                        if number > counted:
                            # Past the last event: nothing failed.
                            self.assertEqual(outcome.failures, {})
                    except AssertionError as error:
                        raise AssertionError(f"{program.name}, {fault.variable}={number}: "
                                             f"{error}") from None
                    failing_runs += bool(outcome.failures)
                    if number > counted:
                        break
                # Each kind of fault failed a file at least once: what went unnoticed changed
                # no byte. A refused allocation converted again needs not fail.
                if not (program.retries_shortages and fault is FAULTS[0]):
                    self.assertGreater(failing_runs, 0)
                print(f"{program.name}: {fault.name}: {number} runs ({total} in a clean run, "
                      f"{failing_runs} of them failed a file)", file=sys.stderr)

    def test_converter_one_worker(self):
        self.check_every_event(converter(1))

    def test_converter_three_workers(self):
        # The count is process-wide: the Nth event may come on any of the three files at once.
        program = converter(3)
        if TSAN:
            # ThreadSanitizer does not order the initialisation of a function-local static that
            # is tried again after one that threw (std::bad_alloc) on another thread: a race is
            # reported that is none, or the threads hang. The sanitize build fails allocations
            # on three workers instead.
            program.faults = FAULTS[1:]
        self.check_every_event(program)

    def test_inspector_summary(self):
        self.check_every_event(TEXT_SUMMARY)
        self.check_every_event(SUMMARY)

    def test_inspector_picture(self):
        self.check_every_event(PICTURE)


def main():
    global AMBREL, INSPECT, ASSETS, TSAN
    parser = argparse.ArgumentParser()
    parser.add_argument("--ambrel", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--tsan", action="store_true")
    options, rest = parser.parse_known_args()
    TSAN = options.tsan
    AMBREL, INSPECT, ASSETS = (os.path.abspath(p) for p in
                               (options.ambrel, options.inspect, options.assets))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
