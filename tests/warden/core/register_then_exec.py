#!/usr/bin/env python3
"""Plays a resource manager that registers a service, then becomes another
program: it connects to its VFS channel NAME__<own pid>__10000 in DOMAIN
(waiting up to 5 s for warden to open it), registers PATH, appends
"registered NAME path=PATH result=R" (or "error NAME code=E") to the file
PROCMGR_EVENTS names, and executes PROGRAM with ARGS under the same pid,
keeping the channel open for it.

usage: register_then_exec.py NAME PATH DOMAIN PROGRAM [ARGS...]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform",
                                "pipelink", "tools"))
import pipelink_peer  # noqa: E402  (the independent wire implementation)

REGISTER_SERVICE = 0


def packet(command, strings):
    items = b""
    for text in strings:
        value = text.encode() + b"\0"
        items += struct.pack("<IIQ", 6, 0, len(value)) + value
    return struct.pack("<IIIiIIQ", os.getpid(), command, 0, 0, len(items), 0, 0) + items


def event(line):
    path = os.environ.get("PROCMGR_EVENTS")
    if path:
        with open(path, "a") as out:
            out.write(line + "\n")


def main(argv):
    name, path, domain, program = argv[1], argv[2], int(argv[3]), argv[4]
    peer = pipelink_peer.Peer(name)
    try:
        peer.connect("%s__%d__10000" % (name, os.getpid()), domain, 5000)
        _, answer = peer.call(packet(REGISTER_SERVICE, [name, path]), 5000)
        event("registered %s path=%s result=%d" % (name, path, struct.unpack_from("<i", answer, 12)[0]))
    except pipelink_peer.PeerError as e:
        event("error %s code=%d" % (name, e.code))
    if peer.sock is not None:
        os.set_inheritable(peer.sock.fileno(), True)
    os.execv(program, [program] + argv[5:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
