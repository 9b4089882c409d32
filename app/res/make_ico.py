#!/usr/bin/env python3
"""Packs icon 128's two XPM pictures (128-32.xpm, 128-16.xpm) into pelmora.ico
for the Windows resource script: two 16-colour images, 32 x 32 and 16 x 16,
with the XPM's "None" pixels transparent through the AND mask. Run it again
after make_icons.py."""

import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def read_xpm(path):
    with open(path, encoding='ascii') as f:
        rows = re.findall(r'"([^"]*)"', f.read())
    width, height, ncolours, cpp = (int(v) for v in rows[0].split()[:4])
    colours = {}
    for line in rows[1:1 + ncolours]:
        key, value = line[:cpp], line[cpp:].split()[-1]
        colours[key] = None if value.lower() == 'none' else int(value.lstrip('#'), 16)
    pixels = [[colours[row[x * cpp:(x + 1) * cpp]] for x in range(width)]
              for row in rows[1 + ncolours:1 + ncolours + height]]
    return width, height, pixels


def padded(data):
    return data + b'\0' * (-len(data) % 4)


def dib(width, height, pixels):
    palette = sorted({p for row in pixels for p in row if p is not None})
    palette = [0] + [p for p in palette if p != 0]  # index 0 black: under transparent pixels
    if len(palette) > 16:
        raise SystemExit('more than 16 colours')
    palette += [0] * (16 - len(palette))
    xor = b''
    mask = b''
    for row in reversed(pixels):  # bottom-up
        indexes = [0 if p is None else palette.index(p) for p in row]
        xor += padded(bytes((indexes[x] << 4) | indexes[x + 1] for x in range(0, width, 2)))
        bits = 0
        for x, p in enumerate(row):
            if p is None:
                bits |= 1 << (width - 1 - x)
        mask += padded(bits.to_bytes(width // 8, 'big'))
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 0, 0)
    rgbquads = b''.join(struct.pack('<BBBB', c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in palette)
    return header + rgbquads + xor + mask


def main():
    images = [read_xpm(os.path.join(HERE, name)) for name in ('128-32.xpm', '128-16.xpm')]
    blobs = [dib(*image) for image in images]
    out = struct.pack('<HHH', 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for (width, height, _), blob in zip(images, blobs):
        out += struct.pack('<BBBBHHII', width, height, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    out += b''.join(blobs)
    with open(os.path.join(HERE, 'pelmora.ico'), 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
