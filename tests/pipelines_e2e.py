#!/usr/bin/env python3
"""The converter in the builds that call it, with the real tools from Debian's packages, against
the installed program (a prefix made by `cmake --install`, never the build tree): the example
projects of examples/cmake (with Ninja and with Make) and examples/bazel (Bazel, offline, in its
sandbox, with a disk cache, then a shared HTTP cache that nginx serves on 127.0.0.1 for two
output bases in two folders, as two machines of a farm), and a run report validated against the
schema installed with the program.

    pipelines_e2e.py --prefix PREFIX --examples EXAMPLES --work FOLDER [unittest args]

FOLDER holds everything the tests make (builds, Bazel's output bases, nginx's files); it is
emptied first.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

import jsonschema

PREFIX = EXAMPLES = WORK = ""
SOURCES = ["assets/hero/idle.pravex", "assets/villain/idle.pravex", "assets/hero/hero.stroval"]
BROKEN = "broken/bad.stroval"
STEP = re.compile(r"^\[[^\]]*\] Converting (\S+)$", re.MULTILINE)  # a build step's comment


def program(name):
    return os.path.join(PREFIX, "bin", name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def environment(**extra):
    env = {"PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8", "NO_COLOR": "1",
           "HOME": os.path.join(WORK, "home")}
    env.update(extra)
    return env


def run(command, cwd=None, timeout=600, **extra):
    started = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=environment(**extra), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    done.text = done.stdout.decode("utf-8", "replace")
    done.seconds = time.monotonic() - started
    return done


def project(kind, folder):
    """A copy of an example project in `folder`, with a broken model beside its assets: a copy of
    its model cut short."""
    shutil.copytree(os.path.join(EXAMPLES, kind), folder)
    os.makedirs(os.path.join(folder, "broken"))
    with open(os.path.join(folder, BROKEN), "wb") as f:
        f.write(read_bytes(os.path.join(folder, "assets", "hero", "hero.stroval"))[:1000])
    return folder


def plain_outputs():
    """The outputs of a plain `ambrel` run beside copies of the sources, by source path."""
    folder = os.path.join(WORK, "plain")
    if not os.path.isdir(folder):
        project("cmake", folder)
        done = run([program("ambrel"), "--skip-pause", "--strict", *SOURCES], cwd=folder)
        assert done.returncode == 0, done.text
    return {source: read_bytes(os.path.join(folder, os.path.splitext(source)[0] + ".vorn"))
            for source in SOURCES}


def reason_of_broken():
    """What ambrel-inspect says of the broken model: the reason a build's log must show."""
    folder = os.path.join(WORK, "inspected")
    if not os.path.isdir(folder):
        project("cmake", folder)
    done = run([program("ambrel-inspect"), BROKEN], cwd=folder)
    assert done.returncode == 1, done.text
    return done.text.strip().split(": ", 1)[1]


def touch_later(path):
    """Gives a file the time of now, its bytes unchanged: newer than the outputs made before."""
    time.sleep(0.05)
    os.utime(path)


class CMakeBuilds(unittest.TestCase):
    """find_package(Ambrel) and ambrel_add_assets with Ninja and with Make."""

    GENERATORS = [("Ninja", "ninja"), ("Unix Makefiles", "make")]

    def build(self, folder, *target):
        return run(["cmake", "--build", folder, *(["--target", *target] if target else [])])

    def test_builds_convert_what_changed_and_fail_on_a_broken_source(self):
        plain = plain_outputs()
        for generator, name in self.GENERATORS:
            with self.subTest(generator):
                source = project("cmake", os.path.join(WORK, "cmake-" + name))
                build = os.path.join(WORK, "cmake-" + name + "-build")
                done = run(["cmake", "-S", source, "-B", build, "-G", generator,
                            f"-DCMAKE_PREFIX_PATH={PREFIX}"])
                self.assertEqual(done.returncode, 0, done.text)
                output = lambda s: os.path.join(build, "converted", os.path.splitext(s)[0] + ".vorn")

                first = self.build(build)
                self.assertEqual(first.returncode, 0, first.text)
                self.assertEqual(sorted(STEP.findall(first.text)), sorted(SOURCES))
                self.assertIn("Packing hero.vorn", first.text)
                for s in SOURCES:
                    self.assertEqual(read_bytes(output(s)), plain[s], s)

                second = self.build(build)
                self.assertEqual((second.returncode, STEP.findall(second.text)), (0, []))
                self.assertNotIn("Packing", second.text)
                if name == "ninja":
                    self.assertIn("ninja: no work to do.", second.text)
                    print(f"\n{generator}, second build: "
                          f"{[l for l in second.text.splitlines() if 'no work' in l][0]}")

                touch_later(os.path.join(source, SOURCES[1]))
                one = self.build(build)
                self.assertEqual((one.returncode, STEP.findall(one.text)), (0, [SOURCES[1]]))
                self.assertNotIn("Packing", one.text)

                # The model touched, its bytes unchanged: converted again; with Ninja its output
                # is kept (--keep-unchanged) and restat skips the packing after it.
                model = output(SOURCES[2])
                stamp = os.stat(model).st_mtime_ns
                touch_later(os.path.join(source, SOURCES[2]))
                again = self.build(build)
                self.assertEqual((again.returncode, STEP.findall(again.text)), (0, [SOURCES[2]]))
                if name == "ninja":
                    self.assertNotIn("Packing", again.text)
                    self.assertEqual(os.stat(model).st_mtime_ns, stamp)
                    after = self.build(build)
                    self.assertIn("ninja: no work to do.", after.text)
                    steps = [line for line in again.text.splitlines() if line.startswith("[")
                             and not line.startswith(("[Info]", "[Converter]"))]
                    print(f"{generator}, the model touched: {steps} (no packing), then: "
                          f"{after.text.strip().splitlines()[-1]}")
                else:
                    # Make compares times alone: the output is replaced, the packing follows.
                    self.assertIn("Packing hero.vorn", again.text)
                self.assertEqual(read_bytes(model), plain[SOURCES[2]])

                with open(os.path.join(source, "CMakeLists.txt"), "a") as f:
                    f.write(f"\nambrel_add_assets(TARGET broken-assets SOURCES {BROKEN}\n"
                            "  OUTPUT_DIR broken EXCLUDE_FROM_ALL)\n")
                done = run(["cmake", build])
                self.assertEqual(done.returncode, 0, done.text)
                broken = self.build(build, "broken-assets")
                self.assertNotEqual(broken.returncode, 0, broken.text)
                self.assertIn(f"[Error]             :   {reason_of_broken()}\n", broken.text)
                self.assertFalse(os.path.exists(os.path.join(build, "broken", "broken", "bad.vorn")))


