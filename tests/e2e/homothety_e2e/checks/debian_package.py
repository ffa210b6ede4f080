"""The Debian package installed with apt-get into a throwaway copy of this machine's system, and
started there by a user of its own from the menu entry, under openbox (DebianPackage)."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from ..common import APP_ID, DRAWING_CORNER, PICTURE_PATH
from ..group import Group
from .install import desktop_entry, everything_under, exec_command

# The layers are kept on a file system of their own, so that the copy's writes never reach the
# machine's disk, and overlayfs, which refuses an upper layer inside its lower one, takes them.
# /dev (with /dev/pts) and /proc are the machine's; /tmp is the copy's own, with the X server's
# sockets in it. The shell ends in the copy and says its process id there; its root is then
# the copy's, which /proc/PID/root shows from outside.
LAYERS_SCRIPT = r"""
set -e
mount -t tmpfs -o mode=755 homothety-layers "$1"
mkdir "$1/upper" "$1/work" "$1/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/root"
cd "$1/root"
mount --rbind /proc proc
mount --rbind /dev dev
mount -t tmpfs -o mode=1777 homothety-tmp tmp
mkdir tmp/.X11-unix
mount --bind /tmp/.X11-unix tmp/.X11-unix
exec chroot . sh -c 'echo $$; exec sleep infinity'
"""

USER = "ada"
PACKAGE = "homothety"


class ThrowawaySystem:
    """A copy-on-write overlay of this machine's own root in a mount namespace of its own: what
    is installed there goes when it is stopped, and the machine never sees it."""

    def __init__(self):
        self.layers = tempfile.mkdtemp(prefix="homothety-e2e-system-")
        self.holder = subprocess.Popen(["unshare", "--mount", "--fork", "--kill-child", "--", "sh", "-c",
                                        LAYERS_SCRIPT, "sh", self.layers], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
        line = self.holder.stdout.readline().strip()
        self.pid = int(line) if line.isdigit() else None
        if not self.pid:
            self.stop()
            raise RuntimeError("the throwaway system did not start: " + self.holder.stderr.read())

    def path(self, name):
        """A file of the copy as the machine reaches it, through the root of a process there."""
        return "/proc/%d/root%s" % (self.pid, name)

    def command(self, *command):
        """The command run in the copy, as root in its root folder."""
        return ["nsenter", "--target", str(self.pid), "--mount", "--root", "--wd", "--", *command]

    def run(self, *command, offline=False):
        """Runs the command in the copy and returns what it wrote; offline, in a network namespace
        of its own without any interface, so that nothing can come from the network."""
        if offline:
            command = ("unshare", "--net", "--", *command)
        done = subprocess.run(self.command(*command), capture_output=True, text=True, timeout=240,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if done.returncode != 0:
            raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(command), done.returncode, done.stdout,
                                                            done.stderr))
        return done.stdout

    def status(self):
        """The package's state in dpkg's database, abbreviated ("ii" installed), or "" when
        dpkg knows nothing of it."""
        done = subprocess.run(self.command("dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE),
                              capture_output=True, text=True, timeout=60)
        return done.stdout.strip() if done.returncode == 0 else ""

    def stop(self):
        # unshare passes over SIGTERM while it waits for its child; the child's end ends it,
        # and with the last process in the namespace its mounts go.
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
        self.holder.wait(timeout=30)
        self.holder.stdout.close()
        self.holder.stderr.close()
        os.rmdir(self.layers)


def package_files(deb):
    """The files and links the package holds, by their installed names (folders left out)."""
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True, timeout=60).stdout
    names = subprocess.run(["tar", "-t", "--exclude=*/"], input=listing, capture_output=True, check=True,
                           timeout=60).stdout.decode().splitlines()
    return {name[1:] for name in names if not name.endswith("/")}


def owner(library):
    """The package that holds a library, by the name the loader found it (/lib is /usr/lib)."""
    for path in (library, "/usr" + library if library.startswith("/lib") else library[len("/usr"):]):
        found = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True, timeout=60)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError("no package holds " + library)


class DebianPackage(Group, unittest.TestCase):
    """The package installed as a Debian user installs it (apt-get install ./homothety.deb) into a
    throwaway system, started by a user from its menu entry, and purged."""

    WINDOW_MANAGER = "openbox"

    def setUp(self):
        super().setUp()
        self.assertIsNotNone(self.options.deb, "no package given (--deb)")

    def install(self):
        """The package installed with apt-get into a throwaway system, offline: what it depends
        on must be on the system already, as on a desktop that has Qt and libcurl."""
        if os.getuid() != 0:
            self.skipTest("installing into a throwaway system needs root (mount namespaces, apt-get)")
        self.system = ThrowawaySystem()
        self.addCleanup(self.system.stop)
        inside = "/tmp/" + os.path.basename(self.options.deb)
        shutil.copy(self.options.deb, self.system.path(inside))
        os.chmod(self.system.path(inside), 0o644)
        self.system.run("apt-get", "install", "--yes", inside, offline=True)
        self.assertEqual("ii", self.system.status())

    def add_user(self, server):
        """A user of the system, whose settings file names the host of the picture server."""
        self.system.run("useradd", "--create-home", "--shell", "/bin/sh", USER)
        uid, gid = (int(self.system.run("id", option, USER)) for option in ("-u", "-g"))
        home = "/home/" + USER
        folder = self.system.path(home + "/.config/homothety")
        os.makedirs(folder)
        with open(os.path.join(folder, "homothety.conf"), "w") as settings:
            settings.write("host=%s\n" % server.host)
        for path in (home + "/.config", home + "/.config/homothety", home + "/.config/homothety/homothety.conf"):
            os.chown(self.system.path(path), uid, gid)
        return uid, gid, home

    def menu_command(self):
        entry = self.system.path("/usr/share/applications/%s.desktop" % APP_ID)
        keys = desktop_entry(entry)
        self.assertEqual("/usr/bin/homothety", keys["TryExec"])
        return exec_command(keys["Exec"])

    def start_from_the_menu(self, uid, gid, home, errors):
        """The menu entry's command, started as the user, in a session of the user's own."""
        session = ["HOME=" + home, "USER=" + USER, "LOGNAME=" + USER, "SHELL=/bin/sh",
                   "PATH=/usr/local/bin:/usr/bin:/bin", "DISPLAY=" + self.screen.name, "LANG=C.UTF-8"]
        command = self.system.command("setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups", "--",
                                      "env", "-i", "-C", home, *session, *self.menu_command())
        return self.run_program(installed=self.system.path(home + "/.cache/homothety"), stderr=errors,
                                launch=lambda p: (command, "/"))

    def test_installed_by_apt_the_menu_entry_fetches_into_the_users_cache_draws_and_purge_takes_it_all(self):
        files = package_files(self.options.deb)
        self.install()
        self.assertEqual(files, {name for name in files if os.path.lexists(self.system.path(name))})
        sample = self.body(self.system.path("/usr/lib/homothety/IOSM.bmp"))
        server = self.serve(self.body(self.picture(210, 330, seed=11)))
        uid, gid, home = self.add_user(server)

        before = everything_under(self.system.path(home))
        errors_path = os.path.join(self.work, "stderr")
        with open(errors_path, "w") as errors:
            program = self.start_from_the_menu(uid, gid, home, errors)
            drawing, panel = program.start_up()
            self.assertFrameAt(program, drawing, DRAWING_CORNER, (300, 479))
            self.assertEqual(server.body, self.body(program.picture()))
            self.assertEqual(uid, os.stat(program.picture()).st_uid)
            self.assertDrawsAndExits(program, drawing, panel, (210, 330))
        with open(errors_path) as errors:
            self.assertEqual([], [line for line in errors.read().splitlines() if line.startswith("homothety:")])
        # The program wrote the picture in the user's cache folder, made for it, and nothing else.
        self.assertEqual(before | {".cache", ".cache/homothety", ".cache/homothety/IOSM.bmp"},
                         everything_under(self.system.path(home)))
        # The package's folder is as it was installed.
        self.assertEqual(sample, self.body(self.system.path("/usr/lib/homothety/IOSM.bmp")))
        self.assertEqual({"IOSM.bmp", "homothety", "system-install"},
                         set(os.listdir(self.system.path("/usr/lib/homothety"))))

        self.system.run("apt-get", "purge", "--yes", PACKAGE, offline=True)
        self.assertEqual(set(), {name for name in files if os.path.lexists(self.system.path(name))})
        for folder in ("/usr/lib/homothety", "/usr/share/doc/homothety"):
            self.assertFalse(os.path.lexists(self.system.path(folder)), folder)
        self.assertIn(self.system.status(), ("", "pn"))
        # The picture the user fetched is the user's, and stays.
        self.assertEqual(server.body, self.body(self.system.path(home + "/.cache/homothety/IOSM.bmp")))

    def test_depends_names_the_package_of_every_library_the_programs_link(self):
        # Installing cannot tell: on this machine the libraries are there, whatever Depends says.
        unpacked = os.path.join(self.work, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.options.deb, unpacked], check=True, timeout=60)
        fields = subprocess.run(["dpkg-deb", "-f", self.options.deb, "Depends"], capture_output=True, text=True,
                                check=True, timeout=60).stdout
        depends = {alternative.split()[0] for alternative in fields.replace("|", ",").split(",")}
        for program in ("usr/lib/homothety/homothety", "usr/bin/homothety-render"):
            path = os.path.join(unpacked, program)
            header = subprocess.run(["objdump", "-p", path], capture_output=True, text=True, check=True, timeout=60)
            needed = {line.split()[1] for line in header.stdout.splitlines() if line.split()[:1] == ["NEEDED"]}
            loaded = subprocess.run(["ldd", path], capture_output=True, text=True, check=True, timeout=60).stdout
            files = [line.split()[2] for line in loaded.splitlines() if line.split()[:1] and
                     line.split()[0] in needed and "=>" in line]
            self.assertEqual(len(needed), len(files), loaded)
            packages = {owner(library) for library in files}
            self.assertEqual(set(), packages - depends, program)

    def test_the_manual_pages_are_installed_and_name_every_option_of_the_help(self):
        self.install()
        pages = {program: self.system.run("env", "MANWIDTH=200", "man", program)
                 for program in ("homothety", "homothety-render")}
        for program, page in pages.items():
            self.assertEqual(program.upper() + "(1)", page.split()[0])
        self.assertIn("http://HOST" + PICTURE_PATH, pages["homothety"])
        # Each option that homothety-render's help lists is in its manual page's OPTIONS.
        help_lines = self.system.run("homothety-render", "--help").splitlines()
        options = [o for line in help_lines if line.startswith("  -") for o in line.strip().split("  ")[0].split(", ")]
        self.assertEqual(["-h", "--help", "-V", "--version", "--"], options)
        section = pages["homothety-render"].split("\nOPTIONS\n", 1)[1].split("\nEXIT STATUS\n", 1)[0]
        self.assertEqual([], [o for o in options if o not in {word.rstrip(",") for word in section.split()}])
