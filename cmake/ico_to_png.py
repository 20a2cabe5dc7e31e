#!/usr/bin/env python3
"""Writes every image of an .ico file as a PNG into an icon theme folder:
OUT/<w>x<h>/apps/NAME.png. 32-bit BMP images are converted (their alpha
channel is the transparency); PNG images are copied as they are.
    ico_to_png.py ICON.ico OUT NAME"""
import struct
import sys
import zlib
from pathlib import Path


def png_bytes(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rgba_rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp_to_png(image):
    size, width, height2, _, bits = struct.unpack_from("<IiiHH", image)
    height = height2 // 2  # the XOR image and the AND mask
    if bits != 32 or height <= 0 or width <= 0:
        raise SystemExit(f"only 32-bit icon images are converted, not {bits}-bit")
    stride = width * 4
    pixels = image[size:size + stride * height]
    rows = []
    for y in reversed(range(height)):  # bottom-up
        row = pixels[y * stride:(y + 1) * stride]
        rows.append(b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, stride, 4)))
    return width, height, png_bytes(width, height, rows)


def main(ico_path, out, name):
    data = Path(ico_path).read_bytes()
    _, kind, count = struct.unpack_from("<HHH", data)
    if kind != 1 or count == 0:
        raise SystemExit(f"{ico_path} is not an icon file")
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + length]
        if image.startswith(b"\x89PNG"):
            width, height, png = w or 256, h or 256, image
        else:
            width, height, png = bmp_to_png(image)
        folder = Path(out) / f"{width}x{height}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{name}.png").write_bytes(png)


if __name__ == "__main__":
    main(*sys.argv[1:4])
