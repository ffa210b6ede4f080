"""What the checks share: the program's fixed names and places, the one bounded wait, and the
pictures of our own that the checks draw."""
import random
import time

from PIL import Image

APP_ID = "org.example.homothety"  # the desktop entry's name
PICTURE_PATH = "/pg/Algoritmy/08_TRANSFORMACE/0703040_HOMOTHETY/IOSM.bmp"
WAIT = 20.0  # seconds for anything to happen
DRAWING, PANEL, ERROR_BOX = "Use the Homothety", "Control Panel", "homothety"
# The layouts' frame corners on the screen, and the smallest client area a window keeps.
DRAWING_CORNER, PANEL_CORNER = (363, 99), (45, 104)
MINIMUM_CLIENT_WIDTH = 136
DRAW, EXIT = (36, 23), (120, 23)  # the buttons, in the panel's client area
# Settings that scale Qt programs; homothety must stay in screen pixels under all of them.
SCALING = {"QT_SCALE_FACTOR": "2", "QT_SCREEN_SCALE_FACTORS": "2", "QT_FONT_DPI": "192",
           "QT_ENABLE_HIGHDPI_SCALING": "1", "QT_AUTO_SCREEN_SCALE_FACTOR": "1",
           "QT_USE_PHYSICAL_DPI": "1", "QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough"}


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
