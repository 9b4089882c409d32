#!/usr/bin/env python3
"""Draws icon 128 (32 and 16 pixels, 16 colours) as XPM files: a transmitter
with its antenna, and the two transfer arrows. Run it again after a change."""

PALETTE = {'.': 'None', 'k': '#101828', 'b': '#1F4E9A', 'l': '#5B8DDB', 'w': '#FFFFFF',
           'g': '#2FA84F', 'o': '#E8832A', 's': '#B8C4D6'}


def draw(n):
    px = [['.'] * n for _ in range(n)]
    u = n / 32.0

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * u), int(y1 * u)):
            for x in range(int(x0 * u), int(x1 * u)):
                px[y][x] = c

    rect(3, 10, 29, 30, 'k')        # the case, with a dark outline
    rect(4, 11, 28, 29, 'b')
    rect(6, 13, 26, 18, 's')        # the display
    rect(8, 21, 12, 25, 'l')        # two sticks
    rect(20, 21, 24, 25, 'l')
    rect(23, 2, 25, 10, 'k')        # the antenna
    rect(22, 1, 26, 3, 'w')
    rect(8, 14, 10, 17, 'g')        # arrow up, PC to TX
    rect(7, 14, 11, 15, 'g')
    rect(13, 14, 15, 17, 'o')       # arrow down, TX to PC
    rect(12, 16, 16, 17, 'o')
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


if __name__ == '__main__':
    write(32, '128-32.xpm')
    write(16, '128-16.xpm')
