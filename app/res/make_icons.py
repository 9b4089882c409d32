#!/usr/bin/env python3
"""Draws icon 128 (32 and 16 pixels, 16 colours) as XPM files: a transmitter
with its antenna, and the two transfer arrows; and the same drawing for the
desktop's icon theme, as PNG files in the usual sizes and an SVG (icons/).
Run it again after a change."""

import os
import struct
import zlib

PALETTE = {'.': 'None', 'k': '#101828', 'b': '#1F4E9A', 'l': '#5B8DDB', 'w': '#FFFFFF',
           'g': '#2FA84F', 'o': '#E8832A', 's': '#B8C4D6'}


# The drawing on a 32-unit grid: (x0, y0, x1, y1, colour), painted in order.
RECTS = [
    (3, 10, 29, 30, 'k'),    # the case, with a dark outline
    (4, 11, 28, 29, 'b'),
    (6, 13, 26, 18, 's'),    # the display
    (8, 21, 12, 25, 'l'),    # two sticks
    (20, 21, 24, 25, 'l'),
    (23, 2, 25, 10, 'k'),    # the antenna
    (22, 1, 26, 3, 'w'),
    (8, 14, 10, 17, 'g'),    # arrow up, PC to TX
    (7, 14, 11, 15, 'g'),
    (13, 14, 15, 17, 'o'),   # arrow down, TX to PC
    (12, 16, 16, 17, 'o'),
]


def draw(n):
    px = [['.'] * n for _ in range(n)]
    u = n / 32.0
    for x0, y0, x1, y1, c in RECTS:
        for y in range(int(y0 * u), int(y1 * u)):
            for x in range(int(x0 * u), int(x1 * u)):
                px[y][x] = c
    return px



def write(n, path):
    px = draw(n)
    lines = ['/* XPM */', 'static const char *icon_%d[] = {' % n,
             '"%d %d %d 1",' % (n, n, len(PALETTE))]
    lines += ['"%s c %s",' % (k, v) for k, v in PALETTE.items()]
    lines += ['"%s",' % ''.join(row) for row in px]
    lines[-1] = lines[-1].rstrip(',')
    lines.append('};')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def write_png(n, path):
    px = draw(n)
    raw = b''
    for row in px:
        raw += b'\0'
        for c in row:
            if PALETTE[c] == 'None':
                raw += b'\0\0\0\0'
            else:
                raw += bytes.fromhex(PALETTE[c][1:]) + b'\xff'

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def write_svg(path):
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" '
             'viewBox="0 0 32 32" shape-rendering="crispEdges">']
    for x0, y0, x1, y1, c in RECTS:
        lines.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (x0, y0, x1 - x0, y1 - y0, PALETTE[c]))
    lines.append('</svg>')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    write(32, '128-32.xpm')
    write(16, '128-16.xpm')
    os.makedirs('icons', exist_ok=True)
    for size in (16, 24, 32, 48, 64, 128, 256):
        write_png(size, 'icons/pelmora-%d.png' % size)
    write_svg('icons/pelmora.svg')
