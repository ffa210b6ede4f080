"""What a screen reader finds of the program through AT-SPI, the accessibility bus of Linux
desktops, as Orca finds it (ScreenReader): both windows as frames named by their captions, the
picture as an image named for what it shows, and after "Draw" the picture's new name and
description, and a notification saying it that shows (Orca speaks a notification when it shows; a
changed property only of the object that has the keyboard). The group runs in a D-Bus session of
its own (dbus-run-session), on which the accessibility bus is started and switched on as a screen
reader switches it on."""
import unittest
import warnings

from ..common import DRAWING, ERROR_BOX, PANEL, wait_for
from ..group import Group


def switch_on_accessibility():
    """Asks the session's accessibility bus to start and tells toolkits that a screen reader is
    there, as Orca does; gives pyatspi and the main context its events arrive on."""
    warnings.filterwarnings("ignore", category=ImportWarning)  # gi's importer, on every import
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for name in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 10000, None)
    import pyatspi
    return pyatspi, GLib.MainContext.default()


class ScreenReader(Group, unittest.TestCase):
    """The program under openbox as a screen reader finds it on the accessibility bus."""

    WINDOW_MANAGER = "openbox"
    DRAWN = ("The homothety is drawn: a half-size copy of the picture's upper two thirds, turned through a half "
             "turn, in its lower third")
    NO_PICTURE = "No picture: Draw loads it"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.atspi, cls.loop = switch_on_accessibility()

    def application(self, program):
        def found():
            for application in self.atspi.Registry.getDesktop(0):
                if application and application.get_process_id() == program.pid:
                    return application
            return None
        return wait_for("the program on the accessibility bus", found)

    def tree(self, accessible):
        """(role, name, children) of an accessible and all below it."""
        return (accessible.getRoleName(), accessible.name, [self.tree(child) for child in accessible])

    def listen(self, *kinds):
        """A function that gives the events of these kinds since now, as (kind, role, name,
        detail: 1 for shown)."""
        events = []

        def listener(event):
            events.append((event.type, event.source.getRoleName(), event.source.name, event.detail1))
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
