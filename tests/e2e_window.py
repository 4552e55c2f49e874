"""The window front end under Xvfb: the program started as from a desktop
(standard input neither a terminal nor a pipe), typed at with real key events,
read back from screenshots cell by cell against the font table.

Needs the Debian packages xvfb, xdotool, x11-utils, imagemagick, xfonts-base.
"""
import ctypes
import ctypes.util
import os
import re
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
HERE = os.path.dirname(os.path.abspath(__file__))
FONT_INC = os.path.join(HERE, "..", "src", "frontends", "font8x16.inc")
TOOLS = ["Xvfb", "xdotool", "xwininfo", "xprop", "import", "openbox", "wmctrl"]
GREY = (0xAA, 0xAA, 0xAA)
BLACK = (0, 0, 0)
WAIT = 60  # seconds; only against hanging

TITLE_PROMPT = "Nestopia .tp file (example.tp): "
GAIN_PROMPT = "Gain Setting (0 = +0dB / 1 = +18dB): "


def load_font():
    glyphs = []
    with open(FONT_INC) as f:
        for line in f:
            m = re.match(r"\s*\{([^}]*)\}", line)
            if m:
                glyphs.append(bytes(int(v, 16) for v in m.group(1).split(",")))
    assert len(glyphs) == 256, len(glyphs)
    return glyphs


FONT = load_font()
# A glyph's rows back to its code; where codes share a picture (the blanks),
# printable ASCII wins.
GLYPH_CODE = {}
for _code in list(range(0x20, 0x7F)) + list(range(0x20)) + list(range(0x7F, 0x100)):
    GLYPH_CODE.setdefault(FONT[_code], _code)
# The same without the two bottom rows, where the text cursor stands.
TOP_CODE = {}
for _code in list(range(0x20, 0x7F)) + list(range(0x20)) + list(range(0x7F, 0x100)):
    TOP_CODE.setdefault(FONT[_code][:14], _code)


class Screen:
    """A 640x400 screenshot read back as 25 rows of 80 characters."""

    def __init__(self, rgb):
        self.rgb = rgb
        self.codes = [[None] * 80 for _ in range(25)]
        self.cursor = None
        self.colours = set()
        for r in range(25):
            for c in range(80):
                rows = bytearray()
                for y in range(16):
                    base = ((r * 16 + y) * 640 + c * 8) * 3
                    bits = 0
                    for x in range(8):
                        px = tuple(rgb[base + 3 * x: base + 3 * x + 3])
                        self.colours.add(px)
                        if px != BLACK:
                            bits |= 0x80 >> x
                    rows.append(bits)
                rows = bytes(rows)
                code = GLYPH_CODE.get(rows)
                if code is None:  # dark on light, as in a drawn box
                    code = GLYPH_CODE.get(bytes(0xFF ^ b for b in rows))
                if code is None and rows[14:] == b"\xff\xff":
                    code = TOP_CODE.get(rows[:14])
                    if code is not None:
                        self.cursor = (r + 1, c + 1)
                self.codes[r][c] = code

    def row(self, n):
        """Row n (from 1) as text; '?' for a cell that shows no glyph of the font."""
        return "".join("?" if code is None else bytes([code]).decode("cp437") for code in self.codes[n - 1])

    def text(self):
        return "\n".join("%2d|%s|" % (n, self.row(n).rstrip()) for n in range(1, 26))


