"""The Linux program on an X server, once without a window manager (WithoutWindowManager) and
once under openbox (UnderOpenbox): the fetch, Draw, the icon, the keyboard, the error box and
keys sent to it, a picture larger than the screen, minimizing, closing, scaling settings, the
command line, and the program's folder however it is started."""
import os
import shutil
import subprocess
import time
import unittest

from ..common import DRAW, DRAWING, DRAWING_CORNER, ERROR_BOX, EXIT, MINIMUM_CLIENT_WIDTH, PANEL, SCALING, \
    make_picture, wait_for
from ..group import Group


class Checks(Group):
    """The checks of the Linux program, run once without a window manager and once under openbox."""

    def test_fetched_picture_is_drawn_exactly_and_enter_presses_draw(self):
        program, drawing, panel = self.start_fetching_the_sample()

        # Both carry the program's icon, and their captions as its name.
        for window, caption in ((drawing, DRAWING), (panel, PANEL)):
            self.assertIconOf(program, window, (16, 32, 64, 128))
            self.assertEqual(caption, program.icon_name(window))

        # The panel takes the keyboard when it shows, and "Draw" has the focus in it: Return
        # presses it. The sample is as large as the window, so the window keeps its size; the
        # screen shows the painted copy.
        wait_for("the panel to take the keyboard", lambda: self.screen.focus() == panel.id)
        self.screen.run("xdotool", "key", "Return")
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        if self.options.screenshot:
            shutil.copy(os.path.join(self.work, "shot.png"), self.options.screenshot)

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

        ask = self.ask_window_manager
        ask("the panel minimized", "windowminimize", panel, lambda: program.state(panel) == 3)
        self.assertEqual(1, program.state(drawing))
        ask("the panel back", "windowactivate", panel, lambda: program.state(panel) == 1)

        ask("both windows minimized", "windowminimize", drawing, both(3))
        ask("both windows restored", "windowactivate", drawing, both(1))
        self.assertEqual({DRAWING, PANEL}, set(program.top_levels()))
        self.assertAtTheirCorners(program, drawing, panel)

        # A panel the user has closed stays closed.
        program.close(panel)
        program.gone(PANEL)
        ask("the drawing window minimized", "windowminimize", drawing, lambda: program.state(drawing) == 3)
        ask("the drawing window restored", "windowactivate", drawing, lambda: program.state(drawing) == 1)
        time.sleep(0.5)
        self.assertEqual({DRAWING}, set(program.top_levels()))
        self.assertTrue(program.running())

    def test_screen_scaling_changes_nothing(self):
        self.screen.set_resources("Xft.dpi:\t192\n")
        self.addCleanup(self.screen.set_resources, "")
        picture = self.picture(230, 170, seed=7)
        program = self.run_program(picture=picture, env=SCALING)
        drawing, panel = program.start_up()
        self.assertAtTheirCorners(program, drawing, panel)
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (230, 170))
        self.assertOnScreen(program, drawing, self.expected(picture))

    def test_command_line_is_ignored(self):
        picture = self.picture(200, 150, seed=8)
        program = self.run_program(picture=picture, args=[
            "-qwindowgeometry", "200x100+10+10", "-geometry", "200x100+10+10", "-reverse", "-style", "windows",
            "-platform", "offscreen", "-display", ":999", "-title", "other", "-name", "other"])
        drawing, panel = program.start_up()
        self.assertAtTheirCorners(program, drawing, panel)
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
        self.assertNamesTheMissingPicture(program, program.error_text(box))
        program.keys(box, "Return")
        program.gone(ERROR_BOX)
        self.assertTrue(program.running())
        self.assertEqual((300, 479), program.size(drawing))

        make_picture(program.picture(), 160, 90, seed=2)
        program.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (160, 90))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

    def assertNamesTheMissingPicture(self, program, text):
        """The error text names the picture the program looked for in its folder."""
        self.assertIn("Cannot open file " + program.folder, text)
        self.assertTrue(text.endswith("IOsm.bmp."), text)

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

    def docks_over_the_corners(self):
        """A top panel of 150 pixels, which would hide both title bars, and a left dock of 80,
        which would cover half of "Draw"; the work area they leave."""
        for edge, size in (("top", 150), ("left", 80)):
            dock = self.screen.dock(edge, size)
            self.addCleanup(lambda d=dock: (d.destroy(), self.screen.x.sync()))
        # The window manager's own panel (icewm's task bar) may take more of it.
        return wait_for("the docks' strips off the work area",
                        lambda: (lambda a: a[:2] == (80, 150) and a)(tuple(self.screen.work_area())))

    def test_panels_and_docks_keep_the_frames_inside_the_work_area(self):
        """Each frame moves just far enough to lie inside the work area, at start-up and after
        every "Draw", a picture larger than the screen included."""
        if not self.STRUTS:
            self.skipTest("the window manager keeps no work area")
        area = self.docks_over_the_corners()
        program = self.run_program(picture=self.picture(410, 260, seed=14))
        drawing, panel = program.start_up()
        drawing_corner, panel_corner = (DRAWING_CORNER[0], area[1]), area[:2]
        self.assertFrameAt(program, drawing, drawing_corner, (300, 479))
        self.assertFrameAt(program, panel, panel_corner, (174, 91))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, drawing_corner, (410, 260))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))

        shutil.copy(self.picture(1400, 1100, seed=12), program.picture())
        program.click(panel, DRAW)
        left, right, top, bottom = program.frame_extents(drawing)
        fits = (area[0] + area[2] - drawing_corner[0] - left - right, area[1] + area[3] - drawing_corner[1] - top - bottom)
        self.assertFrameAt(program, drawing, drawing_corner, fits)
        self.assertFrameAt(program, panel, panel_corner, (174, 91))
        for window in (drawing, panel):
            self.assertInside(program, window, area)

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

    def user_settings_file(self):
        """Where the user's settings file goes, as the program names it, and the environment that
        makes it the one read: here under an XDG_CONFIG_HOME of the check's own."""
        config = os.path.join(self.work, "config")
        path = os.path.join(config, "homothety", "homothety.conf")
        return path, path, {"XDG_CONFIG_HOME": config, "XDG_CONFIG_DIRS": "/nonexistent"}

    def test_settings_passed_over_show_in_the_error_box_once_the_panel_is_up(self):
        """A settings file that is not used, and a HOMOTHETY_HOST that is no host, are said once
        on standard error and, once the control panel shows, in the error box in the same words;
        the program goes on, and the keyboard comes back to the panel when the box closes."""
        path, shown, env = self.user_settings_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.addCleanup(shutil.rmtree, os.path.dirname(path), True)
        said = 'the settings file %s is not used: host ".." is not a host or host:port' % shown
        for host, text, words in ((None, "Host=..\n", said),
                                  ("a b", "", 'HOMOTHETY_HOST "a b" is not a host or host:port: nothing is fetched')):
            with self.subTest(host=host):
                with open(path, "w") as settings:
                    settings.write(text)
                errors_path = os.path.join(self.work, "stderr")
                with open(errors_path, "w") as errors:
                    program = self.run_program(picture=self.picture(40, 30, seed=3), stderr=errors,
                                               env=dict(env, HOMOTHETY_HOST=host))
                    panel = program.window(PANEL)
                    box = program.window(ERROR_BOX)
                    self.assertIn(PANEL, program.top_levels(), "the panel is up when the box shows")
                    self.assertIn(words[0].upper() + words[1:] + ".", program.error_text(box))
                    program.keys(box, "Return")
                    program.gone(ERROR_BOX)
                    wait_for("the panel to have the keyboard again", lambda: self.screen.focus() == panel.id,
                             timeout=5)
                    program.click(panel, EXIT)
                    self.assertEqual(0, program.exit_code())
                with open(errors_path) as errors:
                    lines = [line for line in errors.read().splitlines() if line.startswith("homothety: ")]
                self.assertEqual(["homothety: " + words], lines)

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
        heads = subprocess.run(["readelf", "-l", self.options.homothety], capture_output=True, text=True,
                               check=True).stdout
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
