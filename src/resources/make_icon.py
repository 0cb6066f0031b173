#!/usr/bin/env python3
"""Draws the application icon of ambrel and writes it as a Windows .ico file:

    make_icon.py [OUTPUT]        (default: ambrel.ico beside this script)

A dark rounded tile holding an isometric cube in the program's colours: blue top, green left
face, orange right face. Each size is rendered from the same shapes with 4x4 samples per pixel;
16, 32 and 48 pixels are stored as 32-bit bitmaps, 256 pixels as PNG, as Windows expects.
Python 3 standard library only; the output is the same on every run.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SAMPLES = 4  # per axis

TILE = (0x23, 0x23, 0x23)
TOP = (0x27, 0x9B, 0xD4)
LEFT = (0x00, 0xD5, 0x85)
RIGHT = (0xFF, 0x98, 0x00)


def cube_faces(cx=0.5, cy=0.52, s=0.33):
    """The three visible faces of a cube seen from above, as convex polygons (unit square)."""
    dx = s * 0.8660254
    top, bottom = (cx, cy - s), (cx, cy + s)
    upper_left, upper_right = (cx - dx, cy - s / 2), (cx + dx, cy - s / 2)
    lower_left, lower_right = (cx - dx, cy + s / 2), (cx + dx, cy + s / 2)
    centre = (cx, cy)
    return [
        ([top, upper_right, centre, upper_left], TOP),
        ([upper_left, centre, bottom, lower_left], LEFT),
        ([centre, upper_right, lower_right, bottom], RIGHT),
    ]


def inside_convex(polygon, x, y):
    sign = 0
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)
        if cross != 0:
            if sign == 0:
                sign = 1 if cross > 0 else -1
            elif (cross > 0) != (sign > 0):
                return False
    return True


def inside_tile(x, y, inset=0.03, radius=0.2):
    lo, hi = inset, 1 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    nx = min(max(x, lo + radius), hi - radius)
    ny = min(max(y, lo + radius), hi - radius)
    return (x - nx) ** 2 + (y - ny) ** 2 <= radius * radius


def render(size):
    """RGBA rows, top row first."""
    faces = cube_faces()
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for polygon, face in faces:
                        if inside_convex(polygon, x, y):
                            colour = face
                            break
                    if colour is None and inside_tile(x, y):
                        colour = TILE
                    if colour is not None:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a),
                              round(255 * a / SAMPLES ** 2)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, rows):
    """BITMAPINFOHEADER (height doubled for the mask), BGRA rows bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(row[i + j] for i in range(0, len(row), 4) for j in (2, 1, 0, 3))
                      for row in reversed(rows))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(blob), offset)
        data += blob
        offset += len(blob)
    return directory + entries + data


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "ambrel.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    with open(output, "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
