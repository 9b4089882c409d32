#!/usr/bin/env python3
"""Packs icon 128 into pelmora.ico for the Windows resource script: first its
two XPM pictures (128-32.xpm, 128-16.xpm) as 16-colour images, 32 x 32 and
16 x 16, with the XPM's "None" pixels transparent through the AND mask; then
the same drawing at 48 x 48 in 32-bit colour with an alpha channel, and at
256 x 256 as the PNG of the icon theme (icons/pelmora-256.png), which is how
Windows takes its largest size, for Explorer's large views and the Start
menu. Run it again after make_icons.py."""

import os
import re
import struct

from make_icons import PALETTE, draw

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


def dib32(n):
    """The drawing at n x n as a 32-bit DIB: BGRA rows bottom-up, and an AND
    mask for whoever ignores the alpha channel."""
    px = draw(n)
    xor = b''
    mask = b''
    for row in reversed(px):
        bits = 0
        for x, c in enumerate(row):
            if PALETTE[c] == 'None':
                xor += b'\0\0\0\0'
                bits |= 1 << (n - 1 - x)
            else:
                r, g, b = bytes.fromhex(PALETTE[c][1:])
                xor += bytes((b, g, r, 255))
        mask += padded(bits.to_bytes((n + 7) // 8, 'big'))
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main():
    # (size, colours, bits per pixel, image); a size of 256 is written as 0.
    entries = []
    for name in ('128-32.xpm', '128-16.xpm'):
        width, height, pixels = read_xpm(os.path.join(HERE, name))
        entries.append((width, 16, 4, dib(width, height, pixels)))
    entries.append((48, 0, 32, dib32(48)))
    with open(os.path.join(HERE, 'icons', 'pelmora-256.png'), 'rb') as f:
        entries.append((256, 0, 32, f.read()))
    out = struct.pack('<HHH', 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, colours, bits, blob in entries:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, colours, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    out += b''.join(blob for _, _, _, blob in entries)
    with open(os.path.join(HERE, 'pelmora.ico'), 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
