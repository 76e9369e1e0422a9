#!/usr/bin/env python3
"""Independent decoder of VFS channel packets and error replies (little-endian).

usage: decode_iam_comm.py packet FILE | error FILE
"""
import struct
import sys


def decode_packet(data):
    pid, cmd, flag, result, plen, xpc, ts = struct.unpack_from('<IIIiIIQ', data, 0)
    out = ['pid=%d cmd=%d flag=%d result=%d len=%d xpc=%d ts=%d' % (pid, cmd, flag, result, plen, xpc, ts)]
    if plen != len(data) - 32:
        out.append('BAD payload length')
    pos = 32
    while pos < len(data):
        typ, reserved, length = struct.unpack_from('<IIQ', data, pos)
        value = data[pos + 16:pos + 16 + length]
        if typ == 0 and length == 4:
            shown = str(struct.unpack('<i', value)[0])
        elif typ == 1 and length == 4:
            shown = str(struct.unpack('<I', value)[0])
        else:
            shown = value.hex()
        out.append('item type=%d reserved=%d len=%d value=%s' % (typ, reserved, length, shown))
        pos += 16 + length
    return out


def decode_error(data):
    fields = struct.unpack('<iIIIQIIQIIB7sQIIQ', data)
    return ['size=%d' % len(data), ' '.join(str(f) if not isinstance(f, bytes) else f.hex() for f in fields)]


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, 'rb') as f:
        data = f.read()
    lines = decode_packet(data) if kind == 'packet' else decode_error(data)
    print('\n'.join(lines))


if __name__ == '__main__':
    main()
