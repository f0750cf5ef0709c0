#!/usr/bin/env python3
"""Draws the bootstrapper's icon and writes it as bootstrap/resources/Bootstrap.ico.

Seven images: 16, 24, 32, 48, 64 and 128 pixels as uncompressed 32-bit bitmaps (40-byte
header, height doubled for the colour image and its mask), 256 pixels as an 8-bit RGB PNG.
The picture is an opaque square, so that the PNG, which has no alpha channel, looks like the
bitmaps: a blue-to-teal gradient with a white arrow that points down into a tray.

Run it once after changing the artwork and commit the result:
    python3 tools/make-icon.py [output.ico]
Uses only the standard library; the same script always writes the same bytes.
"""

import os
import struct
import sys
import zlib

BITMAP_SIZES = (16, 24, 32, 48, 64, 128)
PNG_SIZE = 256
SUPERSAMPLING = 4

TOP_COLOUR = (0x24, 0x4F, 0xC4)
BOTTOM_COLOUR = (0x12, 0x9E, 0x9A)
GLYPH_COLOUR = (0xFF, 0xFF, 0xFF)


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    has_negative = d1 < 0 or d2 < 0 or d3 < 0
    has_positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (has_negative and has_positive)


def inside_glyph(x, y):
    """The arrow and the tray, in unit coordinates (0..1, y downwards)."""
    if 0.435 <= x <= 0.565 and 0.16 <= y <= 0.50:
        return True
    if inside_triangle(x, y, (0.26, 0.46), (0.74, 0.46), (0.50, 0.70)):
        return True
    if 0.20 <= x <= 0.80 and 0.74 <= y <= 0.84:
        return True
    if (0.20 <= x <= 0.30 or 0.70 <= x <= 0.80) and 0.58 <= y <= 0.84:
        return True
    return False


def render(size):
    """Returns size rows of size (r, g, b) pixels, top row first."""
    samples = SUPERSAMPLING * SUPERSAMPLING
    rows = []
    for py in range(size):
        t = (py + 0.5) / size
        background = tuple(round(top + (bottom - top) * t)
                           for top, bottom in zip(TOP_COLOUR, BOTTOM_COLOUR))
        row = []
        for px in range(size):
            covered = 0
            for sy in range(SUPERSAMPLING):
                for sx in range(SUPERSAMPLING):
                    x = (px + (sx + 0.5) / SUPERSAMPLING) / size
                    y = (py + (sy + 0.5) / SUPERSAMPLING) / size
                    if inside_glyph(x, y):
                        covered += 1
            coverage = covered / samples
            row.append(tuple(round(b + (g - b) * coverage)
                             for b, g in zip(background, GLYPH_COLOUR)))
        rows.append(row)
    return rows


def bitmap_image(size):
    rows = render(size)
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    for row in reversed(rows):  # bottom-up
        for r, g, b in row:
            colour += bytes((b, g, r, 0xFF))
    mask = bytes(mask_stride * size)  # every pixel opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + mask


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_image(size):
    raw = bytearray()
    for row in render(size):
        raw.append(0)  # filter type None
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def icon_file():
    images = [(size, bitmap_image(size)) for size in BITMAP_SIZES]
    images.append((PNG_SIZE, png_image(PNG_SIZE)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        dimension = 0 if size == 256 else size  # 0 stands for 256 in an icon directory
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image),
                                 offset + len(data))
        data += image
    return directory + data


def main():
    repository = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default = os.path.join(repository, "bootstrap", "resources", "Bootstrap.ico")
    output = sys.argv[1] if len(sys.argv) > 1 else default
    with open(output, "wb") as stream:
        stream.write(icon_file())
    print(output)


if __name__ == "__main__":
    main()
