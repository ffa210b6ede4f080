"""The groups of checks, by the names the command line and ctest (end_to_end_<Group>) give them."""
from .debian_package import DebianPackage
from .install import Installed
from .screen_reader import ScreenReader
from .wayland import UnderMutterAlone, UnderMutterThroughXWayland, UnderWestonAlone, UnderWestonThroughXWayland
from .window_managers import UnderFluxbox, UnderIcewm, UnderTwm, UnderXfwm4
from .windows import WindowsUnderOpenbox
from .windows_installer import WindowsInstaller
from .x11 import UnderOpenbox, WithoutWindowManager

# The groups run when none is named: of the Linux program, and with --windows.
LINUX = ["WithoutWindowManager", "UnderOpenbox", "UnderFluxbox", "UnderTwm", "UnderIcewm", "UnderXfwm4"]
WINDOWS = ["WindowsUnderOpenbox"]

__all__ = ["DebianPackage", "Installed", "ScreenReader", "UnderFluxbox", "UnderIcewm", "UnderMutterAlone",
           "UnderMutterThroughXWayland", "UnderOpenbox", "UnderTwm", "UnderWestonAlone", "UnderWestonThroughXWayland", "UnderXfwm4",
           "WindowsInstaller", "WindowsUnderOpenbox", "WithoutWindowManager", "LINUX", "WINDOWS"]
