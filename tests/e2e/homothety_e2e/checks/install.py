"""The program installed with `cmake --install` and unpacked from the Linux archive, started by
its launcher as a desktop's menu starts it, under openbox (Installed); installed where the user may
not write, or marked as a system install, it fetches into the user's own folder."""
import os
import pwd
import re
import signal
import subprocess
import unittest
from xml.etree import ElementTree

from ..common import APP_ID, DRAW, DRAWING, DRAWING_CORNER, EXIT, wait_for
from ..group import Group

# What `cmake --install` puts under its prefix, and the archive holds: files and links.
INSTALLED = {
    "bin/homothety": "-> ../lib/homothety/homothety",
    "bin/homothety-render": "file",
    "lib/homothety/homothety": "file",
    "lib/homothety/IOSM.bmp": "file",
    "share/applications/org.example.homothety.desktop": "file",
    "share/metainfo/org.example.homothety.metainfo.xml": "file",
    "share/doc/homothety/LICENSE": "file",
    "share/icons/hicolor/scalable/apps/org.example.homothety.svg": "file",
    "share/icons/hicolor/64x64/apps/org.example.homothety.png": "file",
    "share/icons/hicolor/128x128/apps/org.example.homothety.png": "file",
}


def files_under(root):
    """The files and links under root, relative to it, each with its kind or a link's target."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = "-> " + os.readlink(path) if os.path.islink(path) else "file"
    return found


def desktop_entry(path):
    """The keys of a desktop file, their values' escapes (\\s, \\n, \\t, \\r, \\\\) undone."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    with open(path, encoding="utf-8") as entry:
        lines = [line.split("=", 1) for line in entry.read().splitlines() if "=" in line and not line.startswith("#")]
    return {key.strip(): re.sub(r"\\([sntr\\])", lambda m: escapes[m.group(1)], value) for key, value in lines}


def exec_command(value):
    """The arguments of an Exec= value as a desktop's launcher takes it apart: spaces between
    arguments, double quotes around one in which \\ escapes ", `, $ and \\; "%%" is "%"."""
    arguments, current, quoted, started, i = [], "", False, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
            current += value[i + 1]
            i += 1
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                arguments.append(current)
            current, started = "", False
        elif c == "%" and value[i + 1:i + 2] == "%":
            current, started = current + "%", True
            i += 1
        else:
            current, started = current + c, True
        i += 1
    if started:
        arguments.append(current)
    return arguments


def started_from(binary):
    """The process id of a program running from that file, or None."""
    for name in os.listdir("/proc"):
        try:
            if name.isdigit() and os.path.samefile(os.path.join("/proc", name, "exe"), binary):
                return int(name)
        except OSError:
            continue
    return None


def everything_under(root):
    """Every name under root, folders too, relative to it."""
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, folders, names in os.walk(root) for name in folders + names}


