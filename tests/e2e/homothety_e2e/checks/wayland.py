"""Wayland sessions of weston and mutter: the Linux program's checks through XWayland, and the
program on Wayland alone, photographed in the compositor's output."""
import os
import shutil
import subprocess
import unittest

from PIL import Image

from ..common import APP_ID, DRAW, DRAWING, DRAWING_CORNER, MINIMUM_CLIENT_WIDTH, PANEL, PANEL_CORNER, WAIT, \
    wait_for
from ..group import Group
from ..sessions import MutterScreen, WestonScreen
from .x11 import Checks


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


def window_geometries(log_path):
    """From a Wayland client's protocol log: the last window geometry (the frame's size, as the
    client draws it) that each top-level window was given, by its title then."""
    surface_of_toplevel, title_of_surface, geometry = {}, {}, {}
    with open(log_path, errors="replace") as log:
        for line in log:
            if ".get_toplevel" in line:
                toplevel = line.split("new id xdg_toplevel@")[1].split(")")[0]
                surface = line.split("xdg_surface@")[1].split(".")[0]
                surface_of_toplevel[toplevel] = surface
                title_of_surface[surface] = None  # a new window, or an id used again
            elif ".set_title" in line:
                toplevel = line.split("xdg_toplevel@")[1].split(".")[0]
                title_of_surface[surface_of_toplevel.get(toplevel)] = line.split('"')[1]
            elif ".set_window_geometry" in line:
                surface = line.split("xdg_surface@")[1].split(".")[0]
                numbers = line.split("(")[1].split(")")[0].split(",")
                geometry[title_of_surface.get(surface)] = (int(numbers[2]), int(numbers[3]))
    return geometry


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
        # Both windows bear the desktop entry's name, by which the desktop finds its icon; so do
        # the windows, never shown, through which the program asks the compositor for the room a
        # maximized window gets.
        with open(log, errors="replace") as protocol_log:
            app_ids = [line.split('"')[1] for line in protocol_log if ".set_app_id(" in line]
        self.assertLessEqual(2, len(app_ids))
        self.assertEqual({APP_ID}, set(app_ids))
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
        if self.options.screenshot:
            kept = os.path.splitext(self.options.screenshot)[0] + "-" + self.screen.window_manager + ".png"
            shutil.copy(shot_path, kept)
        outer.run("xdotool", "key", "Tab", "Return")  # "Exit"
        self.assertEqual(0, program.exit_code())


    # The rows at the top of the output that the compositor's own panel takes, which a window
    # placed by it never covers: weston's desktop panel.
    PANEL = 32

    def test_a_picture_larger_than_the_screen_keeps_the_whole_frame_on_it(self):
        """After "Draw" on a picture larger than the output, the drawing window's frame fills the
        part of the output that the compositor's panel leaves, exactly: the client area is no
        larger than that lets, and the window is placed again inside it. The control panel keeps
        the keyboard, above the drawing window."""
        picture = self.picture(1400, 1100, seed=12)
        log = os.path.join(self.work, "wayland.log")
        with open(log, "w") as protocol_log:
            program = self.run_program(picture=picture, env={"QT_QPA_PLATFORM": None, "WAYLAND_DEBUG": "1"},
                                       stderr=protocol_log)
        wait_for("the panel given the keyboard", lambda: (lambda f, k: k and k[-1] == PANEL)(*first_frames(log)))
        outer = self.screen.outer
        outer.run("xdotool", "mousemove", "1250", "1000", "mousemove", "600", "890")
        outer.run("xdotool", "key", "Return")
        shown = self.expected(picture).crop((0, 0, 500, 500))
        shot_path = os.path.join(self.work, "weston.png")
        output = (1200, 900)  # the sessions' output

        # The control panel lies above the drawing window, somewhere: the client area is found by
        # a corner of the picture that it leaves uncovered.
        corners = [(x, y) for x in (0, 400) for y in (0, 400)]

        # Qt's frame: as wide at the left as at the right and at the bottom, with the title bar
        # above the client area.
        frames = first_frames(log)[0]
        side = (frames[PANEL][0] - 174) // 2
        top = frames[PANEL][1] - 91 - side
        expected = (0, self.PANEL, output[0], output[1] - self.PANEL)
        found = []

        def placed():
            subprocess.run(["import", "-display", outer.name, "-window", "root", shot_path], check=True, timeout=WAIT)
            shot = Image.open(shot_path).convert("RGB")
            size = window_geometries(log).get(DRAWING)
            for x, y in corners:
                at = find_picture(shot, shown.crop((x, y, x + 100, y + 100)))
                if at and size:
                    found[:] = [(at[0] - x - side, at[1] - y - top) + size]
                    return found[0] == expected
            return False
        try:
            wait_for("the drawing window's frame at %s" % (expected,), placed, timeout=10, step=0.3)
        except AssertionError:
            print("the drawing window's frame: %s" % found)
            self.fail_keeping(shot_path, shown)
        wait_for("the panel to have the keyboard again", lambda: first_frames(log)[1][-1] == PANEL)
        outer.run("xdotool", "key", "Tab", "Return")  # "Exit", from the panel
        self.assertEqual(0, program.exit_code())


class UnderMutterAlone(UnderWestonAlone):
    """Only Wayland, under mutter without XWayland: the same checks as under weston alone."""

    PANEL = 0  # mutter alone, without GNOME Shell, has none

    @classmethod
    def setUpClass(cls):
        cls.screen = MutterScreen(xwayland=False)
