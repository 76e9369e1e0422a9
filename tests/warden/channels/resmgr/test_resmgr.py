#!/usr/bin/env python3
"""A resource manager for tests (standard library only): it connects to its
VFS channel, registers one path and answers the open requests that warden
forwards to it as a plan says.

usage: test_resmgr.py NAME PATH PLAN [WAIT_MS]

The channel is NAME__<own pid>__10000 (domain 1); the script waits up to
WAIT_MS (default 5000) for warden to open it. PLAN is a ','-separated list of
steps, one per forwarded request; the last step repeats:
  answer:HEX        reply with these bytes
  empty             reply without bytes
  delay:MS:HEX      wait MS milliseconds, then reply with HEX
  silent            read the request and never reply
  die               end the process at once, without a reply
Lines printed:
  ready pid=PID
  registered result=R           (result field of warden's reply; "error -N" when none came)
  request id=N size=S hex=H     (every forwarded request, before it is answered)
  closed                        (warden closed the channel; the script ends)
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "platform", "pipelink", "tools"))
import pipelink_peer  # noqa: E402  (the independent wire implementation)

REGISTER_SERVICE = 0


def packet(command, strings):
    """A VFS channel packet: 32-byte header, then one string item per text."""
    items = b""
    for text in strings:
        value = text.encode() + b"\0"
        items += struct.pack("<IIQ", 6, 0, len(value)) + value
    return struct.pack("<IIIiIIQ", os.getpid(), command, 0, 0, len(items), 0, 0) + items


def parse_plan(text):
    steps = []
    for word in text.split(","):
        parts = word.split(":")
        if parts[0] == "answer":
            steps.append(("answer", 0, bytes.fromhex(parts[1])))
        elif parts[0] == "empty":
            steps.append(("answer", 0, b""))
        elif parts[0] == "delay":
            steps.append(("answer", int(parts[1]), bytes.fromhex(parts[2])))
        elif parts[0] in ("silent", "die"):
            steps.append((parts[0], 0, b""))
        else:
            raise SystemExit("unknown plan step " + word)
    return steps


def main(argv):
    name, path, steps = argv[1], argv[2], parse_plan(argv[3])
    wait_ms = int(argv[4]) if len(argv) > 4 else 5000
    print("ready pid=%d" % os.getpid(), flush=True)
    peer = pipelink_peer.Peer(name)
    pipe = "%s__%d__10000" % (name, os.getpid())
    try:
        peer.connect(pipe, 1, wait_ms)
        _, answer = peer.call(packet(REGISTER_SERVICE, [name, path]), 5000)
        print("registered result=%d" % struct.unpack_from("<i", answer, 12)[0], flush=True)
    except pipelink_peer.PeerError as e:
        print("error %d" % e.code, flush=True)
        return 1
    served = 0
    while True:
        try:
            kind, ident, data = peer.recv(3600 * 1000)
        except (EOFError, pipelink_peer.PeerError):
            print("closed", flush=True)
            return 0
        print("request id=%d size=%d hex=%s" % (ident, len(data), data.hex() or "-"), flush=True)
        action, delay_ms, reply = steps[min(served, len(steps) - 1)]
        served += 1
        if action == "die":
            os._exit(9)
        if action == "silent":
            continue
        if delay_ms:
            time.sleep(delay_ms / 1000.0)
        try:
            peer.reply(ident, reply)
        except OSError:
            print("closed", flush=True)
            return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
