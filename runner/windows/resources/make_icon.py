#!/usr/bin/python3
"""Writes app_icon.ico: a blue rounded square with a white keyhole, at 16, 32 and 48 pixels."""
import math
import struct
import sys


def pixel(x, y, size):
    # Coordinates in a unit square, y downwards.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    r = 0.18
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    hole = math.hypot(u - 0.5, v - 0.42) < 0.13 or (abs(u - 0.5) < 0.06 and 0.42 <= v < 0.72)
    return (255, 255, 255, 255) if hole else (0xC8, 0x6A, 0x1F, 255)  # BGRA


def image(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up bitmap
        rows.append(b"".join(struct.pack("<BBBB", *pixel(x, y, size)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def main(path):
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app_icon.ico")