class XServer:
    def __init__(self, *extra):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", *extra],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, check=check, timeout=WAIT,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def windows(self):
        """The top-level windows: {name: id}."""
        found = {}
        # The whole tree: a window manager puts each window inside a frame of its own.
        for line in self.run("xwininfo", "-root", "-tree").splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)":', line)
            if m:
                found.setdefault(m.group(2), int(m.group(1), 16))
        return found

    def prop(self, wid, name):
        return self.run("xprop", "-id", str(wid), name, check=False)

    def wait_window(self, name, proc, owner=None):
        """The window of that name that `proc` opened (its box: transient for `owner`).
        Window ids come back after a client ends, so the name alone could find
        a window of an earlier run that is just going."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            wid = self.windows().get(name)
            if wid is not None:
                if owner is None:
                    mine = self.prop(wid, "_NET_WM_PID").strip().endswith("= %d" % proc.pid)
                else:
                    mine = self.prop(wid, "WM_TRANSIENT_FOR").strip().endswith("# 0x%x" % owner)
                if mine:
                    return wid
            if proc.poll() is not None:
                raise AssertionError("morvel ended (exit %s) before a window %r showed" % (proc.returncode, name))
            time.sleep(0.05)
        raise AssertionError("no window %r; windows: %r" % (name, self.windows()))

    def answers_ping(self, wid):
        """Whether the window answers a window manager's _NET_WM_PING, as one that
        is not hanging does; a window manager that gets no answer marks it
        "[Not Responding]" and offers to kill it."""
        x11 = xlib()
        display = x11.XOpenDisplay(self.display.encode())
        assert display, "cannot open " + self.display
        root = x11.XDefaultRootWindow(display)
        x11.XSelectInput(display, root, 1 << 19)  # SubstructureNotifyMask: the answer goes to the root
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
        event = ClientMessage(type=33, window=wid, message_type=protocols, format=32)
        event.data[0] = ping
        event.data[1] = 4242  # the time stamp the answer must carry back
        event.data[2] = wid
        x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        answered = False
        deadline = time.monotonic() + 10  # a window manager waits only a few seconds
        while not answered and time.monotonic() < deadline:
            while x11.XPending(display):
                got = ClientMessage()
                x11.XNextEvent(display, ctypes.byref(got))
                if got.type == 33 and got.data[0] == ping and got.data[1] == 4242 and got.data[2] == wid:
                    answered = True
            time.sleep(0.05)
        x11.XCloseDisplay(display)
        return answered

    def send_delete_window(self, wid):
        """What a window manager sends for the close button: WM_DELETE_WINDOW."""
        x11 = xlib()
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        self_check = display is not None
        assert self_check, "cannot open " + self.display
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event = ClientMessage(type=33, window=wid, message_type=protocols, format=32)
        event.data[0] = delete
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=WAIT)


class ClientMessage(ctypes.Structure):
    """Xlib's XClientMessageEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def xlib():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class ManagedXServer(XServer):
    """An X server with a window manager (openbox) on it, as a desktop has."""

    def __init__(self):
        super().__init__()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in self.run("xprop", "-root", check=False):
            if time.monotonic() > deadline or self.wm.poll() is not None:
                self.stop()
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)

    def stop(self):
        if self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait(timeout=WAIT)
        super().stop()


