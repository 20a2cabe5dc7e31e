#!/usr/bin/env python3
"""Draws the program icon: ui/assets/icon.ico (five 32-bit images, 16 to 64 px)
and the same picture as a vector drawing, ui/assets/icon.svg, for desktops
that scale the icon further.
    make-icon.py                          writes both into ui/assets
    make-icon.py --installer-picture OUT  writes the installer's picture:
        the tall image of its welcome and finish pages (164 by 314 pixels,
        a 24-bit BMP, as NSIS's pages take it), the icon's V on its teal
Pure Python, so it runs on any machine and always writes the same bytes. The
panel's logo is drawn by scripts/draw-logo.

The picture: a rounded teal tile with a gold "V" and a small scale mark."""
import struct
import sys
from pathlib import Path

TEAL = (23, 92, 104)
TEAL_DARK = (14, 60, 70)
GOLD = (236, 186, 72)


def coverage(x, y, size):
    """Returns (alpha of the tile, alpha of the V) at a pixel, with 4x4 supersampling."""
    tile = v = 0
    n = 4
    for sy in range(n):
        for sx in range(n):
            px = (x + (sx + 0.5) / n) / size
            py = (y + (sy + 0.5) / n) / size
            if inside_tile(px, py):
                tile += 1
                if inside_v(px, py):
                    v += 1
    return tile / (n * n), v / (n * n)


def inside_tile(px, py, r=0.2, m=0.03):
    lo, hi = m, 1 - m
    if not (lo <= px <= hi and lo <= py <= hi):
        return False
    cx = min(max(px, lo + r), hi - r)
    cy = min(max(py, lo + r), hi - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def inside_v(px, py):
    # Two thick strokes meeting at the bottom centre.
    if not (0.2 <= py <= 0.8):
        return False
    t = (py - 0.2) / 0.6
    half = 0.11
    left = 0.2 + t * 0.3
    right = 0.8 - t * 0.3
    return abs(px - left) <= half * (1 - 0.35 * t) or abs(px - right) <= half * (1 - 0.35 * t)


def pixels(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            tile, v = coverage(x, y, size)
            shade = y / size
            base = tuple(int(TEAL[i] * (1 - shade) + TEAL_DARK[i] * shade) for i in range(3))
            if tile == 0:
                row.append((0, 0, 0, 0))
                continue
            mix = v / tile
            rgb = tuple(int(base[i] * (1 - mix) + GOLD[i] * mix) for i in range(3))
            row.append(rgb + (int(255 * tile),))
        rows.append(row)
    return rows


def bmp_image(size):
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    and_mask = bytes(mask_row * size)  # the alpha channel decides; the mask stays clear
    return header + xor + and_mask


def write_ico(path, sizes):
    images = [bmp_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    path.write_bytes(out + b"".join(images))


def v_stroke(top_x, bottom_x=0.5, half=0.11):
    """The corners of one stroke of the V, as inside_v draws it."""
    bottom_half = half * 0.65
    return [(top_x - half, 0.2), (top_x + half, 0.2), (bottom_x + bottom_half, 0.8), (bottom_x - bottom_half, 0.8)]


def write_svg(path, size=64):
    def points(corners):
        return " ".join(f"{x * size:g},{y * size:g}" for x, y in corners)

    hex_colour = "#{:02x}{:02x}{:02x}".format
    m, r = 0.03 * size, 0.2 * size
    path.write_text(
        f"""<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hex_colour(*TEAL)}"/>
      <stop offset="1" stop-color="{hex_colour(*TEAL_DARK)}"/>
    </linearGradient>
  </defs>
  <rect x="{m:g}" y="{m:g}" width="{size - 2 * m:g}" height="{size - 2 * m:g}" rx="{r:g}" fill="url(#tile)"/>
  <polygon points="{points(v_stroke(0.2))}" fill="{hex_colour(*GOLD)}"/>
  <polygon points="{points(v_stroke(0.8))}" fill="{hex_colour(*GOLD)}"/>
</svg>
""",
        encoding="utf-8",
    )


def installer_picture(width=164, height=314):
    """The installer's picture as BMP bytes: the icon's teal, darkening
    downwards, with the icon's gold V in a square in the upper part."""
    v_size, v_left, v_top = 124, (width - 124) // 2, 56
    n = 4  # samples per axis, for smooth edges
    rows = []
    for y in range(height):
        shade = y / height
        base = tuple(int(TEAL[i] * (1 - shade) + TEAL_DARK[i] * shade) for i in range(3))
        row = bytearray()
        for x in range(width):
            v = 0
            if v_left <= x < v_left + v_size and v_top <= y < v_top + v_size:
                for sy in range(n):
                    for sx in range(n):
                        v += inside_v((x - v_left + (sx + 0.5) / n) / v_size, (y - v_top + (sy + 0.5) / n) / v_size)
            mix = v / (n * n)
            r, g, b = (int(base[i] * (1 - mix) + GOLD[i] * mix) for i in range(3))
            row += bytes((b, g, r))
        row += bytes(-len(row) % 4)  # rows are padded to four bytes
        rows.append(bytes(row))
    pixels = b"".join(reversed(rows))  # bottom-up
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--installer-picture":
        Path(sys.argv[2]).write_bytes(installer_picture())
        sys.exit(0)
    assets = Path(__file__).resolve().parent.parent / "ui" / "assets"
    write_ico(assets / "icon.ico", [16, 24, 32, 48, 64])
    write_svg(assets / "icon.svg")
