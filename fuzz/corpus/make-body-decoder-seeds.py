#!/usr/bin/python3
"""Writes the body decoder fuzzer's seeds into body-decoder/ beside this script: small gzip and
deflate bodies, whole, in two members, cut short and followed by other bytes. Each seed's first
byte is the fuzzer's choice of encoding (bit 0: gzip, bit 1: x-gzip) and of piece sizes."""
import gzip
import os
import struct
import zlib


def picture():
    """A 3 x 3 24-bit BMP."""
    pixels = b"".join(bytes((x * 80, y * 80, 200)) * 1 for y in range(3) for x in range(3))
    rows = b"".join(pixels[r * 9:(r + 1) * 9] + b"\0\0\0" for r in range(3))
    info = struct.pack("<IiiHHIIiiII", 40, 3, 3, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info)) + info + rows


def gz(data):
    return gzip.compress(data, mtime=0)


GZIP, X_GZIP, DEFLATE = 0x01, 0x03, 0x00
bmp = picture()
seeds = {
    "gzip": bytes([GZIP]) + gz(bmp),
    "x-gzip-two-members": bytes([X_GZIP | 0x10]) + gz(bmp[:30]) + gz(bmp[30:]),
    "gzip-empty": bytes([GZIP | 0x20]) + gz(b""),
    "gzip-cut-before-its-trailer": bytes([GZIP | 0x40]) + gz(bmp)[:-8],
    "gzip-then-other-bytes": bytes([GZIP | 0x80]) + gz(bmp) + b"garbage",
    "gzip-of-one-byte-repeated": bytes([GZIP | 0x24]) + gz(b"x" * 65536),
    "deflate": bytes([DEFLATE]) + zlib.compress(bmp, 9),
    "deflate-stored": bytes([DEFLATE | 0x14]) + zlib.compress(bmp, 0),
    "deflate-without-its-check-value": bytes([DEFLATE | 0x48]) + zlib.compress(bmp)[:-4],
    "deflate-then-other-bytes": bytes([DEFLATE | 0x88]) + zlib.compress(bmp) + b"\x78\x9c",
}
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "body-decoder")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
