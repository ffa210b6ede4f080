"""Other window managers (fluxbox, twm, icewm, xfwm4): the program started again and again, its
frames looked for at their corners, and the keyboard looked for after the error box."""
import unittest

from ..common import DRAW, DRAWING_CORNER, PANEL_CORNER
from ..driver import Program
from ..group import Group
from .x11 import Checks


class Starts(Group):
    """Starts and Draws under other window managers: the frames stand at their corners every
    time, and the keyboard comes back after the error box."""

    STARTS = 1

    def test_every_start_puts_the_frames_at_their_corners(self):
        picture = self.picture(180, 120, seed=11)
        for start in range(self.STARTS):
            program = Program(self.screen, self.options, "", picture)
            try:
                drawing, panel = program.start_up()
                self.assertAtTheirCorners(program, drawing, panel)
                if start % 5 == 0:
                    program.click(panel, DRAW)
                    self.assertFrameAt(program, drawing, DRAWING_CORNER, (180, 120))
                    self.assertFrameAt(program, panel, PANEL_CORNER, (174, 91))
            finally:
                program.stop()

    test_keyboard_comes_back_after_the_error_box = Checks.test_keyboard_comes_back_after_the_error_box

    STRUTS = False
    docks_over_the_corners = Checks.docks_over_the_corners
    test_panels_and_docks_keep_the_frames_inside_the_work_area = \
        Checks.test_panels_and_docks_keep_the_frames_inside_the_work_area


class UnderFluxbox(Starts, unittest.TestCase):
    WINDOW_MANAGER = "fluxbox"
    STARTS = 20  # it misplaced the drawing window on about one start in ten


class UnderTwm(Starts, unittest.TestCase):
    WINDOW_MANAGER = "twm"


class UnderIcewm(Starts, unittest.TestCase):
    WINDOW_MANAGER = "icewm"
    STRUTS = True


class UnderXfwm4(Starts, unittest.TestCase):
    WINDOW_MANAGER = "xfwm4"
    STRUTS = True