def session_processes(sid):
    """The processes of a session: a run of the program leaves none behind."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append(int(entry))
    return found


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += f.read().split()
    return found


SERVER = None


def setUpModule():
    global SERVER
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        raise unittest.SkipTest("needs " + ", ".join(missing) + " (Debian: xvfb xdotool x11-utils imagemagick openbox wmctrl)")
    SERVER = XServer()


def tearDownModule():
    if SERVER:
        SERVER.stop()


def wave_header(samples):
    return (b"RIFF" + struct.pack("<I", samples + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 32000, 32000, 1, 8) + b"data" + struct.pack("<I", samples))


def ink_bands(server, wid):
    """The runs of pixel rows of a window that hold anything but its background."""
    info = server.run("xwininfo", "-id", str(wid))
    width = int(re.search(r"Width: (\d+)", info).group(1))
    rgb = subprocess.run(["import", "-window", str(wid), "-depth", "8", "rgb:-"], env=server.env,
                         check=True, timeout=WAIT, stdout=subprocess.PIPE).stdout
    pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
    background = max(set(pixels), key=pixels.count)
    bands, inked = [], False
    for y in range(len(pixels) // width):
        row_inked = any(p != background for p in pixels[y * width:(y + 1) * width])
        if row_inked and not inked:
            bands.append(y)
        inked = row_inked
    return bands


def copy_program(test, module=True):
    """A folder of its own holding a copy of the program and, as an installation
    has it, the window module beside it."""
    folder = tempfile.mkdtemp(prefix="morvel-window-")
    test.addCleanup(shutil.rmtree, folder, True)
    shutil.copy(MORVEL, os.path.join(folder, "morvel"))
    if module:
        shutil.copy(os.path.join(os.path.dirname(MORVEL), "morvel-window.so"), folder)
    return folder


class Morvel:
    """One run of the program from a desktop: its own folder, its window."""

    def __init__(self, test, server, tape=b"", tape_size=None, folders=(), held=False):
        """`held`: the wave name is a FIFO that nobody reads, in a folder that the
        program, run as an unprivileged user, may not change: the first block's
        write waits for good."""
        self.test = test
        self.server = server
        self.dir = copy_program(test)
        with open(self.path("game.tp"), "wb") as f:
            f.write(tape)
            if tape_size is not None:
                f.truncate(tape_size)
        for name in folders:
            os.mkdir(self.path(name))
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.mkdir(elsewhere)
        runner = []
        if held:
            os.mkfifo(self.path("game_0dB.wav"))
            os.chmod(self.path("game_0dB.wav"), 0o666)
            os.chmod(self.dir, 0o555)
            runner = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        test.addCleanup(self.end)
        # Under a heavy load the X server now and then refuses a connection, and
        # the window cannot be opened: that start is tried again, twice at most.
        for attempt in range(3):
            self.out = open(self.path("stdout.txt"), "wb")
            # A session of its own, so that whatever it starts can be found.
            self.proc = subprocess.Popen(runner + [self.path("morvel")], cwd=elsewhere, env=server.env,
                                         stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT,
                                         start_new_session=True)
            try:
                self.wid = server.wait_window("morvel.exe", self.proc)
                return
            except AssertionError as e:
                said = self.output()
                if attempt < 2 and self.proc.returncode == 2 and b"cannot open a window on the display" in said:
                    self.out.close()
                    time.sleep(0.5)
                    continue
                raise AssertionError("%s; it said: %r" % (e, said)) from None

    def path(self, name):
        return os.path.join(self.dir, name)

    def focus(self, wid=None):
        self.server.run("xdotool", "windowfocus", "--sync", str(wid or self.wid))

    def type(self, text):
        self.focus()
        self.server.run("xdotool", "type", "--delay", "15", "--", text)

    def key(self, *keys, wid=None):
        self.focus(wid)
        self.server.run("xdotool", "key", "--delay", "15", *keys)

    def shot(self):
        rgb = subprocess.run(["import", "-window", str(self.wid), "-depth", "8", "rgb:-"], env=self.server.env,
                             check=True, timeout=WAIT, stdout=subprocess.PIPE).stdout
        self.test.assertEqual(len(rgb), 640 * 400 * 3, "the window is not 640x400")
        return Screen(rgb)

    def wait_screen(self, check, what):
        deadline = time.monotonic() + WAIT
        while True:
            screen = self.shot()
            if check(screen):
                return screen
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.test.fail("the screen never showed %s; it shows:\n%s" % (what, screen.text()))
            time.sleep(0.1)

    def wait_row(self, n, text):
        return self.wait_screen(lambda s: s.row(n).rstrip() == text, "%r on row %d" % (text, n))

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.test.fail("morvel did not end")

    def output(self):
        self.out.flush()
        with open(self.path("stdout.txt"), "rb") as f:
            return f.read()

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class WindowTest(unittest.TestCase):
    def test_whole_dialogue_drawn_in_the_font(self):
        tape = bytes(range(256)) * 300  # 76,800 samples: one dot
        run = Morvel(self, SERVER, tape)
        self.assertEqual(SERVER.run("xdotool", "getwindowname", str(run.wid)).strip(), "morvel.exe")
        geometry = SERVER.run("xwininfo", "-id", str(run.wid))
        self.assertIn("Width: 640", geometry)
        self.assertIn("Height: 400", geometry)

        screen = run.wait_row(3, TITLE_PROMPT.rstrip())
        self.assertEqual(screen.cursor, (3, 33), "the text cursor stands after the prompt")
        self.assertEqual(screen.colours, {GREY, BLACK})

        run.type("game.tp")
        screen = run.wait_row(3, TITLE_PROMPT + "game.tp")
        self.assertEqual(screen.cursor, (3, 40))
        run.key("Return")
        run.type("1")
        run.key("Return")
        screen = run.wait_row(25, "Press any key to continue")
        expected = {
            1: "", 2: "",
            3: TITLE_PROMPT + "game.tp",
            4: GAIN_PROMPT + "1",
            5: "",
            6: "Creating wave file.",
            7: "", 8: "",
            9: "File created successfully!",
            25: "Press any key to continue",
        }
        for n in range(1, 26):
            self.assertEqual(screen.row(n).rstrip(), expected.get(n, ""), "row %d of\n%s" % (n, screen.text()))
        self.assertIsNone(screen.cursor, "no text cursor outside the line input")
        self.assertEqual(screen.colours, {GREY, BLACK})

        with open(run.path("game_18dB.wav"), "rb") as f:
            wave = f.read()
        self.assertEqual(wave[:44], wave_header(len(tape)))
        self.assertEqual(wave[44:], bytes(255 if b & 0x80 else 0 for b in tape))

        run.key("x")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.output(), b"")

    def test_which_keys_make_an_entry(self):
        # At the line input, Pause suspends the run and the next key press only
        # lifts the suspension. So after Pause, KEY, "a", "b" the answer shows
        # "b" when KEY made no entry and "ab" when it made one; a key counted
        # twice shows more.
        cases = [
            (["Shift_L"], "b"), (["Control_L"], "b"), (["Alt_L"], "b"), (["Super_L"], "b"),
            (["Caps_Lock", "Caps_Lock"], "b"), (["Num_Lock", "Num_Lock"], "b"), (["Scroll_Lock"], "b"),
            (["click"], "b"),
            (["x"], "ab"), (["shift+x"], "ab"), (["Tab"], "ab"), (["Escape"], "ab"), (["BackSpace"], "ab"),
            (["F1"], "ab"), (["F12"], "ab"), (["Up"], "ab"), (["Left"], "ab"), (["Home"], "ab"),
            (["End"], "ab"), (["Prior"], "ab"), (["Next"], "ab"), (["Insert"], "ab"), (["Delete"], "ab"),
            (["KP_Home"], "ab"), (["KP_Delete"], "ab"),
        ]
        run = Morvel(self, SERVER)
        run.wait_row(3, TITLE_PROMPT.rstrip())
        for keys, shows in cases:
            with self.subTest(keys=keys):
                run.key("BackSpace", "BackSpace", "BackSpace", "BackSpace")
                run.wait_row(3, TITLE_PROMPT.rstrip())
                run.key("Pause")
                if keys == ["click"]:
                    run.focus()
                    SERVER.run("xdotool", "mousemove", "--window", str(run.wid), "100", "100", "click", "1")
                else:
                    run.key(*keys)
                run.key("a", "b")
                screen = run.wait_screen(lambda s: s.row(3).rstrip().endswith("b"), "the answer ending in b")
                self.assertEqual(screen.row(3).rstrip(), TITLE_PROMPT + shows, "after Pause, %s, a, b" % keys)

        # What the keys type: a Tab pads to the next multiple of 8, Backspace
        # takes one off, Escape is code 27, a character of the code page is
        # its code, one the code page lacks types nothing, and keypad Enter is Enter.
        run.key("BackSpace", "BackSpace", "BackSpace")
        run.wait_row(3, TITLE_PROMPT.rstrip())
        # Give the letters outside the keymap keys of their own first: xdotool
        # would otherwise map a spare key for each and take it back at once,
        # which a busy program can see only after it has read the key.
        if shutil.which("xmodmap"):
            SERVER.run("xmodmap", "-e", "keycode 200 = eacute", "-e", "keycode 201 = EuroSign",
                       "-e", "keycode 202 = ntilde")
        run.type("xyz")
        run.key("BackSpace", "Tab")
        run.wait_row(3, TITLE_PROMPT + "xy")
        run.key("Escape")
        esc = bytes([27]).decode("cp437")
        run.wait_row(3, TITLE_PROMPT + "xy      " + esc)
        run.type("é")
        run.wait_row(3, TITLE_PROMPT + "xy      " + esc + "é")
        run.type("€ñ")
        run.wait_row(3, TITLE_PROMPT + "xy      " + esc + "éñ")
        run.key("KP_Enter")
        screen = run.wait_row(4, "File doesn't exist!")
        self.assertEqual(screen.row(6).rstrip(), TITLE_PROMPT.rstrip())

        # The close button ends the run at once: no key prompt, exit code 0.
        SERVER.send_delete_window(run.wid)
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.output(), b"")

    def test_ctrl_letters_give_codes_1_to_26(self):
        run = Morvel(self, SERVER, b"")
        run.wait_row(3, TITLE_PROMPT.rstrip())
        # Code 7 is printed but not stored (a pause); codes 1, 3 and 26 show
        # their glyphs (the smiley, the heart, the arrow); no letter comes too.
        run.type("a")
        run.key("ctrl+g")
        run.type("b")
        run.key("ctrl+a", "ctrl+c", "ctrl+shift+z")
        run.wait_row(3, TITLE_PROMPT + "ab" + chr(1) + chr(3) + chr(26))
        run.key("ctrl+h")  # Backspace
        run.wait_row(3, TITLE_PROMPT + "ab" + chr(1) + chr(3))
        run.key("ctrl+m")  # Enter
        run.wait_row(4, "File doesn't exist!")
        run.type("game.tp")
        run.key("Return", "Return")
        run.wait_row(25, "Press any key to continue")
        run.key("ctrl+q")  # ends the key prompt
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.output(), b"")

    def test_ways_to_close(self):
        ways = ["close button", "alt+F4", "ctrl+Pause", "SIGTERM", "SIGINT"]
        for way in ways:
            with self.subTest(way=way):
                run = Morvel(self, SERVER, b"\x01\x02")
                run.wait_row(3, TITLE_PROMPT.rstrip())
                run.type("game.tp")
                run.key("Return")
                run.wait_row(4, GAIN_PROMPT.rstrip())
                if way == "close button":
                    SERVER.send_delete_window(run.wid)
                elif way.startswith("SIG"):
                    run.proc.send_signal(getattr(signal, way))
                else:
                    run.key(way)
                self.assertEqual(run.wait_exit(), 0)
                self.assertEqual(run.output(), b"")
                self.assertFalse(os.path.exists(run.path("game_0dB.wav")))

    def test_the_key_prompt_ends_on_a_key_that_gives_no_character(self):
        run = Morvel(self, SERVER, b"")
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "Return")
        run.wait_row(25, "Press any key to continue")
        run.key("F5")
        self.assertEqual(run.wait_exit(), 0)
        with open(run.path("game_0dB.wav"), "rb") as f:
            self.assertEqual(f.read(), wave_header(0))

    def test_pause_holds_the_conversion_until_another_key(self):
        size = 256 << 20  # long enough to be under way when Pause arrives
        run = Morvel(self, SERVER, tape_size=size)
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "0", "Return", "Pause")
        wave = run.path("game_0dB.wav")
        # Held: the file stops growing short of its full length.
        held = None
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            before = os.path.getsize(wave) if os.path.exists(wave) else -1
            time.sleep(0.5)
            after = os.path.getsize(wave) if os.path.exists(wave) else -1
            if before == after and after >= 0:
                held = after
                break
        self.assertIsNotNone(held, "the wave file never stopped growing")
        self.assertLess(held, size + 44, "the conversion was not held")
        screen = run.shot()
        self.assertEqual(screen.row(25).rstrip(), "", "the run goes on while held:\n" + screen.text())
        # The key that lifts the pause goes no further: it does not end the key wait.
        run.key("x")
        run.wait_row(25, "Press any key to continue")
        self.assertIsNone(run.proc.poll())
        with open(wave, "rb") as f:
            self.assertEqual(f.read(44), wave_header(size))
        self.assertEqual(os.path.getsize(wave), size + 44)
        run.key("y")
        self.assertEqual(run.wait_exit(), 0)


BOX_LINES = ["Line: 99 (in main module)", "Permission denied", "Continue?"]


def box_rows(screen):
    """The screen's rows with the light cells of a box (read as full blocks) as spaces."""
    return [screen.row(n).replace("\u2588", " ") for n in range(1, 26)]


