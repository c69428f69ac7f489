#!/usr/bin/env python3
"""Draws the Brelm Reader icon (an open book on a rounded blue square) at every size the windows, the tray and the
desktop launcher use, as RGBA PNGs beside this script. Run it again after changing the drawing; the PNGs are
committed so the build needs nothing but this folder."""
import math
import struct
import zlib
from pathlib import Path

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
SUPERSAMPLE = 4


def inside_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def page(x, y, left):
    # One page of the open book: a quadrilateral whose top edge bows up towards the spine.
    if left:
        x0, x1 = 0.2, 0.49
    else:
        x0, x1 = 0.51, 0.8
    if not (x0 <= x <= x1):
        return False
    t = (x - x0) / (x1 - x0)
    t = t if not left else 1 - t  # 0 at the spine, 1 at the outer edge
    top = 0.3 + 0.05 * math.sin(t * math.pi / 2)
    bottom = 0.74 + 0.03 * t
    return top <= y <= bottom


def colour(x, y):
    if not inside_rounded_square(x, y, 0.22):
        return (0, 0, 0, 0)
    if page(x, y, True) or page(x, y, False):
        return (250, 248, 240, 255)
    shade = int(40 * y)
    return (45 + shade // 2, 90 + shade // 2, 200 - shade, 255)


def draw(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    for s in SIZES:
        (here / f"icon-{s}.png").write_bytes(png(s, draw(s)))
