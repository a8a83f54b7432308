#!/usr/bin/env python3
"""Draws the eleven class portraits (128 x 128 PNG, one per class name) in
one style: a round medallion in the class's two colours with a bronze rim
and the class's emblem drawn in light lines, the same emblems the front end
draws when a portrait fails to load. Hand-run; the outputs are committed.

    python3 tools/make_class_portraits.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "ui", "shared", "portraits")
SIZE = 128
SAMPLES = 3  # per axis, for smooth edges
GRID = 24.0  # the emblems are drawn on a 24-unit grid
STROKE = 2.2  # emblem line width in grid units
RIM = (0x8A, 0x5A, 0x2B)
RIM_LIGHT = (0xE8, 0xC0, 0x7A)
INK = (0xF8, 0xFA, 0xFC)


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def circle(cx, cy, r, steps=28):
    return [(cx + r * math.cos(2 * math.pi * k / steps), cy + r * math.sin(2 * math.pi * k / steps))
            for k in range(steps + 1)]


# Each class: light and dark colour, line strokes (polylines) and filled
# polygons on the 24-unit grid.
CLASSES = {
    "WARRIOR": ("#f87171", "#7f1d1d", [[(4, 4), (15, 15)], [(20, 4), (9, 15)], [(13, 17), (17, 21)],
                                        [(11, 17), (7, 21)], [(16, 14), (19, 17)], [(8, 14), (5, 17)]], []),
    "SHAMAN": ("#60a5fa", "#1e1b4b", [], [[(13, 2), (4, 14), (11, 14), (10, 22), (19, 10), (12, 10)]]),
    "ROGUE": ("#a8a29e", "#292524", [[(7, 13), (17, 13)], [(12, 13), (12, 19)], [(10, 21), (14, 21)]],
              [[(12, 2), (14, 12), (10, 12)]]),
    "PALADIN": ("#fde68a", "#a16207", [[(12, 22), (5, 17), (4, 12), (4, 5), (12, 2), (20, 5), (20, 12), (19, 17), (12, 22)],
                                       [(9, 12), (11, 14), (15, 10)]], []),
    "HUNTER": ("#a3e635", "#3f6212", [[(4, 20), (20, 4)], [(14, 4), (20, 4), (20, 10)], [(4, 20), (5, 16)], [(4, 20), (8, 19)]], []),
    "DRUID": ("#d9a066", "#5b3a1a", [circle(12, 12, 9), [(8, 16), (8.5, 12), (11, 9.5), (16, 8), (15.5, 12), (13, 15), (8, 16)],
                                     [(8, 16), (12, 12)]], []),
    "WARLOCK": ("#c084fc", "#3b0764", [], [[(12, 2), (14, 6), (17, 9), (18, 14), (16, 19), (12, 20), (8, 19), (6, 14),
                                            (7, 10), (9, 8), (9.5, 11), (11, 11), (11, 6)]]),
    "MAGE": ("#93c5fd", "#1e40af", [], [[(12, 2), (14.5, 9.5), (22, 12), (14.5, 14.5), (12, 22), (9.5, 14.5), (2, 12), (9.5, 9.5)]]),
    "PRIEST": ("#cbd5e1", "#334155", [circle(12, 12, 9), [(12, 7), (12, 17)], [(7, 12), (17, 12)]], []),
    "DEMONHUNTER": ("#86efac", "#14532d", [], [[(12, 1), (15, 9), (23, 12), (15, 15), (12, 23), (9, 15), (1, 12), (9, 9)]]),
    "DEATHKNIGHT": ("#7dd3fc", "#1e3a5f", [[(12, 2), (12, 22)], [(2, 12), (22, 12)], [(5, 5), (19, 19)], [(19, 5), (5, 19)]], []),
}


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside(px, py, polygon):
    hit = False
    j = len(polygon) - 1
    for i in range(len(polygon)):
        xi, yi = polygon[i]
        xj, yj = polygon[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def on_emblem(gx, gy, strokes, fills):
    for line in strokes:
        for a, b in zip(line, line[1:]):
            if segment_distance(gx, gy, a, b) <= STROKE / 2:
                return True
    return any(inside(gx, gy, polygon) for polygon in fills)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y, light, dark, strokes, fills):
    centre = SIZE / 2.0
    radius = SIZE / 2.0 - 0.5
    d = math.hypot(x - centre, y - centre)
    if d > radius:
        return None
    rim = SIZE * 0.06
    if d > radius - rim:
        shade = (radius - d) / rim
        return mix(RIM, RIM_LIGHT, 1 - abs(shade - 0.5) * 2)
    # The emblem sits on the inner disc, scaled so the 24-unit grid spans
    # 62 % of the portrait.
    scale = SIZE * 0.62 / GRID
    gx = (x - centre) / scale + GRID / 2
    gy = (y - centre) / scale + GRID / 2
    if on_emblem(gx, gy, strokes, fills):
        return INK
    if on_emblem(gx - 0.6, gy - 0.6, strokes, fills):
        return (0x10, 0x10, 0x18)  # a soft drop shadow down and right
    lx, ly = centre * 0.7, centre * 0.6
    t = min(1.0, math.hypot(x - lx, y - ly) / (radius * 1.3))
    return mix(light, dark, t)


def portrait(light, dark, strokes, fills):
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step, light, dark, strokes, fills)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered == 0:
                row += bytes(4)
            else:
                row += bytes(int(round(total[i] / covered)) for i in range(3))
                row.append(int(round(255 * covered / (SAMPLES * SAMPLES))))
        rows.append(bytes(row))
    return png(SIZE, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (light, dark, strokes, fills) in CLASSES.items():
        with open(os.path.join(OUT, name + ".png"), "wb") as out:
            out.write(portrait(hex_colour(light), hex_colour(dark), strokes, fills))


if __name__ == "__main__":
    main()