def shows_box(screen, title="Unhandled Error #70", lines=BOX_LINES):
    """Whether the screen shows the report in a frame: the title whole on a row
    of its own, the three lines, and the buttons."""
    rows = [row.strip() for row in box_rows(screen)]
    framed = lambda text: any(re.fullmatch("\u2502 *%s *\u2502" % re.escape(text), row) for row in rows)
    return (framed(title) and all(framed(line) for line in lines)
            and any(re.fullmatch("\u2502 *(\\[Yes\\] +No|Yes +\\[No\\]) *\u2502", row) for row in rows))


def selected(screen):
    """The button shown as selected."""
    for row in box_rows(screen):
        if "[Yes]" in row:
            return "Yes"
        if "[No]" in row:
            return "No"
    return None


class EndUnderLoadTest(unittest.TestCase):
    """The last wake-ups of a run reach the window on a connection of their own;
    with the X server slowed down by a busy machine it may take one after the
    window is gone, which must not turn a good end into an X error."""

    def test_the_end_under_load_is_clean(self):
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 4)]
        def stop_busy():
            for proc in busy:
                proc.kill()
                proc.wait()
        self.addCleanup(stop_busy)
        for turn in range(8):
            with self.subTest(turn=turn):
                run = Morvel(self, SERVER, b"")
                run.wait_row(3, TITLE_PROMPT.rstrip())
                run.type("game.tp")
                run.key("Return", "Return")
                run.wait_row(25, "Press any key to continue")
                run.key("x")
                self.assertEqual(run.wait_exit(), 0, run.output())
                self.assertEqual(run.output(), b"")


