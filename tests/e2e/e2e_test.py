#!/usr/bin/python3
"""homothety as a person meets it: a real X server (Xvfb), without a window manager and under
openbox, a real HTTP server on loopback, real pointer clicks and key presses (xdotool) and real
screenshots (ImageMagick's import), compared pixel for pixel with what homothety-render makes of
the same picture. Under fluxbox, twm, icewm and xfwm4 the program is started again and again, its
frames looked for at their corners, and the keyboard looked for after the error box.

Usage: e2e_test.py HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE [--screenshot PNG] [--icons DIR] [unittest options]
       e2e_test.py HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE --install BUILD [--archive TAR_GZ] Installed
       e2e_test.py --windows WINE_RUN HOMOTHETY.EXE HOMOTHETY_RENDER MAKE_SAMPLE [--icons DIR]
                   [--refuse-window REFUSE_WINDOW.EXE] [--archive ZIP] [unittest options]
Each group of tests shares one X server (and one openbox). Every wait is bounded and polls; a
program that hangs fails its test and is killed. With --windows, the Windows program runs under
Wine (through WINE_RUN, in a Wine prefix of the run's own) in Xvfb with openbox; HOMOTHETY_RENDER
and MAKE_SAMPLE are then commands that run the Windows builds of those programs; ZIP is the
archive for Windows users, which a check unpacks and runs. With --install, the group Installed
installs BUILD with `cmake --install` into temporary prefixes and unpacks TAR_GZ, the archive for
Linux users. DIR holds the program's icon as make-icon draws it (icon-SIZE.png), which the
windows must carry. REFUSE_WINDOW.EXE starts homothety.exe with a window hook that keeps the
system from making its drawing window.
"""
import http.server
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

from PIL import Image
from Xlib import X, Xatom, Xutil, display, protocol
from Xlib import ext as xlib_ext

# python-xlib's RandR support breaks on the connections that follow one to a server whose RandR
# events are numbered otherwise (XWayland beside Xvfb in one run); no check needs RandR.
xlib_ext.__extensions__ = [e for e in xlib_ext.__extensions__ if e[0] != "RANDR"]

HOMOTHETY = RENDER = MAKE_SAMPLE = SCREENSHOT = WINE_RUN = ARCHIVE = INSTALL_BUILD = ICONS = REFUSE_WINDOW = None
APP_ID = "org.example.homothety"  # the desktop entry's name
PICTURE_PATH = "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp"
WAIT = 20.0  # seconds for anything to happen
DRAWING, PANEL, ERROR_BOX = "Use the Homothety", "Control Panel", "homothety"
# The layouts' frame corners on the screen, and the smallest client area a window keeps.
DRAWING_CORNER, PANEL_CORNER = (363, 99), (45, 104)
MINIMUM_CLIENT_WIDTH = 136
DRAW, EXIT = (36, 23), (120, 23)  # the buttons, in the panel's client area
# Settings that scale Qt programs; homothety must stay in screen pixels under all of them.
SCALING = {"QT_SCALE_FACTOR": "2", "QT_SCREEN_SCALE_FACTORS": "2", "QT_FONT_DPI": "192",
           "QT_ENABLE_HIGHDPI_SCALING": "1", "QT_AUTO_SCREEN_SCALE_FACTOR": "1",
           "QT_USE_PHYSICAL_DPI": "1", "QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough"}


