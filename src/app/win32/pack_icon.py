#!/usr/bin/env python3
"""Packs PNG images into one Windows icon file: pack_icon.py OUTPUT.ico IMAGE.png...

Each image becomes one entry of the icon group, stored as PNG (32-bit colour with alpha).
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main():
    output, images = sys.argv[1], [open(path, "rb").read() for path in sys.argv[2:]]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for data in images:
        width, height = png_size(data)
        # A dimension of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        payload += data
        offset += len(data)
    with open(output, "wb") as file:
        file.write(header + entries + payload)


if __name__ == "__main__":
    main()