class ReportBoxTest(unittest.TestCase):
    """The run-time error report, drawn in the program's own window: the wave
    file's name is taken by a folder, so its open fails with error 70 at step
    99; with that open failed each header write reports 52."""

    def start(self, server, *more_keys):
        run = Morvel(self, server, b"\x10\x20", folders=["game_0dB.wav"])
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "0", "Return", *more_keys)
        return run

    def wait_box(self, run, title="Unhandled Error #70", lines=BOX_LINES):
        return run.wait_screen(lambda s: shows_box(s, title, lines), "the report %s in the window" % title)

    def click(self, run, screen, label):
        """A mouse press on a button, found on the screen."""
        for n, row in enumerate(box_rows(screen), start=1):
            column = row.find(label)
            if column >= 0 and ("[Yes]" in row or "[No]" in row):
                run.focus()
                run.server.run("xdotool", "mousemove", "--window", str(run.wid),
                                        str(column * 8 + 12), str((n - 1) * 16 + 8), "click", "1")
                return
        self.fail("no button %s on\n%s" % (label, screen.text()))

    def test_the_box_keys(self):
        # (keys at the report, what they answer). The box is the window's own,
        # so every key pressed at the window while it shows is the box's.
        cases = [
            (["n"], "No"), (["N"], "No"), (["y"], "Yes"), (["Y"], "Yes"),
            (["Return"], "Yes"), (["space"], "Yes"),
            (["Tab", "Return"], "No"), (["Right", "space"], "No"), (["Down", "Up", "Left", "Return"], "No"),
            (["Escape", "Tab", "Tab", "Return"], "Yes"),  # Escape does nothing
            (["click No"], "No"), (["click Yes"], "Yes"),
        ]
        for keys, answer in cases:
            with self.subTest(keys=keys):
                run = self.start(SERVER)
                screen = self.wait_box(run)
                self.assertEqual(selected(screen), "Yes", "Yes is selected at first")
                self.assertEqual(children(run.proc.pid), [], "the box runs in a process of its own")
                for key in keys:
                    if key.startswith("click"):
                        self.click(run, run.shot(), key.split()[1])
                        continue
                    before = selected(run.shot())
                    run.key(key)
                    if key in ("Tab", "Right", "Left", "Up", "Down"):
                        screen = run.wait_screen(lambda s: selected(s) not in (before, None),
                                                 "the selection moved by %s" % key)
                        self.assertTrue(shows_box(screen), screen.text())
                if answer == "No":
                    self.assertEqual(run.wait_exit(), 0)
                    self.assertTrue(os.path.isdir(run.path("game_0dB.wav")))
                else:
                    # Yes: the next statement runs, and its header write reports 52.
                    self.wait_box(run, "Unhandled Error #52",
                                  ["Line: 102 (in main module)", "Bad file name or number", "Continue?"])
                    run.key("n")
                    self.assertEqual(run.wait_exit(), 0)
                self.assertEqual(run.output(), b"")

    def test_stop_signal_while_the_box_shows(self):
        for name in ["SIGTERM", "SIGINT", "SIGKILL"]:
            with self.subTest(signal=name):
                run = self.start(SERVER)
                self.wait_box(run)
                run.proc.send_signal(getattr(signal, name))
                self.assertEqual(run.wait_exit(), -9 if name == "SIGKILL" else 0)
                self.assertEqual(run.output(), b"")
                # Nothing that the program started lives on.
                self.assertEqual(session_processes(run.proc.pid), [])

    def test_ctrl_break_while_the_box_shows(self):
        run = self.start(SERVER)
        self.wait_box(run)
        run.key("ctrl+Pause")
        self.assertEqual(run.wait_exit(), 0)
        self.assertTrue(os.path.isdir(run.path("game_0dB.wav")))


