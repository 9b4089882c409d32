#!/usr/bin/env python3
# Sends udev's netlink message for a tty coming or going, as udevd does after
# the kernel's: the "libudev" header, then the device's properties. Programs
# that watch udev (Chromium's serial enumerator) take it for an unplug or a
# plug-in. Meant for a private network namespace, where no other monitor
# hears it (tests/web/serial_bed.js).
#
#   uevent.py add|remove DEVPATH DEVNAME MAJOR MINOR VENDOR PRODUCT SERIAL
import socket
import struct
import sys

NETLINK_KOBJECT_UEVENT = 15
UDEV_GROUP = 2  # udevd's own messages, not the kernel's (group 1)


def murmur2(data, seed=0):
    # The hash libudev puts in the header for the monitors' socket filters.
    m, mask = 0x5BD1E995, 0xFFFFFFFF
    h = (seed ^ len(data)) & mask
    whole = len(data) // 4 * 4
    for i in range(0, whole, 4):
        k = int.from_bytes(data[i:i + 4], 'little')
        k = (k * m) & mask
        k ^= k >> 24
        k = (k * m) & mask
        h = ((h * m) & mask) ^ k
    tail = data[whole:]
    if len(tail) == 3:
        h ^= tail[2] << 16
    if len(tail) >= 2:
        h ^= tail[1] << 8
    if len(tail) >= 1:
        h ^= tail[0]
        h = (h * m) & mask
    h ^= h >> 13
    h = (h * m) & mask
    h ^= h >> 15
    return h


def main():
    action, devpath, devname, major, minor, vendor, product, serial = sys.argv[1:9]
    props = [
        'ACTION=' + action, 'DEVPATH=' + devpath, 'SUBSYSTEM=tty', 'DEVNAME=' + devname,
        'MAJOR=' + major, 'MINOR=' + minor, 'SEQNUM=1', 'USEC_INITIALIZED=1',
    ]
    if action == 'add':
        props += ['ID_BUS=usb', 'ID_VENDOR_ID=' + vendor, 'ID_MODEL_ID=' + product,
                  'ID_VENDOR_ENC=pelmora', 'ID_MODEL_ENC=bed', 'ID_SERIAL_SHORT=' + serial]
    body = b''.join(p.encode() + b'\0' for p in props)
    header_size = 8 + 4 * 8
    header = b'libudev\0' + struct.pack('>I', 0xFEEDCAFE) + struct.pack(
        '=III', header_size, header_size, len(body)) + struct.pack(
            '>IIII', murmur2(b'tty'), 0, 0, 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_KOBJECT_UEVENT) as s:
        s.sendto(header + body, (0, UDEV_GROUP))


if __name__ == '__main__':
    main()
