#!/usr/bin/env python3
"""A minimal PC side, the yardstick for pelmora-cli's own cost.

    reference_pc.py download PORT FILE    save the TX's model data to FILE
    reference_pc.py update PORT IMAGE     send IMAGE, the raw image bytes of
                                          device addresses 0x8000 to 0x7FFFF

It makes the exchanges pelmora-cli's workers make, frame for frame: connect,
then the model size and one MODEL_READ per 16-byte chunk, or the update's
header, size, steps, block numbers, one UPDATE_WRITE per block that isn't all
0xFF, and the end. Each exchange purges the line, writes the frame and reads
the whole answer, the least a PC side can do. Nothing more: no retry, no
pause, no progress, no fsync; any fault ends the run with status 1. The line
rate isn't set, as on the pseudo-terminal the benchmarks use it means nothing.

The numbers are protocol/commands.h's; a change there must be made here too.
"""
import os
import select
import sys
import termios
import time
import tty

HEAD, TAIL = 0xAA, 0x55
ACK = bytes([HEAD, 0x01, 0xFF, TAIL])
CONNECT = 0x01
UPDATE_HEADER, UPDATE_SIZE, UPDATE_STEP_A, UPDATE_BLOCK = 0x02, 0x03, 0x04, 0x05
UPDATE_STEP_B, UPDATE_STEP_C, UPDATE_WRITE, UPDATE_END = 0x06, 0x07, 0x08, 0x09
MODEL_SIZE, MODEL_READ = 0x10, 0x11
MODEL_CHUNK = 16
IMAGE_BASE, IMAGE_END, IMAGE_HEADER_OFFSET, BLOCK = 0x8000, 0x80000, 0x800, 128


class Fault(Exception):
    pass


def frame(cmd, payload=b""):
    # cmd + payload + checksum add up to 0 modulo 256.
    return bytes([HEAD, cmd]) + payload + bytes([-(cmd + sum(payload)) & 0xFF, TAIL])


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[6][termios.VMIN] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.poller = select.poll()
        self.poller.register(self.fd, select.POLLIN)

    def exchange(self, request, length):
        termios.tcflush(self.fd, termios.TCIOFLUSH)
        if os.write(self.fd, request) != len(request):
            raise Fault("short write")
        return self.read(length)

    def read(self, length):
        # The link's total time-out; the interval between bytes isn't kept.
        deadline = time.monotonic() + 3 + length / 1000
        got = b""
        while len(got) < length:
            left = deadline - time.monotonic()
            events = self.poller.poll(max(left, 0) * 1000)
            if not events:
                raise Fault("time-out")
            if events[0][1] & (select.POLLHUP | select.POLLERR):
                raise Fault("hang-up")
            got += os.read(self.fd, length - len(got))
        return got

    def command(self, cmd, payload=b""):
        if self.exchange(frame(cmd, payload), len(ACK)) != ACK:
            raise Fault("no acknowledgement for %02X" % cmd)


def download(line, path):
    line.command(CONNECT)
    reply = line.exchange(frame(MODEL_SIZE), 5)
    if reply[0] != HEAD or reply[4] != TAIL or sum(reply[1:4]) & 0xFF:
        raise Fault("bad size reply")
    size = reply[1] * 256 + reply[2]
    data = bytearray()
    while len(data) < size:
        n = min(MODEL_CHUNK, size - len(data))
        reply = line.exchange(frame(MODEL_READ), n + 3)
        if reply[0] != HEAD or reply[-1] != TAIL or sum(reply[1:-1]) & 0xFF:
            raise Fault("bad data reply")
        data += reply[1 : n + 1]
    with open(path, "wb") as out:
        out.write(data)


def update(line, path):
    with open(path, "rb") as f:
        image = f.read()
    if len(image) != IMAGE_END - IMAGE_BASE:
        raise Fault("an image is %d bytes" % (IMAGE_END - IMAGE_BASE))
    empty = b"\xff" * BLOCK
    blocks = [a for a in range(0, len(image), BLOCK) if image[a : a + BLOCK] != empty]
    line.command(CONNECT)
    line.command(UPDATE_HEADER, image[IMAGE_HEADER_OFFSET : IMAGE_HEADER_OFFSET + 6])
    line.command(UPDATE_SIZE, (len(blocks) * BLOCK).to_bytes(3, "big"))
    line.command(UPDATE_STEP_A)
    for number in range(8, 16):
        line.command(UPDATE_BLOCK, bytes([number]))
    line.command(UPDATE_STEP_B)
    line.command(UPDATE_STEP_C)
    for offset in blocks:
        address = (IMAGE_BASE + offset).to_bytes(3, "big")
        line.command(UPDATE_WRITE, address + image[offset : offset + BLOCK])
    line.command(UPDATE_END)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("download", "update"):
        print("usage: reference_pc.py download|update PORT FILE", file=sys.stderr)
        return 2
    try:
        line = Line(argv[2])
        (download if argv[1] == "download" else update)(line, argv[3])
    except (Fault, OSError) as e:
        print("reference_pc: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
