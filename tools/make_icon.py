#!/usr/bin/env python3
"""Draws the program's icon, resources/Orvane.ico: a cyan shield with a pink
cross-out mark on a dark rounded square (the main window's colours).

The icon is drawn from shapes here rather than kept only as a binary so that
anyone can change and redraw it: python3 tools/make_icon.py resources/Orvane.ico

Sizes 16 to 64 are 32-bit bitmaps (what every Windows version and Qt's ICO
reader take); 256 is a PNG, as Windows expects for that size."""

import math
import struct
import sys
import zlib

NAVY = (0x0B, 0x12, 0x20)
CYAN = (0x22, 0xD3, 0xEE)
PINK = (0xF4, 0x3F, 0x5E)


def rounded_square(x, y, radius):
    # Signed distance to a square from 0.06 to 0.94 with rounded corners.
    cx, cy = abs(x - 0.5), abs(y - 0.5)
    half = 0.44 - radius
    dx, dy = max(cx - half, 0.0), max(cy - half, 0.0)
    return math.hypot(dx, dy) - radius + min(max(cx - half, cy - half), 0.0)


def inside_shield(x, y):
    # Flat top, straight sides down to 0.55, then curving to a point at 0.86.
    if y < 0.20 or y > 0.86:
        return False
    if y <= 0.55:
        return 0.26 <= x <= 0.74
    t = (y - 0.55) / 0.31
    half = 0.24 * math.sqrt(max(0.0, 1.0 - t * t))
    return abs(x - 0.5) <= half


def pixel(x, y):
    """Colour (r, g, b, a) at a point of the unit square."""
    if rounded_square(x, y, 0.16) > 0:
        return (0, 0, 0, 0)
    outer = inside_shield(x, y)
    inner = inside_shield(0.5 + (x - 0.5) / 0.78, 0.20 + (y - 0.265) / 0.82)
    if outer and not inner:
        return CYAN + (255,)
    if inner:
        # A diagonal bar through the shield: the adware crossed out.
        if abs((x - 0.5) + (y - 0.52)) < 0.06 or abs((x - 0.5) - (y - 0.52)) < 0.06:
            return PINK + (255,)
    return NAVY + (255,)


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = pixel((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
        rows.append(row)
    return rows


def bitmap_entry(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_entry(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/Orvane.ico"
    sizes = [16, 24, 32, 48, 64, 256]
    images = [png_entry(render(s)) if s == 256 else bitmap_entry(render(s)) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
