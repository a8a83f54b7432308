#!/usr/bin/env python3
"""Draws Tarnwick's icons (a gold coin with a dark rim and a light "T") and
writes them as PNG files, plus a PNG-in-ICO file. Hand-run; the outputs are
committed. The 32 x 32 default window icon in src/lib/config.cpp draws the
same design in code.

    python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

RIM = (0x78, 0x35, 0x0F)
FACE = (0xD9, 0x77, 0x06)
MARK = (0xFE, 0xF3, 0xC7)


def pixel(x, y, size):
    # Coordinates scaled onto the 32-unit design grid of the window icon.
    unit = size / 32.0
    cx = cy = (size - 1) / 2.0
    d = math.hypot(x - cx, y - cy) / unit
    if d > 15.5:
        return (0, 0, 0, 0)
    gx, gy = x / unit, y / unit
    centre = 15.5
    stem = abs(gx - centre) < 2.0 and 9 <= gy <= 25
    bar = 8 <= gy <= 12 and abs(gx - centre) < 8.0
    if d > 13.0:
        r, g, b = RIM
    elif stem or bar:
        r, g, b = MARK
    else:
        r, g, b = FACE
    alpha = 255 if d <= 14.8 else int(255 * max(0.0, (15.5 - d) / 0.7))
    return (r, g, b, alpha)


def png(size):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel(x, y, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return directory + entries + blobs


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as out:
        out.write(data)


def main():
    sizes = {32: png(32), 128: png(128), 256: png(256), 1024: png(1024)}
    write("icons/32x32.png", sizes[32])
    write("icons/128x128.png", sizes[128])
    write("icons/128x128@2x.png", sizes[256])
    write("icons/icon.png", sizes[1024])
    write("icons/icon.ico", ico([(32, sizes[32]), (128, sizes[128]), (256, sizes[256])]))
    write("ui/public/icon.png", sizes[1024])


if __name__ == "__main__":
    main()
