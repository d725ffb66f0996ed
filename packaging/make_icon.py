#!/usr/bin/env python3
"""Writes files/icon.ico: the window icon, a bull's-eye on a round blue tile.

Run by hand when the icon changes; the result is committed. Uses only the
standard library: 32-bit BMP entries with their AND masks, as every ICO
reader takes them.
"""
import math
import struct
import sys


def pixel(x, y, size):
    c = size / 2.0
    r = math.hypot(x + 0.5 - c, y + 0.5 - c) / (size / 32.0)

    def band(inner, outer):
        rise = 1.0 if inner <= 0 else min(max(r - (inner - 1.0), 0.0), 1.0)
        return rise * min(max(outer + 1.0 - r, 0.0), 1.0)

    # A white disc under the rings, so the icon reads on dark and light panels.
    colour, alpha = (255, 255, 255), band(0.0, 15.0)
    for inner, outer, rgb in ((13.0, 15.0, (0, 0, 255)), (7.0, 9.5, (0, 170, 0)),
                              (0.0, 3.0, (255, 0, 0))):
        a = band(inner, outer)
        if a > 0:
            colour = tuple(round(p * a + q * (1 - a)) for p, q in zip(rgb, colour))
    return colour + (round(alpha * 255),)


def bmp_entry(size):
    rows = []
    for y in reversed(range(size)):  # bottom-up
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            rows.append(struct.pack("BBBB", b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + mask_row * size, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def main(path):
    sizes = (16, 32, 48)
    entries = [bmp_entry(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, entries):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(entries))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "files/icon.ico")
