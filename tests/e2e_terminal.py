#!/usr/bin/env python3
"""morvel in a real terminal: each test starts the program in a tmux pane of
100x30 through a small wrapper shell, types with send-keys and reads the pane.

The wrapper records the terminal modes before the program, and the exit code
and the terminal modes after it has ended, then reads a line from the terminal and echoes it back, which shows
that the terminal is usable again.

Usage: python3 tests/e2e_terminal.py <path-to-morvel>
"""
import itertools
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from held import held_in_a_write

MORVEL = None
SANITIZED = False  # an AddressSanitizer build, whose own handler reports a fault
WAIT = 20.0  # generous, only so that a broken run cannot hang the suite

NAME_PROMPT = "Nestopia .tp file (example.tp): "
GAIN_PROMPT = "Gain Setting (0 = +0dB / 1 = +18dB): "
NO_FILE = "File doesn't exist!"
INVALID = "Invalid input!"
KEY_PROMPT = "Press any key to continue"
SHELL_TITLE = "e2e-shell"

_sockets = itertools.count()

WRAPPER = """#!/bin/sh
trap '' HUP
printf '\\033]0;{title}\\007'
{prelude}
stty -g > "{box}/stty-before" 2>&1
{{ {runner} "{program}"; echo $? > "{box}/rc.tmp"; }} {redirect}
mv "{box}/rc.tmp" "{box}/rc"
stty -a > "{box}/stty" 2>&1
stty -g > "{box}/stty-after" 2>&1
printf 'AFTER-MARK\\n'
read line
printf 'GOT:%s\\n' "$line"
"""

CONFIG = """set -g remain-on-exit on
set -g status off
set -g default-terminal screen
"""


def wave_header(count):
    return (b"RIFF" + struct.pack("<I", 36 + count) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 32000, 32000, 1, 8) +
            b"data" + struct.pack("<I", count))


