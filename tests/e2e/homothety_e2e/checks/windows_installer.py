"""The setup program for Windows, run silently in a fresh Wine prefix, for the user alone and for
all users: what it installs (the files, the Start menu's shortcut, the entry of the list of
programs), the installed program started by its shortcut, and the silent uninstall."""
import glob
import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile

from ..common import DRAW, EXIT, wait_for
from ..group import Group
from ..sessions import WinePrefix

UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\homothety"
# What the setup program adds to the archive's files.
UNINSTALLER = "uninstall.exe"


class Kind:
    """One kind of install, as the prefix shows it: the folder, the Start menu's programs, the
    registry's root, the files beside the archive's, and where the program fetches to."""

    def __init__(self, prefix, user, everyone):
        drive = os.path.join(prefix, "drive_c")
        local = os.path.join(user, "AppData", "Local")
        self.everyone = everyone
        self.arguments = ["/AllUsers"] if everyone else []
        self.root = "HKLM" if everyone else "HKCU"
        if everyone:
            self.folder = os.path.join(drive, "Program Files", "homothety")
            menu = os.path.join(drive, "ProgramData")
            # The user's own folder: an install for all users is not the user's to write.
            self.fetched = os.path.join(local, "homothety", "IOSM.bmp")
        else:
            self.folder = os.path.join(local, "Programs", "homothety")
            menu = os.path.join(user, "AppData", "Roaming")
            self.fetched = os.path.join(self.folder, "IOSM.bmp")
        self.shortcut = os.path.join(menu, "Microsoft", "Windows", "Start Menu", "Programs", "Homothety.lnk")
        self.added = [UNINSTALLER] + (["system-install"] if everyone else [])


def without_time_stamp(data):
    """A file's bytes, and for a program the same with its header's time stamp and the checksum
    over it set to 0: the strip that both the archive's and the setup program's files go through
    stamps each copy with the time it was written."""
    if data[:2] != b"MZ":
        return data
    header = struct.unpack_from("<I", data, 60)[0]
    data = bytearray(data)
    # Past "PE\0\0", the machine and the count of sections; the optional header's checksum.
    for at in (header + 8, header + 24 + 64):
        data[at:at + 4] = bytes(4)
    return bytes(data)


