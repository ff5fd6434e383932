#!/usr/bin/env python3
"""Writes the binary seeds of fuzz/corpus (ZIP archives and icon files); the text seeds are
kept as they are. Run from the repository root: python3 fuzz/make_seeds.py"""
import io
import struct
import zipfile
import zlib
from pathlib import Path

corpus = Path("fuzz/corpus")


def png(w, h, rgba=(200, 30, 30, 255)):
    raw = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico_bitmap(w, h):
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes([30, 200, 30, 255]) * (w * h)
    mask = b"\0" * (((w + 31) // 32) * 4 * h)
    return header + pixels + mask


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, data in images:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def write(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# plugin_icon: the first byte picks icon.png, .jpg, .jpeg, .ico or .webp (index mod 5).
write("plugin_icon", "png", b"\0" + png(16, 16))
write("plugin_icon", "ico-bitmap", b"\3" + ico([(16, 16, ico_bitmap(16, 16))]))
write("plugin_icon", "ico-two", b"\3" + ico([(16, 16, ico_bitmap(16, 16)), (32, 32, png(32, 32))]))

manifest = Path("resources/plugins/clock/korvel.json").read_bytes()


def zip_of(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            z.writestr(name, data, compress_type=method)
    return buf.getvalue()


write("zip_archive", "root", zip_of([("korvel.json", manifest, zipfile.ZIP_STORED),
                                     ("main.py", b"print('hi')\n", zipfile.ZIP_DEFLATED)]))
write("zip_archive", "folder", zip_of([("clock/korvel.json", manifest, zipfile.ZIP_DEFLATED),
                                       ("clock/ui/tile.html", b"<b>x</b>", zipfile.ZIP_STORED)]))