class Pane:
    """One run of morvel, copied into `folder`, in a detached tmux session."""

    def __init__(self, folder, width=100, height=30, prelude="", redirect="", runner=""):
        self.folder = folder
        self.box = os.path.join(folder, ".run")
        os.makedirs(self.box, exist_ok=True)
        program = os.path.join(folder, "morvel")
        shutil.copy2(MORVEL, program)
        wrapper = os.path.join(self.box, "wrap.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER.format(title=SHELL_TITLE, program=program, box=self.box, prelude=prelude,
                                   redirect=redirect.format(box=self.box), runner=runner))
        os.chmod(wrapper, 0o755)
        config = os.path.join(self.box, "tmux.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        # Started from another folder: relative names must still be found
        # beside the program.
        elsewhere = os.path.join(self.box, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        self.socket = "morvel-e2e-%d-%d" % (os.getpid(), next(_sockets))
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        subprocess.run(["tmux", "-u", "-L", self.socket, "-f", config, "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-c", elsewhere, wrapper],
                       check=True, env=self.env)

    def tmux(self, *args, check=True):
        done = subprocess.run(["tmux", "-u", "-L", self.socket] + list(args), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        if check and done.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), done.stderr.decode()))
        return done.stdout.decode("utf-8", "replace")

    def close(self):
        self.tmux("kill-server", check=False)

    def type(self, text):
        self.tmux("send-keys", "-l", "--", text)

    def keys(self, *names):
        self.tmux("send-keys", *names)

    def rows(self, history=False):
        """The pane's rows, trailing spaces dropped; rows[0] is row 1 (or the
        oldest row of the history)."""
        text = self.tmux("capture-pane", "-p", *(["-S", "-"] if history else []))
        if text.endswith("\n"):
            text = text[:-1]
        return [line.rstrip() for line in text.split("\n")]

    def show(self, format_):
        return self.tmux("display", "-p", format_).strip()

    def cursor(self):
        x, y, visible = self.show("#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y), int(x), visible == "1"

    def wait_for(self, holds, what):
        deadline = time.monotonic() + WAIT
        while True:
            rows = self.rows()
            if holds(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("never saw %s; the pane shows:\n%s" % (what, "\n".join(rows)))
            time.sleep(0.05)

    def wait_row(self, number, text):
        """Waits until row `number` (from 1) reads `text` (trailing spaces dropped)."""
        return self.wait_for(lambda rows: len(rows) >= number and rows[number - 1] == text.rstrip(),
                             "row %d = %r" % (number, text))

    def wait_text(self, text):
        return self.wait_for(lambda rows: any(text in row for row in rows), repr(text))

    def exit_code(self):
        path = os.path.join(self.box, "rc")
        deadline = time.monotonic() + WAIT
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; the pane shows:\n%s" % "\n".join(self.rows()))
            time.sleep(0.05)
        with open(path) as f:
            return int(f.read())

    def pid(self):
        shell = self.show("#{pane_pid}")
        with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
            children = f.read().split()
        if len(children) != 1:
            raise AssertionError("expected the program as the wrapper's only child, got %r" % children)
        return int(children[0])


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, all threads


def sanitized():
    """Whether the program is built with the sanitizers, whose runtime needs
    /proc and descriptors of its own (its checks then fail on their own)."""
    with open(MORVEL, "rb") as f:
        return b"__asan_init" in f.read()


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="morvel-e2e-")
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, files=(), folders=(), **options):
        folder = tempfile.mkdtemp(dir=self.folder)
        for name, data in files:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        for name in folders:
            os.makedirs(os.path.join(folder, name))
        pane = Pane(folder, **options)
        self.panes.append(pane)
        return pane

    def refused(self, pane):
        """What a run refused at its start said: its exit code and its whole
        standard error (which the pane's `redirect` puts in a file)."""
        code = pane.exit_code()
        pane.wait_text("AFTER-MARK")
        with open(os.path.join(pane.box, "err"), "rb") as f:
            said = f.read().decode("utf-8", "replace")
        self.assertFalse(any(NAME_PROMPT.strip() in row for row in pane.rows(history=True)))
        self.assert_modes_restored(pane)
        return code, said

    def waves(self, pane):
        return sorted(name for name in os.listdir(pane.folder) if name.endswith(".wav"))

    def assert_modes_restored(self, pane):
        """After the program: cooked mode with echo and signals, the cursor
        shown and the shell's title back."""
        pane.wait_text("AFTER-MARK")
        with open(os.path.join(pane.box, "stty")) as f:
            modes = f.read().split()
        for mode in ("icanon", "echo", "icrnl", "onlcr", "isig", "opost"):
            self.assertIn(mode, modes, "terminal mode %s not restored" % mode)
        with open(os.path.join(pane.box, "stty-before")) as before, \
                open(os.path.join(pane.box, "stty-after")) as after:
            self.assertEqual(after.read(), before.read(), "the terminal's modes differ from before the program")
        self.assertEqual(pane.show("#{pane_title}"), SHELL_TITLE)
        self.assertTrue(pane.cursor()[2], "the cursor stays hidden after the program")
        pane.type("hello")
        pane.keys("Enter")
        try:
            pane.wait_text("GOT:hello")
        except AssertionError as failure:
            # Rare under load so far: say all that tells where the line went.
            state = pane.show("alternate screen #{alternate_on}, pane dead #{pane_dead}, in mode #{pane_in_mode}")
            history = "\n".join(row for row in pane.rows(history=True) if row)
            raise AssertionError("%s\n%s; the whole history:\n%s" % (failure, state, history)) from None

    def assert_terminal_restored(self, pane):
        """After the program: cooked mode with echo, the shell's title back, and
        a line typed into the wrapper's `read` comes back."""
        self.assert_modes_restored(pane)
        rows = [row for row in pane.rows(history=True) if row]
        # The typed line is echoed on a row of its own; the program's screen
        # has gone with the alternate screen, none of it is left over.
        self.assertEqual(rows[:3], ["AFTER-MARK", "hello", "GOT:hello"], "\n".join(rows))

    def test_whole_dialogue_and_the_wave_file(self):
        data = bytes(range(256)) * 273 + bytes(range(112))  # 70000 samples: one dot
        pane = self.start(files=[("my,tape.tp", data)], folders=["afolder"])
        pane.wait_row(3, NAME_PROMPT)
        self.assertEqual(pane.show("#{pane_title}"), "morvel.exe")
        self.assertEqual(pane.cursor(), (2, 32, True))

        pane.type("nosuch.tp")
        pane.keys("Enter")
        pane.wait_row(4, NO_FILE)
        pane.type("afolder")
        pane.keys("Enter")
        pane.wait_row(7, NO_FILE)
        pane.keys("Enter")
        pane.wait_row(10, NO_FILE)
        pane.type("my,tape.tp")  # outside quotes the comma is refused
        pane.wait_row(12, NAME_PROMPT + "mytape.tp")
        pane.keys("Enter")
        pane.wait_row(13, NO_FILE)
        pane.type('"my,tape.tp"')
        pane.keys("Enter")
        pane.wait_row(16, GAIN_PROMPT)
        pane.type("-2")  # a sign is refused
        pane.wait_row(16, GAIN_PROMPT + "2")
        pane.keys("Enter")
        pane.wait_row(17, INVALID)
        pane.type("1")
        pane.keys("Enter")
        rows = pane.wait_row(25, KEY_PROMPT)

        expected = [
            "", "",
            NAME_PROMPT + "nosuch.tp", NO_FILE, "",
            NAME_PROMPT + "afolder", NO_FILE, "",
            NAME_PROMPT, NO_FILE, "",
            NAME_PROMPT + "mytape.tp", NO_FILE, "",
            NAME_PROMPT + '"my,tape.tp"',
            GAIN_PROMPT + "2", INVALID, "",
            GAIN_PROMPT + "1", "",
            "Creating wave file.", "", "",
            "File created successfully!",
            KEY_PROMPT,
        ]
        for number, (seen, wanted) in enumerate(zip(rows, expected), start=1):
            self.assertEqual(seen, wanted.rstrip(), "row %d" % number)
        self.assertEqual(rows[25:30], [""] * 5, "drawn below the 25 rows")
        self.assertFalse(pane.cursor()[2], "the text cursor shows at the key prompt")

        self.assertEqual(self.waves(pane), ["my,tape_18dB.wav"])
        with open(os.path.join(pane.folder, "my,tape_18dB.wav"), "rb") as f:
            wave = f.read()
        self.assertEqual(wave[:44], wave_header(len(data)))
        self.assertEqual(wave[44:], bytes(0 if b < 128 else 255 for b in data))

        pane.keys("Down")  # a key that gives no character still ends the wait
        self.assertEqual(pane.exit_code(), 0)
        self.assert_terminal_restored(pane)

    def test_ctrl_c_at_the_first_prompt_ends_the_run(self):
        pane = self.start(files=[("t.tp", b"\x01\x02")])
        pane.wait_row(3, NAME_PROMPT)
        pane.type("t.tp")
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(self.waves(pane), [])
        self.assert_terminal_restored(pane)

    def test_pause_swallows_the_next_key_and_a_key_ends_the_final_wait(self):
        pane = self.start(files=[("t.tp", b"\x05\x85\x7f")])
        pane.wait_row(3, NAME_PROMPT)
        pane.type("t.tp")
        pane.keys("Enter")
        pane.wait_row(4, GAIN_PROMPT)
        pane.keys("C-s")   # Pause: the next key only lifts it
        pane.type("1")
        pane.type("0")
        pane.keys("Enter")
        rows = pane.wait_row(25, KEY_PROMPT)
        self.assertEqual(rows[3], GAIN_PROMPT + "0")
        self.assertEqual(self.waves(pane), ["t_0dB.wav"])
        with open(os.path.join(pane.folder, "t_0dB.wav"), "rb") as f:
            self.assertEqual(f.read(), wave_header(3) + b"\x05\x85\x7f")
        pane.type("q")
        self.assertEqual(pane.exit_code(), 0)
        self.assert_terminal_restored(pane)

    def test_a_closed_terminal_or_a_close_signal_ends_the_run(self):
        cases = [
            # (where it waits, how it is told to close)
            ("first prompt", "kill-session"),
            ("key prompt", "kill-pane"),
            ("first prompt", signal.SIGTERM),
            ("key prompt", signal.SIGINT),
            ("gain prompt", signal.SIGHUP),
        ]
        for where, how in cases:
            with self.subTest(where=where, how=how):
                pane = self.start(files=[("t.tp", b"\x00" * 10)])
                pane.wait_row(3, NAME_PROMPT)
                if where != "first prompt":
                    pane.type("t.tp")
                    pane.keys("Enter")
                    pane.wait_row(4, GAIN_PROMPT)
                if where == "key prompt":
                    pane.keys("Enter")
                    pane.wait_row(25, KEY_PROMPT)
                if isinstance(how, str):
                    pane.tmux(how)
                else:
                    os.kill(pane.pid(), how)
                self.assertEqual(pane.exit_code(), 0)
                self.assertEqual(self.waves(pane), ["t_0dB.wav"] if where == "key prompt" else [])
                if not isinstance(how, str):
                    self.assert_terminal_restored(pane)

    def test_special_characters_in_a_name(self):
        # On disk the name is UTF-8; typed, ü is code page 437's 0x81.
        pane = self.start(files=[("tü.tp", b"\x10")])
        pane.wait_row(3, NAME_PROMPT)
        pane.type("ab")
        pane.keys("Escape", "C-g")  # Esc is a character; code 7 shows nothing
        pane.type("c")
        pane.keys("Tab")
        rows = pane.wait_row(3, NAME_PROMPT + "ab\u2190c")
        self.assertEqual(rows[:2] + rows[3:], [""] * 29, "the screen was disturbed")
        self.assertEqual(pane.cursor(), (2, 40, True))  # Tab: 4 spaces to the next multiple of 8
        # Terminals send Backspace as code 8 or 127.
        pane.keys("BSpace", "C-h", "BSpace", "C-h")
        pane.tmux("send-keys", "-H", "7f", "7f", "7f", "7f")
        pane.wait_row(3, NAME_PROMPT)
        self.assertEqual(pane.cursor(), (2, 32, True))
        pane.type("t\u20acü.tp")  # the euro sign is not in code page 437: nothing
        pane.wait_row(3, NAME_PROMPT + "tü.tp")
        pane.keys("Enter")
        pane.wait_row(4, GAIN_PROMPT)
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 0)

    def test_bytes_that_are_not_utf8_are_keys_without_a_character(self):
        # Line noise, or a terminal set to Latin-1: each byte that UTF-8 cannot
        # decode is one key that types nothing, and the bytes after it count.
        pane = self.start(files=[("t.tp", b"\x01\x02")])
        pane.wait_row(3, NAME_PROMPT)
        for _ in range(10):  # one at a time, each a read of its own
            pane.tmux("send-keys", "-H", "ff")
            time.sleep(0.05)
        pane.type("x")
        pane.wait_row(3, NAME_PROMPT + "x")
        pane.keys("BSpace")
        pane.tmux("send-keys", "-H", *"44 e9 6a e0 20 76 75".split())  # "Déjà vu" in Latin-1
        pane.wait_row(3, NAME_PROMPT + "Dj vu")
        pane.keys(*["BSpace"] * 5)
        pane.wait_row(3, NAME_PROMPT)
        pane.tmux("send-keys", "-H", *"74 ff 2e 74 c3 70 0d".split())  # "t.tp" and Enter, two bad bytes in it
        pane.wait_row(4, GAIN_PROMPT)
        pane.keys("1", "Enter")
        pane.wait_row(25, KEY_PROMPT)
        self.assertEqual(self.waves(pane), ["t_18dB.wav"])
        pane.keys("q")
        self.assertEqual(pane.exit_code(), 0)
        self.assert_terminal_restored(pane)

    def test_an_undecodable_byte_ends_the_wait_for_a_key(self):
        # A byte that starts no character, a lone Latin-1 letter (the start of
        # a character that never goes on) and a lone continuation byte.
        for byte in ("ff", "e9", "80"):
            with self.subTest(byte=byte):
                pane = self.start(files=[("t.tp", b"\x01")])
                pane.wait_row(3, NAME_PROMPT)
                pane.keys("t.tp", "Enter", "Enter")
                pane.wait_row(25, KEY_PROMPT)
                pane.tmux("send-keys", "-H", byte)
                self.assertEqual(pane.exit_code(), 0)
                self.assert_terminal_restored(pane)

    def error_box_run(self, tape):
        """A run whose wave file cannot be opened: a folder holds its name."""
        pane = self.start(files=[("game.tp", tape)], folders=["game_0dB.wav"])
        pane.wait_row(3, NAME_PROMPT)
        # Sent at once, the y is read before the box is up and must not answer it.
        pane.keys("game.tp", "Enter", "Enter", "y")
        # The pane can be read while the box is still being drawn: wait for all of it.
        texts = ("Unhandled Error #70", "Line: 99 (in main module)", "Permission denied", "Continue?")
        rows = pane.wait_for(lambda rows: all(any(t in row for row in rows) for t in texts)
                             and any("[Yes]" in row and " No " in row for row in rows),
                             "the whole box: %s and the buttons" % (texts,))
        self.assertEqual(rows[2], NAME_PROMPT + "game.tp", "the screen is not kept under the box")
        return pane

    def test_error_box_no_ends_the_run(self):
        # The last key ends the run; Ctrl+C is Ctrl+Break, which a box does not take.
        cases = [("n",), ("N",), ("Tab", "Enter"), ("Right", "Enter"), ("Tab", "Tab", "Tab", "Enter"),
                 ("Left", "Space"), ("BTab", "Enter"), ("C-c",)]
        for keys in cases:
            with self.subTest(keys=keys):
                pane = self.error_box_run(b"\x01\x02\x03")
                for key in keys[:-1]:
                    marked = pane.rows()
                    pane.keys(key)
                    rows = pane.wait_for(lambda rows: rows != marked, "the selection moving after %s" % key)
                    self.assertTrue(any("Line: 99 (in main module)" in row for row in rows),
                                    "the box changed: %s" % "\n".join(rows))
                if len(keys) > 1:
                    self.assertTrue(any("[No]" in row and " Yes " in row for row in rows), "\n".join(rows))
                pane.keys(keys[-1])
                # A key prompt would keep the program waiting: the exit shows there was none.
                self.assertEqual(pane.exit_code(), 0)
                self.assertTrue(os.path.isdir(os.path.join(pane.folder, "game_0dB.wav")))
                self.assert_terminal_restored(pane)

    def test_error_box_yes_goes_on(self):
        pane = self.error_box_run(b"")
        pane.type("Y")
        rows = pane.wait_text("Line: 102 (in main module)")
        self.assertTrue(any("Unhandled Error #52" in row for row in rows), "\n".join(rows))
        self.assertTrue(any("Bad file name or number" in row for row in rows), "\n".join(rows))
        # Every header field fails the same way; y, Enter and Space (Yes is
        # the default) take turns.
        for turn in range(60):
            if rows[24] == KEY_PROMPT:
                break
            line = next(row for row in rows if "Line: " in row)
            pane.keys(["y", "Enter", "Space"][turn % 3])
            rows = pane.wait_for(lambda rows: rows[24] == KEY_PROMPT or
                                 (line not in rows and any("Line: " in row for row in rows)),
                                 "the box after %r" % line)
        self.assertEqual(rows[24], KEY_PROMPT)
        self.assertIn("Creating wave file", rows)
        self.assertIn("File created successfully!", rows)
        pane.keys("Enter")
        self.assertEqual(pane.exit_code(), 0)

    def test_an_idle_wait_uses_no_cpu(self):
        pane = self.start(files=[("t.tp", b"\x01")])
        pane.wait_row(3, NAME_PROMPT)
        pid = pane.pid()
        for where in ("first prompt", "key prompt"):
            if where == "key prompt":
                pane.type("t.tp")
                pane.keys("Enter", "Enter")
                pane.wait_row(25, KEY_PROMPT)
            before = cpu_ticks(pid)
            time.sleep(3)
            used = cpu_ticks(pid) - before
            self.assertLessEqual(used, 5, "%d clock ticks of CPU while idle at the %s" % (used, where))
        pane.keys("Enter")
        self.assertEqual(pane.exit_code(), 0)

    def test_a_small_terminal_gets_a_notice_until_it_grows(self):
        def notice(width, height):
            return "morvel needs a terminal of at least 80x24 (this one is %dx%d)" % (width, height)
        pane = self.start(width=70, height=20)
        pane.wait_row(1, notice(70, 20))
        # Keys typed while refused go nowhere, not into the answer once it fits.
        pane.type("abc")
        for width, height, fits in [(100, 30, True), (80, 23, False), (79, 24, False), (80, 24, True)]:
            with self.subTest(width=width, height=height):
                pane.tmux("resize-window", "-x", str(width), "-y", str(height))
                if fits:
                    rows = pane.wait_row(3, NAME_PROMPT)
                    self.assertFalse(any("morvel needs" in row for row in rows), "\n".join(rows))
                    self.assertEqual(pane.cursor(), (2, 32, True))
                else:
                    rows = pane.wait_row(1, notice(width, height))
                    self.assertEqual(rows[1:], [""] * (height - 1))
                    pane.type("d")
        pane.type("x")
        pane.wait_row(3, NAME_PROMPT + "x")
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 0)

    def test_the_size_is_the_terminals_own_whatever_the_environment_says(self):
        # A shell may export a stale COLUMNS and LINES; the terminal's own size decides.
        for width, height, columns, lines in [(100, 30, 60, 20), (70, 20, 100, 30)]:
            with self.subTest(width=width, height=height, COLUMNS=columns, LINES=lines):
                pane = self.start(width=width, height=height,
                                  prelude="export COLUMNS=%d LINES=%d" % (columns, lines))
                if width >= 80:
                    pane.wait_row(3, NAME_PROMPT)
                else:
                    pane.wait_row(1, "morvel needs a terminal of at least 80x24 (this one is %dx%d)"
                                  % (width, height))
                pane.keys("C-c")
                self.assertEqual(pane.exit_code(), 0)

    def test_the_small_terminal_notice_is_wrapped_to_the_width(self):
        # The whole notice, word by word, in as many rows as it needs; a word
        # wider than the terminal is cut; with too few rows, the first ones.
        cases = [
            (60, 20, ["morvel needs a terminal of at least 80x24 (this one is", "60x20)"]),
            (30, 5, ["morvel needs a terminal of at", "least 80x24 (this one is 30x5)"]),
            (20, 6, ["morvel needs a", "terminal of at least", "80x24 (this one is", "20x6)"]),
            (6, 20, ["morvel", "needs", "a", "termin", "al of", "at", "least", "80x24", "(this",
                     "one is", "6x20)"]),
            (40, 1, ["morvel needs a terminal of at least"]),
        ]
        pane = self.start(width=60, height=20)
        for width, height, expected in cases:
            with self.subTest(width=width, height=height):
                pane.tmux("resize-window", "-x", str(width), "-y", str(height))
                rows = pane.wait_row(1, expected[0])
                rows = pane.wait_for(lambda rows: rows[:len(expected)] == expected,
                                     "the notice in %d rows" % len(expected))
                self.assertEqual(rows[len(expected):], [""] * (height - len(expected)), "\n".join(rows))
        pane.tmux("resize-window", "-x", "80", "-y", "24")
        pane.wait_row(3, NAME_PROMPT)
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 0)

    def test_80x24_shows_the_rows_that_hold_the_cursor(self):
        # Enough wrong names to fill the 25 rows: each takes three.
        pane = self.start(files=[("t.tp", b"\x01\x02")], width=80, height=24)
        pane.wait_row(3, NAME_PROMPT)
        for turn in range(7):
            pane.type("no%d" % turn)
            pane.keys("Enter")
            pane.wait_text(NAME_PROMPT + "no%d" % turn)
        # On screen the seventh answer is on row 21, its message on 22 and the
        # next prompt on row 24: still rows 1 to 24.
        rows = pane.wait_row(24, NAME_PROMPT)
        self.assertEqual(rows[:2], ["", ""])
        self.assertEqual(rows[2], NAME_PROMPT + "no0")
        pane.type("no7")
        pane.keys("Enter")
        # The eighth answer's message puts the next prompt on row 25 (after a
        # scroll): rows 2 to 25 are shown, the prompt on the terminal's last row.
        rows = pane.wait_for(lambda rows: rows[23] == NAME_PROMPT.rstrip() and rows[21] == NO_FILE, "the prompt on row 25")
        self.assertEqual(rows[20], NAME_PROMPT + "no7")
        self.assertEqual(pane.cursor(), (23, 32, True))
        pane.type("t.tp")
        pane.keys("Enter")
        pane.wait_text(GAIN_PROMPT.rstrip())
        pane.type("1")
        pane.keys("Enter")
        rows = pane.wait_row(24, KEY_PROMPT)
        self.assertEqual(rows[22], "File created successfully!")
        pane.keys("Enter")
        self.assertEqual(pane.exit_code(), 0)

    def test_80x24_draws_the_box_inside_the_rows_shown(self):
        pane = self.start(files=[("game.tp", b"\x01")], folders=["game_0dB.wav"], width=80, height=24)
        pane.wait_row(3, NAME_PROMPT)
        pane.keys("game.tp", "Enter", "Enter")
        rows = pane.wait_for(lambda rows: any("Continue?" in row for row in rows)
                             and any("[Yes]" in row for row in rows), "the whole box")
        frame = [number for number, row in enumerate(rows) if "\u250c" in row or "\u2514" in row]
        self.assertEqual(len(frame), 2, "\n".join(rows))
        top, bottom = frame
        self.assertTrue(any("Unhandled Error #70" in row for row in rows[top:bottom + 1]), "\n".join(rows))
        # Centred in the 24 rows shown.
        self.assertEqual(top, (24 - (bottom - top + 1)) // 2, "\n".join(rows))
        pane.type("n")
        self.assertEqual(pane.exit_code(), 0)

    def test_a_terminal_that_cannot_place_the_cursor_is_refused(self):
        pane = self.start(prelude="TERM=dumb; export TERM", redirect='2> "{box}/err"')
        self.assertEqual(self.refused(pane), (2, "morvel: this terminal (TERM=dumb) cannot move its cursor, which "
                                                 "the text window needs\n"))

    def test_an_unknown_or_missing_terminal_type_is_said(self):
        cases = [
            ("TERM=foo; export TERM", "morvel: the terminal type TERM=foo is unknown here (no terminfo entry)\n"),
            ("TERM=; export TERM", "morvel: TERM is not set, so this terminal cannot be used\n"),
            ("unset TERM", "morvel: TERM is not set, so this terminal cannot be used\n"),
        ]
        for prelude, line in cases:
            with self.subTest(prelude=prelude):
                pane = self.start(prelude=prelude, redirect='2> "{box}/err"')
                self.assertEqual(self.refused(pane), (2, line))

    def test_a_terminal_without_an_alternate_screen_leaves_the_shell_a_line_of_its_own(self):
        # The program's last screen stays; what comes after it starts below
        # the key prompt, on the terminal's last row as on any other.
        for term, width, height in [("vt100", 80, 25), ("linux", 80, 24), ("vt100", 100, 30)]:
            with self.subTest(term=term, width=width, height=height):
                pane = self.start(files=[("t.tp", b"\x01")], width=width, height=height,
                                  prelude="TERM=%s; export TERM" % term)
                pane.wait_text(NAME_PROMPT.rstrip())
                pane.keys("t.tp", "Enter", "Enter")
                pane.wait_text(KEY_PROMPT)
                pane.type("q")
                self.assertEqual(pane.exit_code(), 0)
                self.assert_modes_restored(pane)
                rows = [row for row in pane.rows(history=True) if row]
                self.assertIn(KEY_PROMPT, rows, "\n".join(rows))
                end = rows.index(KEY_PROMPT)
                self.assertEqual(rows[end - 1:end + 4],
                                 ["File created successfully!", KEY_PROMPT, "AFTER-MARK", "hello", "GOT:hello"],
                                 "\n".join(rows))

    def test_the_keypad_types_digits_and_enter(self):
        # tmux and screen send the keypad's keys as escape sequences while the
        # terminal is in its keypad mode, and their terminfo entries do not
        # name them: the keypad must type digits and Enter all the same.
        for term in ("screen", "tmux-256color", "xterm-256color"):
            with self.subTest(term=term):
                if subprocess.run(["infocmp", term], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    self.skipTest("no terminfo entry for %s" % term)
                pane = self.start(files=[("12.tp", b"\x80\x01")], prelude="TERM=%s; export TERM" % term)
                pane.wait_text(NAME_PROMPT.rstrip())
                pane.keys("KP1", "KP2", ".", "t", "p", "KPEnter")
                pane.wait_text(GAIN_PROMPT.rstrip())
                pane.keys("KP1", "KPEnter")
                rows = pane.wait_text(KEY_PROMPT)
                self.assertEqual(rows[2], NAME_PROMPT + "12.tp", "\n".join(rows))
                self.assertEqual(rows[3], GAIN_PROMPT + "1", "\n".join(rows))
                pane.type("q")
                self.assertEqual(pane.exit_code(), 0)
                self.assertEqual(self.waves(pane), ["12_18dB.wav"])
                self.assert_modes_restored(pane)

    def test_the_restore_hook_leaves_the_screen_and_a_line_of_its_own(self):
        # The hook is for a process that must end at once (a fault): here gdb
        # calls it at the key prompt, then the process is killed. vt100's
        # strings carry padding, which is for the terminal library to turn
        # into a delay, never for the terminal.
        if shutil.which("gdb") is None:
            self.skipTest("gdb is not installed")
        pane = self.start(files=[("t.tp", b"\x01")], width=80, height=25, prelude="TERM=vt100; export TERM")
        pane.wait_text(NAME_PROMPT.rstrip())
        pane.keys("t.tp", "Enter", "Enter")
        pane.wait_row(25, KEY_PROMPT)
        called = subprocess.run(["gdb", "-p", str(pane.pid()), "-batch", "-ex", "call (void)rt::restore_at_once()",
                                 "-ex", "kill"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if "No symbol" in called.stdout or "ptrace" in called.stdout:
            self.skipTest("gdb cannot call into the program: " + called.stdout)
        self.assert_modes_restored(pane)
        rows = [row for row in pane.rows(history=True) if row]
        self.assertFalse(any("$<" in row for row in rows), "\n".join(rows))
        end = rows.index(KEY_PROMPT) if KEY_PROMPT in rows else None
        self.assertIsNotNone(end, "\n".join(rows))
        self.assertIn("AFTER-MARK", rows[end + 1:], "\n".join(rows))

    def test_a_signal_that_ends_the_process_puts_the_terminal_back_first(self):
        # Each still ends the process as it would by default, so the status
        # names it. Sent with kill, a fault's signals meet the handler that a
        # fault of the program would meet.
        ending = [signal.SIGQUIT, signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM, signal.SIGSEGV, signal.SIGBUS,
                  signal.SIGFPE, signal.SIGILL, signal.SIGABRT, signal.SIGTRAP, signal.SIGUSR2, signal.SIGXFSZ,
                  signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMAX]
        for number in ending:
            with self.subTest(signal=signal.Signals(number).name if number in signal.Signals._value2member_map_
                              else number):
                pane = self.start(files=[("t.tp", b"\x01")], prelude="ulimit -c 0")
                pane.wait_row(3, NAME_PROMPT)
                pane.type("t.t")
                pane.wait_row(3, NAME_PROMPT + "t.t")
                os.kill(pane.pid(), number)
                code = pane.exit_code()
                reported = SANITIZED and number in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE)
                if reported:
                    self.assertNotEqual(code, 0)  # the sanitizer's report of a fault ends it
                else:
                    self.assertEqual(code, 128 + number)
                self.assert_modes_restored(pane)
                # The program's screen has gone with the alternate screen; what
                # stands before the shell's next line is the shell's word on the
                # signal, or the sanitizer's report, written to the terminal put back.
                rows = [row for row in pane.rows(history=True) if row]
                end = rows.index("AFTER-MARK")
                self.assertEqual(rows[end:end + 3], ["AFTER-MARK", "hello", "GOT:hello"], "\n".join(rows))
                if reported:
                    self.assertIn("AddressSanitizer", rows[0], "\n".join(rows))
                else:
                    self.assertLessEqual(end, 1, "\n".join(rows))

    def test_standard_output_not_a_terminal_is_said(self):
        for redirect in ('> "{box}/log" 2> "{box}/err"', '2> "{box}/err" | tee "{box}/log"'):
            with self.subTest(redirect=redirect):
                pane = self.start(redirect=redirect)
                self.assertEqual(self.refused(pane), (2, "morvel: standard output is not a terminal: run it in a "
                                 "terminal with standard input and output both there, or give it its answers on "
                                 "standard input from a pipe or a file\n"))
                with open(os.path.join(pane.box, "log"), "rb") as f:
                    self.assertEqual(f.read(), b"")

    def test_keys_pasted_before_the_key_prompt_do_not_end_its_wait(self):
        # A paste: the answers and 300 more keys in one write to the terminal.
        # The keys after the gain's Enter come before the prompt stands and must
        # all be thrown away, wherever they are when the prompt comes.
        for turn in range(3):
            with self.subTest(turn=turn):
                pane = self.start(files=[("t.tp", b"\x01\x02\x03")], width=80, height=25)
                pane.wait_row(3, NAME_PROMPT)
                pane.keys("t.tp", "Enter", "1", "Enter", "z" * 300)
                rows = pane.wait_for(lambda rows: rows[24] == KEY_PROMPT or "AFTER-MARK" in rows,
                                     "the key prompt (or the end)")
                self.assertEqual(rows[24], KEY_PROMPT, "the run ended before its key prompt")
                self.assertIn("File created successfully!", rows)
                time.sleep(0.5)  # time for a leftover key to end the wait
                self.assertFalse(os.path.exists(os.path.join(pane.box, "rc")), "a pasted key ended the wait")
                pane.type("q")
                self.assertEqual(pane.exit_code(), 0)
                self.assert_terminal_restored(pane)

    def test_pause_at_the_key_prompt_takes_the_next_key(self):
        pane = self.start(files=[("t.tp", b"\x01")])
        pane.wait_row(3, NAME_PROMPT)
        pane.keys("t.tp", "Enter", "Enter")
        pane.wait_row(25, KEY_PROMPT)
        pane.keys("C-s")
        pane.type("a")  # only lifts the pause
        time.sleep(0.5)
        self.assertFalse(os.path.exists(os.path.join(pane.box, "rc")), "the key after Pause ended the wait")
        pane.type("b")
        self.assertEqual(pane.exit_code(), 0)

    def test_a_program_thread_that_cannot_start_leaves_the_terminal_as_it_was(self):
        # A stack limit of about a terabyte: no thread can get its stack.
        pane = self.start(prelude="ulimit -s 1000000000", redirect='2> "{box}/err"')
        self.assertEqual(self.refused(pane),
                         (2, "morvel: cannot start the program thread: Resource temporarily unavailable\n"))

    def test_a_start_without_a_wake_up_pipe_is_refused_in_one_line(self):
        # Standard input, output and error, and one more: no room for a pipe.
        if shutil.which("prlimit") is None:
            self.skipTest("prlimit is not installed")
        if sanitized():
            self.skipTest("the sanitizers need descriptors of their own")
        pane = self.start(runner="prlimit --nofile=4:4", redirect='2> "{box}/err"')
        self.assertEqual(self.refused(pane), (2, "morvel: cannot make the wake-up pipe: Too many open files\n"))

    def test_a_stop_ends_a_run_whose_program_thread_the_system_holds(self):
        # The wave name is a FIFO nobody reads, in a folder the user may not
        # change: the first block's write waits for good. A stop ends the run
        # all the same, the terminal put back.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        os.chmod(self.folder, 0o755)
        for how in ("C-c", signal.SIGTERM, "kill-session"):
            with self.subTest(how=how):
                folder = tempfile.mkdtemp(dir=self.folder)
                with open(os.path.join(folder, "x.tp"), "wb") as f:
                    f.write(os.urandom(300000))
                os.mkfifo(os.path.join(folder, "x_0dB.wav"))
                os.chmod(os.path.join(folder, "x_0dB.wav"), 0o666)
                pane = Pane(folder, prelude='chmod 555 "%s"' % folder,
                            runner="setpriv --reuid=65534 --regid=65534 --clear-groups")
                self.panes.append(pane)
                pane.wait_row(3, NAME_PROMPT)
                pane.keys("x.tp", "Enter", "0", "Enter")
                pane.wait_text("Creating wave file")
                self.assertTrue(held_in_a_write(pane.pid(), WAIT), "the program thread is not held in its write")
                if how == "C-c":
                    pane.keys("C-c")
                elif isinstance(how, str):
                    pane.tmux(how)
                else:
                    os.kill(pane.pid(), how)
                self.assertEqual(pane.exit_code(), 0)
                if how != "kill-session":
                    self.assert_terminal_restored(pane)


def main():
    global MORVEL
    if len(sys.argv) < 2:
        print("usage: e2e_terminal.py <path-to-morvel>", file=sys.stderr)
        return 2
    MORVEL = os.path.abspath(sys.argv.pop(1))
    global SANITIZED
    with open(MORVEL, "rb") as f:
        SANITIZED = b"__asan_init" in f.read()
    if shutil.which("tmux") is None:
        print("skipped: tmux is not installed")
        return 0
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
