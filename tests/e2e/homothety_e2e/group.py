"""The base of every group of checks: its session, the program and servers of each check (ended
with the check), the pictures, and the assertions on frames and on the screen."""
import os
import shutil
import subprocess
import tempfile

from PIL import Image

from .common import DRAW, DRAWING_CORNER, ERROR_BOX, EXIT, MINIMUM_CLIENT_WIDTH, PANEL_CORNER, make_picture, \
    wait_for
from .driver import Program
from .servers import PictureServer
from .sessions import Screen


class Group:
    """One X server for a group of checks (and the window manager named, for the whole class),
    with the program's helpers. `options` are the run's, as the command line gave them."""

    WINDOW_MANAGER = None
    options = None

    def ask_window_manager(self, what, command, window, done):
        """Asks the window manager with xdotool COMMAND on `window` until `done`, again every half
        second, as a person clicks again when a window manager busy with other windows missed the
        first request (mutter on two processors shared by every group)."""
        def asked():
            if done():
                return True
            self.screen.run("xdotool", command, str(window.id))
            return done()
        wait_for(what, asked, step=0.5)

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
        program = Program(self.screen, self.options, host, picture, args, env, launch, installed, stderr)
        self.addCleanup(program.stop)
        return program

    def sample(self):
        path = os.path.join(self.work, "sample.bmp")
        # On the group's screen: under Wine, every program of the prefix talks to its display.
        subprocess.run([self.options.make_sample, path], env=self.screen.env, check=True, timeout=60)  # 300 x 479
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
        subprocess.run([self.options.render, picture, out], env=self.screen.env, check=True, timeout=60)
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
        # A Wayland client's protocol log tells what the compositor asked of the windows, and when.
        log = os.path.join(self.work, "wayland.log")
        if os.path.exists(log):
            shutil.copy(log, kept)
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

    def assertInside(self, program, window, area):
        """The whole frame, as the window manager draws it, lies inside the area (left, top,
        width, height)."""
        (x, y), (width, height) = program.frame(window)
        self.assertTrue(area[0] <= x and area[1] <= y and x + width <= area[0] + area[2] and
                        y + height <= area[1] + area[3],
                        "frame %d,%d %d x %d outside the area %s" % (x, y, width, height, area))

    def assertIconOf(self, program, window, sizes, folder=None, name="icon-{size}.png"):
        """The window carries the program's icon at these sizes, pixel for pixel the pictures of
        that size in the folder (the build's icons, --icons, by default)."""
        folder = folder or self.options.icons
        self.assertIsNotNone(folder, "the icons to compare with are not given (--icons DIR)")
        icons = wait_for("the icon of the window", lambda: program.icons(window))
        for size in sizes:
            image = Image.open(os.path.join(folder, name.format(size=size))).convert("RGBA")
            self.assertIn((size, size), icons)
            self.assertEqual(list(image.getdata()), icons[(size, size)], "the %d pixel icon" % size)

    def assertReturnDrawsAgain(self, program, panel):
        """The panel has the keyboard back after an error box, and Return alone presses "Draw"
        again: with no picture, into another error box, closed by Return."""
        wait_for("the panel to have the keyboard again", lambda: self.screen.focus() == panel.id, timeout=5)
        self.screen.run("xdotool", "key", "Return")
        program.keys(program.window(ERROR_BOX), "Return")
        program.gone(ERROR_BOX)

    def start_fetching_the_sample(self):
        """The program started with the sample served: it fetches it once into its folder, and
        both windows stand at their corners."""
        body = self.body(self.sample())
        server = self.serve(body)
        program = self.run_program(server.host)
        drawing, panel = program.start_up()
        self.assertAtTheirCorners(program, drawing, panel)
        self.assertEqual(1, server.requests)
        self.assertEqual(body, self.body(program.picture()))
        return program, drawing, panel

    def assertAtTheirCorners(self, program, drawing, panel):
        """Both windows where the layouts put them, at the sizes they have before a picture is
        drawn."""
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))

    def assertDrawsAndExits(self, program, drawing, panel, picture_size):
        """The "Draw" button fits the drawing window to the picture in the program's folder and
        shows it exactly; "Exit" ends the program with 0."""
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, picture_size)
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

    def assertUsableFrame(self, program, window):
        """Wide enough for a title bar, and under a window manager, with one."""
        (_, _), (width, height) = program.frame(window)
        self.assertGreaterEqual(width, MINIMUM_CLIENT_WIDTH)
        if self.WINDOW_MANAGER:
            left, right, top, bottom = program.frame_extents(window)
            self.assertGreaterEqual(top, 10, "no title bar")
            self.assertEqual(1, program.state(window))