class ManagedWindowTest(unittest.TestCase):
    """Under a window manager, which pings a window that it is asked to close
    and marks one that does not answer as not responding."""

    @classmethod
    def setUpClass(cls):
        cls.server = ManagedXServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_close_request_during_the_box_waits_for_the_answer(self):
        server = self.server
        run = Morvel(self, server, b"\x10\x20", folders=["game_0dB.wav"])
        self.assertIn("_NET_WM_PING", server.prop(run.wid, "WM_PROTOCOLS"))
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "0", "Return")
        run.wait_screen(shows_box, "the report in the window")
        self.assertEqual(children(run.proc.pid), [])
        # The close button, through the window manager.
        server.run("wmctrl", "-i", "-c", str(run.wid))
        self.assertTrue(server.answers_ping(run.wid), "the window does not answer the window manager")
        # Still drawn, still taking keys, and still the program's own box.
        run.key("Tab")
        screen = run.wait_screen(lambda s: selected(s) == "No", "the selection on No")
        self.assertTrue(shows_box(screen), screen.text())
        self.assertNotIn("Not Responding", server.prop(run.wid, "_NET_WM_VISIBLE_NAME"))
        self.assertIsNone(run.proc.poll(), "the close request did not wait for the answer")
        # Yes answers the box; then the close request is acted on.
        run.key("Tab")
        run.wait_screen(lambda s: selected(s) == "Yes", "the selection on Yes")
        run.key("Return")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.output(), b"")
        self.assertEqual(session_processes(run.proc.pid), [])

    def test_alt_f4_during_the_box_waits_for_the_answer(self):
        server = self.server
        run = Morvel(self, server, b"\x10\x20", folders=["game_0dB.wav"])
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "0", "Return")
        run.wait_screen(shows_box, "the report in the window")
        run.key("alt+F4")
        self.assertTrue(server.answers_ping(run.wid))
        self.assertIsNone(run.proc.poll(), "Alt+F4 did not wait for the answer")
        run.key("y")
        self.assertEqual(run.wait_exit(), 0)


