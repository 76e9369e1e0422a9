#!/usr/bin/env python3
"""Applications for the two-domain tests (standard library only). Each one
connects to its VFS channel NAME__<own pid>__10000 (waiting up to 5 s for
warden to open it) and appends what it did to the file PROCMGR_EVENTS names.

  domain_apps.py register NAME PATH[,PATH...] DOMAIN PROGRAM [ARGS...]
      a resource manager: opens its channel in DOMAIN, registers each PATH
      ("registered NAME path=PATH result=R"; when DOMAIN_APPS_TIMES is 1,
      also "registering NAME path=PATH" before and " ms=T", how long the
      answer took, after), then executes PROGRAM under the same pid, which
      keeps the channel open
  domain_apps.py churn NAME PATH SECONDS DOMAIN PROGRAM [ARGS...]
      a resource manager that registers PATH and unregisters it again, back
      to back, for SECONDS, then registers it once more ("churned NAME
      path=PATH rounds=N result=R") and executes PROGRAM as register does
  domain_apps.py subscribe NAME RES[,RES...] [silent|slow]
      an application: opens its channel in domain 1, subscribes to each RES
      ("subscribed NAME RES", the list as given) and answers every status
      request with the status it carries ("status NAME RES=S"), until the
      channel closes; a silent one reads every request and never answers, a
      slow one answers 3 ms after reading it
Failures print "error NAME code=E".
"""
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "platform", "pipelink", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "channels", "resmgr"))
import pipelink_peer  # noqa: E402  (the independent wire implementation)
from test_resmgr import REGISTER_SERVICE, packet  # noqa: E402

UNREGISTER = 3
SUBSCRIBE = 6
STATUS = 8
ITEM = struct.Struct("<IIQ")  # type, reserved, value length


def typed_packet(command, items):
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


def channel(name, domain):
    peer = pipelink_peer.Peer(name)
    peer.connect("%s__%d__10000" % (name, os.getpid()), domain, 5000)
    return peer


def register(name, path, domain, program, args):
    peer = None
    try:
        peer = channel(name, domain)
        timed = os.environ.get("DOMAIN_APPS_TIMES") == "1"
        for one in path.split(","):
            if timed:
                event("registering %s path=%s" % (name, one))
            start = time.monotonic()
            _, answer = peer.call(packet(REGISTER_SERVICE, [name, one]), 5000)
            took = " ms=%.1f" % ((time.monotonic() - start) * 1000) if timed else ""
            event("registered %s path=%s result=%d%s" % (name, one, struct.unpack_from("<i", answer, 12)[0], took))
    except pipelink_peer.PeerError as e:
        event("error %s code=%d" % (name, e.code))
    keep_channel_and_exec(peer, program, args)


def churn(name, path, seconds, domain, program, args):
    peer = None
    try:
        peer = channel(name, domain)
        rounds, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:
            peer.call(packet(REGISTER_SERVICE, [name, path]), 5000)
            peer.call(packet(UNREGISTER, []), 5000)
            rounds += 1
        _, answer = peer.call(packet(REGISTER_SERVICE, [name, path]), 5000)
        event("churned %s path=%s rounds=%d result=%d" % (name, path, rounds, struct.unpack_from("<i", answer, 12)[0]))
    except pipelink_peer.PeerError as e:
        event("error %s code=%d" % (name, e.code))
    keep_channel_and_exec(peer, program, args)


def keep_channel_and_exec(peer, program, args):
    if peer is not None and peer.sock is not None:
        os.set_inheritable(peer.sock.fileno(), True)
    os.execv(program, [program] + args)


def subscribe(name, res, mode):
    names = res.split(",")
    try:
        peer = channel(name, 1)
        peer.send(typed_packet(SUBSCRIBE, [(1, struct.pack("<I", 0)), (1, struct.pack("<I", len(names)))] +
                               [(6, one.encode() + b"\0") for one in names]))
        event("subscribed %s %s" % (name, res))
    except pipelink_peer.PeerError as e:
        event("error %s code=%d" % (name, e.code))
        return 1
    while True:
        try:
            kind, ident, data = peer.recv(3600 * 1000)
        except (EOFError, pipelink_peer.PeerError, OSError):
            return 0
        if mode == "silent" or len(data) < 32 or struct.unpack_from("<I", data, 4)[0] != STATUS:
            continue
        items = items_of(data)
        if len(items) == 2 and len(items[1][1]) == 68:
            record = items[1][1]
            status = struct.unpack_from("<I", record, 64)[0]
            event("status %s %s=%d" % (name, record[:64].split(b"\0")[0].decode(), status))
            if kind == pipelink_peer.CALL:
                if mode == "slow":
                    time.sleep(0.003)
                peer.reply(ident, struct.pack("<I", status))


def main(argv):
    if len(argv) >= 6 and argv[1] == "register":
        return register(argv[2], argv[3], int(argv[4]), argv[5], argv[6:])
    if len(argv) >= 7 and argv[1] == "churn":
        return churn(argv[2], argv[3], float(argv[4]), int(argv[5]), argv[6], argv[7:])
    if len(argv) in (4, 5) and argv[1] == "subscribe":
        return subscribe(argv[2], argv[3], argv[4] if len(argv) == 5 else "")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