def wait_for(what, check, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def make_picture(path, width, height, seed):
    """A picture of our own: coloured blocks over noise, so that every moved pixel shows."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            block = ((x // 20) * 7 + (y // 25) * 13) % 5
            base = [(200, 30, 30), (30, 160, 40), (20, 40, 210), (240, 220, 40), (250, 250, 250)][block]
            pixels[x, y] = tuple(min(255, c + rng.randrange(30)) for c in base)
    image.save(path, "BMP")


# The window managers the program is tried under, each with its own settings folder as HOME so
# that the user's stay untouched.
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "fluxbox": ["fluxbox"],
    "twm": ["twm"],
    "icewm": ["icewm"],
    "xfwm4": ["dbus-run-session", "xfwm4", "--compositor=off"],  # its settings come over D-Bus
}


class Screen:
    """One Xvfb at full colour depth without backing store (an uncovered window must repaint),
    with a window manager on it when one is named."""

    def __init__(self, window_manager):
        read_fd, write_fd = os.pipe()
        self.processes = []
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-bs"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = display.Display(self.name)
        self.root = self.x.screen().root
        self.window_manager = window_manager
        if window_manager:
            self.home = tempfile.mkdtemp(prefix="homothety-e2e-home-")
            # In a process group of its own, so that what it starts (a D-Bus session) ends with it.
            self.processes.append(subprocess.Popen(
                WINDOW_MANAGERS[window_manager], env=dict(self.env, HOME=self.home), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True))
            wait_for(window_manager + " to manage the screen", self.managed)

    def managed(self):
        """Whether a window manager frames new windows: a small probe, placed by its own request
        so that no manager asks where to put it, is mapped and looked at."""
        probe = self.root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        probe.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, min_width=10, min_height=10)
        probe.map()
        self.x.sync()
        framed = False
        deadline = time.monotonic() + 0.5
        while not framed and time.monotonic() < deadline:
            framed = probe.query_tree().parent != self.root
            time.sleep(0.02)
        probe.destroy()
        self.x.sync()
        return framed

    def atom(self, name):
        return self.x.intern_atom(name)

    def stop(self):
        self.x.close()
        for process in reversed(self.processes):
            if process is not self.processes[0]:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        if self.window_manager:
            shutil.rmtree(self.home, ignore_errors=True)

    def run(self, *command):
        subprocess.run(command, env=self.env, check=True, timeout=WAIT)

    def set_resources(self, text):
        """The X resources that toolkits read, such as Xft.dpi."""
        self.root.change_property(self.atom("RESOURCE_MANAGER"), Xatom.STRING, 8, text.encode())
        self.x.sync()

    def work_area(self):
        """left, top, width, height of the screen less the desktop's panels, as the window
        manager announces it; the whole screen without one."""
        value = self.root.get_full_property(self.atom("_NET_WORKAREA"), Xatom.CARDINAL)
        if value and len(value.value) >= 4:
            return tuple(value.value[:4])
        g = self.root.get_geometry()
        return (0, 0, g.width, g.height)

    def panel_at_bottom(self, height):
        """A desktop panel along the bottom edge: a dock window that reserves its strip."""
        g = self.root.get_geometry()
        window = self.root.create_window(0, g.height - height, g.width, height, 0, X.CopyFromParent,
                                         background_pixel=self.x.screen().black_pixel)
        window.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                               [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        window.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                               [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, g.width - 1])
        window.change_property(self.atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, [0, 0, 0, height])
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition)
        window.map()
        self.x.sync()
        return window

    def focus(self):
        """The id of the window that has the keyboard (PointerRoot and None are plain numbers)."""
        focus = self.x.get_input_focus().focus
        return getattr(focus, "id", focus)

    def cursor(self):
        """The pixels of the pointer's current shape."""
        self.x.xfixes_query_version()
        image = self.x.xfixes_get_cursor_image(self.root)
        return (image.width, image.height, image.xhot, image.yhot, tuple(image.cursor_image))

    def cover(self, x, y, width, height):
        """Lays a window over an area for a moment, so that what lies below must be drawn again."""
        window = self.root.create_window(x, y, width, height, 0, X.CopyFromParent,
                                         background_pixel=self.x.screen().black_pixel, override_redirect=True)
        window.map()
        self.x.sync()
        time.sleep(0.3)
        window.destroy()
        self.x.sync()


class WestonScreen(Screen):
    """weston with its x11 backend, nested in an Xvfb of its own, and the session's variables as
    a Wayland desktop sets them (WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_RUNTIME_DIR). With
    XWayland, DISPLAY is XWayland's and the checks look at the program there; without it, there
    is no X display for the program, and the compositor's output is looked at in the outer Xvfb."""

    def __init__(self, xwayland):
        self.outer = Screen(None)
        self.processes = []
        self.window_manager = "weston"
        self.runtime = tempfile.mkdtemp(prefix="homothety-e2e-runtime-")
        self.x = None
        try:
            self.start(xwayland)
        except BaseException:
            self.stop()  # a class whose set-up fails is not torn down
            raise

    def start(self, xwayland):
        socket = "wayland-homothety"
        log = os.path.join(self.runtime, "weston.log")
        self.processes.append(subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--socket=" + socket, "--width=1200", "--height=900",
             "--log=" + log] + (["--xwayland"] if xwayland else []),
            env=dict(self.outer.env, XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        wait_for("weston to listen", lambda: os.path.exists(os.path.join(self.runtime, socket)))
        self.env = dict(os.environ, WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=self.runtime, XDG_SESSION_TYPE="wayland")
        self.env.pop("DISPLAY", None)
        self.x = self.root = self.name = None
        if xwayland:
            def listening():
                with open(log) as f:
                    lines = [line for line in f if "xserver listening on display" in line]
                return lines and lines[-1].split()[-1]
            self.name = wait_for("XWayland's display", listening)
            self.env["DISPLAY"] = self.name
            self.x = display.Display(self.name)  # the first client starts XWayland
            self.root = self.x.screen().root

    def stop(self):
        if self.x:
            try:
                self.x.close()
            except Exception:  # a server that has gone already; its compositor still has to go
                pass
        for process in self.processes:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        self.outer.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)


class MutterScreen(WestonScreen):
    """mutter (GNOME's compositor) nested in an Xvfb of its own, with XWayland, in a D-Bus session
    of its own; DISPLAY is XWayland's, guarded by mutter's authority file."""

    def start(self, xwayland):
        self.window_manager = "mutter"
        socket = "wayland-homothety"
        log = os.path.join(self.runtime, "mutter.log")
        with open(log, "w") as output:
            self.processes.append(subprocess.Popen(
                ["dbus-run-session", "--", "mutter", "--nested", "--wayland", "--wayland-display=" + socket]
                + ([] if xwayland else ["--no-x11"]),
                env=dict(self.outer.env, XDG_RUNTIME_DIR=self.runtime, MUTTER_DEBUG_DUMMY_MODE_SPECS="1200x900"),
                stdout=output, stderr=output, start_new_session=True))
        self.env = dict(os.environ, WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=self.runtime, XDG_SESSION_TYPE="wayland")
        self.env.pop("DISPLAY", None)
        if not xwayland:
            wait_for("mutter to listen", lambda: os.path.exists(os.path.join(self.runtime, socket)))
            return

        def listening():
            with open(log) as f:
                lines = [line for line in f if "Using public X11 display" in line]
            return lines and lines[-1].split("display ")[1].split(",")[0]
        self.name = wait_for("XWayland's display", listening)
        authority = wait_for("mutter's authority file", lambda: [
            name for name in os.listdir(self.runtime) if name.startswith(".mutter-Xwaylandauth")])[0]
        self.env.update(DISPLAY=self.name, XAUTHORITY=os.path.join(self.runtime, authority))
        os.environ["XAUTHORITY"] = self.env["XAUTHORITY"]  # for this process's own connection
        try:
            self.x = display.Display(self.name)
        finally:
            del os.environ["XAUTHORITY"]
        self.root = self.x.screen().root

    def stop(self):
        if self.x:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        super().stop()


class PictureServer:
    """Serves one picture at the program's fixed path on 127.0.0.1 and counts the requests. A
    stalling server sends the headers and half the body, then waits until released."""

    def __init__(self, body, stall=False):
        server = self
        self.body = body
        self.requests = 0
        self.released = threading.Event()
        if not stall:
            self.released.set()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests += 1
                if self.path != PICTURE_PATH or server.body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/bmp")
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                half = len(server.body) // 2
                self.wfile.write(server.body[:half])
                self.wfile.flush()
                server.released.wait(timeout=120)
                self.wfile.write(server.body[half:])

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class Program:
    """The real homothety, copied alone into a fresh folder, which becomes its own folder."""

    def __init__(self, screen, host, picture=None, args=(), env=None, launch=None, installed=None,
                 stderr=subprocess.DEVNULL):
        self.screen = screen
        if installed:  # a program already in its folder, as unpacked from the archive or installed
            self.folder = installed
            self.binary = os.path.join(self.folder, "homothety.exe" if WINE_RUN else "homothety")
        else:
            self.folder = tempfile.mkdtemp(prefix="homothety-e2e-")
            self.binary = os.path.join(self.folder, "homothety.exe" if WINE_RUN else "homothety")
            shutil.copy(HOMOTHETY, self.binary)
        if picture:
            shutil.copy(picture, self.picture())
        environment = dict(screen.env, HOMOTHETY_HOST=host, QT_QPA_PLATFORM="xcb")
        environment.update(env or {})
        # A setting given as None is left out.
        environment = {name: value for name, value in environment.items() if value is not None}
        # By default the program is started by its full name; `launch` may place it elsewhere and
        # give the command and the folder to start it in.
        command, cwd = launch(self) if launch else ([self.binary, *args], None)
        if WINE_RUN:
            command = [WINE_RUN, *command]
        self.process = subprocess.Popen(command, cwd=cwd, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=stderr)

    def picture(self):
        return os.path.join(self.folder, "IOSM.bmp")

    def folder_as_shown(self):
        """The program's folder as the program names it: under Wine, the Z: drive is the root."""
        return "Z:" + self.folder.replace("/", "\\") + "\\" if WINE_RUN else self.folder + "/"

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)

    def exit_code(self):
        return wait_for("the program to end", lambda: self.process.poll() is not None) and self.process.returncode

    def running(self):
        return self.process.poll() is None

    # --- windows -------------------------------------------------------------------------

    def processes(self):
        """The program's process, and the one running its file when a launcher started it (Wine
        gives a program started by another a process of its own, not a child)."""
        names = {self.binary.encode(), (self.folder_as_shown() + os.path.basename(self.binary)).encode()}
        found = {self.process.pid}
        for name in os.listdir("/proc") if WINE_RUN else []:
            try:
                with open("/proc/%s/cmdline" % name, "rb") as cmdline:
                    if cmdline.read().split(b"\0")[0] in names:
                        found.add(int(name))
            except (OSError, ValueError):
                continue
        return found

    def top_levels(self):
        """Visible windows of this program by exact title: the clients, also inside the frames
        of a window manager."""
        x = self.screen.x
        found = {}
        pids = self.processes()

        def visit(window, depth):
            try:
                children = window.query_tree().children
            except Exception:  # a window that has just gone
                return
            for child in children:
                try:
                    if child.get_attributes().map_state != X.IsViewable:
                        continue
                    name = child.get_full_property(x.intern_atom("_NET_WM_NAME"), 0)
                    title = name.value.decode() if name else child.get_wm_name()
                    pid = child.get_full_property(x.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
                except Exception:  # a window that has just gone
                    continue
                if title and pid and pid.value[0] in pids:
                    found[title if isinstance(title, str) else title.decode()] = child
                elif depth < 3:
                    visit(child, depth + 1)

        visit(x.screen().root, 0)
        return found

    def window(self, title, timeout=WAIT):
        return wait_for('window "%s"' % title, lambda: self.top_levels().get(title), timeout)

    def gone(self, title):
        return wait_for('window "%s" to go' % title, lambda: title not in self.top_levels())

    def size(self, window):
        g = window.get_geometry()
        return (g.width, g.height)

    def frame(self, window):
        """The frame's corner and size on the screen: the window manager's frame window around
        the client, or the client itself when nothing frames it."""
        root = self.screen.root
        outer = window
        while True:
            parent = outer.query_tree().parent
            if parent == root:
                break
            outer = parent
        g = outer.get_geometry()
        # A frame may have an X border of its own (fluxbox's), outside its width and height.
        return (g.x, g.y), (g.width + 2 * g.border_width, g.height + 2 * g.border_width)

    def frame_extents(self, window):
        """left, right, top, bottom as the window manager announces them (zeros without one)."""
        value = window.get_full_property(self.screen.atom("_NET_FRAME_EXTENTS"), Xatom.CARDINAL)
        return tuple(value.value) if value else (0, 0, 0, 0)

    def state(self, window):
        """The ICCCM state the window manager gives the window: 1 normal, 3 iconic."""
        atom = self.screen.atom("WM_STATE")
        value = window.get_full_property(atom, atom)
        return value.value[0] if value else None

    def click(self, window, position):
        self.screen.run("xdotool", "mousemove", "--window", str(window.id), str(position[0]), str(position[1]),
                        "click", "1")

    def keys(self, window, *keys):
        self.screen.run("xdotool", "windowfocus", "--sync", str(window.id))
        self.screen.run("xdotool", "key", *keys)

    def send_key(self, window, key):
        """A key as automation and accessibility tools send it to a window: xdotool presses it
        through XTEST while the window has the keyboard and sends it to the window itself (an X
        SendEvent) when it has not, deciding again for the release."""
        self.screen.run("xdotool", "key", "--window", str(window.id), key)

    def keys_held(self):
        """The keys the X server holds down."""
        keymap = self.screen.x.query_keymap()
        return [8 * i + bit for i, byte in enumerate(keymap) for bit in range(8) if byte & (1 << bit)]

    def close(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        x = self.screen.x
        event = protocol.event.ClientMessage(
            window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        x.flush()

    def icons(self, window):
        """The window's icon as the window manager reads it (_NET_WM_ICON): by size, its
        pixels as (red, green, blue, alpha)."""
        value = window.get_full_property(self.screen.atom("_NET_WM_ICON"), Xatom.CARDINAL)
        data, found = list(value.value) if value else [], {}
        while len(data) >= 2:
            width, height = data[0], data[1]
            argb = data[2:2 + width * height]
            found[(width, height)] = [((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255) for p in argb]
            data = data[2 + width * height:]
        return found

    def screenshot(self, window, path):
        subprocess.run(["import", "-display", self.screen.name, "-window", str(window.id), path],
                       env=self.screen.env, check=True, timeout=WAIT)
        return Image.open(path).convert("RGB")

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              env=self.screen.env, timeout=WAIT).stdout

    def error_text(self, box):
        """The error box's text, as Ctrl+C in it copies it. A press that came before the box took
        the keyboard is pressed again, as a person would."""
        def copied():
            self.keys(box, "ctrl+c")
            return self.clipboard().strip()
        return wait_for("the error text", copied, step=0.5)

    def start_up(self):
        drawing = self.window(DRAWING)
        panel = self.window(PANEL)
        return drawing, panel


class Group:
    """One X server for a group of checks (and the window manager named, for the whole class),
    with the program's helpers."""

    WINDOW_MANAGER = None

    @classmethod
    def setUpClass(cls):
        cls.screen = Screen(cls.WINDOW_MANAGER)

    @classmethod
    def tearDownClass(cls):
        cls.screen.stop()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="homothety-e2e-work-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def serve(self, body, stall=False):
        server = PictureServer(body, stall)
        self.addCleanup(server.stop)
        return server

    def run_program(self, host="", picture=None, args=(), env=None, launch=None, installed=None,
                    stderr=subprocess.DEVNULL):
        program = Program(self.screen, host, picture, args, env, launch, installed, stderr)
        self.addCleanup(program.stop)
        return program

    def sample(self):
        path = os.path.join(self.work, "sample.bmp")
        # On the group's screen: under Wine, every program of the prefix talks to its display.
        subprocess.run([MAKE_SAMPLE, path], env=self.screen.env, check=True, timeout=60)  # 300 x 479
        return path

    @staticmethod
    def body(path):
        with open(path, "rb") as f:
            return f.read()

    def picture(self, width, height, seed):
        path = os.path.join(self.work, "picture-%d.bmp" % seed)
        make_picture(path, width, height, seed)
        return path

    def expected(self, picture):
        out = os.path.join(self.work, "expected.bmp")
        subprocess.run([RENDER, picture, out], env=self.screen.env, check=True, timeout=60)
        return Image.open(out).convert("RGB")

    def shot(self, program, window, name="shot.png"):
        return program.screenshot(window, os.path.join(self.work, name))

    def assertOnScreen(self, program, window, expected):
        """The window's top-left corner shows exactly the expected picture, within a few seconds."""
        path = os.path.join(self.work, "shot.png")
        box = (0, 0) + expected.size

        def shown():
            shot = program.screenshot(window, path)
            return shot.size[0] >= box[2] and shot.size[1] >= box[3] and \
                list(shot.crop(box).getdata()) == list(expected.getdata())
        try:
            wait_for("the painted picture on screen", shown, timeout=10, step=0.2)
        except AssertionError:
            self.fail_keeping(path, expected)

    def fail_keeping(self, screen_path, expected):
        """Fails the test, keeping the screenshot and the expected picture for a look."""
        kept = tempfile.mkdtemp(prefix="homothety-e2e-failed-")
        shutil.copy(screen_path, os.path.join(kept, "screen.png"))
        expected.save(os.path.join(kept, "expected.png"))
        self.fail("the screen and the expected picture are kept in " + kept)

    def assertFrameAt(self, program, window, corner, client_size):
        """The frame's top-left corner is the layout's, the client area has the size given, and a
        window manager's frame lies around the client as it announces."""
        def placed():
            (x, y), (width, height) = program.frame(window)
            return (x, y) == corner and program.size(window) == client_size and (width, height)
        try:
            width, height = wait_for("the frame at %s around %s" % (corner, client_size), placed, timeout=5)
        except AssertionError:
            self.fail("frame at %s, %s; client area %s; expected the frame at %s around %s" % (
                program.frame(window) + (program.size(window), corner, client_size)))
        extents = program.frame_extents(window)
        if self.WINDOW_MANAGER and extents == (0, 0, 0, 0):
            return  # a manager that does not announce its frames (twm): nothing to compare
        left, right, top, bottom = extents
        self.assertEqual((client_size[0] + left + right, client_size[1] + top + bottom), (width, height))
        client = window.translate_coords(self.screen.root, 0, 0)
        self.assertEqual((corner[0] + left, corner[1] + top), (-client.x, -client.y))

    def assertIconOf(self, program, window, sizes, folder=None, name="icon-{size}.png"):
        """The window carries the program's icon at these sizes, pixel for pixel the pictures of
        that size in the folder (the build's icons by default)."""
        icons = wait_for("the icon of the window", lambda: program.icons(window))
        for size in sizes:
            image = Image.open(os.path.join(folder or ICONS, name.format(size=size))).convert("RGBA")
            self.assertIn((size, size), icons)
            self.assertEqual(list(image.getdata()), icons[(size, size)], "the %d pixel icon" % size)

    def assertReturnDrawsAgain(self, program, panel):
        """The panel has the keyboard back after an error box, and Return alone presses "Draw"
        again: with no picture, into another error box, closed by Return."""
        wait_for("the panel to have the keyboard again", lambda: self.screen.focus() == panel.id, timeout=5)
        self.screen.run("xdotool", "key", "Return")
        program.keys(program.window(ERROR_BOX), "Return")
        program.gone(ERROR_BOX)

    def assertUsableFrame(self, program, window):
        """Wide enough for a title bar, and under a window manager, with one."""
        (_, _), (width, height) = program.frame(window)
        self.assertGreaterEqual(width, MINIMUM_CLIENT_WIDTH)
        if self.WINDOW_MANAGER:
            left, right, top, bottom = program.frame_extents(window)
            self.assertGreaterEqual(top, 10, "no title bar")
            self.assertEqual(1, program.state(window))



class Checks(Group):
    """The checks of the Linux program, run once without a window manager and once under openbox."""


    def test_fetched_picture_is_drawn_exactly_and_enter_presses_draw(self):
        body = self.body(self.sample())
        server = self.serve(body)
        program = self.run_program(server.host)
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
        self.assertEqual(1, server.requests)
        self.assertEqual(body, self.body(program.picture()))

        # Both carry the program's icon.
        for window in (drawing, panel):
            self.assertIconOf(program, window, (16, 32, 64, 128))

        # The panel takes the keyboard when it shows, and "Draw" has the focus in it: Return
        # presses it. The sample is as large as the window, so the window keeps its size; the
        # screen shows the painted copy.
        wait_for("the panel to take the keyboard", lambda: self.screen.focus() == panel.id)
        self.screen.run("xdotool", "key", "Return")
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        if SCREENSHOT:
            shutil.copy(os.path.join(self.work, "shot.png"), SCREENSHOT)

        # The keypad's Enter presses it too; the window takes the new picture's size and its
        # frame keeps its corner.
        shutil.copy(self.picture(410, 260, seed=5), program.picture())
        self.screen.run("xdotool", "key", "KP_Enter")
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (410, 260))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

    def test_window_is_drawn_while_a_stalled_fetch_runs(self):
        server = self.serve(self.body(self.sample()), stall=True)
        program = self.run_program(server.host)
        drawing = program.window(DRAWING)
        wait_for("the fetch to begin", lambda: server.requests == 1)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.screen.run("xdotool", "mousemove", "--window", str(drawing.id), "150", "200")
        busy = self.screen.cursor()
        # Drawn, not left black, while the fetch stalls.
        def drawn():
            shot = self.shot(program, drawing, "during.png")
            return shot if (0, 0, 0) not in set(shot.getdata()) else None
        during = wait_for("the drawing window drawn during the fetch", drawn, timeout=5, step=0.1)
        # Uncovered, it is drawn again.
        (x, y), (width, height) = program.frame(drawing)
        self.screen.cover(x, y, width, height)
        wait_for("the uncovered window drawn again",
                 lambda: list(self.shot(program, drawing, "uncovered.png").getdata()) == list(during.getdata()),
                 timeout=5, step=0.1)
        self.assertNotIn(PANEL, program.top_levels())
        self.assertIsNone(program.process.poll())

        server.released.set()
        program.window(PANEL)
        self.assertEqual(list(during.getdata()), list(self.shot(program, drawing, "after.png").getdata()),
                         "the window before Draw looks as it did during the fetch")
        wait_for("the ordinary cursor after the fetch", lambda: self.screen.cursor() != busy)
        self.assertEqual(server.body, self.body(program.picture()))

    def test_input_during_the_fetch_waits_until_it_has_ended(self):
        server = self.serve(self.body(self.sample()), stall=True)
        program = self.run_program(server.host)
        drawing = program.window(DRAWING)
        wait_for("the fetch to begin", lambda: server.requests == 1)
        program.close(drawing)
        program.click(drawing, (150, 200))
        time.sleep(1.0)
        self.assertTrue(program.running())
        self.assertIn(DRAWING, program.top_levels())
        # The close is handled once the fetch is over: the program ends.
        server.released.set()
        self.assertEqual(0, program.exit_code())
        self.assertEqual(server.body, self.body(program.picture()))

    def test_tiny_and_empty_pictures_keep_a_usable_window(self):
        program = self.run_program(picture=self.picture(1, 1, seed=1))
        drawing, panel = program.start_up()
        for width, height, seed in [(1, 1, 1), (3, 3, 3)]:
            shutil.copy(self.picture(width, height, seed), program.picture())
            program.click(panel, DRAW)
            self.assertFrameAt(program, drawing, DRAWING_CORNER, (MINIMUM_CLIENT_WIDTH, height))
            self.assertUsableFrame(program, drawing)
            self.assertOnScreen(program, drawing, self.expected(program.picture()))

        open(program.picture(), "wb").close()
        program.click(panel, DRAW)
        box = program.window(ERROR_BOX)
        self.assertEqual("Scan line index out of range.", program.error_text(box))
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        self.assertIn(DRAWING, program.top_levels())
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (MINIMUM_CLIENT_WIDTH, 1))
        self.assertUsableFrame(program, drawing)

        # With the panel closed, the drawing window is still there to close.
        program.close(panel)
        program.gone(PANEL)
        self.assertIn(DRAWING, program.top_levels())
        program.close(drawing)
        self.assertEqual(0, program.exit_code())

    def test_minimize_and_restore_take_both_windows(self):
        if not self.WINDOW_MANAGER:
            self.skipTest("without a window manager nothing minimizes or restores a window")
        program = self.run_program()
        drawing, panel = program.start_up()
        both = lambda state: lambda: program.state(drawing) == state and program.state(panel) == state

        self.screen.run("xdotool", "windowminimize", str(panel.id))
        wait_for("the panel minimized", lambda: program.state(panel) == 3)
        self.assertEqual(1, program.state(drawing))
        self.screen.run("xdotool", "windowactivate", str(panel.id))
        wait_for("the panel back", lambda: program.state(panel) == 1)

        self.screen.run("xdotool", "windowminimize", str(drawing.id))
        wait_for("both windows minimized", both(3))
        self.screen.run("xdotool", "windowactivate", str(drawing.id))
        wait_for("both windows restored", both(1))
        self.assertEqual({DRAWING, PANEL}, set(program.top_levels()))
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))

        # A panel the user has closed stays closed.
        program.close(panel)
        program.gone(PANEL)
        self.screen.run("xdotool", "windowminimize", str(drawing.id))
        wait_for("the drawing window minimized", lambda: program.state(drawing) == 3)
        self.screen.run("xdotool", "windowactivate", str(drawing.id))
        wait_for("the drawing window restored", lambda: program.state(drawing) == 1)
        time.sleep(0.5)
        self.assertEqual({DRAWING}, set(program.top_levels()))
        self.assertTrue(program.running())

    def test_screen_scaling_changes_nothing(self):
        self.screen.set_resources("Xft.dpi:\t192\n")
        self.addCleanup(self.screen.set_resources, "")
        picture = self.picture(230, 170, seed=7)
        program = self.run_program(picture=picture, env=SCALING)
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (230, 170))
        self.assertOnScreen(program, drawing, self.expected(picture))

    def test_command_line_is_ignored(self):
        picture = self.picture(200, 150, seed=8)
        program = self.run_program(picture=picture, args=[
            "-qwindowgeometry", "200x100+10+10", "-geometry", "200x100+10+10", "-reverse", "-style", "windows",
            "-platform", "offscreen", "-display", ":999", "-title", "other", "-name", "other"])
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
        # Right to left would put "Draw" where "Exit" is.
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (200, 150))
        self.assertOnScreen(program, drawing, self.expected(picture))

    def test_missing_picture_shows_the_error_box_and_a_later_draw_paints(self):
        program = self.run_program("127.0.0.1:1")  # nothing listens there
        drawing, panel = program.start_up()
        self.assertFalse(os.path.exists(program.picture()))

        program.click(panel, DRAW)
        box = program.window(ERROR_BOX)
        text = program.error_text(box)
        self.assertIn("Cannot open file " + program.folder, text)
        self.assertTrue(text.endswith("IOsm.bmp."), text)
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        self.assertTrue(program.running())
        self.assertEqual((300, 479), program.size(drawing))

        make_picture(program.picture(), 160, 90, seed=2)
        program.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (160, 90))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

    def test_keyboard_comes_back_after_the_error_box(self):
        program = self.run_program()
        drawing, panel = program.start_up()
        program.click(panel, DRAW)  # no picture: the error box
        box = program.window(ERROR_BOX)
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        self.assertReturnDrawsAgain(program, panel)

    # Whether the window manager takes a dock's strut off the work area (_NET_WORKAREA).
    STRUTS = False

    def test_a_picture_larger_than_the_screen_keeps_the_window_on_it(self):
        """The frame keeps its corner and stays inside the screen's available area, the panel
        shows the picture's top-left 500 x 500 as ever."""
        picture = self.picture(1400, 1100, seed=12)
        expected = self.expected(picture).crop((0, 0, 500, 500))
        if self.STRUTS:
            dock = self.screen.panel_at_bottom(100)
            self.addCleanup(lambda: (dock.destroy(), self.screen.x.sync()))
            wait_for("the panel's strip off the work area", lambda: self.screen.work_area()[3] == 1024 - 100)
        program = self.run_program(picture=picture)
        drawing, panel = program.start_up()
        left, top, width, height = self.screen.work_area()
        program.click(panel, DRAW)
        extents = program.frame_extents(drawing)
        fits = (left + width - DRAWING_CORNER[0] - extents[0] - extents[1],
                top + height - DRAWING_CORNER[1] - extents[2] - extents[3])
        self.assertFrameAt(program, drawing, DRAWING_CORNER, fits)
        self.assertOnScreen(program, drawing, expected)

        # A picture that fits takes its own size again.
        shutil.copy(self.picture(fits[0], fits[1], seed=13), program.picture())
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, fits)

    def test_error_boxes_closed_by_keys_sent_to_them_open_again(self):
        """Return or Escape sent to the error box as tools send it closes the box once let go, so
        that the X server sees the whole key press; the next errors open their boxes, by Return
        sent to the panel and by Return typed."""
        program = self.run_program(picture=self.picture(40, 30, seed=4))
        drawing, panel = program.start_up()
        open(program.picture(), "wb").close()
        program.click(panel, DRAW)
        box = program.window(ERROR_BOX)
        wait_for("the error box to take the keyboard", lambda: self.screen.focus() == box.id)
        program.send_key(box, "Return")
        program.gone(ERROR_BOX)
        self.assertEqual([], program.keys_held())

        with open(program.picture(), "wb") as f:
            f.write(b"BM123")
        wait_for("the panel to have the keyboard again", lambda: self.screen.focus() == panel.id, timeout=5)
        program.send_key(panel, "Return")
        box = program.window(ERROR_BOX)
        self.assertIn("Stream read error.", program.error_text(box))
        program.send_key(box, "Escape")  # closes it too
        program.gone(ERROR_BOX)
        self.assertReturnDrawsAgain(program, panel)
        self.assertEqual([], program.keys_held())
        self.assertTrue(program.running())

    def test_a_folder_deeper_than_the_path_limit(self):
        """The program in a folder whose full path is longer than the system tells: started by
        its name relative to a shallower folder, it fetches into its own folder and "Draw" loads
        from there; started through a link, its folder cannot be known, and it writes nothing and
        reads nothing anywhere."""
        server = self.serve(self.body(self.sample()))

        def deep_copy(program, through_link):
            # Folders of 200 bytes under the program's folder, 4,200 bytes in all, made and filled
            # relative to each other. The program starts two of them down, in `start`, by a name
            # relative to it that stays within the limit.
            steps = ["d" * 200] * ((4200 - len(program.folder)) // 201 + 1)
            fd = os.open(program.folder, os.O_RDONLY | os.O_DIRECTORY)
            for step in steps:
                os.mkdir(step, dir_fd=fd)
                inner = os.open(step, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            with open(program.binary, "rb") as source:
                binary = source.read()
            out = os.open("homothety", os.O_WRONLY | os.O_CREAT, 0o755, dir_fd=fd)
            os.write(out, binary)
            os.close(out)
            program.deep = fd  # kept open: the deep folder, for looking into
            program.start = os.path.join(program.folder, *steps[:2])
            name = "/".join(steps[2:]) + "/homothety"
            if through_link:
                os.symlink(name, os.path.join(program.start, "link"))
                return [os.path.join(program.start, "link")], program.start
            return [name], program.start

        # Known through the name it was started by.
        program = self.run_program(server.host, launch=lambda p: deep_copy(p, False))
        self.addCleanup(os.close, program.deep)
        drawing, panel = program.start_up()
        self.assertEqual(1, server.requests)
        self.assertEqual(["d" * 200], os.listdir(program.start))
        self.assertEqual(sorted(["homothety", "IOSM.bmp"]), sorted(os.listdir(program.deep)))
        program.click(panel, DRAW)
        self.assertOnScreen(program, drawing, self.expected(self.sample()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

        # Not known: pictures beside the link and in the current folder stay unread, and nothing
        # is fetched.
        program = self.run_program(server.host, picture=self.picture(150, 90, seed=9),
                                   launch=lambda p: deep_copy(p, True))
        self.addCleanup(os.close, program.deep)
        for name in ("IOSM.bmp", "IOsm.bmp"):
            shutil.copy(program.picture(), os.path.join(program.start, name))
        drawing, panel = program.start_up()
        self.assertEqual(1, server.requests)
        self.assertEqual(["homothety"], os.listdir(program.deep))
        program.click(panel, DRAW)
        box = program.window("link")  # the error box bears the name the program was started by
        self.assertEqual("Cannot open file IOsm.bmp.", program.error_text(box))
        program.keys(box, "Return")
        program.gone("link")
        self.assertEqual((300, 479), program.size(drawing))

    def test_started_through_the_loader_with_its_folder_renamed(self):
        """Started through the dynamic loader, the program fetches into its own folder, not the
        loader's; renamed while the program runs, that folder stays its folder: "Draw" reads the
        fetched picture there, not what another folder under the old name holds."""
        server = self.serve(self.body(self.sample()))
        heads = subprocess.run(["readelf", "-l", HOMOTHETY], capture_output=True, text=True, check=True).stdout
        loader = heads.split("program interpreter: ", 1)[1].split("]", 1)[0]
        loader_folder = sorted(os.listdir(os.path.dirname(os.path.realpath(loader))))
        program = self.run_program(server.host, launch=lambda p: ([loader, p.binary], None))
        drawing, panel = program.start_up()
        self.assertEqual(1, server.requests)
        self.assertEqual(["IOSM.bmp", "homothety"], sorted(os.listdir(program.folder)))
        self.assertEqual(loader_folder, sorted(os.listdir(os.path.dirname(os.path.realpath(loader)))))
        moved = program.folder + "-moved"
        os.rename(program.folder, moved)
        self.addCleanup(shutil.rmtree, moved, True)
        os.mkdir(program.folder)
        make_picture(program.picture(), 160, 90, seed=3)
        program.click(panel, DRAW)
        self.assertOnScreen(program, drawing, self.expected(self.sample()))
        self.assertEqual(["IOSM.bmp"], os.listdir(program.folder))

    def test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self):
        program = self.run_program("127.0.0.1:1")
        drawing, panel = program.start_up()
        program.close(panel)
        program.gone(PANEL)
        time.sleep(0.3)
        self.assertTrue(program.running())
        self.assertIn(DRAWING, program.top_levels())
        program.close(drawing)
        self.assertEqual(0, program.exit_code())


class WithoutWindowManager(Checks, unittest.TestCase):
    WINDOW_MANAGER = None


class UnderOpenbox(Checks, unittest.TestCase):
    WINDOW_MANAGER = "openbox"
    STRUTS = True


class UnderWestonThroughXWayland(Checks, unittest.TestCase):
    """A Wayland session of weston that offers XWayland, the program started as a desktop starts
    it: no platform named, so it takes the X display."""

    WINDOW_MANAGER = "weston"

    @classmethod
    def setUpClass(cls):
        cls.screen = WestonScreen(xwayland=True)

    def run_program(self, host="", picture=None, args=(), env=None, launch=None, installed=None,
                    stderr=subprocess.DEVNULL):
        program = Group.run_program(self, host, picture, args, dict(env or {}, QT_QPA_PLATFORM=None), launch,
                                    installed, stderr)
        # The compositor maps a window before it has framed and placed it: a click at once may
        # land while the panel still moves. Start-up is over when the panel stands at its corner.
        start_up = program.start_up

        def placed_start_up():
            drawing, panel = start_up()
            self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
            return drawing, panel
        program.start_up = placed_start_up
        return program

    def test_minimize_and_restore_take_both_windows(self):
        self.skipTest("weston cannot minimize an X window")

    def test_a_picture_larger_than_the_screen_keeps_the_window_on_it(self):
        # weston announces no frame; the program counts its frame window, shadow included, as
        # the frame, so the visible frame keeps a shadow's width inside the screen's edges.
        picture = self.picture(1400, 1100, seed=12)
        program = self.run_program(picture=picture)
        drawing, panel = program.start_up()
        program.click(panel, DRAW)
        wait_for("the window to shrink to the screen", lambda: program.size(drawing)[0] < 1000)
        (x, y), (width, height) = program.frame(drawing)
        g = self.screen.root.get_geometry()
        self.assertEqual(DRAWING_CORNER, (x + self.SHADOW, y + self.SHADOW))
        self.assertEqual((g.width, g.height), (x + width, y + height))
        self.assertOnScreen(program, drawing, self.expected(picture).crop((0, 0, 500, 500)))

    # weston's frame window holds the frame's shadow, this wide around the visible frame; it
    # announces no frame extents. The client lies inside the visible frame by its border and title
    # bar, the same for every window.
    SHADOW = 32
    inside = None

    def assertFrameAt(self, program, window, corner, client_size):
        def placed():
            (x, y), _ = program.frame(window)
            return (x + self.SHADOW, y + self.SHADOW) == corner and program.size(window) == client_size
        try:
            wait_for("the frame at %s around %s" % (corner, client_size), placed, timeout=5)
        except AssertionError:
            self.fail("frame window at %s, %s; client area %s; expected the visible frame at %s around %s" % (
                program.frame(window) + (program.size(window), corner, client_size)))
        client = window.translate_coords(self.screen.root, 0, 0)
        inside = (-client.x - corner[0], -client.y - corner[1])
        if UnderWestonThroughXWayland.inside is None:
            self.assertTrue(0 <= inside[0] < inside[1] <= 40, inside)
            UnderWestonThroughXWayland.inside = inside
        self.assertEqual(UnderWestonThroughXWayland.inside, inside)

    def assertUsableFrame(self, program, window):
        (_, _), (width, height) = program.frame(window)
        self.assertGreaterEqual(width - 2 * self.SHADOW, MINIMUM_CLIENT_WIDTH)
        self.assertGreaterEqual(UnderWestonThroughXWayland.inside[1], 10, "no title bar")
        self.assertEqual(1, program.state(window))


class UnderMutterThroughXWayland(Checks, unittest.TestCase):
    """A Wayland session of mutter, GNOME's compositor, that offers XWayland; the program is
    started with no platform named, so it takes the X display."""

    WINDOW_MANAGER = "mutter"

    @classmethod
    def setUpClass(cls):
        cls.screen = MutterScreen(xwayland=True)

    run_program = UnderWestonThroughXWayland.run_program

    def assertFrameAt(self, program, window, corner, client_size):
        """mutter's frame window also holds invisible borders to resize by; the visible frame, as
        it announces it, lies around the client."""
        def placed():
            left, right, top, bottom = program.frame_extents(window)
            client = window.translate_coords(self.screen.root, 0, 0)
            return (-client.x - left, -client.y - top) == corner and program.size(window) == client_size
        try:
            wait_for("the frame at %s around %s" % (corner, client_size), placed, timeout=5)
        except AssertionError:
            client = window.translate_coords(self.screen.root, 0, 0)
            self.fail("client at %s, %s, frame extents %s; expected the visible frame at %s around %s" % (
                (-client.x, -client.y), program.size(window), program.frame_extents(window), corner, client_size))
        self.assertGreaterEqual(program.frame_extents(window)[2], 10, "no title bar")


def first_frames(log_path):
    """From a Wayland client's protocol log (WAYLAND_DEBUG): the size of the first buffer each
    top-level window was painted into, by its last title, and the titles of the windows that
    have had the keyboard."""
    buffers, surface_of_xdg, toplevel_surface, titles, first, surfaces_with_keyboard = {}, {}, {}, {}, {}, []
    with open(log_path, errors="replace") as log:
        for line in log:
            words = line.replace("(", " ").replace(")", " ").replace(",", " ").split()
            if "create_buffer" in line and "new id wl_buffer@" in line:
                buffers[words[words.index("id") + 1]] = (int(words[-4]), int(words[-3]))
            elif ".get_xdg_surface" in line:
                surface_of_xdg[words[words.index("id") + 1].split("@")[1]] = words[-1].split("@")[1]
            elif ".get_toplevel" in line:
                xdg = line.split("xdg_surface@")[1].split(".")[0]
                toplevel_surface[words[-1].split("@")[1]] = surface_of_xdg.get(xdg)
            elif ".set_title" in line:
                toplevel = line.split("xdg_toplevel@")[1].split(".")[0]
                titles[toplevel_surface.get(toplevel)] = line.split('"')[1]
            elif ".attach" in line and "wl_buffer@" in line:
                surface = line.split("wl_surface@")[1].split(".")[0]
                buffer = "wl_buffer@" + line.split("wl_buffer@")[1].split(",")[0].split(")")[0]
                first.setdefault(surface, buffers.get(buffer))
            elif "wl_keyboard@" in line and ".enter" in line and "->" not in line:
                surfaces_with_keyboard.append(line.split("wl_surface@")[1].split(",")[0].split(")")[0])
    return ({titles[s]: size for s, size in first.items() if s in titles},
            [titles.get(s) for s in surfaces_with_keyboard])


def find_picture(shot, picture):
    """The top-left corner where `picture` lies in `shot` pixel for pixel, or None."""
    width, height = picture.size
    rows = shot.tobytes()
    stride = shot.size[0] * 3
    first_row = picture.tobytes()[:width * 3]
    for y in range(shot.size[1] - height + 1):
        start = y * stride
        x = rows.find(first_row, start, start + stride)
        while x >= 0:
            if (x - start) % 3 == 0 and shot.crop(((x - start) // 3, y, (x - start) // 3 + width, y + height)).tobytes() == picture.tobytes():
                return ((x - start) // 3, y)
            x = rows.find(first_row, x + 1, start + stride)
    return None


class UnderWestonAlone(Group, unittest.TestCase):
    """Only Wayland: weston without XWayland, so the program has no X display. weston places the
    windows; the program starts, both windows have their client sizes from their first frame,
    "Draw" paints the picture pixel for pixel in weston's output, and the program ends with 0.
    The keyboard reaches weston through its window in the outer Xvfb, where its output is
    photographed too."""

    WINDOW_MANAGER = "weston"

    @classmethod
    def setUpClass(cls):
        cls.screen = WestonScreen(xwayland=False)

    def test_starts_with_its_sizes_draws_exactly_and_ends_with_0(self):
        picture = self.sample()
        log = os.path.join(self.work, "wayland.log")
        with open(log, "w") as protocol_log:
            program = self.run_program(picture=picture, env={"QT_QPA_PLATFORM": None, "WAYLAND_DEBUG": "1"},
                                       stderr=protocol_log)
        frames = wait_for("both windows painted and the panel given the keyboard",
                          lambda: (lambda f, k: f if {DRAWING, PANEL} <= set(f) and k and k[-1] == PANEL else None)(
                              *first_frames(log)))
        # Both windows bear the desktop entry's name, by which the desktop finds its icon.
        with open(log, errors="replace") as protocol_log:
            app_ids = [line.split('"')[1] for line in protocol_log if ".set_app_id(" in line]
        self.assertEqual([APP_ID, APP_ID], app_ids)
        # Qt draws the title bar and border around the client area of both windows alike.
        border = (frames[PANEL][0] - 174, frames[PANEL][1] - 91)
        self.assertTrue(0 <= border[0] <= 20 and 0 <= border[1] <= 60, border)
        self.assertEqual((300, 479), (frames[DRAWING][0] - border[0], frames[DRAWING][1] - border[1]))

        # The pointer enters the compositor's window from outside, onto its empty bottom edge.
        outer = self.screen.outer
        outer.run("xdotool", "mousemove", "1250", "1000", "mousemove", "600", "890")
        outer.run("xdotool", "key", "Return")  # "Draw" has the focus in the panel
        expected = self.expected(picture)
        shot_path = os.path.join(self.work, "weston.png")

        def drawn():
            subprocess.run(["import", "-display", outer.name, "-window", "root", shot_path], check=True, timeout=WAIT)
            return find_picture(Image.open(shot_path).convert("RGB"), expected)
        try:
            wait_for("the painted picture in weston's output", drawn, timeout=10, step=0.3)
        except AssertionError:
            self.fail_keeping(shot_path, expected)
        if SCREENSHOT:
            shutil.copy(shot_path, os.path.splitext(SCREENSHOT)[0] + "-" + self.screen.window_manager + ".png")
        outer.run("xdotool", "key", "Tab", "Return")  # "Exit"
        self.assertEqual(0, program.exit_code())


class UnderMutterAlone(UnderWestonAlone):
    """Only Wayland, under mutter without XWayland: the same checks as under weston alone."""

    @classmethod
    def setUpClass(cls):
        cls.screen = MutterScreen(xwayland=False)


class Starts(Group):
    """Starts and Draws under other window managers: the frames stand at their corners every
    time, and the keyboard comes back after the error box."""

    STARTS = 1

    def test_every_start_puts_the_frames_at_their_corners(self):
        picture = self.picture(180, 120, seed=11)
        for start in range(self.STARTS):
            program = Program(self.screen, "", picture)
            try:
                drawing, panel = program.start_up()
                self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
                self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
                if start % 5 == 0:
                    program.click(panel, DRAW)
                    self.assertFrameAt(program, drawing, DRAWING_CORNER, (180, 120))
                    self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
            finally:
                program.stop()

    test_keyboard_comes_back_after_the_error_box = Checks.test_keyboard_comes_back_after_the_error_box


class UnderFluxbox(Starts, unittest.TestCase):
    WINDOW_MANAGER = "fluxbox"
    STARTS = 20  # it misplaced the drawing window on about one start in ten


class UnderTwm(Starts, unittest.TestCase):
    WINDOW_MANAGER = "twm"


class UnderIcewm(Starts, unittest.TestCase):
    WINDOW_MANAGER = "icewm"


class UnderXfwm4(Starts, unittest.TestCase):
    WINDOW_MANAGER = "xfwm4"


class ScreenReader(Group, unittest.TestCase):
    """What a screen reader finds of the program through AT-SPI, the accessibility bus of Linux
    desktops, as Orca finds it: both windows as frames named by their captions, the picture as
    an image named for what it shows, and after "Draw" the picture's new name and description,
    and a notification saying it that shows (Orca speaks a notification when it shows; a changed
    property only of the object that has the keyboard). Runs in a D-Bus session of its own
    (dbus-run-session), on which the accessibility bus is started and switched on as a screen
    reader switches it on."""

    WINDOW_MANAGER = "openbox"
    DRAWN = ("The homothety is drawn: a half-size copy of the picture's upper two thirds, turned through a half "
             "turn, in its lower third")
    NO_PICTURE = "No picture: Draw loads it"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        warnings.filterwarnings("ignore", category=ImportWarning)  # gi's importer, on every import
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        for name in ("IsEnabled", "ScreenReaderEnabled"):
            bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                          GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))),
                          None, Gio.DBusCallFlags.NONE, 10000, None)
        import pyatspi
        cls.atspi, cls.loop = pyatspi, GLib.MainContext.default()

    def application(self, program):
        def found():
            for application in self.atspi.Registry.getDesktop(0):
                if application and application.get_process_id() == program.process.pid:
                    return application
        return wait_for("the program on the accessibility bus", found)

    def tree(self, accessible):
        """(role, name, children) of an accessible and all below it."""
        return (accessible.getRoleName(), accessible.name, [self.tree(child) for child in accessible])

    def listen(self, *kinds):
        """A function that gives the events of these kinds since now, as (kind, role, name,
        detail: 1 for shown)."""
        events = []
        listener = lambda event: events.append(
            (event.type, event.source.getRoleName(), event.source.name, event.detail1))
        self.atspi.Registry.registerEventListener(listener, *kinds)
        self.addCleanup(self.atspi.Registry.deregisterEventListener, listener, *kinds)

        def taken():
            while self.loop.iteration(False):
                pass
            return events
        return taken

    def test_windows_and_picture_as_a_screen_reader_finds_them(self):
        program = self.run_program(picture=self.sample())
        program.start_up()
        application = self.application(program)
        wait_for("both windows on the bus", lambda: len(self.tree(application)[2]) == 2)
        self.assertEqual(
            ("application", "homothety", [
                ("frame", DRAWING, [("panel", "", [("image", self.NO_PICTURE, [("notification", "", [])])])]),
                ("frame", PANEL, [("push button", "Draw", []), ("push button", "Exit", []),
                                  ("label", "\u00a9", []), ("label", "homothety", [])])]),
            self.tree(application))
        image = application[0][0][0]

        events = self.listen("object:property-change:accessible-description", "object:state-changed:showing")
        self.screen.run("xdotool", "key", "Return")  # "Draw", which has the focus
        announced = ("object:state-changed:showing", "notification", self.DRAWN, 1)
        wait_for("the Draw announced", lambda: announced in events())
        picture = "IOSM.bmp after the homothety, 300 x 479 pixels"
        self.assertIn(("object:property-change:accessible-description", "image", picture, 0), events())
        self.assertEqual(("image", picture, self.DRAWN), (image.getRoleName(), image.name, image.description))

        # Each Draw is announced again.
        count = events().count(announced)
        self.screen.run("xdotool", "key", "Return")
        wait_for("the second Draw announced", lambda: events().count(announced) == count + 1)

        # A picture that cannot be drawn: the image says it holds none; the error box speaks.
        open(program.picture(), "wb").close()
        self.screen.run("xdotool", "key", "Return")
        program.keys(program.window(ERROR_BOX), "Return")
        program.gone(ERROR_BOX)
        wait_for("the picture described anew", lambda: image.name == self.NO_PICTURE)
        self.assertEqual("", image.description)
        self.assertEqual(count + 1, events().count(announced))


# What `cmake --install` puts under its prefix, and the archive holds: files and links.
INSTALLED = {
    "bin/homothety": "-> ../lib/homothety/homothety",
    "bin/homothety-render": "file",
    "lib/homothety/homothety": "file",
    "lib/homothety/IOSM.bmp": "file",
    "share/applications/org.example.homothety.desktop": "file",
    "share/metainfo/org.example.homothety.metainfo.xml": "file",
    "share/icons/hicolor/scalable/apps/org.example.homothety.svg": "file",
    "share/icons/hicolor/64x64/apps/org.example.homothety.png": "file",
    "share/icons/hicolor/128x128/apps/org.example.homothety.png": "file",
}


def files_under(root):
    """The files and links under root, relative to it, each with its kind or a link's target."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = "-> " + os.readlink(path) if os.path.islink(path) else "file"
    return found


def everything_under(root):
    """Every name under root, folders too, relative to it."""
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, folders, names in os.walk(root) for name in folders + names}


class Installed(Group, unittest.TestCase):
    """The program installed with `cmake --install` (and unpacked from the Linux archive), started
    by its launcher as a desktop's menu starts it, under openbox."""

    WINDOW_MANAGER = "openbox"

    def install(self, prefix):
        subprocess.run(["cmake", "--install", INSTALL_BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        self.assertEqual(INSTALLED, files_under(prefix))

    def assertLauncherFetchesAndDraws(self, home, prefix):
        """Started by the launcher's name on the PATH, in the home folder: the picture is fetched
        into the program's folder under the prefix, drawn, and nothing else is written in the
        home folder."""
        folder = os.path.join(prefix, "lib", "homothety")
        self.assertEqual(self.body(self.sample()), self.body(os.path.join(folder, "IOSM.bmp")))
        before = everything_under(home)
        body = self.body(self.picture(210, 330, seed=11))
        server = self.serve(body)
        # Without XDG_RUNTIME_DIR, Qt makes its runtime folder in TMPDIR, and nothing else there.
        temporary = os.path.join(self.work, "tmp")
        os.mkdir(temporary)
        env = {"HOME": home, "PATH": os.path.join(prefix, "bin") + ":" + os.environ["PATH"], "TMPDIR": temporary,
               "XDG_CONFIG_HOME": None, "XDG_CACHE_HOME": None, "XDG_DATA_HOME": None, "XDG_STATE_HOME": None,
               "XDG_RUNTIME_DIR": None}
        program = self.run_program(server.host, env=env, installed=folder, launch=lambda p: (["homothety"], home))
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        # The windows carry the icon the install puts in the menu.
        for window in (drawing, panel):
            self.assertIconOf(program, window, (64, 128), os.path.join(prefix, "share", "icons", "hicolor"),
                              "{size}x{size}/apps/" + APP_ID + ".png")
        self.assertEqual(body, self.body(program.picture()))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (210, 330))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())
        self.assertEqual(INSTALLED, files_under(prefix))
        self.assertEqual(before, everything_under(home))
        self.assertEqual({"runtime-" + pwd.getpwuid(os.getuid()).pw_name}, everything_under(temporary))

    def test_the_launcher_fetches_into_the_installed_folder_and_draws(self):
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        prefix = os.path.join(home, ".local")
        self.install(prefix)
        self.assertLauncherFetchesAndDraws(home, prefix)

    def test_the_archive_unpacked_into_the_prefix_is_the_install(self):
        if not ARCHIVE:
            self.skipTest("no archive given")
        installed = os.path.join(self.work, "installed")
        self.install(installed)
        home = os.path.join(self.work, "home")
        prefix = os.path.join(home, ".local")
        os.makedirs(prefix)
        subprocess.run(["tar", "-xzf", ARCHIVE, "-C", prefix], check=True, timeout=60)
        self.assertEqual(INSTALLED, files_under(prefix))
        # The same files; the programs in the archive are stripped.
        for name, kind in INSTALLED.items():
            if kind == "file" and not os.access(os.path.join(installed, name), os.X_OK):
                self.assertEqual(self.body(os.path.join(installed, name)), self.body(os.path.join(prefix, name)), name)
        self.assertLauncherFetchesAndDraws(home, prefix)

    def test_an_install_the_user_cannot_write_draws_its_sample_and_says_why_it_fetches_nothing(self):
        # Installed by root, started by another user (nobody), as a system-wide install is.
        os.chmod(self.work, 0o755)
        prefix = os.path.join(self.work, "usr-local")
        self.install(prefix)
        folder = os.path.join(prefix, "lib", "homothety")
        server = self.serve(self.body(self.picture(210, 330, seed=11)))
        errors_path = os.path.join(self.work, "stderr")
        with open(errors_path, "w") as errors:
            program = self.run_program(
                server.host, installed=folder, stderr=errors,
                env={"HOME": "/nonexistent", "XDG_RUNTIME_DIR": None},
                launch=lambda p: (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   os.path.join(prefix, "bin", "homothety")], "/"))
        drawing, panel = program.start_up()
        program.click(panel, DRAW)
        self.assertOnScreen(program, drawing, self.expected(self.sample()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())
        with open(errors_path) as errors:
            said = [line for line in errors.read().splitlines() if line.startswith("homothety:")]
        self.assertEqual(["homothety: the picture is not fetched: Cannot create a file beside %s/IOSM.bmp: "
                          "Permission denied" % folder], said)
        self.assertEqual(self.body(self.sample()), self.body(program.picture()))


class WindowsUnderOpenbox(Group, unittest.TestCase):
    """homothety.exe under Wine, the same windows and the same pictures as the Linux program."""

    WINDOW_MANAGER = "openbox"

    @classmethod
    def setUpClass(cls):
        # A Wine prefix of this run's own, made before the first program starts, so that no
        # program waits for it and no other run shares its wineserver.
        super().setUpClass()
        cls.prefix = tempfile.mkdtemp(prefix="homothety-e2e-wine-")
        # Every Windows program of the group runs in it: those on the screen, whose environment
        # was taken before, and the tools this process starts. Without it they would join the
        # tests' shared prefix, whose desktop has no display (no clipboard, or no window at all).
        # The group keeps its server itself (below) and needs no keeper of wine-run.sh's.
        for env in (os.environ, cls.screen.env):
            env.update(HOMOTHETY_WINEPREFIX=cls.prefix, HOMOTHETY_WINE_KEEP="0")
        # Made on this screen: the desktop of a prefix made without a display lives on in its
        # wineserver, and a program started on it then gets no window at all.
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=cls.screen.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        # The wineserver stays for the whole group, so that each program starts within seconds.
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=dict(cls.screen.env, WINEPREFIX=cls.prefix), timeout=60)
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=cls.screen.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        env = dict(os.environ, WINEPREFIX=cls.prefix)
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, timeout=60)
        shutil.rmtree(cls.prefix, ignore_errors=True)
        for name in ("HOMOTHETY_WINEPREFIX", "HOMOTHETY_WINE_KEEP"):
            os.environ.pop(name, None)

    # Where Windows puts the frame's top-left corner, Wine under a window manager puts the Win32
    # frame's corner too, but lets the window manager draw the frame around the client area: so
    # the client lies at the corner plus the Win32 frame's border and title bar, the same for
    # every window of the program, and the window manager's frame lies around the client.
    border = None

    def assertFrameAt(self, program, window, corner, client_size):
        def offset():
            client = window.translate_coords(self.screen.root, 0, 0)
            return (-client.x - corner[0], -client.y - corner[1])

        def placed():
            border = WindowsUnderOpenbox.border
            return program.size(window) == client_size and (border is None or offset() == border) and offset()
        try:
            wait_for("the client area %s placed by the corner %s" % (client_size, corner), placed, timeout=5)
        except AssertionError:
            self.fail("client area %s at %s from the corner; expected %s at %s" % (
                program.size(window), offset(), client_size, WindowsUnderOpenbox.border))
        offset = offset()
        if WindowsUnderOpenbox.border is None:
            self.assertTrue(0 <= offset[0] <= 16 and offset[0] < offset[1] <= 60, offset)
            WindowsUnderOpenbox.border = offset
        self.assertEqual(WindowsUnderOpenbox.border, offset, "the Win32 frame's corner is not at %s" % (corner,))
        (x, y), (width, height) = program.frame(window)
        left, right, top, bottom = program.frame_extents(window)
        self.assertEqual((client_size[0] + left + right, client_size[1] + top + bottom), (width, height))

    def listing(self, program):
        return sorted(os.listdir(program.folder))

    def test_fetched_picture_is_drawn_exactly_by_return_and_by_a_click(self):
        body = self.body(self.sample())
        server = self.serve(body)
        program = self.run_program(server.host)
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
        self.assertEqual(1, server.requests)
        self.assertEqual(body, self.body(program.picture()))
        self.assertEqual(["IOSM.bmp", "homothety.exe"], self.listing(program))
        # Both carry the program's icon, at the sizes of Windows' icons and title bars.
        for window in (drawing, panel):
            self.assertIconOf(program, window, (16, 32))

        # "Draw" has the focus in the panel, which takes the keyboard when it shows.
        program.keys(panel, "Return")
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

        shutil.copy(self.picture(410, 260, seed=5), program.picture())
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (410, 260))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

        # A picture larger than the panel: the window fits the picture, the panel shows its
        # top-left 500 x 500.
        shutil.copy(self.picture(620, 540, seed=6), program.picture())
        program.keys(panel, "space")
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (620, 540))
        self.assertOnScreen(program, drawing, self.expected(program.picture()).crop((0, 0, 500, 500)))

        # Tab takes the focus to "Exit", and Return presses it.
        program.keys(panel, "Tab")
        program.keys(panel, "Return")
        self.assertEqual(0, program.exit_code())

    def test_window_is_drawn_while_a_stalled_fetch_runs(self):
        Checks.test_window_is_drawn_while_a_stalled_fetch_runs(self)

    def test_input_during_the_fetch_waits_until_it_has_ended(self):
        Checks.test_input_during_the_fetch_waits_until_it_has_ended(self)

    def test_bad_answers_keep_the_picture_that_is_there(self):
        picture = self.picture(120, 80, seed=9)
        for body in [b"<html><body>Not here</body></html>", b"", self.body(picture)[:-7]]:
            server = self.serve(body)
            program = self.run_program(server.host, picture=picture)
            drawing, panel = program.start_up()
            self.assertEqual(1, server.requests)
            self.assertEqual(self.body(picture), self.body(program.picture()))
            self.assertEqual(["IOSM.bmp", "homothety.exe"], self.listing(program))
            program.close(drawing)
            self.assertEqual(0, program.exit_code())
        program = self.run_program(self.serve(None).host, picture=picture)  # 404
        drawing, panel = program.start_up()
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (MINIMUM_CLIENT_WIDTH, 80))
        self.assertOnScreen(program, drawing, self.expected(picture))
        self.assertEqual(["IOSM.bmp", "homothety.exe"], self.listing(program))

    def test_missing_picture_shows_the_error_box_and_a_later_draw_paints(self):
        program = self.run_program("127.0.0.1:1")  # nothing listens there
        drawing, panel = program.start_up()
        self.assertFalse(os.path.exists(program.picture()))

        program.click(panel, DRAW)
        box = program.window(ERROR_BOX)
        text = program.error_text(box)
        self.assertIn("Cannot open file " + program.folder_as_shown() + "IOsm.bmp.", text)
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        self.assertTrue(program.running())
        self.assertEqual((300, 479), program.size(drawing))

        make_picture(program.picture(), 160, 90, seed=2)
        program.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (160, 90))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

    def test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self):
        Checks.test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self)

    def test_error_boxes_closed_by_keys_sent_to_them_open_again(self):
        Checks.test_error_boxes_closed_by_keys_sent_to_them_open_again(self)

    def test_a_drawing_window_that_cannot_be_made_is_reported_and_start_up_goes_on(self):
        if not REFUSE_WINDOW:
            self.skipTest("no refuse-window.exe given")
        # Started with a hook that keeps the system from making the drawing window: the error box
        # says so, the control panel shows all the same, and the program goes on without the
        # drawing window, fetching nothing: "Draw" says there is none, "Exit" ends with 0.
        server = self.serve(self.body(self.sample()))
        program = self.run_program(server.host, launch=lambda p: ([REFUSE_WINDOW, p.folder_as_shown() + "homothety.exe"], None))
        box = program.window(ERROR_BOX)
        self.assertIn("Cannot create the window Draw2D.", program.error_text(box))
        self.assertNotIn(PANEL, program.top_levels())
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        panel = program.window(PANEL)
        self.assertNotIn(DRAWING, program.top_levels())
        self.assertEqual(0, server.requests)
        program.click(panel, DRAW)
        box = program.window(ERROR_BOX)
        self.assertIn("There is no drawing window.", program.error_text(box))
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

    def test_a_picture_larger_than_the_screen_keeps_the_window_on_it(self):
        # The Win32 frame, its corner at the layout's, ends at the work area's right and bottom
        # edges: its border is as wide at the right and the bottom as at the left. The window
        # manager's frame around the client may reach below the Win32 frame by the part of its
        # bottom edge that is deeper (openbox's: 5 pixels against 4); the manager then lifts the
        # window by that much to keep its frame on the screen.
        picture = self.picture(1400, 1100, seed=12)
        program = self.run_program(picture=picture)
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        side, top = WindowsUnderOpenbox.border
        left, area_top, width, height = self.screen.work_area()
        program.click(panel, DRAW)
        fits = (left + width - DRAWING_CORNER[0] - 2 * side, area_top + height - DRAWING_CORNER[1] - top - side)
        wait_for("the client area to fit", lambda: program.size(drawing) == fits, timeout=5)
        (x, y), (frame_width, frame_height) = program.frame(drawing)
        self.assertLessEqual(x + frame_width, left + width)
        self.assertLessEqual(y + frame_height, area_top + height)
        client = drawing.translate_coords(self.screen.root, 0, 0)
        lifted = DRAWING_CORNER[1] + top + client.y
        self.assertEqual(DRAWING_CORNER[0] + side, -client.x)
        self.assertTrue(0 <= lifted <= max(0, program.frame_extents(drawing)[3] - side), lifted)
        self.assertOnScreen(program, drawing, self.expected(picture).crop((0, 0, 500, 500)))

    def test_the_unpacked_archive_starts_fetches_and_draws(self):
        if not ARCHIVE:
            self.skipTest("no archive given")
        # Unpacked as a user would, into a folder whose name has spaces and letters beyond ASCII.
        folder = os.path.join(self.work, "Mes images été 名前")
        subprocess.run(["unzip", "-q", ARCHIVE, "-d", folder], check=True, timeout=60)
        (top,) = os.listdir(folder)
        folder = os.path.join(folder, top)
        self.assertEqual(["IOSM.bmp", "README.md", "homothety-render.exe", "homothety.exe"], sorted(os.listdir(folder)))
        sample = os.path.join(self.work, "sample.bmp")
        shutil.copy(os.path.join(folder, "IOSM.bmp"), sample)
        self.assertEqual(self.body(self.sample()), self.body(sample), "the archive's picture is the sample")

        body = self.body(self.picture(210, 330, seed=11))
        server = self.serve(body)
        program = self.run_program(server.host, installed=folder)
        drawing, panel = program.start_up()
        self.assertEqual(body, self.body(program.picture()))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (210, 330))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

    def test_minimize_and_restore_take_both_windows(self):
        Checks.test_minimize_and_restore_take_both_windows(self)

    def set_display_scale(self, dots_per_inch):
        subprocess.run([WINE_RUN, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(dots_per_inch), "/f"], env=self.screen.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)

    def test_display_scale_changes_nothing(self):
        # At twice the usual resolution Windows scales the title bars, not the program: its
        # client areas, its places and its pixels stay as they are.
        self.set_display_scale(192)
        self.addCleanup(self.set_display_scale, 96)
        picture = self.picture(230, 170, seed=7)
        program = self.run_program(picture=picture)
        drawing, panel = program.start_up()
        self.assertEqual((300, 479), program.size(drawing))
        self.assertEqual((174, 91), program.size(panel))
        at = lambda window: window.translate_coords(self.screen.root, 0, 0)
        self.assertEqual((DRAWING_CORNER[0] - PANEL_CORNER[0], DRAWING_CORNER[1] - PANEL_CORNER[1]),
                         (at(panel).x - at(drawing).x, at(panel).y - at(drawing).y))
        program.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (230, 170))
        self.assertOnScreen(program, drawing, self.expected(picture))


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--screenshot" in args:
        i = args.index("--screenshot")
        SCREENSHOT = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    groups = ["WithoutWindowManager", "UnderOpenbox", "UnderFluxbox", "UnderTwm", "UnderIcewm", "UnderXfwm4"]
    if args and args[0] == "--windows":
        WINE_RUN = os.path.abspath(args[1])
        args = args[2:]
        groups = ["WindowsUnderOpenbox"]
    if "--install" in args:
        i = args.index("--install")
        INSTALL_BUILD = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if "--icons" in args:
        i = args.index("--icons")
        ICONS = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if "--refuse-window" in args:
        i = args.index("--refuse-window")
        REFUSE_WINDOW = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    if "--archive" in args:
        i = args.index("--archive")
        ARCHIVE = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    HOMOTHETY, RENDER, MAKE_SAMPLE = (os.path.abspath(a) for a in args[:3])
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("end-to-end tests took too long"))
    signal.alarm(570)
    unittest.main(argv=[sys.argv[0]] + (args[3:] or groups), verbosity=2)
