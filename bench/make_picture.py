#!/usr/bin/env python3
"""Writes an uncompressed 24-bit BMP of the given size filled with seeded random bytes.

Usage: make_picture.py WIDTH HEIGHT SEED OUTPUT.bmp
The same arguments always give the same file, so output hashes of homothety-render on these
pictures can be compared before and after a change to the pixel pass.
"""
import random
import struct
import sys


def main():
    width, height, seed = (int(a) for a in sys.argv[1:4])
    out = sys.argv[4]
    stride = (width * 3 + 3) & ~3
    image_size = stride * height
    header = b"BM" + struct.pack("<IHHI", 54 + image_size, 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_size, 2835, 2835, 0, 0)
    rng = random.Random(seed)
    pad = bytes(stride - width * 3)
    with open(out, "wb") as f:
        f.write(header)
        for _ in range(height):
            f.write(rng.randbytes(width * 3))
            f.write(pad)


if __name__ == "__main__":
    main()
