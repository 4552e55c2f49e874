#!/usr/bin/env python3
"""The fuzz command as the test command's log shows it: a run without a
divergence leaves a few lines (the runs, the result) and the rest in a log
file; a divergence prints everything and keeps the fuzzer's exit status. The
fuzzer's runtime that it installs is that of the clang installed.

Usage: e2e_fuzz_log.py <path-to-morvel> [unittest options]   (the program is not used)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 300  # only so that a hung run cannot hang the suite


@unittest.skipUnless(shutil.which("clang++"), "clang is not installed")
class FuzzLog(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="morvel-fuzz-")
        self.addCleanup(shutil.rmtree, self.out, ignore_errors=True)

    def fuzz(self, seconds, source=None):
        env = dict(os.environ, FUZZ_BUILD_DIR=self.out)
        env.pop("FUZZ_SECONDS", None)
        if source:
            env["LINE_INPUT_SOURCE"] = source
        done = subprocess.run([os.path.join(ROOT, "scripts", "fuzz"), str(seconds)], cwd=ROOT, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def test_a_clean_run_leaves_its_last_lines(self):
        code, said = self.fuzz(2)
        self.assertEqual(code, 0, said)
        lines = said.splitlines()
        self.assertLess(len(lines), 30, said)
        self.assertRegex(said, r"\nDone \d+ runs in \d+ second")
        self.assertIn("fuzz: no divergence in 2 s", said)
        self.assertNotIn("Recommended dictionary", said)
        with open(os.path.join(self.out, "fuzz.log")) as f:
            log = f.read()
        self.assertIn("stat::number_of_executed_units", log)
        self.assertIn("Recommended dictionary", log)

    def test_a_divergence_prints_everything(self):
        # A planted fault: the character 255 taken for a key without one.
        with open(os.path.join(ROOT, "src", "runtime", "line_input.cpp")) as f:
            source = f.read()
        planted = source.replace("code > 255) return out;", "code > 254) return out;")
        self.assertNotEqual(planted, source)
        copy = os.path.join(self.out, "line_input.cpp")
        with open(copy, "w") as f:
            f.write(planted)
        code, said = self.fuzz(60, copy)
        self.assertEqual(code, 77, said)  # libFuzzer's status for a crash
        for piece in ("LINE INPUT DIVERGES", "kind: ", "keys (", "reference: ", "product: ",
                      "INFO: Seed: 1", "Test unit written to " + self.out):
            self.assertIn(piece, said)


class FuzzRuntime(unittest.TestCase):
    """The fuzzer's runtime package follows the clang installed, whatever its
    version: here a clang 19, with the package tools stood in for."""

    def test_installs_the_runtime_of_the_clang_installed(self):
        stubs = tempfile.mkdtemp(prefix="morvel-stubs-")
        self.addCleanup(shutil.rmtree, stubs, ignore_errors=True)
        log = os.path.join(stubs, "apt.log")
        scripts = {
            "clang": "echo 19.1.7",
            # Every package is there but a clang runtime, of any version.
            "dpkg-query": 'case "$3" in libclang-rt-*) exit 1;; esac; printf "install ok installed"',
            # apt-get notes what it is asked, and installs nothing.
            "apt-get": f'echo "$*" >>{log}; [ "$1" != install ] || exit 100',
            "sudo": 'exec "$@"',
        }
        for name, body in scripts.items():
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"],
                   FUZZ_BUILD_DIR=os.path.join(stubs, "out"))
        done = subprocess.run([os.path.join(ROOT, "scripts", "fuzz"), "1"], cwd=ROOT, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        said = done.stdout.decode("utf-8", "replace")
        self.assertNotEqual(done.returncode, 0, said)  # the runtime could not be installed
        with open(log) as f:
            installs = [line.split() for line in f if line.startswith("install")]
        self.assertEqual(installs, [["install", "-y", "-qq", "--no-install-recommends", "libclang-rt-19-dev"]])
        self.assertIn("Installing: libclang-rt-19-dev\n", said)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: e2e_fuzz_log.py <path-to-morvel> [unittest options]")
    sys.argv.pop(1)
    unittest.main()
