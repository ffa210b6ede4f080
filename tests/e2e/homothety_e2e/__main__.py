"""The command line: the programs under test, the choices of the run, and the groups or checks to
run by their unittest names (UnderOpenbox, UnderOpenbox.test_command_line_is_ignored)."""
import argparse
import os
import signal
import sys
import unittest

from . import checks
from .group import Group

EPILOG = """examples:
  %(prog)s HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE --icons DIR [--screenshot PNG] [GROUP ...]
  %(prog)s HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE --install BUILD [--archive TAR_GZ] Installed
  %(prog)s HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE --deb DEB DebianPackage
  dbus-run-session -- %(prog)s HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE ScreenReader
  %(prog)s --windows WINE_RUN HOMOTHETY.EXE HOMOTHETY_RENDER MAKE_SAMPLE --icons DIR
           [--refuse-window REFUSE_WINDOW.EXE] [--window-rect WINDOW_RECT.EXE] [--archive ZIP]
  %(prog)s --windows WINE_RUN HOMOTHETY.EXE HOMOTHETY_RENDER MAKE_SAMPLE --installer SETUP.EXE
           --archive ZIP WindowsInstaller

With --windows, the Windows program runs under Wine (through WINE_RUN, in a Wine prefix of the
run's own) in Xvfb with openbox; HOMOTHETY_RENDER and MAKE_SAMPLE are then commands that run the
Windows builds of those programs, and ZIP is the archive for Windows users, which a check unpacks
and runs; the group WindowsInstaller installs SETUP.EXE, the setup program for Windows, silently
in a Wine prefix of its own and removes it again. With --install, the group Installed installs
BUILD with `cmake --install` into temporary prefixes and unpacks TAR_GZ, the archive for Linux
users. With --deb, the group DebianPackage installs DEB, the Debian package, with apt-get into a
throwaway copy of this machine's system (as root). DIR holds the program's icon as make-icon draws
it (icon-SIZE.png), which the windows must carry. REFUSE_WINDOW.EXE starts homothety.exe with a
window hook that keeps the system from making its drawing window; WINDOW_RECT.EXE tells a
window's outer size and client area as Windows keeps them. The group ScreenReader looks at
the program through the accessibility bus of the D-Bus session it runs in, so it wants one of its
own."""


def parser():
    line = argparse.ArgumentParser(prog="run.py", description="The end-to-end checks of homothety.",
                                   epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    line.add_argument("homothety", help="the program under test (homothety, or homothety.exe with --windows)")
    line.add_argument("render", help="homothety-render, which makes the expected pictures")
    line.add_argument("make_sample", help="make-sample, which writes the sample picture")
    line.add_argument("tests", nargs="*", metavar="GROUP[.CHECK]",
                      help="the groups or checks to run (by default every group of the Linux program, "
                           "or the Windows group with --windows)")
    line.add_argument("--windows", dest="wine_run", metavar="WINE_RUN",
                      help="run the Windows program under Wine through this command")
    line.add_argument("--install", dest="install_build", metavar="BUILD",
                      help="the build folder that the group Installed installs")
    line.add_argument("--deb", metavar="DEB", help="the Debian package that the group DebianPackage installs")
    line.add_argument("--archive", metavar="ARCHIVE",
                      help="the archive for users (.tar.gz, or .zip with --windows) that checks unpack")
    line.add_argument("--installer", metavar="SETUP.EXE",
                      help="with --windows: the setup program that the group WindowsInstaller installs")
    line.add_argument("--icons", metavar="DIR",
                      help="the program's icons as make-icon draws them (icon-SIZE.png), which its windows carry")
    line.add_argument("--refuse-window", dest="refuse_window", metavar="REFUSE_WINDOW.EXE",
                      help="with --windows: the launcher that keeps the system from making the drawing window")
    line.add_argument("--window-rect", dest="window_rect", metavar="WINDOW_RECT.EXE",
                      help="with --windows: the program that tells a window's outer size and client area")
    line.add_argument("--screenshot", metavar="PNG",
                      help="where to keep the screenshot of the drawn sample (and one per Wayland compositor "
                           "beside it)")
    line.add_argument("-k", dest="patterns", action="append", default=[], metavar="PATTERN",
                      help="only the checks whose names match the pattern (unittest's -k)")
    line.add_argument("-f", "--failfast", action="store_true", help="stop at the first failure")
    return line


def options(arguments):
    """The parsed command line, every path in it made absolute: the programs start in folders of
    their own."""
    parsed = parser().parse_intermixed_args(arguments)
    for name in ("homothety", "render", "make_sample", "wine_run", "install_build", "deb", "archive", "installer",
                 "screenshot", "icons", "refuse_window", "window_rect"):
        if getattr(parsed, name):
            setattr(parsed, name, os.path.abspath(getattr(parsed, name)))
    return parsed


def main(arguments=None):
    parsed = options(sys.argv[1:] if arguments is None else arguments)
    Group.options = parsed
    tests = parsed.tests or (checks.WINDOWS if parsed.wine_run else checks.LINUX)
    unittest_arguments = (["-f"] if parsed.failfast else []) + [a for p in parsed.patterns for a in ("-k", p)]
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("end-to-end tests took too long"))
    signal.alarm(570)
    unittest.main(module=checks, argv=["run.py", *unittest_arguments, *tests], verbosity=2)


if __name__ == "__main__":
    main()