class Nginx:
    """nginx serving a folder on 127.0.0.1 with WebDAV PUT, Bazel's HTTP cache protocol: GET
    and PUT of /ac/HASH and /cas/HASH. An ordinary process with its own configuration, prefix and
    logs, on a free port."""

    def __init__(self, folder):
        self.folder = folder
        self.cache = os.path.join(folder, "cache")
        for sub in ("cache", "temp", "logs"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        self.process = None
        for _ in range(5):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            if self.start():
                return
        raise RuntimeError("nginx did not start: " + self.log())

    def log(self):
        path = os.path.join(self.folder, "logs", "error.log")
        return open(path).read() if os.path.exists(path) else ""

    def start(self):
        temp = os.path.join(self.folder, "temp")
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w") as f:
            f.write(f"""daemon off;
{"user root root;" if os.geteuid() == 0 else ""}
worker_processes 1;
pid {self.folder}/nginx.pid;
error_log {self.folder}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {self.folder}/logs/access.log;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.cache};
    client_max_body_size 0;
    location / {{
      dav_methods PUT;
      create_full_put_path on;
      dav_access user:rw;
    }}
  }}
}}
""")
        self.process = subprocess.Popen(
            ["nginx", "-p", self.folder, "-c", config, "-e", f"{self.folder}/logs/error.log"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False  # the port was taken meanwhile
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        self.stop()
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # nginx's graceful stop
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def stored(self):
        return {kind: len(os.listdir(os.path.join(self.cache, kind)))
                for kind in ("ac", "cas") if os.path.isdir(os.path.join(self.cache, kind))}


class Bazel(unittest.TestCase):
    """ambrel_assets in Bazel's sandbox, its actions found in a disk cache and in a shared HTTP
    cache by another machine, and a broken source failing the build with its reason."""

    TARGETS = ["//:assets", "//:packed"]
    ACTIONS = len(SOURCES) + 1  # the conversions and the packing

    def bazel(self, machine, workspace, *command):
        root = os.path.join(WORK, "bazel", machine, "output-root")
        # The system's bazelrc (Debian's install base, offline) but no user's or workspace's.
        return run(["bazel", f"--output_user_root={root}", "--batch", "--nohome_rc",
                    "--noworkspace_rc", *command[:1], "--color=no", "--curses=no",
                    *(["--nosandbox_debug"] if command[0] == "build" else []),
                    f"--override_repository=ambrel={PREFIX}/share/ambrel/bazel", *command[1:]],
                   cwd=workspace, timeout=900, HOME=os.path.join(WORK, "bazel", machine, "home"))

    @staticmethod
    def processes(done):
        """Bazel's summary of how the actions ran: "7 processes: 3 remote cache hit, 4 internal."
        as {"remote cache hit": 3, "internal": 4}."""
        found = re.findall(r"^(INFO: \d+ process(?:es)?: (.*)\.)$", done.text, re.MULTILINE)
        assert found, done.text
        line, kinds = found[-1]
        return line, {kind: int(n) for n, kind in re.findall(r"(\d+) ([a-z -]+?)(?:,|$)", kinds)}

    def outputs(self, workspace):
        bin_folder = os.path.join(workspace, "bazel-bin", "assets")
        return {s: read_bytes(os.path.join(bin_folder, os.path.splitext(s)[0] + ".vorn"))
                for s in SOURCES}

    def test_sandbox_disk_cache_shared_cache_and_a_broken_source(self):
        plain = plain_outputs()
        first = project("bazel", os.path.join(WORK, "bazel", "machine-a", "workspace"))
        with open(os.path.join(first, "broken", "BUILD.bazel"), "w") as f:
            f.write('load("@ambrel//:ambrel.bzl", "ambrel_assets")\n\n'
                    'ambrel_assets(name = "broken", srcs = ["bad.stroval"])\n')
        disk = os.path.join(WORK, "bazel", "disk-cache")

        built = self.bazel("machine-a", first, "build", f"--disk_cache={disk}", *self.TARGETS)
        self.assertEqual(built.returncode, 0, built.text)
        line, kinds = self.processes(built)
        self.assertEqual(kinds.get("linux-sandbox", 0) + kinds.get("processwrapper-sandbox", 0),
                         self.ACTIONS, line)
        self.assertEqual(self.outputs(first), plain)
        print(f"\nBazel, first build: {line} ({built.seconds:.1f} s)")

        self.assertEqual(self.bazel("machine-a", first, "clean").returncode, 0)
        cached = self.bazel("machine-a", first, "build", f"--disk_cache={disk}", *self.TARGETS)
        line, kinds = self.processes(cached)
        # Bazel 4 counts a hit of its disk cache as a remote cache hit (it is one to Bazel).
        hits = kinds.get("disk cache hit", 0) + kinds.get("remote cache hit", 0)
        self.assertEqual((cached.returncode, hits), (0, self.ACTIONS), line)
        self.assertEqual(self.outputs(first), plain)
        print(f"Bazel, after bazel clean, with --disk_cache: {line}")

        # A second machine: another output base in another folder, the same shared cache.
        second = project("bazel", os.path.join(WORK, "bazel", "machine-b", "elsewhere", "ws"))
        shutil.copytree(os.path.join(first, "broken"), os.path.join(second, "broken"),
                        dirs_exist_ok=True)
        nginx = Nginx(os.path.join(WORK, "nginx"))
        try:
            remote = f"--remote_cache=http://127.0.0.1:{nginx.port}"
            self.assertEqual(self.bazel("machine-a", first, "clean").returncode, 0)
            uploaded = self.bazel("machine-a", first, "build", remote, *self.TARGETS)
            self.assertEqual(uploaded.returncode, 0, uploaded.text)
            self.assertGreaterEqual(nginx.stored().get("ac", 0), self.ACTIONS, nginx.stored())
            print(f"Bazel, machine A with the shared cache: {self.processes(uploaded)[0]}; "
                  f"the cache holds {nginx.stored()}")

            hit = self.bazel("machine-b", second, "build", remote, *self.TARGETS)
            line, kinds = self.processes(hit)
            self.assertEqual(hit.returncode, 0, hit.text)
            self.assertEqual(kinds.get("remote cache hit"), self.ACTIONS, line)
            self.assertFalse({"linux-sandbox", "processwrapper-sandbox", "local"} & set(kinds), line)
            self.assertEqual(self.outputs(second), plain)
            print(f"Bazel, machine B (another output base and folder): {line}")
        finally:
            nginx.stop()

        broken = self.bazel("machine-a", first, "build", "//broken:broken")
        self.assertNotEqual(broken.returncode, 0, broken.text)
        self.assertIn(f"[Error]             :   {reason_of_broken()}\n", broken.text)
        self.assertIn("Converting broken/bad.stroval failed: (Exit 1)", broken.text)


class Report(unittest.TestCase):
    def test_a_mixed_run_is_valid_against_the_installed_schema(self):
        with open(os.path.join(PREFIX, "share", "ambrel", "ambrel-report.schema.json")) as f:
            schema = json.load(f)
        jsonschema.Draft7Validator.check_schema(schema)
        folder = project("cmake", os.path.join(WORK, "report"))
        open(os.path.join(folder, "notes.txt"), "w").close()
        done = run([program("ambrel"), "--skip-pause", "--strict", "--verbose", "--out-dir", "out",
                    "--report", "run.json", os.path.join("assets", "hero"),
                    os.path.join("assets", "villain"), BROKEN, "notes.txt", "ghost.pravex",
                    "ghost.txt"], cwd=folder)
        self.assertEqual(done.returncode, 1, done.text)
        with open(os.path.join(folder, "run.json")) as f:
            report = json.load(f)
        jsonschema.validate(report, schema, cls=jsonschema.Draft7Validator)
        self.assertEqual([(e["result"], e["output"]) for e in report["files"]
                          if e["result"] == "failed"],
                         [("failed", os.path.join("out", "bad.vorn")),
                          ("failed", os.path.join("out", "ghost.vorn"))])
        self.assertEqual(report["counts"]["converted"], 3)


def main():
    global PREFIX, EXAMPLES, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    options, rest = parser.parse_known_args()
    PREFIX, EXAMPLES, WORK = (os.path.abspath(p) for p in
                              (options.prefix, options.examples, options.work))
    # Bazel's output bases hold read-only folders.
    if os.path.isdir(WORK):
        subprocess.run(["chmod", "-R", "u+w", WORK], check=True)
        shutil.rmtree(WORK)
    os.makedirs(os.path.join(WORK, "home"))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
