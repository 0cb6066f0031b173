#!/usr/bin/env python3
"""What a user downloads, tested as a user gets it (never the build tree): the Windows zip
unpacked into a folder whose path has a space and letters outside ASCII, its ambrel.exe run under
Wine on its own samples; the Linux tarball unpacked and run from there; the .deb installed with
dpkg, used, removed, and nothing of it left (as root only: otherwise that part says it is
skipped). The outputs of the three must be the same bytes. Each holds the README and every page
and picture of docs/, and every link between them leads to a file and heading of the package.

    package_e2e.py --dist DIST --wine WINE [unittest args]

Wine runs in the prefix named by WINEPREFIX (default ~/.wine).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from doc_links import broken_links, documents_of

DIST = WINE = ""
VERSION = ""
SAMPLES = ("walk.pravex", "hero.stroval")
OUTPUTS = ("walk.vorn", "hero.vorn")
# Windows' own libraries, present on every installation (advapi32 gives the random temporary names).
SYSTEM_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "shell32.dll"}
# The source's docs/: its pages (.md, which the zip holds as .txt) and their pictures.
SOURCE_DOCS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs")


def packaged_docs(page_extension):
    """What a package's docs/ must hold, with the pages under `page_extension`."""
    return sorted(os.path.join("docs", name[:-len(".md")] + page_extension if name.endswith(".md")
                               else name)
                  for name in os.listdir(SOURCE_DOCS) if name.endswith((".md", ".png")))


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TERM", "XDG_CONFIG_HOME", "XDG_DATA_HOME") and not k.startswith("AMBREL_")}
    env.update(NO_COLOR="1", WINEDEBUG=env.get("WINEDEBUG", "-all"),
               WINEDLLOVERRIDES=env.get("WINEDLLOVERRIDES", "mscoree,mshtml="))
    env.update(extra)
    return env


