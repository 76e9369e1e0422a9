#!/usr/bin/python3
"""A resource manager as warden's system-state delivery meets it (standard
library only): it may subscribe on its base-service channel, and it serves
the system-state pipe that warden opens towards it, printing every request's
bytes before it answers.

  ss_resmgr.py [NAME] [--ready] [--subscribe] [--answers HEX[,HEX...]]
                      [--delay-ms N] [--silent] [--stdin-ends]
                      [--exit-after MS [--exit-code N]] [--ready-on-term]

--ready and --subscribe send the ready (type 4) and subscription (type 5)
requests on the base-service channel "warden" (domain 0) and keep it open.
Every system-state request is answered with the next of --answers (default
01; the last one repeats; "-" is an empty answer) after --delay-ms, or never
with --silent. Output lines: "ready" once it serves (its SIGTERM handler is
set by then: a test stops it only after this line), "connected" per
connection, "got HEX" per request, "answered HEX", "hangup" when warden
closes a connection; with PROCMGR_EVENTS set they go to that file as "ss NAME LINE". NAME defaults to
WARDEN_PROC_NAME (as the process manager starts it). Ends on SIGTERM (status 0),
with --ready-on-term after it sent the ready request then (a ready late for a
stop; line "ready on term"),
with --stdin-ends also when stdin closes, and after --exit-after ms with
--exit-code (a crash as the process manager sees it). With --crash-once PATH
the first process to find PATH missing creates it and exits with status 1 at
once, before any ready (line "crash").
"""
import argparse
import errno
import os
import select
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "platform", "pipelink", "tools"))
import pipelink_peer  # noqa: E402
from pipelink_peer import HEADER, HELLO, WELCOME, CALL, REPLY  # noqa: E402


EVENTS = os.environ.get("PROCMGR_EVENTS")
NAME = [""]


def say(text):
    """A line on stdout, or, under the process manager, one in its events file."""
    if not EVENTS:
        print(text, flush=True)
        return
    fd = os.open(EVENTS, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, ("ss %s %s\n" % (NAME[0], text)).encode())
    finally:
        os.close(fd)


def base_service(name, args, retry_s=5.0):
    """The base-service channel, kept open for the subscription to last. As the
    client library does, a request that warden does not take yet is asked
    again until retry_s seconds have passed: on the same channel after the
    failure byte (warden closes a channel for good when its resource manager
    closes it), on a channel opened anew after a refused or failed connection;
    each retry is line "retry"."""
    deadline = time.monotonic() + retry_s
    peer = None
    while True:
        try:
            if peer is None:
                peer = pipelink_peer.Peer(name)
                peer.connect("warden", 0, 3000)
            for kind, wanted in ((4, args.ready), (5, args.subscribe)):
                if wanted:
                    _, answer = peer.call(bytes([kind]) + name.encode(), 5000)
                    if answer != b"\x00":
                        raise pipelink_peer.PeerError(-errno.EPERM)
            return peer
        except (pipelink_peer.PeerError, OSError, EOFError) as error:
            answered = isinstance(error, pipelink_peer.PeerError) and error.code == -errno.EPERM
            if not answered or time.monotonic() >= deadline:
                peer.close()
                peer = None
            if time.monotonic() >= deadline:
                raise SystemExit("base-service request refused: %s" % error)
            say("retry")
            time.sleep(0.1)


def listen(name):
    """The system-state pipe: bound before any subscription, so no state is missed."""
    peer = pipelink_peer.Peer(name)
    peer.listen("warden", 0)
    return peer.listener


def serve(listener, args):
    answers = [b"" if a == "-" else bytes.fromhex(a) for a in args.answers.split(",")]
    served = 0
    conns = []
    say("ready")
    deadline = time.monotonic() + args.exit_after / 1000.0 if args.exit_after >= 0 else None
    while True:
        watched = [listener] + ([sys.stdin] if args.stdin_ends else []) + conns
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        readable, _, _ = select.select(watched, [], [], left)
        if deadline is not None and time.monotonic() >= deadline:
            say("exiting code=%d" % args.exit_code)
            sys.exit(args.exit_code)
        for s in readable:
            if s is sys.stdin:
                if not sys.stdin.readline():
                    return
                continue
            if s is listener:
                conn, _ = listener.accept()
                conns.append(conn)
                say("connected")
                continue
            try:
                packet = s.recv(pipelink_peer.MAX_PACKET)
            except ConnectionResetError:
                packet = b""
            if not packet:
                conns.remove(s)
                s.close()
                say("hangup")
                continue
            kind, ident, size, _ = HEADER.unpack_from(packet)
            if kind == HELLO:
                s.send(HEADER.pack(WELCOME, 0, 0, 0))
                continue
            if kind != CALL:
                continue
            say("got " + (packet[HEADER.size:HEADER.size + size].hex() or "-"))
            if args.silent:
                continue
            answer = answers[min(served, len(answers) - 1)]
            served += 1
            if args.delay_ms > 0:
                time.sleep(args.delay_ms / 1000.0)
            s.send(HEADER.pack(REPLY, ident, len(answer), 0) + answer)
            say("answered " + (answer.hex() or "-"))


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("name", nargs="?", default=os.environ.get("WARDEN_PROC_NAME"))
    p.add_argument("--ready", action="store_true")
    p.add_argument("--subscribe", action="store_true")
    p.add_argument("--answers", default="01")
    p.add_argument("--delay-ms", type=int, default=0)
    p.add_argument("--silent", action="store_true")
    p.add_argument("--stdin-ends", action="store_true")
    p.add_argument("--exit-after", type=int, default=-1)
    p.add_argument("--exit-code", type=int, default=0)
    p.add_argument("--ready-on-term", action="store_true")
    p.add_argument("--crash-once")
    args = p.parse_args(argv)
    NAME[0] = args.name
    if args.crash_once:
        try:
            os.close(os.open(args.crash_once, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        except FileExistsError:
            pass
        else:
            say("crash")
            return 1
    def on_term(*_):
        if args.ready_on_term:
            try:
                base_service(args.name, argparse.Namespace(ready=True, subscribe=False), 0).close()
            except BaseException:  # noqa: B036 - whatever warden answers, the stop ends it normally
                pass
            say("ready on term")
        sys.exit(0)

    # Set before the line "ready": a test stops this process only after that line.
    signal.signal(signal.SIGTERM, on_term)
    listener = listen(args.name)
    channel = base_service(args.name, args) if (args.ready or args.subscribe) else None
    try:
        serve(listener, args)
    finally:
        if channel is not None:
            channel.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
