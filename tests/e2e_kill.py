"""The real program, killed or stopped part way: what the wave file then holds.

Killed (SIGKILL at the K-th write to the wave file, for every K of a run): each
write reaches the file system at once, so the file holds exactly what the
writes before the K-th wrote - a prefix of the header, field by field, with its
final sizes, or the whole header and then the Samples up to a block's end.

Stopped (SIGTERM, SIGHUP) at random moments of a long conversion: the program
ends at the end of the operation under way with exit code 0; the header is
whole, with the sizes of the full file, and the rest is a prefix of the Samples.

Usage: python3 tests/e2e_kill.py <path-to-morvel>
"""

import hashlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

MORVEL = None


def header(samples):
    """The 44 header bytes, as thirteen fields in file order."""
    return [
        b"RIFF", struct.pack("<I", (samples + 36) % 2**32), b"WAVE", b"fmt ",
        struct.pack("<I", 16), struct.pack("<H", 1), struct.pack("<H", 1),
        struct.pack("<I", 32000), struct.pack("<I", 32000), struct.pack("<H", 1),
        struct.pack("<H", 8), b"data", struct.pack("<I", samples),
    ]


FULL_SCALE = bytes(255 if b & 0x80 else 0 for b in range(256))


def strace_usable():
    """Why strace cannot be used here, or None."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    try:
        probe = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"strace does not run: {e}"
    if probe.returncode != 0:
        return "ptrace is not permitted: " + probe.stderr.decode(errors="replace").strip()
    return None


class Folder:
    """A temporary folder holding a copy of the program: relative names resolve there."""

    def __init__(self):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="morvel-kill-"))
        self.program = os.path.join(self.path, "morvel")
        shutil.copy2(MORVEL, self.program)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class KilledAtEveryWrite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = strace_usable()
        if why:
            raise unittest.SkipTest(why)
        cls.folder = Folder()
        # Random data for a few block requests of any size up to a MiB, the last short.
        cls.tape = random.Random(7).randbytes(3 * (1 << 20) + 100)
        with open(cls.folder.file("t.tp"), "wb") as f:
            f.write(cls.tape)
        cls.tape_hash = sha256(cls.folder.file("t.tp"))
        cls.wave = cls.folder.file("t_0dB.wav")
        cls.fields = header(len(cls.tape))
        cls.full = b"".join(cls.fields) + cls.tape

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def run_traced(self, *strace_options):
        if os.path.exists(self.wave):
            os.unlink(self.wave)
        return subprocess.run(
            ["strace", "-f", "-qq", *strace_options, "-e", "trace=write", "-P", self.wave,
             self.folder.program],
            input=b"t.tp\n0\nx", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=self.folder.path, timeout=120)

    def read_wave(self):
        if not os.path.exists(self.wave):
            return b""
        with open(self.wave, "rb") as f:
            return f.read()

    def test_the_wave_file_holds_exactly_the_writes_before_the_kill(self):
        log = self.folder.file("clean.log")
        clean = self.run_traced("-s", "0", "-o", log)
        self.assertEqual(clean.returncode, 0, clean.stderr.decode(errors="replace"))
        self.assertEqual(self.read_wave(), self.full, "clean run")
        sizes = []
        with open(log) as f:
            for line in f:
                m = re.search(r"write\(\d+, .*\)\s+=\s+(-?\d+)\s*$", line)
                if m:
                    sizes.append(int(m.group(1)))
        # One write per header field, then the Samples in blocks.
        self.assertEqual(sizes[:13], [len(f) for f in self.fields], sizes)
        self.assertEqual(sum(sizes[13:]), len(self.tape), sizes)
        self.assertGreaterEqual(len(sizes[13:]), 3, "the tape is too short for several blocks")

        for k in range(1, len(sizes) + 1):
            with self.subTest(kill_at_write=k):
                killed = self.run_traced("-o", os.devnull, "-e", f"inject=write:signal=SIGKILL:when={k}")
                self.assertNotEqual(killed.returncode, 0, "the kill did not happen")
                got = self.read_wave()
                if k <= 13:
                    want = b"".join(self.fields[:k - 1])
                else:
                    want = self.full[:sum(sizes[:k - 1])]
                self.assertEqual(len(got), len(want))
                self.assertEqual(got, want)
                self.assertTrue(self.full.startswith(got))
                self.assertEqual(sha256(self.folder.file("t.tp")), self.tape_hash, "the tape image changed")


class StoppedDuringALongConversion(unittest.TestCase):
    SIZE = 1 << 30
    # Random data among the holes, so that "a prefix of the Samples" means something.
    ISLANDS = [(k * (64 << 20) + 12345, 4096) for k in range(16)]

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        cls.tape_path = cls.folder.file("big.tp")
        rng = random.Random(11)
        cls.islands = {}
        with open(cls.tape_path, "wb") as f:
            f.truncate(cls.SIZE)
            for offset, length in cls.ISLANDS:
                data = rng.randbytes(length)
                f.seek(offset)
                f.write(data)
                cls.islands[offset] = data
            f.flush()
            os.fsync(f.fileno())
        cls.tape_mtime = os.stat(cls.tape_path).st_mtime_ns
        cls.rng = random.Random(2024)

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def expected_samples(self, start, length, gain):
        """The converted Samples start .. start+length of the tape."""
        out = bytearray(length)
        for offset, data in self.islands.items():
            lo, hi = max(start, offset), min(start + length, offset + len(data))
            if lo < hi:
                out[lo - start:hi - start] = data[lo - offset:hi - offset]
        return bytes(out).translate(FULL_SCALE) if gain else bytes(out)

    def stop_at(self, sig, gain, threshold):
        wave = self.folder.file("big_18dB.wav" if gain else "big_0dB.wav")
        if os.path.exists(wave):
            os.unlink(wave)
        proc = subprocess.Popen([self.folder.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.folder.path)
        # The answers, and no key for the prompt: input stays open until the stop.
        proc.stdin.write(f"big.tp\n{gain}\n".encode())
        proc.stdin.flush()
        deadline = time.monotonic() + 300  # only so that a hang cannot last for ever
        while proc.poll() is None and time.monotonic() < deadline:
            if os.path.exists(wave) and os.stat(wave).st_size >= threshold:
                break
            time.sleep(0.002)
        self.assertIsNone(proc.poll(), "the program ended before the stop request")
        proc.send_signal(sig)
        try:
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("the program did not end after the stop request")
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), wave

    def check_stop(self, sig, gain):
        threshold = self.rng.randrange(1 << 20, 800 << 20)
        code, out, err, wave = self.stop_at(sig, gain, threshold)
        self.assertEqual(code, 0, err)
        size = os.stat(wave).st_size
        with open(wave, "rb") as f:
            self.assertEqual(f.read(44), b"".join(header(self.SIZE)), "the header is not whole and final")
            done = 0
            while True:
                chunk = f.read(8 << 20)
                if not chunk:
                    break
                if chunk != self.expected_samples(done, len(chunk), gain):
                    self.fail(f"the Samples from {done} on are not those of the tape")
                done += len(chunk)
        self.assertLessEqual(done, self.SIZE)
        if size < 44 + self.SIZE:
            self.assertNotIn("File created successfully!", out)
            self.assertNotIn("Press any key to continue", out)
        # The tape image: never written to, same length, still holes but for
        # its islands, and those unchanged.
        st = os.stat(self.tape_path)
        self.assertEqual(st.st_mtime_ns, self.tape_mtime)
        self.assertEqual(st.st_size, self.SIZE)
        self.assertLess(st.st_blocks * 512, 16 << 20)
        with open(self.tape_path, "rb") as f:
            for offset, data in self.islands.items():
                f.seek(offset)
                self.assertEqual(f.read(len(data)), data)
        os.unlink(wave)

    def test_sigterm(self):
        for moment in range(2):
            with self.subTest(moment=moment):
                self.check_stop(signal.SIGTERM, 0)

    def test_sighup(self):
        for moment in range(2):
            with self.subTest(moment=moment):
                self.check_stop(signal.SIGHUP, 1)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: e2e_kill.py <path-to-morvel>")
    MORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