def run(command, cwd=None, **extra):
    return subprocess.run(command, cwd=cwd, env=environment(**extra), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ambrel-packages-")
        cls.home = os.path.join(cls.folder, "home")
        os.makedirs(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def unpacked(self, name, command):
        """Unpacks an archive of dist/ into a folder whose path has a space and non-ASCII
        letters; returns the archive's one top folder."""
        target = tempfile.mkdtemp(prefix="Ambrel Pakete \u00e4\u00f6 \u5b57 ", dir=self.folder)
        subprocess.run([*command, os.path.join(DIST, name)], cwd=target, check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(os.listdir(target), [name.rsplit(".", 2 if name.endswith(".tar.gz")
                                                          else 1)[0]])
        return os.path.join(target, os.listdir(target)[0])

    def converted_by(self, command, samples_folder, **extra):
        """Copies the samples, converts them with `command`; returns the outputs' bytes."""
        work = tempfile.mkdtemp(prefix="work ", dir=self.folder)
        for name in SAMPLES:
            shutil.copy(os.path.join(samples_folder, name), work)
        done = run([*command, "--skip-pause", *SAMPLES], cwd=work, HOME=self.home, **extra)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"Finished with 2 of 2 assets converted", done.stdout.decode())
        return [read(os.path.join(work, name)) for name in OUTPUTS]

    def linux_outputs(self):
        top = self.unpacked(f"ambrel-{VERSION}-linux-x86_64.tar.gz", ["tar", "-xzf"])
        return self.converted_by([os.path.join(top, "bin", "ambrel")],
                                 os.path.join(top, "share", "doc", "ambrel", "examples"))

    def test_checksums(self):
        done = run(["sha256sum", "-c", "SHA256SUMS"], cwd=DIST)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        listed = sorted(line.split()[1] for line in read(os.path.join(DIST, "SHA256SUMS"))
                        .decode().splitlines())
        self.assertEqual(listed, sorted([f"ambrel-{VERSION}-windows-x64.zip",
                                         f"ambrel-{VERSION}-linux-x86_64.tar.gz",
                                         f"ambrel_{VERSION}_amd64.deb"]))

    def test_windows_zip_runs_from_a_folder_with_a_space_and_non_ascii_letters(self):
        top = self.unpacked(f"ambrel-{VERSION}-windows-x64.zip", ["unzip", "-q"])
        files = sorted(os.path.relpath(os.path.join(root, name), top)
                       for root, _, names in os.walk(top) for name in names)
        self.assertEqual(files, sorted(["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
                                        "ambrel-inspect.exe", "ambrel-report.schema.json",
                                        "ambrel.exe",
                                        os.path.join("cmake", "AmbrelConfig.cmake"),
                                        os.path.join("cmake", "AmbrelConfigVersion.cmake"),
                                        os.path.join("samples", "hero.stroval"),
                                        os.path.join("samples", "walk.pravex"),
                                        *packaged_docs(".txt")]))
        # CMake finds the program in the unzipped folder, where CMake on Windows looks.
        found = self.found_by_cmake(top)
        self.assertEqual(found, os.path.join(top, "ambrel.exe"))
        for text in [name for name in files if name.endswith(".txt")]:
            data = read(os.path.join(top, text))
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{text}: not CRLF alone")
        self.assertTrue(read(os.path.join(top, "README.txt")).startswith(b"# Ambrel\r\n"))
        self.assertEqual(broken_links(documents_of(top, ".txt")), [])
        # Nothing but Windows' own DLLs.
        for exe in ("ambrel.exe", "ambrel-inspect.exe"):
            dump = run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(top, exe)])
            dlls = {m.lower() for m in re.findall(rb"DLL Name: (\S+)", dump.stdout)}
            self.assertTrue(dlls and {d.decode() for d in dlls} <= SYSTEM_DLLS, dlls)
            version = run([WINE, os.path.join(top, exe), "--version"], cwd=top)
            self.assertEqual(version.stdout, (("Ambrel " if exe == "ambrel.exe" else
                                               "ambrel-inspect ") + VERSION + "\n").encode())
        # The unzipped program on the unzipped samples, converted where they lie (a drop on the
        # samples folder), gives the Linux program's bytes.
        samples = os.path.join(top, "samples")
        done = run([WINE, os.path.join(top, "ambrel.exe"), "--skip-pause", samples], cwd=top)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Finished with 2 of 2 assets converted", done.stdout)
        windows = [read(os.path.join(samples, name)) for name in OUTPUTS]
        self.assertEqual(windows, self.linux_outputs())
        checked = run([WINE, os.path.join(top, "ambrel-inspect.exe"),
                       *(os.path.join(samples, name) for name in OUTPUTS)], cwd=top)
        self.assertEqual(checked.returncode, 0, checked.stdout)

    def found_by_cmake(self, prefix):
        """The program that find_package(Ambrel) finds in `prefix`, by a project of no language."""
        project = tempfile.mkdtemp(prefix="find ", dir=self.folder)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(find NONE)\n"
                    "find_package(Ambrel 2 REQUIRED)\n"
                    "message(STATUS \"found: ${Ambrel_EXECUTABLE}\")\n")
        done = run(["cmake", "-S", project, "-B", os.path.join(project, "build"),
                    f"-DCMAKE_PREFIX_PATH={prefix}"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return re.search(r"-- found: (.*)\n", done.stdout.decode()).group(1)

    def converted_by_a_cmake_build(self, prefix, samples_folder):
        """A project that converts the samples with ambrel_add_assets, built with Make: the
        outputs' bytes."""
        project = tempfile.mkdtemp(prefix="assets ", dir=self.folder)
        for name in SAMPLES:
            shutil.copy(os.path.join(samples_folder, name), project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(assets NONE)\n"
                    "find_package(Ambrel 2 REQUIRED)\n"
                    f"ambrel_add_assets(TARGET assets SOURCES {' '.join(SAMPLES)} OUTPUT_DIR out)\n")
        build = os.path.join(project, "build")
        configured = run(["cmake", "-S", project, "-B", build, "-G", "Unix Makefiles",
                          f"-DCMAKE_PREFIX_PATH={prefix}"])
        self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
        built = run(["cmake", "--build", build])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        return [read(os.path.join(build, "out", name)) for name in OUTPUTS]

    def test_linux_tarball_runs_where_it_is_unpacked(self):
        top = self.unpacked(f"ambrel-{VERSION}-linux-x86_64.tar.gz", ["tar", "-xzf"])
        for program, text in (("ambrel", "Ambrel"), ("ambrel-inspect", "ambrel-inspect")):
            done = run([os.path.join(top, "bin", program), "--version"])
            self.assertEqual(done.stdout, f"{text} {VERSION}\n".encode())
            page = run(["man", "-l", os.path.join(top, "share", "man", "man1", program + ".1.gz")],
                       MANWIDTH="80")
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertIn(program.upper().encode(), page.stdout)
        documents = os.path.join(top, "share", "doc", "ambrel")
        self.assertEqual(sorted(os.path.join("docs", name)
                                for name in os.listdir(os.path.join(documents, "docs"))),
                         packaged_docs(".md"))
        self.assertEqual(broken_links(documents_of(documents, ".md")), [])
        outputs = self.linux_outputs()
        self.assertTrue(all(output.startswith(b"vorn") for output in outputs))
        # The rules for builds, wherever the tarball is unpacked: CMake's package converts the
        # samples as the program does; Bazel's rules lead to the program beside them.
        self.assertEqual(self.found_by_cmake(top), os.path.join(top, "bin", "ambrel"))
        examples = os.path.join(top, "share", "doc", "ambrel", "examples")
        self.assertEqual(self.converted_by_a_cmake_build(top, examples), outputs)
        bazel = os.path.join(top, "share", "ambrel", "bazel")
        self.assertEqual(sorted(os.listdir(bazel)), ["BUILD.bazel", "WORKSPACE", "ambrel.bzl", "bin"])
        self.assertEqual(os.path.realpath(os.path.join(bazel, "bin", "ambrel")),
                         os.path.join(top, "bin", "ambrel"))
        self.assertTrue(os.path.isfile(os.path.join(top, "share", "ambrel",
                                                    "ambrel-report.schema.json")))

    def test_debian_package_installs_works_and_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("installing the .deb needs root: the dpkg -i / dpkg -r part is skipped")
        deb = os.path.join(DIST, f"ambrel_{VERSION}_amd64.deb")
        if run(["dpkg-query", "-W", "-f=${Status}", "ambrel"]).stdout.endswith(b" installed"):
            self.skipTest("an ambrel package is installed here already: it is left alone")
        contents = run(["dpkg-deb", "--fsys-tarfile", deb])
        listed = subprocess.run(["tar", "-t"], input=contents.stdout, capture_output=True,
                                check=True).stdout.decode().splitlines()
        files = ["/" + os.path.normpath(p) for p in listed if not p.endswith("/")]
        for path in files:
            self.assertFalse(os.path.lexists(path), f"{path} is there before the install")
        installed = run(["dpkg", "-i", deb])
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        try:
            self.assertEqual(shutil.which("ambrel"), "/usr/bin/ambrel")
            self.assertEqual(run(["ambrel", "--version"]).stdout, f"Ambrel {VERSION}\n".encode())
            self.assertEqual(run(["man", "-w", "ambrel"]).stdout.strip(),
                             b"/usr/share/man/man1/ambrel.1.gz")
            self.assertEqual(run(["man", "-w", "ambrel-inspect"]).stdout.strip(),
                             b"/usr/share/man/man1/ambrel-inspect.1.gz")
            self.assertTrue(read("/usr/share/doc/ambrel/copyright").startswith(
                b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
            installed_outputs = self.converted_by(["ambrel"], "/usr/share/doc/ambrel/examples")
            self.assertEqual(installed_outputs, self.linux_outputs())
            # find_package(Ambrel) with no hint finds the installed package.
            self.assertEqual(self.found_by_cmake(""), "/usr/bin/ambrel")
            self.assertEqual(os.path.realpath("/usr/share/ambrel/bazel/bin/ambrel"),
                             "/usr/bin/ambrel")
        finally:
            removed = run(["dpkg", "-r", "ambrel"])
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([path for path in files if os.path.lexists(path)], [])
        self.assertFalse(os.path.lexists("/usr/share/doc/ambrel"))
        status = run(["dpkg-query", "-W", "-f=${Status}", "ambrel"]).stdout
        self.assertNotIn(b" installed", status)
        self.assertNotIn(b"config-files", status)

    def test_lintian_finds_no_error_or_warning(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        done = run(["lintian", os.path.join(DIST, f"ambrel_{VERSION}_amd64.deb")])
        found = [line for line in done.stdout.decode().splitlines()
                 if line.startswith(("E:", "W:"))]
        self.assertEqual(found, [])


def main():
    global DIST, WINE, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--wine", required=True)
    options, rest = parser.parse_known_args()
    DIST, WINE = os.path.abspath(options.dist), options.wine
    zips = [n for n in os.listdir(DIST) if n.endswith("-windows-x64.zip")]
    if len(zips) != 1:
        sys.exit(f"{DIST}: expected one Windows zip, found {zips}")
    VERSION = zips[0][len("ambrel-"):-len("-windows-x64.zip")]
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