class Installed(Group, unittest.TestCase):
    """The program installed with `cmake --install` (and unpacked from the Linux archive), started
    by its launcher as a desktop's menu starts it, under openbox."""

    WINDOW_MANAGER = "openbox"

    def install(self, prefix):
        subprocess.run(["cmake", "--install", self.options.install_build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        self.assertEqual(INSTALLED, files_under(prefix))

    def home(self):
        """A home folder whose name needs quoting in a command line, with the user's settings
        file naming the host of a picture server."""
        home = os.path.join(self.work, "the $home")
        server = self.serve(self.body(self.picture(210, 330, seed=11)))
        os.makedirs(os.path.join(home, ".config", "homothety"))
        with open(os.path.join(home, ".config", "homothety", "homothety.conf"), "w") as settings:
            settings.write("# where the picture comes from\nhost = %s\n" % server.host)
        return home, server

    def session(self, home, temporary):
        """The environment of a desktop session that started before the install: its PATH
        lacks the prefix's bin/, and nothing names the host but the settings file."""
        return {"HOME": home, "PATH": os.environ["PATH"], "TMPDIR": temporary, "HOMOTHETY_HOST": None,
                "XDG_CONFIG_HOME": None, "XDG_CONFIG_DIRS": None, "XDG_CACHE_HOME": None, "XDG_DATA_HOME": None,
                "XDG_STATE_HOME": None, "XDG_RUNTIME_DIR": None}

    def menu_command(self, prefix):
        """The command the menu entry starts, after checking that the entry is valid and that a
        menu shows it (its TryExec, when it has one, names the installed launcher)."""
        entry = os.path.join(prefix, "share", "applications", "org.example.homothety.desktop")
        subprocess.run(["desktop-file-validate", entry], check=True, timeout=60)
        keys = desktop_entry(entry)
        if "TryExec" in keys:
            self.assertEqual(os.path.join(prefix, "bin", "homothety"), keys["TryExec"])
        return exec_command(keys["Exec"])

    def assertLauncherFetchesAndDraws(self, home, server, prefix):
        """Started by the menu entry's command in the home folder, in a session whose PATH
        lacks the prefix's bin/: the picture is fetched from the host of the user's settings
        file into the program's folder under the prefix, drawn, and nothing is written in the
        home folder."""
        folder = os.path.join(prefix, "lib", "homothety")
        self.assertEqual(self.body(self.sample()), self.body(os.path.join(folder, "IOSM.bmp")))
        self.assertNotIn(os.path.join(prefix, "bin"), os.environ["PATH"].split(":"))
        before = everything_under(home)
        body = server.body
        # Without XDG_RUNTIME_DIR, Qt makes its runtime folder in TMPDIR, and nothing else there.
        temporary = os.path.join(self.work, "tmp")
        os.mkdir(temporary)
        command = self.menu_command(prefix)
        program = self.run_program(env=self.session(home, temporary), installed=folder,
                                   launch=lambda p: (command, home))
        drawing, panel = program.start_up()
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
        # The windows carry the icon the install puts in the menu.
        for window in (drawing, panel):
            self.assertIconOf(program, window, (64, 128), os.path.join(prefix, "share", "icons", "hicolor"),
                              "{size}x{size}/apps/" + APP_ID + ".png")
        self.assertEqual(body, self.body(program.picture()))
        self.assertDrawsAndExits(program, drawing, panel, (210, 330))
        self.assertEqual(INSTALLED, files_under(prefix))
        self.assertEqual(before, everything_under(home))
        self.assertEqual({"runtime-" + pwd.getpwuid(os.getuid()).pw_name}, everything_under(temporary))

    def test_the_menu_entry_starts_the_launcher_which_fetches_into_the_installed_folder_and_draws(self):
        home, server = self.home()
        prefix = os.path.join(home, ".local")
        self.install(prefix)
        self.assertLauncherFetchesAndDraws(home, server, prefix)

    def test_the_install_carries_the_licence(self):
        prefix = os.path.join(self.work, "prefix")
        self.install(prefix)
        checkout = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
        source = os.path.join(checkout, "LICENSE")
        self.assertEqual(self.body(source), self.body(os.path.join(prefix, "share/doc/homothety/LICENSE")))
        metainfo = ElementTree.parse(os.path.join(prefix, "share/metainfo/org.example.homothety.metainfo.xml"))
        self.assertEqual("MIT", metainfo.findtext("project_license"))
        self.assertEqual(1, len(metainfo.findall("releases/release[@version][@date]")))

    def test_the_readmes_commands_uninstall_every_file(self):
        prefix = os.path.join(self.work, "the $prefix")
        self.install(prefix)
        with open(os.path.join(self.options.install_build, "install_manifest.txt")) as manifest:
            self.assertEqual({os.path.join(prefix, name) for name in INSTALLED}, set(manifest.read().splitlines()))
        subprocess.run("xargs -d '\\n' rm -f < install_manifest.txt", shell=True, cwd=self.options.install_build,
                       check=True, timeout=60)
        self.assertEqual({}, files_under(prefix))
        if self.options.archive:
            subprocess.run(["tar", "-xzf", self.options.archive, "-C", prefix], check=True, timeout=60)
            subprocess.run(["sh", "-c", "tar -tzf \"$0\" | grep -v '/$' | (cd \"$1\" && xargs -d '\\n' rm -f)",
                            self.options.archive, prefix], check=True, timeout=60)
            self.assertEqual({}, files_under(prefix))

    def test_the_archive_unpacked_into_the_prefix_is_the_install(self):
        if not self.options.archive:
            self.skipTest("no archive given")
        installed = os.path.join(self.work, "installed")
        self.install(installed)
        home, server = self.home()
        prefix = os.path.join(home, ".local")
        os.makedirs(prefix)
        subprocess.run(["tar", "-xzf", self.options.archive, "-C", prefix], check=True, timeout=60)
        self.assertEqual(INSTALLED, files_under(prefix))
        # The same files; the programs in the archive are stripped, and its menu entry names the
        # launcher in ~/.local, where it is unpacked, since its prefix is not known before.
        entry = "share/applications/org.example.homothety.desktop"
        for name, kind in INSTALLED.items():
            if kind == "file" and not os.access(os.path.join(installed, name), os.X_OK) and name != entry:
                self.assertEqual(self.body(os.path.join(installed, name)), self.body(os.path.join(prefix, name)), name)
        self.assertLauncherFetchesAndDraws(home, server, prefix)

    def test_a_desktop_launcher_starts_the_archives_menu_entry(self):
        # GLib's launcher, which the GNOME menus use: it checks TryExec and takes Exec apart
        # itself. The program it starts is not this test's child, so its exit code is not seen.
        if not self.options.archive:
            self.skipTest("no archive given")
        home, server = self.home()
        prefix = os.path.join(home, ".local")
        os.makedirs(prefix)
        subprocess.run(["tar", "-xzf", self.options.archive, "-C", prefix], check=True, timeout=60)
        temporary = os.path.join(self.work, "tmp")
        os.mkdir(temporary)
        entry = os.path.join(prefix, "share", "applications", "org.example.homothety.desktop")
        program = self.run_program(env=self.session(home, temporary), installed=os.path.join(prefix, "lib", "homothety"),
                                   launch=lambda p: (["gio", "launch", entry], home))
        self.assertEqual(0, program.exit_code())
        program.pid = wait_for("the program", lambda: started_from(program.binary))
        self.addCleanup(lambda: os.path.exists("/proc/%d" % program.pid) and os.kill(program.pid, signal.SIGKILL))
        drawing, panel = program.start_up()
        self.assertEqual(server.body, self.body(program.picture()))
        program.click(panel, EXIT)
        program.gone(DRAWING)

    def run_installed(self, prefix, server, home, as_nobody):
        """The installed launcher started with `home` as HOME, by root (this test) or by nobody;
        its windows, and the file that receives its standard error."""
        errors_path = os.path.join(self.work, "stderr")
        command = [os.path.join(prefix, "bin", "homothety")]
        if as_nobody:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + command
        with open(errors_path, "w") as errors:
            program = self.run_program(server.host, installed=os.path.join(prefix, "lib", "homothety"),
                                       stderr=errors, env={"HOME": home, "XDG_CACHE_HOME": None,
                                                           "XDG_RUNTIME_DIR": None},
                                       launch=lambda p: (command, "/"))
        drawing, panel = program.start_up()
        return program, drawing, panel, errors_path

    @staticmethod
    def said(errors_path):
        with open(errors_path) as errors:
            return [line for line in errors.read().splitlines() if line.startswith("homothety:")]

    def assertFetchesIntoTheUsersFolder(self, prefix, as_nobody):
        """Started with a home of its own, the program fetches into the user's folder under it,
        made for the user alone, draws that picture, says nothing, and leaves the installed files
        as they were."""
        installed = files_under(prefix)
        folder = os.path.join(prefix, "lib", "homothety")
        home = os.path.join(self.work, "home")
        os.mkdir(home)
        if as_nobody:
            os.chown(home, 65534, 65534)
        server = self.serve(self.body(self.picture(210, 330, seed=11)))
        program, drawing, panel, errors_path = self.run_installed(prefix, server, home, as_nobody)
        fetched = os.path.join(home, ".cache", "homothety", "IOSM.bmp")
        self.assertEqual(server.body, self.body(fetched))
        program.click(panel, DRAW)
        self.assertFrameAt(program, drawing, DRAWING_CORNER, (210, 330))
        self.assertOnScreen(program, drawing, self.expected(fetched))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())
        self.assertEqual([], self.said(errors_path))
        self.assertEqual(["IOSM.bmp"], os.listdir(os.path.dirname(fetched)))
        made = os.stat(os.path.dirname(fetched))
        self.assertEqual((0o700, 65534 if as_nobody else 0), (made.st_mode & 0o7777, made.st_uid))
        self.assertEqual(installed, files_under(prefix))
        self.assertEqual(self.body(self.sample()), self.body(os.path.join(folder, "IOSM.bmp")))

    def test_an_install_the_user_cannot_write_fetches_into_the_users_cache_folder(self):
        # Installed by root, started by another user (nobody), as a system-wide install is.
        os.chmod(self.work, 0o755)
        prefix = os.path.join(self.work, "usr-local")
        self.install(prefix)
        self.assertFetchesIntoTheUsersFolder(prefix, as_nobody=True)

    def test_a_system_install_fetches_into_the_users_folder_even_for_root(self):
        # As the Debian package installs it: marked, so that root does not rewrite its files.
        prefix = os.path.join(self.work, "usr")
        self.install(prefix)
        with open(os.path.join(prefix, "lib", "homothety", "system-install"), "w"):
            pass
        self.assertFetchesIntoTheUsersFolder(prefix, as_nobody=False)

    def test_an_install_nor_a_home_the_user_can_write_draws_its_sample_and_says_why(self):
        os.chmod(self.work, 0o755)
        prefix = os.path.join(self.work, "usr-local")
        self.install(prefix)
        server = self.serve(self.body(self.picture(210, 330, seed=11)))
        program, drawing, panel, errors_path = self.run_installed(prefix, server, "/nonexistent", as_nobody=True)
        program.click(panel, DRAW)
        self.assertOnScreen(program, drawing, self.expected(self.sample()))
        program.click(panel, EXIT)
        self.assertEqual(0, program.exit_code())
        self.assertEqual(["homothety: the picture is not fetched: Cannot create a file beside "
                          "/nonexistent/.cache/homothety/IOSM.bmp: Permission denied"], self.said(errors_path))
        self.assertEqual(self.body(self.sample()), self.body(program.picture()))
