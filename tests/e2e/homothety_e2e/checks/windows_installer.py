"""The setup program for Windows, run silently in a fresh Wine prefix as a user without an
administrator runs it: what it installs (the files, the Start menu's shortcut, the entry of the list
of programs), the installed program started by its shortcut, and the silent uninstall."""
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

UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\homothety"
# Beside the archive's files.
UNINSTALLER = "uninstall.exe"


def without_time_stamp(data):
    """A file's bytes, and for a program the same with its header's time stamp set to 0: the strip
    that both the archive and the setup program's files go through stamps each copy with the time
    it was written."""
    if data[:2] != b"MZ":
        return data
    at = struct.unpack_from("<I", data, 60)[0] + 8  # past "PE\0\0", the machine and the count of sections
    return data[:at] + bytes(4) + data[at + 4:]


class WindowsInstaller(Group, unittest.TestCase):
    """homothety-VERSION-win64-setup.exe /S, then the uninstaller's /S, under Wine."""

    WINDOW_MANAGER = "openbox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wine = WinePrefix(cls.screen, cls.options.wine_run)
        (cls.user,) = [path for path in glob.glob(os.path.join(cls.wine.prefix, "drive_c", "users", "*"))
                       if os.path.basename(path) != "Public"]
        cls.folder = os.path.join(cls.user, "AppData", "Local", "Programs", "homothety")
        cls.shortcut = os.path.join(cls.user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                    "Homothety.lnk")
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

    def install(self):
        self.run_wine(self.options.installer, "/S")

    def entry(self):
        """The values of the program's entry in the list of installed programs, None without one."""
        found = self.run_wine("reg", "query", UNINSTALL_KEY, check=False)
        if found.returncode != 0:
            return None
        values = {}
        for line in found.stdout.splitlines():
            parts = re.fullmatch(r"\s+(\S+)\s+(REG_\w+)\s+(.*)", line)
            if parts:
                name, kind, value = parts.groups()
                values[name] = int(value, 16) if kind == "REG_DWORD" else value
        return values

    def uninstall(self, entry, left):
        """Runs the entry's quiet uninstall command as the list of programs does, and waits until
        the folder holds only `left` (the uninstaller copies itself away and returns at once)."""
        program, argument = re.fullmatch(r'"([^"]+)" (.*)', entry["QuietUninstallString"]).groups()
        self.run_wine(program, argument)

        def done():
            there = sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else None
            return there == left or (not left and there is None)
        try:
            wait_for("the uninstaller to end", done, timeout=30)
        except AssertionError:
            self.fail("after the uninstall the folder holds %s" % sorted(os.listdir(self.folder)))

    def assertNothingLeft(self):
        """No file of the program in the prefix, and no key or value naming it in the user's
        registry."""
        named = [os.path.join(folder, name) for folder, folders, files in os.walk(os.path.join(self.wine.prefix, "drive_c"))
                 for name in folders + files if "homothety" in name.lower()]
        self.assertEqual([], named)
        self.assertIsNone(self.entry())
        exported = os.path.join(self.work, "user.reg")
        self.run_wine("reg", "export", "HKCU", "Z:" + exported.replace("/", "\\"), "/y")
        with open(exported, encoding="utf-16") as registry:
            self.assertEqual([], [line for line in registry if "homothety" in line.lower()])

    def test_installed_for_the_user_it_fetches_draws_and_goes_without_a_trace(self):
        self.install()
        # The archive's files, as they are there, and the uninstaller.
        with zipfile.ZipFile(self.options.archive) as archive:
            packed = {os.path.basename(name): archive.read(name) for name in archive.namelist() if not name.endswith("/")}
        self.assertEqual(sorted([*packed, UNINSTALLER]), sorted(os.listdir(self.folder)))
        for name, content in packed.items():
            self.assertEqual(without_time_stamp(content), without_time_stamp(self.body(os.path.join(self.folder, name))),
                             name)

        program = self.windows_path(os.path.join(self.folder, "homothety.exe"))
        entry = self.entry()
        uninstaller = '"%s"' % self.windows_path(os.path.join(self.folder, UNINSTALLER))
        sizes = sum(os.path.getsize(os.path.join(self.folder, name)) for name in os.listdir(self.folder))
        self.assertEqual({"DisplayName": "Homothety", "DisplayVersion": self.version,
                          "Publisher": "the homothety authors", "DisplayIcon": program + ",0",
                          "InstallLocation": self.windows_path(self.folder), "UninstallString": uninstaller,
                          "QuietUninstallString": uninstaller + " /S", "NoModify": 1, "NoRepair": 1,
                          "EstimatedSize": sizes // 1024}, entry)
        # The shortcut names the program, which is also where its icon comes from.
        with open(self.shortcut, "rb") as link:
            data = link.read()
        self.assertIn(program.encode(), data)
        self.assertIn(program.encode("utf-16-le"), data)

        # Started from the Start menu, the program fetches into its folder and draws.
        body = self.body(self.picture(180, 240, seed=3))
        server = self.serve(body)
        started = self.run_program(server.host, installed=self.folder, launch=lambda p: (
            ["start", "/wait", self.windows_path(self.shortcut)], None))
        started.shown_folder = self.windows_path(self.folder) + "\\"
        drawing, panel = started.start_up()
        self.assertEqual(body, self.body(started.picture()))
        started.click(panel, DRAW)
        wait_for("the window to fit the picture", lambda: started.size(drawing) == (180, 240))
        self.assertOnScreen(started, drawing, self.expected(started.picture()))
        started.click(panel, EXIT)
        self.assertEqual(0, started.exit_code())

        # What a fetch that was killed left beside the picture goes too.
        with open(os.path.join(self.folder, ".homothety-4242-Ab3dE9"), "wb") as leftover:
            leftover.write(body[:100])
        self.uninstall(entry, [])
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertNothingLeft()

    def test_the_users_own_files_keep_the_folder(self):
        self.install()
        self.addCleanup(shutil.rmtree, self.folder, True)
        mine = ["My notes.txt", "picture-2.bmp"]
        for name in mine:
            with open(os.path.join(self.folder, name), "w") as own:
                own.write("mine\n")
        self.uninstall(self.entry(), mine)
        self.assertIsNone(self.entry())
        self.assertFalse(os.path.exists(self.shortcut))