class LostDisplayTest(unittest.TestCase):
    """The connection to the display lost (the X server ends, a logout, xkill):
    the run ends as when the window is closed, with exit code 0, leaving nothing
    running. Each case has an X server of its own, as it may end it."""

    def server(self):
        server = XServer()
        self.addCleanup(server.stop)
        return server

    def assert_ended_cleanly(self, run):
        self.assertEqual(run.wait_exit(), 0, run.output())
        self.assertEqual(run.output(), b"")
        self.assertEqual(session_processes(run.proc.pid), [])

    def test_at_a_question(self):
        ways = {
            "X server ends": lambda server, run: server.proc.terminate(),
            "X server killed": lambda server, run: server.proc.kill(),
            # The display goes on; only the window's connection is cut.
            "xdotool windowkill": lambda server, run: server.run("xdotool", "windowkill", str(run.wid)),
            # Another client destroys the window: the connection stays, and
            # what the program asks of its window next is refused.
            "xdotool windowclose": lambda server, run: server.run("xdotool", "windowclose", str(run.wid)),
        }
        for way, lose in ways.items():
            with self.subTest(way=way):
                server = self.server()
                run = Morvel(self, server, b"\x01\x02")
                run.wait_row(3, TITLE_PROMPT.rstrip())
                run.type("game.tp")
                run.key("Return")
                run.wait_row(4, GAIN_PROMPT.rstrip())
                lose(server, run)
                self.assert_ended_cleanly(run)
                self.assertFalse(os.path.exists(run.path("game_0dB.wav")))

    def test_during_a_conversion(self):
        size = 2 << 30  # long enough to be under way when the display goes
        block = 1 << 20  # the conversion writes whole blocks, each one statement
        server = self.server()
        run = Morvel(self, server, tape_size=size)
        run.wait_row(3, TITLE_PROMPT.rstrip())
        run.type("game.tp")
        run.key("Return", "0", "Return")
        wave = run.path("game_0dB.wav")
        deadline = time.monotonic() + WAIT
        while not (os.path.exists(wave) and os.path.getsize(wave) > 44) and time.monotonic() < deadline:
            time.sleep(0.01)
        server.proc.kill()
        self.assert_ended_cleanly(run)
        length = os.path.getsize(wave)
        self.assertLess(length, size + 44, "the conversion ended before the display went")
        with open(wave, "rb") as f:
            self.assertEqual(f.read(44), wave_header(size))
            # Every block written went out whole: the stop came between two.
            self.assertEqual(length % block, 0, "the wave file is cut inside a block: %d bytes" % length)
            tail = max(44, length - block)
            f.seek(tail)
            self.assertEqual(f.read(), bytes(length - tail))


