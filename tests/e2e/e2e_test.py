#!/usr/bin/python3
"""homothety as a person meets it: a real X server (Xvfb), a real HTTP server on loopback, real
pointer clicks (xdotool) and real screenshots (ImageMagick's import), compared pixel for pixel
with what homothety-render makes of the same picture.

Usage: e2e_test.py HOMOTHETY HOMOTHETY_RENDER MAKE_SAMPLE [--screenshot PNG]
Every wait is bounded; a program that hangs fails its test and is killed.
"""
import http.server
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image
from Xlib import X, Xatom, display, protocol

HOMOTHETY = RENDER = MAKE_SAMPLE = SCREENSHOT = None
PICTURE_PATH = "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp"
WAIT = 15.0  # seconds for anything to happen


def wait_for(what, check, timeout=WAIT, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def make_picture(path, width, height, seed):
    """A picture of our own: coloured blocks over noise, so that every moved pixel shows."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            block = ((x // 20) * 7 + (y // 25) * 13) % 5
            base = [(200, 30, 30), (30, 160, 40), (20, 40, 210), (240, 220, 40), (250, 250, 250)][block]
            pixels[x, y] = tuple(min(255, c + rng.randrange(30)) for c in base)
    image.save(path, "BMP")


class Xvfb:
    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.x = display.Display(self.name)

    def stop(self):
        self.x.close()
        self.process.terminate()
        self.process.wait(timeout=10)


class PictureServer:
    """Serves one picture at the program's fixed path on 127.0.0.1; counts the requests."""

    def __init__(self, body):
        server = self
        self.body = body
        self.requests = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests += 1
                if self.path != PICTURE_PATH or server.body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "image/bmp")
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                self.wfile.write(server.body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Program:
    """The real homothety, copied alone into a fresh folder, which becomes its own folder."""

    def __init__(self, xvfb, host):
        self.xvfb = xvfb
        self.folder = tempfile.mkdtemp(prefix="homothety-e2e-")
        self.binary = os.path.join(self.folder, "homothety")
        shutil.copy(HOMOTHETY, self.binary)
        env = dict(os.environ, DISPLAY=xvfb.name, HOMOTHETY_HOST=host, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen([self.binary], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def picture(self):
        return os.path.join(self.folder, "IOSM.bmp")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)

    def exit_code(self):
        return wait_for("the program to end", lambda: self.process.poll() is not None) and self.process.returncode

    # --- windows -------------------------------------------------------------------------

    def top_levels(self):
        """Visible top-level windows of this program, by exact title."""
        x = self.xvfb.x
        found = {}
        for child in x.screen().root.query_tree().children:
            try:
                if child.get_attributes().map_state != X.IsViewable:
                    continue
                name = child.get_full_property(x.intern_atom("_NET_WM_NAME"), 0)
                title = name.value.decode() if name else child.get_wm_name()
            except Exception:
                continue
            if title:
                found[title if isinstance(title, str) else title.decode()] = child
        return found

    def window(self, title, timeout=WAIT):
        return wait_for('window "%s"' % title, lambda: self.top_levels().get(title), timeout)

    def gone(self, title):
        return wait_for('window "%s" to go' % title, lambda: title not in self.top_levels())

    def size(self, window):
        g = window.get_geometry()
        return (g.width, g.height)

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y),
                        "click", "1"], env=dict(os.environ, DISPLAY=self.xvfb.name), check=True, timeout=WAIT)

    def keys(self, window, *keys):
        env = dict(os.environ, DISPLAY=self.xvfb.name)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], env=env, check=True, timeout=WAIT)
        subprocess.run(["xdotool", "key", *keys], env=env, check=True, timeout=WAIT)

    def close(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        x = self.xvfb.x
        event = protocol.event.ClientMessage(
            window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        x.flush()

    def screenshot(self, window, path):
        subprocess.run(["import", "-display", self.xvfb.name, "-window", str(window.id), path],
                       check=True, timeout=WAIT)
        return Image.open(path).convert("RGB")

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              env=dict(os.environ, DISPLAY=self.xvfb.name), timeout=WAIT).stdout

    def start_up(self):
        drawing = self.window("Use the Homothety")
        panel = self.window("Control Panel")
        return drawing, panel


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="homothety-e2e-work-")
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.addCleanup(shutil.rmtree, self.work, True)

    def serve(self, body):
        server = PictureServer(body)
        self.addCleanup(server.stop)
        return server

    def run_program(self, host):
        program = Program(self.xvfb, host)
        self.addCleanup(program.stop)
        return program

    def expected(self, picture):
        out = os.path.join(self.work, "expected.bmp")
        subprocess.run([RENDER, picture, out], check=True, timeout=60)
        return Image.open(out).convert("RGB")

    def assertSamePixels(self, expected, actual):
        self.assertEqual(expected.size, actual.size)
        if list(expected.getdata()) != list(actual.getdata()):
            diff = sum(1 for a, b in zip(expected.getdata(), actual.getdata()) if a != b)
            self.fail("%d pixels differ from homothety-render's picture" % diff)

    def assertOnScreen(self, program, window, expected, shot):
        """The window shows exactly the expected picture, within a few seconds."""
        try:
            wait_for("the painted picture on screen",
                     lambda: list(program.screenshot(window, shot).getdata()) == list(expected.getdata()),
                     timeout=5, step=0.2)
        except AssertionError:
            kept = tempfile.mkdtemp(prefix="homothety-e2e-failed-")
            shutil.copy(shot, os.path.join(kept, "screen.png"))
            expected.save(os.path.join(kept, "expected.png"))
            self.assertSamePixels(expected, program.screenshot(window, shot))
            self.fail("the screen and the expected picture are kept in " + kept)

    def test_fetched_picture_is_drawn_exactly(self):
        source = os.path.join(self.work, "served.bmp")
        subprocess.run([MAKE_SAMPLE, source], check=True, timeout=60)  # 300 x 479
        with open(source, "rb") as f:
            body = f.read()
        server = self.serve(body)
        program = self.run_program(server.host)
        drawing, panel = program.start_up()
        self.assertEqual((300, 479), program.size(drawing))
        self.assertEqual((363, 99), (drawing.get_geometry().x, drawing.get_geometry().y))
        self.assertEqual(1, server.requests)
        with open(program.picture(), "rb") as f:
            self.assertEqual(body, f.read())

        # The sample is as large as the window, so the window keeps its size; the screen shows
        # the painted copy once the run is over.
        program.click(panel, 36, 23)  # "Draw"
        expected = self.expected(program.picture())
        shot = os.path.join(self.work, "shot.png")
        # The last rows reach the screen with the repaint that follows the run.
        self.assertOnScreen(program, drawing, expected, shot)
        if SCREENSHOT:
            shutil.copy(shot, SCREENSHOT)

        program.click(panel, 120, 23)  # "Exit"
        self.assertEqual(0, program.exit_code())

    def test_missing_picture_shows_the_error_box_and_a_later_draw_paints(self):
        program = self.run_program("127.0.0.1:1")  # nothing listens there
        drawing, panel = program.start_up()
        self.assertFalse(os.path.exists(program.picture()))

        program.click(panel, 36, 23)
        box = program.window("homothety")
        program.keys(box, "ctrl+c")  # the message box copies its text
        text = wait_for("the error text", lambda: program.clipboard().strip())
        self.assertIn("Cannot open file " + program.folder, text)
        self.assertTrue(text.endswith("IOsm.bmp."), text)
        program.keys(box, "Return")
        program.gone("homothety")
        self.assertIsNone(program.process.poll())
        self.assertEqual((300, 479), program.size(drawing))

        make_picture(program.picture(), 120, 90, seed=2)
        program.click(panel, 36, 23)
        wait_for("the window to fit the picture", lambda: program.size(drawing) == (120, 90))
        shot = os.path.join(self.work, "shot.png")
        expected = self.expected(program.picture())
        self.assertOnScreen(program, drawing, expected, shot)

    def test_closing_the_panel_hides_it_and_closing_the_drawing_window_ends(self):
        program = self.run_program("127.0.0.1:1")
        drawing, panel = program.start_up()
        program.close(panel)
        program.gone("Control Panel")
        time.sleep(0.3)
        self.assertIsNone(program.process.poll())
        self.assertIn("Use the Homothety", program.top_levels())
        program.close(drawing)
        self.assertEqual(0, program.exit_code())


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--screenshot" in args:
        i = args.index("--screenshot")
        SCREENSHOT = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    HOMOTHETY, RENDER, MAKE_SAMPLE = (os.path.abspath(a) for a in args[:3])
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("end-to-end tests took too long"))
    signal.alarm(300)
    unittest.main(argv=[sys.argv[0]] + args[3:], verbosity=2)
