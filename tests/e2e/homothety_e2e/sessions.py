"""The desktops the program runs on: an Xvfb with or without a window manager, weston and mutter
(each nested in an Xvfb of its own, with XWayland or alone), and the Wine prefix the Windows
program runs in. Each session has `env`, the environment a program on it is started with, and
`stop()`, which ends everything it started."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, Xatom, Xutil, display
from Xlib import ext as xlib_ext

from .common import WAIT, wait_for

# python-xlib's RandR support breaks on the connections that follow one to a server whose RandR
# events are numbered otherwise (XWayland beside Xvfb in one run); no check needs RandR.
xlib_ext.__extensions__ = [e for e in xlib_ext.__extensions__ if e[0] != "RANDR"]


def end(process):
    """Asks a process to end, and kills it when it has not within five seconds."""
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


def end_session(process):
    """Asks what a process started in a session of its own (a D-Bus session, XWayland) to end."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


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
                end_session(process)
            end(process)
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
        return self.dock("bottom", height)

    def dock(self, edge, size):
        """A desktop panel or dock along an edge ("top", "bottom", "left" or "right") of the
        screen, `size` pixels deep: a dock window that reserves its strip with
        _NET_WM_STRUT_PARTIAL (and _NET_WM_STRUT, for older managers), as panels do."""
        g = self.root.get_geometry()
        x, y, width, height = {"top": (0, 0, g.width, size), "bottom": (0, g.height - size, g.width, size),
                               "left": (0, 0, size, g.height), "right": (g.width - size, 0, size, g.height)}[edge]
        side = ["left", "right", "top", "bottom"].index(edge)
        strut = [0] * 12
        strut[side] = size
        # The strip's extent along its edge: rows for a side dock, columns for a top or bottom one.
        strut[4 + 2 * side], strut[5 + 2 * side] = 0, (g.height if side < 2 else g.width) - 1
        window = self.root.create_window(x, y, width, height, 0, X.CopyFromParent,
                                         background_pixel=self.x.screen().black_pixel)
        window.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                               [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        window.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, strut)
        window.change_property(self.atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, strut[:4])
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
            end(process)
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
            end_session(process)
        super().stop()


class WinePrefix:
    """A Wine prefix of the run's own on a screen, made before the first program starts, so that
    no program waits for it and no other run shares its wineserver; the wineserver stays until
    `stop()`, so that each program starts within seconds."""

    def __init__(self, screen, wine_run):
        self.wine_run = wine_run
        self.prefix = tempfile.mkdtemp(prefix="homothety-e2e-wine-")
        # Every Windows program of the group runs in it: those on the screen, whose environment
        # was taken before, and the tools this process starts. Without it they would join the
        # tests' shared prefix, whose desktop has no display (no clipboard, or no window at all).
        # The prefix keeps its server itself (below) and needs no keeper of wine-run.sh's.
        for env in (os.environ, screen.env):
            env.update(HOMOTHETY_WINEPREFIX=self.prefix, HOMOTHETY_WINE_KEEP="0")
        # Made on this screen: the desktop of a prefix made without a display lives on in its
        # wineserver, and a program started on it then gets no window at all.
        self.run_quietly(screen.env, "cmd", "/c", "exit")
        subprocess.run([self.wine_run, "--server", "-p"], env=screen.env, timeout=60)
        self.run_quietly(screen.env, "cmd", "/c", "exit")

    def restart(self, env):
        """Ends the prefix's server and starts it again on the screen whose environment is
        given: Wine takes the work area that the window manager announces (the monitor's rcWork)
        only when its desktop starts."""
        subprocess.run([self.wine_run, "--server", "-k"], timeout=60)
        subprocess.run([self.wine_run, "--server", "-w"], timeout=60)
        subprocess.run([self.wine_run, "--server", "-p"], env=env, timeout=60)
        self.run_quietly(env, "cmd", "/c", "exit")

    def run_quietly(self, env, *command):
        subprocess.run([self.wine_run, *command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)

    def stop(self):
        subprocess.run([self.wine_run, "--server", "-k"], timeout=60)
        shutil.rmtree(self.prefix, ignore_errors=True)
        for name in ("HOMOTHETY_WINEPREFIX", "HOMOTHETY_WINE_KEEP"):
            os.environ.pop(name, None)
