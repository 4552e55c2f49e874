#!/usr/bin/env python3
"""The built program driven from a pipe: its transcript, the wave files it
writes (checked against a reference written here and read back by real
readers), a stop in the middle of a long conversion, and failures of the real
file system calls injected with strace.

Usage: e2e_pipe.py <path-to-morvel> [unittest options]
"""
import fcntl
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import wave

from held import held_in_a_write

MORVEL = None
TIMEOUT = 120  # only so that a hung run cannot hang the suite

PROMPT_TAPE = "Nestopia .tp file (example.tp): "
PROMPT_GAIN = "Gain Setting (0 = +0dB / 1 = +18dB): "


def reference_header(n):
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", (n + 36) % 2**32, b"WAVE", b"fmt ",
                       16, 1, 1, 32000, 32000, 1, 8, b"data", n % 2**32)


def reference_wave(tape, gain):
    samples = tape if gain == 0 else bytes(255 if b >= 128 else 0 for b in tape)
    return reference_header(len(tape)) + samples


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ptrace_works():
    if not shutil.which("strace"):
        return False
    try:
        return subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def as_root_with(*tools):
    """Why a test that needs root and these tools cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root"
    missing = [tool for tool in tools if not shutil.which(tool)]
    return "needs " + ", ".join(missing) if missing else None


# Runs a command as an unprivileged user (nobody), who may not change the
# program's folder.
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def sanitized():
    """Whether the program is built with the sanitizers, whose runtime needs
    /proc and descriptors of its own (its checks then fail on their own)."""
    with open(MORVEL, "rb") as f:
        return b"__asan_init" in f.read()


class Pipe(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="morvel-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.program = os.path.join(self.dir, "morvel")
        shutil.copy2(MORVEL, self.program)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def morvel(self, answers, cwd=None, prefix=()):
        """Runs the program with `answers` on its standard input; gives its
        transcript as a list of lines and its exit code."""
        done = subprocess.run(list(prefix) + [self.program], input=answers.encode(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=cwd or self.dir, timeout=TIMEOUT)
        text = done.stdout.decode("utf-8", "replace")
        lines = text.split("\n")
        if text.endswith("\n"):
            lines.pop()
        return lines, done.returncode

    def assertEndsAtKeyPrompt(self, rest):
        # Between the message and the prompt the screen only has empty rows.
        self.assertEqual(rest[-1], "Press any key to continue", rest)
        self.assertEqual([line for line in rest[:-1] if line], [], rest)

    # ---- The dialogue ----------------------------------------------------

    def test_dialogue_line_by_line(self):
        tape = os.urandom(70000)
        self.put("game.tp", tape)
        lines, code = self.morvel("nope.tp\ngame.tp\n7\n1\n")
        self.assertEqual(code, 0)
        expected = [
            "",
            "",
            PROMPT_TAPE + "nope.tp",
            "File doesn't exist!",
            "",
            PROMPT_TAPE + "game.tp",
            PROMPT_GAIN + "7",
            "Invalid input!",
            "",
            PROMPT_GAIN + "1",
            "",
            "Creating wave file.",
            "",
            "",
            "File created successfully!",
        ]
        self.assertEqual(lines[:len(expected)], expected)
        self.assertEndsAtKeyPrompt(lines[len(expected):])
        self.assertEqual(self.get("game_18dB.wav"), reference_wave(tape, 1))
        self.assertFalse(os.path.exists(self.path("nope_18dB.wav")))

    def test_the_transcript_keeps_what_was_typed(self):
        # The trailing space belongs to the name: "t.tp " less three characters.
        tape = os.urandom(1000)
        self.put("t.tp ", tape)
        lines, code = self.morvel("t.tp \n0\n")
        self.assertEqual(code, 0)
        self.assertEqual(lines[2:4], [PROMPT_TAPE + "t.tp ", PROMPT_GAIN + "0"])
        self.assertEqual(self.get("t._0dB.wav"), reference_wave(tape, 0))
        # Input that ends in the middle of an answer stops the run there.
        lines, code = self.morvel("t.t")
        self.assertEqual(code, 0)
        self.assertEqual(lines[2:], [PROMPT_TAPE + "t.t"])

    def test_empty_tape_gives_the_header_alone(self):
        self.put("empty.tp", b"")
        lines, code = self.morvel("empty.tp\n0\n")
        self.assertEqual(code, 0)
        self.assertEqual(self.get("empty_0dB.wav").hex(" ").upper(),
                         "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                         "00 7D 00 00 00 7D 00 00 01 00 08 00 64 61 74 61 00 00 00 00")
        self.assertIn("Creating wave file", lines)
        self.assertIn("File created successfully!", lines)

    def test_both_gains_match_the_reference_and_leave_the_tape(self):
        tape = bytes(range(256)) + os.urandom(300000)
        self.put("mix.tp", tape)
        before = sha256(self.path("mix.tp"))
        for gain, name in ((0, "mix_0dB.wav"), (1, "mix_18dB.wav")):
            with self.subTest(gain=gain):
                lines, code = self.morvel("mix.tp\n%d\n" % gain)
                self.assertEqual(code, 0)
                self.assertIn("Creating wave file....", lines)  # 300,256 Samples: 4 dots
                got = self.get(name)
                want = reference_wave(tape, gain)
                self.assertEqual(len(got), len(want))
                self.assertTrue(got == want, "first difference at byte %d" %
                                next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), -1))
                self.assertEqual(sha256(self.path("mix.tp")), before)

    def test_older_wave_file_is_replaced(self):
        tape = os.urandom(1000)
        self.put("old.tp", tape)
        self.put("old_0dB.wav", b"Z" * 500000)
        self.put("old", b"keep")
        lines, code = self.morvel("old.tp\n0\n")
        self.assertEqual(code, 0)
        at = lines.index(PROMPT_GAIN + "0")
        self.assertEqual(lines[at + 1:at + 4], ["", "Deleting existing wave file", "Creating wave file"])
        self.assertEqual(self.get("old_0dB.wav"), reference_wave(tape, 0))
        self.assertEqual(self.get("old"), b"keep")

    def test_relative_name_resolves_in_the_programs_folder(self):
        tape = os.urandom(500)
        self.put("here.tp", tape)
        elsewhere = tempfile.mkdtemp(prefix="morvel-e2e-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        with open(os.path.join(elsewhere, "decoy.tp"), "wb") as f:
            f.write(b"decoy")
        lines, code = self.morvel("decoy.tp\nhere.tp\n0\n", cwd=elsewhere)
        self.assertEqual(code, 0)
        self.assertEqual(lines[2:4], [PROMPT_TAPE + "decoy.tp", "File doesn't exist!"])
        self.assertEqual(self.get("here_0dB.wav"), reference_wave(tape, 0))
        self.assertEqual(sorted(os.listdir(elsewhere)), ["decoy.tp"])

    # ---- Real readers ------------------------------------------------------

    def converted(self, n=100000):
        tape = os.urandom(n)
        self.put("read.tp", tape)
        _, code = self.morvel("read.tp\n0\n")
        self.assertEqual(code, 0)
        return tape, self.path("read_0dB.wav")

    def test_python_wave_module_reads_it(self):
        tape, name = self.converted()
        with wave.open(name, "rb") as w:
            self.assertEqual(w.getframerate(), 32000)
            self.assertEqual(w.getnchannels(), 1)
            self.assertEqual(w.getsampwidth(), 1)
            self.assertEqual(w.getcomptype(), "NONE")
            self.assertEqual(w.getnframes(), len(tape))
            self.assertTrue(w.readframes(len(tape) + 10) == tape)

    @unittest.skipUnless(shutil.which("soxi") and shutil.which("sox"), "sox is not installed")
    def test_sox_reads_it(self):
        tape, name = self.converted()
        def soxi(flag):
            return subprocess.run(["soxi", flag, name], stdout=subprocess.PIPE, check=True,
                                  timeout=TIMEOUT).stdout.decode().strip()
        self.assertEqual(soxi("-r"), "32000")
        self.assertEqual(soxi("-c"), "1")
        self.assertEqual(soxi("-b"), "8")
        self.assertEqual(soxi("-s"), str(len(tape)))
        self.assertEqual(soxi("-e"), "Unsigned Integer PCM")
        raw = subprocess.run(["sox", name, "-t", "raw", "-e", "unsigned-integer", "-b", "8", "-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, timeout=TIMEOUT).stdout
        self.assertTrue(raw == tape)

    @unittest.skipUnless(shutil.which("ffprobe"), "ffprobe is not installed")
    def test_ffprobe_reads_it(self):
        tape, name = self.converted()
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                              "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts",
                              "-of", "default=noprint_wrappers=1", name],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, timeout=TIMEOUT)
        fields = dict(line.split("=", 1) for line in out.stdout.decode().split() if "=" in line)
        self.assertEqual(fields.get("codec_name"), "pcm_u8", fields)
        self.assertEqual(fields.get("sample_rate"), "32000", fields)
        self.assertEqual(fields.get("channels"), "1", fields)
        self.assertEqual(fields.get("bits_per_sample"), "8", fields)
        self.assertEqual(fields.get("duration_ts"), str(len(tape)), fields)
        self.assertEqual(out.stderr, b"")

    # ---- A stop in the middle ------------------------------------------------

    def long_tape(self):
        length = 2 * 2**30
        start = os.urandom(16 * 2**20)
        with open(self.path("long.tp"), "wb") as f:
            f.write(start)
            f.truncate(length)
        return length

    def assertStoppedWave(self, length, at_least):
        """The wave file of a stopped run: the whole header, then a prefix of
        the tape of `at_least` Samples or more; gives how many."""
        got = self.get("long_0dB.wav")
        self.assertLess(len(got), 44 + length, "the run was not stopped")
        self.assertEqual(got[:44], reference_header(length))
        written = len(got) - 44
        self.assertGreater(written, at_least)
        with open(self.path("long.tp"), "rb") as f:
            prefix = f.read(written)
        self.assertTrue(got[44:] == prefix, "the samples written are not the tape's prefix")
        return written

    def stop_midway(self, signum):
        length = self.long_tape()
        wave_path = self.path("long_0dB.wav")
        proc = subprocess.Popen([self.program], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            proc.stdin.write(b"long.tp\n0\n")
            proc.stdin.flush()  # and kept open: the end of input is not what stops it
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline and proc.poll() is None:
                if os.path.exists(wave_path) and os.path.getsize(wave_path) > 4 * 2**20:
                    break
                time.sleep(0.001)
            if proc.poll() is not None:
                self.skipTest("the conversion ended before the signal could be sent")
            proc.send_signal(signum)
            out, _ = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0)
        text = out.decode("utf-8", "replace")
        self.assertNotIn("Press any key", text)
        self.assertNotIn("File created successfully!", text)
        written = self.assertStoppedWave(length, 4 * 2**20)
        # The progress line shows a dot for every 65,536 Samples written, no fewer.
        dots = text.split("Creating wave file", 1)[1].count(".")
        self.assertEqual(dots, (written - 1) // 65536, "dots against %d Samples written" % written)

    def test_sigterm_midway_keeps_header_and_prefix(self):
        self.stop_midway(signal.SIGTERM)

    def test_sighup_midway_keeps_header_and_prefix(self):
        self.stop_midway(signal.SIGHUP)

    def test_a_stop_is_heeded_while_nobody_reads_the_transcript(self):
        # 2,000 wrong names give far more transcript than a pipe holds: the
        # program ends up waiting to write it, and a signal must still stop it.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                read_end, write_end = os.pipe()
                proc = subprocess.Popen([self.program], cwd=self.dir, stdin=subprocess.PIPE, stdout=write_end,
                                        stderr=subprocess.DEVNULL)
                os.close(write_end)
                try:
                    proc.stdin.write(b"x.tp\n" * 2000)
                    proc.stdin.flush()  # and kept open: the end of input is not what stops it
                    time.sleep(1)
                    self.assertIsNone(proc.poll(), "the run ended before the signal")
                    proc.send_signal(signum)
                    try:
                        code = proc.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        code = None
                    self.assertIsNotNone(code, "still running 30 s after %s" % signum.name)
                    self.assertEqual(code, 0)
                    os.set_blocking(read_end, False)
                    transcript = b""
                    try:
                        while chunk := os.read(read_end, 65536):
                            transcript += chunk
                    except BlockingIOError:
                        pass
                    self.assertIn(b"File doesn't exist!", transcript)
                    self.assertNotIn(b"Press any key", transcript)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdin.close()
                    os.close(read_end)

    def test_sigterm_midway_while_nobody_reads_the_transcript(self):
        # A pipe of two pages is full with the progress dots of the first 512 MiB
        # (8,192 dots); the conversion goes on meanwhile, and the stop must reach it.
        length = self.long_tape()
        wave_path = self.path("long_0dB.wav")
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 8192)
        proc = subprocess.Popen([self.program], cwd=self.dir, stdin=subprocess.PIPE, stdout=write_end,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            proc.stdin.write(b"long.tp\n0\n")
            proc.stdin.flush()
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline and proc.poll() is None:
                waiting = struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"))[0]
                if waiting > 4096 and os.path.getsize(wave_path) > 600 * 2**20:
                    break
                time.sleep(0.001)
            if proc.poll() is not None:
                self.skipTest("the conversion ended before the signal could be sent")
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                code = None
            self.assertIsNotNone(code, "still running 30 s after SIGTERM")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdin.close()
        self.assertEqual(code, 0)
        self.assertStoppedWave(length, 600 * 2**20)

    def test_a_stop_ends_a_run_whose_program_thread_the_system_holds(self):
        # The wave name is a FIFO that nobody reads, in a folder the user may not
        # change: the old "file" cannot be removed, and the first block's write
        # waits for a reader that never comes. A stop must end the run all the same.
        why = as_root_with("setpriv")
        if why:
            self.skipTest(why)
        self.put("x.tp", os.urandom(300000))
        os.mkfifo(self.path("x_0dB.wav"), 0o666)
        os.chmod(self.path("x_0dB.wav"), 0o666)
        os.chmod(self.dir, 0o555)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                proc = subprocess.Popen(UNPRIVILEGED + [self.program], cwd="/", stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    proc.stdin.write(b"x.tp\n0\n")
                    proc.stdin.flush()  # and kept open: the end of input is not what stops it
                    self.assertTrue(held_in_a_write(proc.pid, 30), "the program thread is not held in its write")
                    proc.send_signal(signum)
                    try:
                        out, err = proc.communicate(timeout=10)
                    except subprocess.TimeoutExpired:
                        self.fail("still running 10 s after %s" % signum.name)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(err, b"")
                lines = out.decode("utf-8", "replace").split("\n")
                # The transcript as far as it went, its last row ended.
                self.assertEqual(lines[-3:], ["Deleting existing wave file", "Creating wave file", ""])

    # ---- The standard descriptors and the start ----------------------------------

    def test_a_closed_standard_descriptor_is_no_place_for_the_programs_own(self):
        # The wake-up pipe must not be given the closed descriptor: with standard
        # output closed the run converts all the same, its transcript going nowhere.
        tape = os.urandom(70000)
        self.put("c.tp", tape)
        for closed in ("1", "2"):
            with self.subTest(closed=closed):
                if os.path.exists(self.path("c_0dB.wav")):
                    os.unlink(self.path("c_0dB.wav"))
                try:
                    done = subprocess.run(["sh", "-c", 'exec "$0" %s>&-' % closed, self.program],
                                          input=b"c.tp\n0\n", stdout=subprocess.PIPE, cwd=self.dir, timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail("still running after 30 s")
                self.assertEqual(done.returncode, 0)
                self.assertEqual(self.get("c_0dB.wav"), reference_wave(tape, 0))
                if closed == "2":
                    self.assertIn(b"File created successfully!", done.stdout)

    def test_a_start_without_a_wake_up_pipe_is_refused_in_one_line(self):
        if not shutil.which("prlimit"):
            self.skipTest("needs prlimit")
        if sanitized():
            self.skipTest("the sanitizers need descriptors of their own")
        self.put("t.tp", b"\x01")
        # Standard input, output and error, and one more: no room for a pipe.
        try:
            done = subprocess.run(["prlimit", "--nofile=4:4", self.program], input=b"t.tp\n0\n",
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir, timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("still running after 30 s")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, b"morvel: cannot make the wake-up pipe: Too many open files\n")
        self.assertEqual(done.stdout, b"")
        self.assertFalse(os.path.exists(self.path("t_0dB.wav")))

    def without_proc(self, start, cwd, path="/usr/bin:/bin"):
        """Runs the program where /proc shows nothing, from `cwd` with `path` as
        PATH, by the shell command `start` ($0 is the program's whole path)."""
        return subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs none /proc && cd "$1" && shift && exec sh -c "$@"',
             "-", cwd, start, self.program],
            input=b"decoy.tp\nhere.tp\n0\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, PATH=path), timeout=TIMEOUT)

    def test_without_proc_relative_names_still_resolve_in_the_programs_folder(self):
        why = as_root_with("unshare")
        if why:
            self.skipTest(why)
        if sanitized():
            self.skipTest("the sanitizers need /proc")
        if subprocess.run(["unshare", "--mount", "sh", "-c", "mount -t tmpfs none /proc"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount over /proc in a namespace of its own here")
        tape = os.urandom(500)
        self.put("here.tp", tape)
        elsewhere = os.path.realpath(tempfile.mkdtemp(prefix="morvel-e2e-cwd-"))
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        with open(os.path.join(elsewhere, "decoy.tp"), "wb") as f:
            f.write(b"decoy")
        parent, folder = os.path.split(self.dir)
        cases = [
            ("its whole path", 'exec "$0"', elsewhere, "/usr/bin:/bin"),
            ("a path from the folder it started in", 'exec "%s/morvel"' % folder, parent, "/usr/bin:/bin"),
            ("its name, found on PATH", "exec morvel", elsewhere, "/nowhere:%s:/usr/bin:/bin" % self.dir),
        ]
        for what, start, cwd, path in cases:
            with self.subTest(what):
                if os.path.exists(self.path("here_0dB.wav")):
                    os.unlink(self.path("here_0dB.wav"))
                done = self.without_proc(start, cwd, path)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.decode("utf-8", "replace").split("\n")
                self.assertEqual(lines[2:4], [PROMPT_TAPE + "decoy.tp", "File doesn't exist!"])
                self.assertEqual(self.get("here_0dB.wav"), reference_wave(tape, 0))
                self.assertEqual(sorted(os.listdir(elsewhere)), ["decoy.tp"])
        # Started from a descriptor, by a path that needs /proc itself: no
        # folder to look in, so no start.
        done = self.without_proc('exec python3 -c "import os, sys; os.dup2(os.open(sys.argv[1], os.O_RDONLY), 9); '
                                 'os.execve(9, [\'morvel\'], os.environ)" "$0"', elsewhere)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, b"morvel: cannot find the folder that holds the program, where relative "
                                      b"names are looked up: /proc/self/exe cannot be read, and the path it was "
                                      b"started by (/dev/fd/9) leads to no file\n")
        self.assertEqual(done.stdout, b"")
        self.assertEqual(sorted(os.listdir(elsewhere)), ["decoy.tp"])

    def test_a_tape_cut_short_midway_gives_zeros_and_stays_with_blocks(self):
        # 16 MiB of samples, then a hole: cut to 8 MiB once the loop is under way.
        length = 256 * 2**20
        cut = 8 * 2**20
        start = os.urandom(16 * 2**20)
        tape_path = self.path("cut.tp")
        with open(tape_path, "wb") as f:
            f.write(start)
            f.truncate(length)
        wave_path = self.path("cut_0dB.wav")
        proc = subprocess.Popen([self.program], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            proc.stdin.write(b"cut.tp\n0\n")
            proc.stdin.flush()  # and kept open: the key prompt waits for a key

            def wave_size():
                return os.path.getsize(wave_path) if os.path.exists(wave_path) else 0

            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline and proc.poll() is None and wave_size() <= 2 * 2**20:
                time.sleep(0.0005)
            if wave_size() >= 44 + length:
                self.skipTest("the conversion ended before the tape could be cut")
            os.truncate(tape_path, cut)
            while time.monotonic() < deadline and proc.poll() is None and wave_size() < 44 + length:
                time.sleep(0.01)
            self.assertEqual(wave_size(), 44 + length, "the conversion did not come to the end")
            # The program thread's read requests so far (the front end's reads of
            # its wake-ups are the main thread's): one a block of up to 1 MiB,
            # not one a Sample.
            try:
                io = {"syscr": 0}
                for task in os.listdir("/proc/%d/task" % proc.pid):
                    if int(task) == proc.pid:
                        continue
                    with open("/proc/%d/task/%s/io" % (proc.pid, task)) as f:
                        fields = dict(line.split(": ") for line in f.read().split("\n") if ": " in line)
                    io["syscr"] += int(fields["syscr"])
            except OSError:
                io = None
            proc.stdin.write(b"x\n")
            out, _ = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0)
        text = out.decode("utf-8", "replace")
        self.assertIn("File created successfully!", text)
        self.assertNotIn("Unhandled Error", text)
        if io is not None:
            self.assertLess(int(io["syscr"]), 1000, io)
        got = self.get("cut_0dB.wav")
        self.assertEqual(got[:44], reference_header(length))
        samples = got[44:]
        # The tape's bytes as far as they were read before the cut, zeros after.
        self.assertTrue(samples[:cut] == start[:cut], "the samples before the cut are not the tape's")
        kept = len(samples.rstrip(b"\0"))
        self.assertTrue(samples[cut:kept] == start[cut:kept], "the samples after the cut are not the tape's or 0")
        self.assertEqual(len(samples), length)

    # ---- The error report ------------------------------------------------------

    def test_folder_of_the_wave_name_is_reported_and_no_ends(self):
        self.put("game.tp", b"\x01\x02")
        os.mkdir(self.path("game_0dB.wav"))
        text_lines, code = self.morvel("game.tp\n0\nN\n")
        self.assertEqual(code, 0)
        text = "\n".join(text_lines)
        self.assertIn("Unhandled Error #70", text_lines)
        for piece in ("Line: 99 (in main module)", "Permission denied", "Continue?"):
            self.assertIn(piece, text)
        self.assertNotIn("Deleting existing wave file", text)
        self.assertNotIn("Creating wave file", text)
        self.assertNotIn("Press any key", text)
        self.assertTrue(os.path.isdir(self.path("game_0dB.wav")))
        self.assertEqual(os.listdir(self.path("game_0dB.wav")), [])

    def test_report_shows_its_three_lines(self):
        self.put("game.tp", b"\x01\x02")
        os.mkdir(self.path("game_0dB.wav"))
        lines, code = self.morvel("game.tp\n0\nN\n")
        self.assertEqual(code, 0)
        at = lines.index("Unhandled Error #70")
        self.assertEqual(lines[at + 1:at + 4], ["Line: 99 (in main module)", "Permission denied", "Continue?"])

    # ---- Symbolic links and FIFOs ---------------------------------------------------

    def as_nobody(self):
        """A prefix that runs the program as an unprivileged user, in the
        program's folder opened to everyone and sticky, as /tmp is: there the
        user may make files but not remove root's."""
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the program unprivileged")
        os.chmod(self.dir, 0o1777)
        return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

    def test_a_symbolic_link_under_the_wave_name_is_removed_and_never_followed(self):
        # (what, where the link points, run unprivileged in the sticky folder)
        cases = (
            ("dangling", "elsewhere/new.wav", False),
            ("to a folder", "elsewhere", False),
            ("dangling, not removable", "elsewhere/new.wav", True),
            ("to someone's file, not removable", "elsewhere/theirs.wav", True),
        )
        tape = os.urandom(3000)
        for what, target, unprivileged in cases:
            with self.subTest(what):
                self.put("t.tp", tape)
                shutil.rmtree(self.path("elsewhere"), ignore_errors=True)
                os.mkdir(self.path("elsewhere"))
                os.chmod(self.path("elsewhere"), 0o777)  # the user could make a file there
                self.put("elsewhere/theirs.wav", b"their file")
                os.chmod(self.path("elsewhere/theirs.wav"), 0o666)  # and could write this one
                if os.path.lexists(self.path("t_0dB.wav")):
                    os.unlink(self.path("t_0dB.wav"))
                os.symlink(target, self.path("t_0dB.wav"))
                prefix = self.as_nobody() if unprivileged else ()
                lines, code = self.morvel("t.tp\n0\nN\n", prefix=prefix)
                self.assertEqual(code, 0)
                text = "\n".join(lines)
                removed = not unprivileged and target != "elsewhere"
                self.assertEqual("Deleting existing wave file" in lines, target != "elsewhere", text)
                if removed:
                    self.assertFalse(os.path.islink(self.path("t_0dB.wav")))
                    self.assertEqual(self.get("t_0dB.wav"), reference_wave(tape, 0))
                    self.assertIn("File created successfully!", lines)
                else:
                    self.assertTrue(os.path.islink(self.path("t_0dB.wav")))
                    at = lines.index("Unhandled Error #70") if "Unhandled Error #70" in lines else -1
                    self.assertGreaterEqual(at, 0, text)
                    self.assertEqual(lines[at + 1:at + 4], ["Line: 99 (in main module)", "Permission denied", "Continue?"])
                    self.assertNotIn("Press any key", text)
                self.assertFalse(os.path.lexists(self.path("elsewhere/new.wav")))
                self.assertEqual(self.get("elsewhere/theirs.wav"), b"their file")
                self.assertEqual(self.get("t.tp"), tape)

    def test_a_tape_name_that_is_a_symbolic_link(self):
        # One to a folder is no file; one to a file is read through.
        tape = os.urandom(2000)
        os.mkdir(self.path("tapes"))
        with open(self.path("tapes/real.tp"), "wb") as f:
            f.write(tape)
        os.symlink("tapes", self.path("folder.tp"))
        os.symlink("tapes/real.tp", self.path("link.tp"))
        lines, code = self.morvel("folder.tp\nlink.tp\n1\n")
        self.assertEqual(code, 0)
        self.assertEqual(lines[2:6], [PROMPT_TAPE + "folder.tp", "File doesn't exist!", "", PROMPT_TAPE + "link.tp"])
        self.assertIn("File created successfully!", lines)
        self.assertEqual(self.get("link_18dB.wav"), reference_wave(tape, 1))
        self.assertEqual(self.get("tapes/real.tp"), tape)

    def test_a_fifo_for_a_tape_with_nobody_writing_does_not_hold_the_open(self):
        # The user may only read it: the read-only open must not wait for a writer.
        prefix = self.as_nobody()
        os.mkfifo(self.path("f.tp"), 0o444)
        os.chmod(self.path("f.tp"), 0o444)
        try:
            done = subprocess.run(prefix + [self.program], input=b"f.tp\n0\nx\n", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=self.dir, timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("the run was still waiting in the tape's open after 20 s")
        self.assertEqual(done.returncode, 0)
        lines = done.stdout.decode("utf-8", "replace").split("\n")
        self.assertIn("File created successfully!", lines)
        self.assertNotIn("Unhandled Error", "\n".join(lines))
        self.assertEqual(self.get("f_0dB.wav"), reference_header(0))

    # ---- Failures of the real system calls --------------------------------------

    def with_failing_writes(self, when, tape, answers):
        if not ptrace_works():
            self.skipTest("strace is missing or ptrace is not permitted here")
        self.put("s.tp", tape)
        wave_path = self.path("s_0dB.wav")
        lines, code = self.morvel("s.tp\n0\n" + answers, prefix=[
            "strace", "-f", "-o", "/dev/null", "-P", wave_path, "-e", "trace=write",
            "-e", "inject=write:error=ENOSPC:when=" + when])
        self.assertEqual(code, 0)
        return lines, "\n".join(lines), self.get("s_0dB.wav")

    def test_first_header_write_fails(self):
        lines, text, got = self.with_failing_writes("1", b"\x10\x20\x30", "N\n")
        self.assertIn("Unhandled Error #75", lines)
        self.assertIn("Line: 102 (in main module)", text)
        self.assertIn("Path/File access error", text)
        self.assertNotIn("Press any key", text)
        self.assertEqual(got, b"")

    def test_every_sample_write_fails(self):
        # Thirteen writes make the header; from the 14th on every write fails.
        tape = b"\x10\x20\x30"
        lines, text, got = self.with_failing_writes("14+", tape, "Y\nY\nY\n")
        self.assertEqual(lines.count("Unhandled Error #75"), 3, text)
        self.assertEqual(text.count("Line: 139 (in main module)"), 3, text)
        self.assertIn("File created successfully!", lines)
        self.assertEqual(got, reference_header(3))

    def test_one_sample_write_fails(self):
        # The block's write and the first Sample's own write fail; the rest go through.
        tape = b"\x10\x20\x30"
        lines, text, got = self.with_failing_writes("14..15", tape, "Y\n")
        self.assertEqual(lines.count("Unhandled Error #75"), 1, text)
        self.assertIn("Line: 139 (in main module)", text)
        self.assertIn("File created successfully!", lines)
        self.assertEqual(got, reference_header(3) + tape[1:])

    def test_a_failing_header_field_is_reported_under_its_step(self):
        # The fifth write is the fmt chunk's length.
        lines, text, got = self.with_failing_writes("5", b"\x10\x20", "Y\n")
        self.assertEqual(lines.count("Unhandled Error #75"), 1, text)
        self.assertIn("Line: 108 (in main module)", text)
        full = reference_wave(b"\x10\x20", 0)
        self.assertEqual(got, full[:16] + full[20:])

    def test_a_wave_name_that_is_the_tape_image_never_writes_it(self):
        # The wave name is a second name of the tape image whose removal is refused.
        if not ptrace_works():
            self.skipTest("strace is missing or ptrace is not permitted here")
        tape = bytes([0x10, 0x90, 0x7F])
        for symbolic in (False, True):
            with self.subTest("symbolic link" if symbolic else "hard link"):
                self.put("k.tp", tape)
                if os.path.lexists(self.path("k_0dB.wav")):
                    os.unlink(self.path("k_0dB.wav"))
                (os.symlink if symbolic else os.link)("k.tp" if symbolic else self.path("k.tp"),
                                                      self.path("k_0dB.wav"))
                lines, code = self.morvel("k.tp\n0\n" + "Y\n" * 17, prefix=[
                    "strace", "-f", "-o", "/dev/null", "-e", "trace=unlink,unlinkat",
                    "-e", "inject=unlink,unlinkat:error=EACCES"])
                self.assertEqual(code, 0)
                text = "\n".join(lines)
                self.assertIn("Deleting existing wave file", lines)
                # The thirteen header fields and the three Samples: each write
                # refused, or, where the symbolic link is not followed, each
                # write to a number that no open file is bound to.
                if symbolic:
                    self.assertEqual(lines.count("Unhandled Error #70"), 1, text)
                    self.assertIn("Line: 99 (in main module)", text)
                self.assertEqual(lines.count("Unhandled Error #52" if symbolic else "Unhandled Error #75"), 16, text)
                self.assertEqual(text.count("Line: 139 (in main module)"), 3, text)
                self.assertIn("File created successfully!", lines)
                self.assertEqual(self.get("k.tp"), tape)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: e2e_pipe.py <path-to-morvel> [unittest options]")
    MORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
