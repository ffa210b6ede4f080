"""homothety as a person meets it: a real X server (Xvfb), without a window manager and under
openbox, fluxbox, twm, icewm and xfwm4, Wayland sessions of weston and mutter, homothety.exe under
Wine; a real HTTP server on loopback, real pointer clicks and key presses (xdotool) and real
screenshots (ImageMagick's import), compared pixel for pixel with what homothety-render makes of
the same picture; and what a screen reader finds of the program on the accessibility bus.

Run it as `python3 tests/e2e/run.py --help` (or `python3 -m homothety_e2e` from tests/e2e/).

The package, from the bottom up:

- common.py      the window titles, the layouts' corners and buttons, the bounded wait, pictures
- sessions.py    the desktops: Screen (Xvfb, with a window manager or none), WestonScreen,
                 MutterScreen, and WinePrefix for the Windows program
- servers.py     PictureServer, the loopback HTTP server the program fetches from
- driver.py      Program: starts homothety in a folder of its own, finds its windows, clicks,
                 presses keys, takes screenshots, reads the error box
- group.py       Group, the base of every group of checks: its session, the programs and servers
                 of each check, the expected pictures, the assertions on frames and the screen
- checks/        one module for each family of groups (x11, wayland, window_managers, install,
                 screen_reader, windows); a group is a unittest.TestCase class whose name is the
                 group's name
- __main__.py    the command line (argparse); it hands the options to Group and runs the groups

A new group of checks: a TestCase class deriving from Group (or from a family's base, such as
x11.Checks, to run that family's checks in another session), in the checks/ module of its family
or in a new module there; then its name in checks/__init__.py (imported and in __all__, and in
LINUX or WINDOWS if it runs when no group is named), and in tests/CMakeLists.txt, where each
group is one ctest test, end_to_end_<Group> (the foreach over the Linux groups, or a test of its
own when it needs more arguments, as end_to_end_install and end_to_end_windows do). Each group shares one session,
started in setUpClass; every wait is bounded and polls; a program that hangs fails its check and
is killed.
"""
