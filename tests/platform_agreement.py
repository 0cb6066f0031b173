#!/usr/bin/env python3
"""The Linux and the Windows program agree: the same source files give byte-identical .vorn
files and the same console lines (the elapsed time aside), at the default scale and another.

    platform_agreement.py --linux-ambrel PATH --windows-ambrel EXE --wine WINE
                          --e2e-assets PATH --seed-assets PATH --samples DIR

Sources: the bundled samples, the end-to-end test assets (broken ones included) and the fuzz
seeds (every section, wide index widths, blend shapes), all made by our asset builder.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from agreement_support import add_fuzz_seeds, environment

OPTIONS = None
ELAPSED = re.compile(r" in \d+(?:\.\d+)?(?:s|ms|\u00b5s|ns)\n\Z")


def make_sources(folder):
    os.makedirs(folder)
    for name in sorted(os.listdir(OPTIONS.samples)):
        if name.endswith((".pravex", ".stroval")):
            shutil.copyfile(os.path.join(OPTIONS.samples, name), os.path.join(folder, "sample-" + name))
    for kind, extension in (("walk", "pravex"), ("hero", "stroval"), ("broken-pravex", "pravex"),
                            ("broken-stroval", "stroval")):
        subprocess.run([OPTIONS.e2e_assets, kind, os.path.join(folder, f"e2e-{kind}.{extension}")],
                       check=True)
    add_fuzz_seeds(OPTIONS.seed_assets, folder)
    return sorted(os.listdir(folder))


def convert(command, folder, names, scale):
    completed = subprocess.run([*command, "--skip-pause", "--scale", scale, *names], cwd=folder,
                               stdin=subprocess.DEVNULL, capture_output=True, env=environment(),
                               timeout=300)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.decode("utf-8").splitlines(keepends=True)
    # The elapsed time differs from run to run.
    lines[-1] = ELAPSED.sub(" in <elapsed>\n", lines[-1])
    return lines


class Agreement(unittest.TestCase):
    def test_byte_identical_vorn_files_and_the_same_lines(self):
        base = tempfile.mkdtemp(prefix="ambrel-agreement-")
        self.addCleanup(shutil.rmtree, base, True)
        names = make_sources(os.path.join(base, "sources"))
        self.assertGreaterEqual(len(names), 12)
        for scale in ("1", "0.01"):
            with self.subTest(scale=scale):
                linux = os.path.join(base, f"linux-{scale}")
                windows = os.path.join(base, f"windows-{scale}")
                shutil.copytree(os.path.join(base, "sources"), linux)
                shutil.copytree(os.path.join(base, "sources"), windows)
                linux_lines = convert([OPTIONS.linux_ambrel], linux, names, scale)
                windows_lines = convert([OPTIONS.wine, OPTIONS.windows_ambrel], windows, names, scale)
                self.assertEqual(windows_lines, linux_lines)
                self.assertRegex(linux_lines[-1], r"Finished with (\d+) of %d " % len(names))

                outputs = sorted(n for n in os.listdir(linux) if n.endswith(".vorn"))
                self.assertEqual(sorted(n for n in os.listdir(windows) if n.endswith(".vorn")),
                                 outputs)
                self.assertEqual(len(outputs), len(names) - 2)  # the two broken ones fail
                for name in outputs:
                    with open(os.path.join(linux, name), "rb") as a, \
                            open(os.path.join(windows, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(), f"{name} differs ({scale})")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("--linux-ambrel", "--windows-ambrel", "--wine", "--e2e-assets", "--seed-assets",
                 "--samples"):
        parser.add_argument(name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    for name in ("linux_ambrel", "windows_ambrel", "e2e_assets", "seed_assets"):
        setattr(OPTIONS, name, os.path.abspath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
