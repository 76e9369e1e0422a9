#!/usr/bin/env python3
"""Plays an application that subscribes to one resource's status: it
connects to its VFS channel NAME__<own pid>__10000 in domain 1 (waiting up to
5 s for warden to open it), subscribes to RES, and answers every status
request with the status it carries, appending "status NAME RES=S" for each
to the file PROCMGR_EVENTS names. It runs until the channel closes.

usage: status_subscriber.py NAME RES
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform",
                                "pipelink", "tools"))
import pipelink_peer  # noqa: E402  (the independent wire implementation)

SUBSCRIBE = 6
STATUS = 8
ITEM = struct.Struct("<IIQ")  # type, reserved, value length


def packet(command, items):
    body = b"".join(ITEM.pack(kind, 0, len(value)) + value for kind, value in items)
    return struct.pack("<IIIiIIQ", os.getpid(), command, 0, 0, len(body), 0, 0) + body


def items_of(data):
    """(type, value) of every item after the 32-byte header."""
    out, at = [], 32
    while at + ITEM.size <= len(data):
        kind, _, size = ITEM.unpack_from(data, at)
        at += ITEM.size
        out.append((kind, data[at:at + size]))
        at += size
    return out


def event(line):
    path = os.environ.get("PROCMGR_EVENTS")
    if path:
        with open(path, "a") as out:
            out.write(line + "\n")


def main(argv):
    name, res = argv[1], argv[2]
    peer = pipelink_peer.Peer(name)
    try:
        peer.connect("%s__%d__10000" % (name, os.getpid()), 1, 5000)
        peer.send(packet(SUBSCRIBE, [(1, struct.pack("<I", 0)), (1, struct.pack("<I", 1)),
                                     (6, res.encode() + b"\0")]))
        event("subscribed %s %s" % (name, res))
    except pipelink_peer.PeerError as e:
        event("error %s code=%d" % (name, e.code))
        return 1
    while True:
        try:
            kind, ident, data = peer.recv(3600 * 1000)
        except (EOFError, pipelink_peer.PeerError, OSError):
            return 0
        if len(data) < 32 or struct.unpack_from("<I", data, 4)[0] != STATUS:
            continue
        items = items_of(data)
        if len(items) == 2 and len(items[1][1]) == 68:
            record = items[1][1]
            status = struct.unpack_from("<I", record, 64)[0]
            event("status %s %s=%d" % (name, record[:64].split(b"\0")[0].decode(), status))
            if kind == pipelink_peer.CALL:
                peer.reply(ident, struct.pack("<I", status))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