class WindowsInstaller(Group, unittest.TestCase):
    """homothety-VERSION-win64-setup.exe /S, then the uninstaller's /S, under Wine."""

    WINDOW_MANAGER = "openbox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine = WinePrefix(cls.screen, cls.options.wine_run)
        (cls.user,) = [path for path in glob.glob(os.path.join(cls.wine.prefix, "drive_c", "users", "*"))
                       if os.path.basename(path) != "Public"]
        cls.for_the_user = Kind(cls.wine.prefix, cls.user, everyone=False)
        cls.for_all_users = Kind(cls.wine.prefix, cls.user, everyone=True)
        cls.version = re.fullmatch(r"homothety-(.+)-win64-setup\.exe", os.path.basename(cls.options.installer))[1]

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.wine.stop()

    def windows_path(self, path):
        """A path of the prefix's C: drive as Windows names it."""
        drive = os.path.join(self.wine.prefix, "drive_c")
        return "C:\\" + os.path.relpath(path, drive).replace("/", "\\")

    def run_wine(self, *command, check=True):
        return subprocess.run([self.options.wine_run, *command], env=self.screen.env, capture_output=True, text=True,
                              check=check, timeout=120)

    def install(self, kind):
        self.run_wine(self.options.installer, *kind.arguments, "/S")

    def entry(self, kind):
        """The values of the program's entry in the list of installed programs, None without one."""
        found = self.run_wine("reg", "query", kind.root + "\\" + UNINSTALL_KEY, check=False)
        if found.returncode != 0:
            return None
        values = {}
        for line in found.stdout.splitlines():
            parts = re.fullmatch(r"\s+(\S+)\s+(REG_\w+)\s+(.*)", line)
            if parts:
                name, kind_of_value, value = parts.groups()
                values[name] = int(value, 16) if kind_of_value == "REG_DWORD" else value
        return values

    def uninstall(self, kind, entry, left):
        """Runs the entry's quiet uninstall command as the list of programs does, and waits until
        the folder holds only `left` (the uninstaller copies itself away and returns at once)."""
        program, argument = re.fullmatch(r'"([^"]+)" (.*)', entry["QuietUninstallString"]).groups()
        self.run_wine(program, argument)

        def done():
            there = sorted(os.listdir(kind.folder)) if os.path.isdir(kind.folder) else None
            return there == left or (not left and there is None)
        try:
            wait_for("the uninstaller to end", done, timeout=30)
        except AssertionError:
            self.fail("after the uninstall the folder holds %s" % sorted(os.listdir(kind.folder)))

    def assertNothingLeft(self):
        """No file of the program in the prefix, and no key or value naming it in the registry."""
        drive = os.path.join(self.wine.prefix, "drive_c")
        named = [os.path.join(folder, name) for folder, folders, files in os.walk(drive)
                 for name in folders + files if "homothety" in name.lower()]
        self.assertEqual([], named)
        for root in ("HKCU", "HKLM"):
            exported = os.path.join(self.work, root + ".reg")
            self.run_wine("reg", "export", root, "Z:" + exported.replace("/", "\\"), "/y")
            with open(exported, encoding="utf-16") as registry:
                self.assertEqual([], [line for line in registry if "homothety" in line.lower()], root)

    def test_installed_it_fetches_draws_and_goes_without_a_trace(self):
        with zipfile.ZipFile(self.options.archive) as archive:
            packed = {os.path.basename(name): archive.read(name) for name in archive.namelist()
                      if not name.endswith("/")}
        for kind in (self.for_the_user, self.for_all_users):
            with self.subTest(kind.arguments):
                self.install(kind)
                self.assertInstalled(kind, packed)
                self.assertStartsFetchesAndDraws(kind)
                # What a fetch that was killed left beside the picture goes too.
                os.makedirs(os.path.dirname(kind.fetched), exist_ok=True)
                with open(os.path.join(os.path.dirname(kind.fetched), ".homothety-4242-Ab3dE9"), "wb") as leftover:
                    leftover.write(b"BM")
                self.uninstall(kind, self.entry(kind), [])
                self.assertFalse(os.path.exists(kind.shortcut))
                self.assertNothingLeft()

    def assertInstalled(self, kind, packed):
        """The archive's files, as they are there, and those of the setup program; the entry of the
        list of programs; the Start menu's shortcut."""
        self.assertEqual(sorted([*packed, *kind.added]), sorted(os.listdir(kind.folder)))
        for name, content in packed.items():
            installed = self.body(os.path.join(kind.folder, name))
            self.assertEqual(without_time_stamp(content), without_time_stamp(installed), name)
        program = self.windows_path(os.path.join(kind.folder, "homothety.exe"))
        uninstaller = '"%s"' % self.windows_path(os.path.join(kind.folder, UNINSTALLER))
        sizes = sum(os.path.getsize(os.path.join(kind.folder, name)) for name in os.listdir(kind.folder))
        self.assertEqual({"DisplayName": "Homothety", "DisplayVersion": self.version,
                          "Publisher": "the homothety authors", "DisplayIcon": program + ",0",
                          "InstallLocation": self.windows_path(kind.folder), "UninstallString": uninstaller,
                          "QuietUninstallString": uninstaller + " /S", "NoModify": 1, "NoRepair": 1,
                          "EstimatedSize": sizes // 1024}, self.entry(kind))
        # The shortcut names the program, which is also where its icon comes from.
        with open(kind.shortcut, "rb") as link:
            data = link.read()
        self.assertIn(program.encode(), data)
        self.assertIn(program.encode("utf-16-le"), data)

    def assertStartsFetchesAndDraws(self, kind):
        """Started from the Start menu, the program fetches its picture and draws it."""
        body = self.body(self.picture(180, 240, seed=3))
        server = self.serve(body)
        started = self.run_program(server.host, installed=kind.folder, launch=lambda p: (
            ["start", "/wait", self.windows_path(kind.shortcut)], None))
        started.shown_folder = self.windows_path(kind.folder) + "\\"
        drawing, panel = started.start_up()
        self.assertEqual(body, self.body(kind.fetched))
        started.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: started.size(drawing) == (180, 240))
        self.assertOnScreen(started, drawing, self.expected(kind.fetched))
        started.click(panel, EXIT)
        self.assertEqual(0, started.exit_code())

    def test_a_running_program_keeps_everything_and_the_users_own_files_keep_the_folder(self):
        kind = self.for_the_user
        self.install(kind)
        self.addCleanup(shutil.rmtree, kind.folder, True)
        installed = sorted(os.listdir(kind.folder))

        # While the program runs, the uninstaller (run where it lies, so that it is waited for)
        # removes nothing and says it failed.
        running = self.run_program("", installed=kind.folder)
        drawing, panel = running.start_up()
        here = self.windows_path(kind.folder)
        refused = self.run_wine(self.windows_path(os.path.join(kind.folder, UNINSTALLER)), "/S", "_?=" + here,
                                check=False)
        self.assertNotEqual(0, refused.returncode)
        self.assertEqual(installed, sorted(os.listdir(kind.folder)))
        self.assertIsNotNone(self.entry(kind))
        self.assertTrue(os.path.exists(kind.shortcut))
        # Nor can the setup program replace it: /S then fails without a question.
        self.assertNotEqual(0, self.run_wine(self.options.installer, "/S", check=False).returncode)
        running.click(panel, EXIT)
        self.assertEqual(0, running.exit_code())

        mine = ["My notes.txt", "picture-2.bmp"]
        for name in mine:
            with open(os.path.join(kind.folder, name), "w") as own:
                own.write("mine\n")
        self.uninstall(kind, self.entry(kind), mine)
        self.assertIsNone(self.entry(kind))
        self.assertFalse(os.path.exists(kind.shortcut))
