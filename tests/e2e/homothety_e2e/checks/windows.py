"""homothety.exe under Wine in Xvfb with openbox: the Linux program's checks that hold for it, and
those of its own (the display scale, a picture larger than the screen, a drawing window the
system refuses to make, the settings file in %APPDATA%, the panel's outer size, the archive for
Windows, and the picture in %LOCALAPPDATA% for an install marked as one for all users)."""
import glob
import os
import shutil
import subprocess
import unittest

from ..common import DRAW, DRAWING, DRAWING_CORNER, ERROR_BOX, EXIT, MINIMUM_CLIENT_WIDTH, PANEL, PANEL_CORNER, \
    wait_for
from ..group import Group
from ..sessions import WinePrefix
from .x11 import Checks


class WindowsUnderOpenbox(Group, unittest.TestCase):
    """homothety.exe under Wine, the same windows and the same pictures as the Linux program."""

    WINDOW_MANAGER = "openbox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine = WinePrefix(cls.screen, cls.options.wine_run)
        cls.prefix = cls.wine.prefix

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.wine.stop()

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
        program, drawing, panel = self.start_fetching_the_sample()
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
        Checks.test_missing_picture_shows_the_error_box_and_a_later_draw_paints(self)

    def assertNamesTheMissingPicture(self, program, text):
        """The folder as the program names it, on its Z: drive."""
        self.assertIn("Cannot open file " + program.folder_as_shown() + "IOsm.bmp.", text)

    def test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self):
        Checks.test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self)

    def test_error_boxes_closed_by_keys_sent_to_them_open_again(self):
        Checks.test_error_boxes_closed_by_keys_sent_to_them_open_again(self)

    def user_settings_file(self):
        """The settings file in %APPDATA% of the prefix's user (Public is the folder shared by all
        users), as the program names it on its C: drive."""
        (roaming,) = [path for path in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Roaming"))
                      if os.path.basename(os.path.dirname(os.path.dirname(path))) != "Public"]
        user = os.path.basename(os.path.dirname(os.path.dirname(roaming)))
        path = os.path.join(roaming, "homothety", "homothety.conf")
        return path, "C:\\users\\%s\\AppData\\Roaming\\homothety\\homothety.conf" % user, {}

    def test_settings_passed_over_show_in_the_error_box_once_the_panel_is_up(self):
        Checks.test_settings_passed_over_show_in_the_error_box_once_the_panel_is_up(self)

    def test_a_drawing_window_that_cannot_be_made_is_reported_and_start_up_goes_on(self):
        if not self.options.refuse_window:
            self.skipTest("no refuse-window.exe given")
        # Started with a hook that keeps the system from making the drawing window: the error box
        # says so, the control panel shows all the same, and the program goes on without the
        # drawing window, fetching nothing: "Draw" says there is none, "Exit" ends with 0.
        server = self.serve(self.body(self.sample()))
        program = self.run_program(server.host, launch=lambda p: (
            [self.options.refuse_window, p.folder_as_shown() + "homothety.exe"], None))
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

    docks_over_the_corners = Checks.docks_over_the_corners

    def test_panels_and_docks_keep_the_frames_inside_the_work_area(self):
        # Wine gives the monitor the work area that the window manager announces when its
        # desktop starts, which it then does again, with the docks and after them; the Win32
        # frames move into it just far enough, and the window manager's frames lie inside it too.
        self.addCleanup(self.wine.restart, self.screen.env)
        area = self.docks_over_the_corners()
        self.wine.restart(self.screen.env)
        program = self.run_program(picture=self.picture(410, 260, seed=14))
        drawing, panel = program.start_up()
        drawing_corner, panel_corner = (DRAWING_CORNER[0], area[1]), area[:2]
        self.assertFrameAt(program, drawing, drawing_corner, (300, 479))
        self.assertFrameAt(program, panel, panel_corner, (174, 91))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, drawing_corner, (410, 260))
        self.assertOnScreen(program, drawing, self.expected(program.picture()))
        for window in (drawing, panel):
            self.assertInside(program, window, area)

    def test_without_homothety_host_the_host_comes_from_the_users_settings_file(self):
        body = self.body(self.picture(160, 90, seed=5))
        server = self.serve(body)
        # %APPDATA% of the prefix's user; Public is the folder shared by all users.
        (roaming,) = [path for path in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Roaming"))
                      if os.path.basename(os.path.dirname(os.path.dirname(path))) != "Public"]
        folder = os.path.join(roaming, "homothety")
        os.makedirs(folder, exist_ok=True)
        self.addCleanup(shutil.rmtree, folder, True)
        # As Notepad writes it: Windows line ends.
        with open(os.path.join(folder, "homothety.conf"), "w", newline="\r\n") as settings:
            settings.write("host=%s\n" % server.host)
        program = self.run_program(env={"HOMOTHETY_HOST": None})
        drawing, panel = program.start_up()
        self.assertEqual(body, self.body(program.picture()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

    def test_the_unpacked_archive_starts_fetches_and_draws(self):
        if not self.options.archive:
            self.skipTest("no archive given")
        # Unpacked as a user would, into a folder whose name has spaces and letters beyond ASCII.
        folder = os.path.join(self.work, "Mes images été 名前")
        subprocess.run(["unzip", "-q", self.options.archive, "-d", folder], check=True, timeout=60)
        (top,) = os.listdir(folder)
        folder = os.path.join(folder, top)
        self.assertEqual(["IOSM.bmp", "LICENSE.txt", "README.txt", "homothety-render.exe", "homothety.exe"],
                         sorted(os.listdir(folder)))
        sample = os.path.join(self.work, "sample.bmp")
        shutil.copy(os.path.join(folder, "IOSM.bmp"), sample)
        self.assertEqual(self.body(self.sample()), self.body(sample), "the archive's picture is the sample")

        body = self.body(self.picture(210, 330, seed=11))
        server = self.serve(body)
        program = self.run_program(server.host, installed=folder)
        drawing, panel = program.start_up()
        self.assertEqual(body, self.body(program.picture()))
        self.assertDrawsAndExits(program, drawing, panel, (210, 330))

    def test_an_archive_marked_as_a_system_install_fetches_into_the_users_local_folder(self):
        # As an install for all users leaves it: the program's folder is not the user's, so the
        # picture goes to %LOCALAPPDATA%\homothety\ and the installed sample stays as it was.
        if not self.options.archive:
            self.skipTest("no archive given")
        folder = os.path.join(self.work, "Program Files")
        subprocess.run(["unzip", "-q", self.options.archive, "-d", folder], check=True, timeout=60)
        (top,) = os.listdir(folder)
        folder = os.path.join(folder, top)
        with open(os.path.join(folder, "system-install"), "w"):
            pass
        installed = {name: self.body(os.path.join(folder, name)) for name in os.listdir(folder)}
        (local,) = [path for path in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local"))
                    if os.path.basename(os.path.dirname(os.path.dirname(path))) != "Public"]
        users = os.path.join(local, "homothety")
        self.addCleanup(shutil.rmtree, users, True)
        body = self.body(self.picture(210, 330, seed=11))
        server = self.serve(body)
        program = self.run_program(server.host, installed=folder)
        drawing, panel = program.start_up()
        fetched = os.path.join(users, "IOSM.bmp")
        self.assertEqual(body, self.body(fetched))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (210, 330))
        self.assertOnScreen(program, drawing, self.expected(fetched))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())
        self.assertEqual(["IOSM.bmp"], os.listdir(users))
        self.assertEqual(installed, {name: self.body(os.path.join(folder, name)) for name in os.listdir(folder)})

    def test_minimize_and_restore_take_both_windows(self):
        Checks.test_minimize_and_restore_take_both_windows(self)

    def set_display_scale(self, dots_per_inch):
        subprocess.run([self.options.wine_run, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(dots_per_inch), "/f"], env=self.screen.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)

    def window_rect(self, title):
        """The window's frame corner, outer size and client area as Windows keeps them, which
        window-rect.exe tells."""
        self.assertIsNotNone(self.options.window_rect, "no window-rect.exe given (--window-rect)")
        told = subprocess.run([self.options.wine_run, self.options.window_rect, title], env=self.screen.env,
                              capture_output=True, text=True, check=True, timeout=60).stdout.split()
        left, top, width, height, client_width, client_height = map(int, told)
        return (left, top), (width, height), (client_width, client_height)

    def assertPanelKeepsItsOuterSize(self, program, panel):
        """The control panel's frame is its layout's, 182 x 118 at 45, 104, as Windows keeps it;
        its client area is what that frame leaves."""
        corner, outer, client = self.window_rect(PANEL)
        self.assertEqual((PANEL_CORNER, (182, 118)), (corner, outer))
        self.assertEqual(client, program.size(panel))
        return client

    def test_the_panel_keeps_its_outer_size_at_every_display_scale(self):
        # At twice the usual resolution Windows scales the title bars, not the program: the
        # client area the program sets (the drawing window's), the places and the pixels stay as
        # they are, and the control panel keeps its outer size, so its client area is what the
        # larger frame leaves, its buttons and credit line still inside it.
        program = self.run_program()
        drawing, panel = program.start_up()
        self.assertEqual((174, 91), self.assertPanelKeepsItsOuterSize(program, panel), "Wine's usual frame")
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())

        self.set_display_scale(192)
        self.addCleanup(self.set_display_scale, 96)
        picture = self.picture(230, 170, seed=7)
        program = self.run_program(picture=picture)
        drawing, panel = program.start_up()
        self.assertEqual((300, 479), program.size(drawing))
        width, height = self.assertPanelKeepsItsOuterSize(program, panel)
        self.assertLess(height, 91, "the larger title bar")
        self.assertGreaterEqual((width, height), (150, 66), "the buttons and the credit line fit")
        at = lambda window: window.translate_coords(self.screen.root, 0, 0)
        self.assertEqual((DRAWING_CORNER[0] - PANEL_CORNER[0], DRAWING_CORNER[1] - PANEL_CORNER[1]),
                         (at(panel).x - at(drawing).x, at(panel).y - at(drawing).y))
        program.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (230, 170))
        self.assertOnScreen(program, drawing, self.expected(picture))
