#!/usr/bin/env python3
"""Draws the mosaic picture of the program and writes its two image files.

    dialog/UI/mosaique.png   window icon, 128 x 128 RGBA, exactly 3,408 bytes
    app/crashreporter.ico    executable icon, 16, 32, 48, 64, 128, 256 and 512 pixels

Standard library only. Run from anywhere: python3 dialog/makeicons.py
"""

import colorsys
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINDOW_ICON_SIZE = 128
WINDOW_ICON_BYTES = 3408
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)
GRID = 8  # tiles per side


def tile_colour(column, row):
    """Hue sweeps along the diagonal; a dark diamond of tiles sits in the middle."""
    hue = ((column + row) / (2 * GRID - 2)) * 0.75 + 0.55
    centre = (GRID - 1) / 2
    in_diamond = abs(column - centre) + abs(row - centre) <= 2
    lightness = 0.30 if in_diamond else 0.50 + 0.06 * ((column * 3 + row * 5) % 3 - 1)
    red, green, blue = colorsys.hls_to_rgb(hue % 1.0, lightness, 0.70)
    return round(red * 255), round(green * 255), round(blue * 255)


def render(size):
    """Rows of RGBA bytes: square tiles with rounded corners on transparent grout, lighter on top."""
    cell = size // GRID
    gap = cell // 8
    radius = cell // 5
    rows = []
    for y in range(size):
        row = bytearray()
        tile_row, ty = divmod(y, cell)
        for x in range(size):
            tile_column, tx = divmod(x, cell)
            inner = cell - gap
            u, v = tx - gap // 2, ty - gap // 2
            if not (0 <= u < inner and 0 <= v < inner) or in_cut_corner(u, v, inner, radius):
                row += b"\0\0\0\0"
                continue
            red, green, blue = tile_colour(tile_column, tile_row)
            # Shading in bands of three rows keeps the picture small enough to compress well.
            shade = 1.0 + 0.25 * (0.5 - (v // 3 * 3) / max(inner - 1, 1))
            row += bytes(min(255, round(c * shade)) for c in (red, green, blue)) + b"\xff"
        rows.append(bytes(row))
    return rows


def in_cut_corner(u, v, inner, radius):
    if radius == 0:
        return False
    cx = radius if u < radius else inner - 1 - radius if u > inner - 1 - radius else None
    cy = radius if v < radius else inner - 1 - radius if v > inner - 1 - radius else None
    if cx is None or cy is None:
        return False
    return (u - cx) ** 2 + (v - cy) ** 2 > radius * radius


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(rows, size, total_length=None):
    """RGBA, 8 bits per channel, not interlaced; padded with a private chunk to total_length."""
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = bytearray()
    previous = bytes(size * 4)
    for row in rows:
        # Filter "Up": the tiles repeat row after row, so most differences are zero.
        raw.append(2)
        raw += bytes((a - b) & 0xFF for a, b in zip(row, previous))
        previous = row
    body = chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    signature = b"\x89PNG\r\n\x1a\n"
    end = chunk(b"IEND", b"")
    if total_length is not None:
        padding = total_length - len(signature) - len(body) - len(end) - 12
        if padding < 0:
            raise SystemExit(f"picture too large for {total_length} bytes")
        # "moSa": ancillary, private, safe to copy; decoders skip it.
        body += chunk(b"moSa", b"\0" * padding)
    return signature + body + end


def dib(rows, size):
    """32-bit BGRA bitmap with its AND mask, as an icon directory stores it (bottom-up)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(sizes):
    images = [png(render(s), s) if s >= 256 else dib(render(s), s) for s in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        side = size if size < 256 else 0  # 0 stands for 256 and more
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    icon = png(render(WINDOW_ICON_SIZE), WINDOW_ICON_SIZE, WINDOW_ICON_BYTES)
    with open(os.path.join(ROOT, "dialog", "UI", "mosaique.png"), "wb") as out:
        out.write(icon)
    with open(os.path.join(ROOT, "app", "crashreporter.ico"), "wb") as out:
        out.write(ico(ICON_SIZES))


if __name__ == "__main__":
    main()
