#!/usr/bin/env python3
"""ambrel-inspect on Linux and on Windows (under Wine) agree: the same files give the same text,
the same JSON, the same exit status and the same pictures, byte for byte (line ends of standard
error aside).

Arguments: --linux-inspect PATH --windows-inspect EXE --wine WINE
           --linux-ambrel PATH --fixtures PATH --seed-assets PATH --samples DIR

Files: the bundled samples and the converter's outputs of them, the inspect tests' fixtures
(broken ones included) and the fuzz seeds (every section, wide index widths, blend shapes).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from agreement_support import add_fuzz_seeds, environment

OPTIONS = None


def make_files(folder):
    for name in ("walk.pravex", "hero.stroval"):
        shutil.copyfile(os.path.join(OPTIONS.samples, name), os.path.join(folder, name))
    subprocess.run([OPTIONS.linux_ambrel, "--skip-pause", "walk.pravex", "hero.stroval"], cwd=folder,
                   stdin=subprocess.DEVNULL, capture_output=True, env=environment(), check=True)
    subprocess.run([OPTIONS.fixtures, folder], check=True)
    add_fuzz_seeds(OPTIONS.seed_assets, folder)
    return sorted(os.listdir(folder))


def run(command, folder, arguments):
    completed = subprocess.run([*command, *arguments], cwd=folder, stdin=subprocess.DEVNULL,
                               capture_output=True, env=environment(), timeout=300)
    # Usage errors go to standard error through the C runtime, which ends lines with CR LF on
    # Windows; reports on standard output end them with LF alone everywhere.
    return completed.returncode, completed.stdout, completed.stderr.replace(b"\r\n", b"\n")


class Agreement(unittest.TestCase):
    def test_same_reports(self):
        with tempfile.TemporaryDirectory(prefix="inspect-agreement-") as folder:
            names = make_files(folder)
            for arguments in (names, ["--json", "--full", *names], ["--full", "hero.vorn"],
                              ["walk.pravex", "notes.txt"], ["--bogus"]):
                with self.subTest(arguments=arguments[:3]):
                    linux = run([OPTIONS.linux_inspect], folder, arguments)
                    windows = run([OPTIONS.wine, OPTIONS.windows_inspect], folder, arguments)
                    self.assertEqual(windows, linux)


    def test_same_pictures(self):
        with tempfile.TemporaryDirectory(prefix="inspect-pictures-") as folder:
            names = make_files(folder)
            samples = ["walk.pravex", "hero.stroval", "walk.vorn", "hero.vorn"]
            # The samples at the default size and as a shapes grid; every file (broken ones, fuzz
            # seeds of every section) small.
            for arguments in (["--preview", *samples], ["--preview", "--shapes", *samples],
                              ["--preview", "--size", "400x300", *names]):
                with self.subTest(arguments=arguments[:3]):
                    results = []
                    for command in ([OPTIONS.linux_inspect],
                                    [OPTIONS.wine, OPTIONS.windows_inspect]):
                        outcome = run(command, folder, arguments)
                        pictures = {}
                        for name in sorted(os.listdir(folder)):
                            if name.endswith(".preview.png"):
                                path = os.path.join(folder, name)
                                with open(path, "rb") as f:
                                    pictures[name] = f.read()
                                os.remove(path)
                        results.append((outcome, pictures))
                    linux, windows = results
                    self.assertTrue(linux[1])
                    self.assertEqual(windows[0], linux[0])
                    self.assertEqual(sorted(windows[1]), sorted(linux[1]))
                    for name in linux[1]:
                        self.assertTrue(windows[1][name] == linux[1][name], f"{name} differs")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for option in ("--linux-inspect", "--windows-inspect", "--wine", "--linux-ambrel", "--fixtures",
                   "--seed-assets", "--samples"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
