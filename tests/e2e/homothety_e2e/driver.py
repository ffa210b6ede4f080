"""The program driver: starts homothety in a fresh folder of its own, finds its windows, clicks,
presses keys, photographs a window and reads the error box's text."""
import os
import shutil
import subprocess
import tempfile
import time

from PIL import Image
from Xlib import X, Xatom, protocol

from .common import DRAWING, PANEL, WAIT, wait_for


class Program:
    """The real homothety, copied alone into a fresh folder, which becomes its own folder."""

    def __init__(self, screen, options, host, picture=None, args=(), env=None, launch=None, installed=None,
                 stderr=subprocess.DEVNULL):
        self.screen = screen
        self.wine_run = options.wine_run
        if installed:  # a program already in its folder, as unpacked from the archive or installed
            self.folder = installed
            self.binary = os.path.join(self.folder, "homothety.exe" if self.wine_run else "homothety")
        else:
            self.folder = tempfile.mkdtemp(prefix="homothety-e2e-")
            self.binary = os.path.join(self.folder, "homothety.exe" if self.wine_run else "homothety")
            shutil.copy(options.homothety, self.binary)
        if picture:
            shutil.copy(picture, self.picture())
        environment = dict(screen.env, HOMOTHETY_HOST=host, QT_QPA_PLATFORM="xcb")
        environment.update(env or {})
        # A setting given as None is left out.
        environment = {name: value for name, value in environment.items() if value is not None}
        # By default the program is started by its full name; `launch` may place it elsewhere and
        # give the command and the folder to start it in.
        command, cwd = launch(self) if launch else ([self.binary, *args], None)
        if self.wine_run:
            command = [self.wine_run, *command]
        self.process = subprocess.Popen(command, cwd=cwd, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=stderr)
        self.pid = self.process.pid  # the program's, whose windows count: another when a launcher starts it

    def picture(self):
        return os.path.join(self.folder, "IOSM.bmp")

    # The folder as the program names it, when it is started from a drive other than Z: (an
    # installed program, by its shortcut on C:).
    shown_folder = None

    def folder_as_shown(self):
        """The program's folder as the program names it: under Wine, the Z: drive is the root."""
        if self.shown_folder:
            return self.shown_folder
        return "Z:" + self.folder.replace("/", "\\") + "\\" if self.wine_run else self.folder + "/"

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
        """The program's process, and under Wine the one running its file when a launcher
        started it (Wine gives a program started by another a process of its own, not a child)."""
        names = {self.binary.encode(), (self.folder_as_shown() + os.path.basename(self.binary)).encode()}
        found = {self.pid}
        for name in os.listdir("/proc") if self.wine_run else []:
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

    def icon_name(self, window):
        """The name a task bar or an icon box shows of the window when it is minimized
        (_NET_WM_ICON_NAME), or None."""
        value = window.get_full_property(self.screen.atom("_NET_WM_ICON_NAME"), 0)
        return value.value.decode() if value else None

    def screenshot(self, window, path):
        subprocess.run(["import", "-display", self.screen.name, "-window", str(window.id), path],
                       env=self.screen.env, check=True, timeout=WAIT)
        return Image.open(path).convert("RGB")

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              env=self.screen.env, timeout=WAIT).stdout

    def error_text(self, box):
        """The error box's text, as Ctrl+C in it copies it. A press that came before the box took
        the keyboard is pressed again, as a person would. The clipboard is first given a text of
        the check's own: a desktop that keeps what an ended program copied (mutter does) would
        otherwise answer with an earlier box's text before this box has copied its own."""
        placeholder = "nothing copied yet %d" % time.monotonic_ns()
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=placeholder, text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.screen.env, timeout=WAIT)

        def copied():
            self.keys(box, "ctrl+c")
            text = self.clipboard().strip()
            return text if text != placeholder else None
        return wait_for("the error text", copied, step=0.5)

    def start_up(self):
        drawing = self.window(DRAWING)
        panel = self.window(PANEL)
        return drawing, panel