class HeldProgramTest(unittest.TestCase):
    """A stop while the program thread is held inside the system for good (a
    write to a FIFO that nobody reads) still ends the run, with exit code 0."""

    def test_every_way_to_stop(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv")
        for way in ("close button", "SIGTERM", "display lost", "window destroyed"):
            with self.subTest(way=way):
                server = XServer()
                self.addCleanup(server.stop)
                run = Morvel(self, server, os.urandom(300000), held=True)
                run.wait_row(3, TITLE_PROMPT.rstrip())
                run.type("game.tp")
                run.key("Return", "0", "Return")
                run.wait_row(7, "Creating wave file")
                self.assertTrue(held_in_a_write(run.proc.pid, WAIT), "the program thread is not held in its write")
                if way == "close button":
                    server.send_delete_window(run.wid)
                elif way == "SIGTERM":
                    run.proc.send_signal(signal.SIGTERM)
                elif way == "window destroyed":
                    server.run("xdotool", "windowclose", str(run.wid))
                else:
                    server.proc.kill()
                self.assertEqual(run.wait_exit(), 0, run.output())
                self.assertEqual(run.output(), b"")
                self.assertEqual(session_processes(run.proc.pid), [])


class ModuleTest(unittest.TestCase):
    """The window module is looked for beside the executable, and only there."""

    def start(self, folder, env=None):
        return subprocess.run([os.path.join(folder, "morvel")], env=env or SERVER.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)

    def test_a_copy_without_the_module_says_so(self):
        folder = copy_program(self, module=False)
        done = self.start(folder)
        self.assertEqual(done.returncode, 2)
        module = os.path.join(folder, "morvel-window.so")
        # The one line names the module and the loader's reason.
        self.assertEqual(done.stderr.decode(), "morvel: cannot load the window front end %s: %s: cannot open "
                                               "shared object file: No such file or directory\n" % (module, module))

    def test_a_module_that_cannot_be_used_is_named(self):
        libm = ctypes.util.find_library("m")
        library = next((os.path.join(d, libm) for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                                         "/lib64", "/usr/lib64", "/lib", "/usr/lib")
                        if libm and os.path.exists(os.path.join(d, libm))), None)
        cases = [("an empty file", b"", "morvel: cannot load the window front end {0}: {0}: file too short\n"),
                 ("a library without the entry point", library,
                  "morvel: the window front end {0} lacks its entry point morvel_open_window: {0}: undefined "
                  "symbol: morvel_open_window\n")]
        for what, content, line in cases:
            with self.subTest(what):
                if content is None:
                    self.skipTest("no libm found")
                folder = copy_program(self, module=False)
                module = os.path.join(folder, "morvel-window.so")
                if isinstance(content, bytes):
                    with open(module, "wb") as f:
                        f.write(content)
                else:
                    shutil.copy(content, module)
                done = self.start(folder)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(), line.format(module))

    def test_a_display_that_cannot_be_opened_is_said_in_one_line(self):
        # A display named with no server behind it, or none named; the
        # libraries say nothing of their own.
        folder = copy_program(self)
        absent = ":%d" % (4000 + os.getpid() % 1000)
        cases = [(absent, "morvel: cannot open a window on the display %s: x11 not available\n" % absent),
                 (None, "morvel: start it in a terminal, with its answers on standard input (a pipe or a file), "
                        "or on a desktop with a display\n")]
        for display, line in cases:
            with self.subTest(display=display):
                env = dict(SERVER.env)
                env.pop("XDG_RUNTIME_DIR", None)
                env.pop("DISPLAY")
                if display:
                    env["DISPLAY"] = display
                done = self.start(folder, env)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(), line)
                self.assertEqual(done.stdout, b"")

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: e2e_window.py path/to/morvel")
    MORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
