#!/usr/bin/python3
"""Drives the system-state service's control endpoint by hand (standard
library only): one command per run, its one-line answer on stdout.

  ss_client.py [--name NAME] [--timeout MS] query
  ss_client.py [--name NAME] [--timeout MS] state STATE
  ss_client.py [--name NAME] [--timeout MS] change [--stop a,b] [--start c] [--restart d]
  ss_client.py [--name NAME] [--timeout MS] raw TEXT

Answers: "1 ..." success, "0 ..." failure (exit status 0 and 1); a change
lists name:code per application (0 done, 1 stop failed, 2 start failed,
3 restart failed, 6 start/restart failed after an I/O-error exit); a "0"
that lists no failed application is a refused change: stderr then names the
refused names and why, by asking the service's "query" for the owner's
applications (a name that is not one of them, else an on-until-succeed one).
"E ..." (the service refused or its owner failed) and connection errors exit
with 2.
The endpoint is found as libpipelink finds it: PIPELINK_DIR, or
WARDEN_FS_ROOT + /dev/shm/iam/pipelink/.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pipelink", "tools"))
import pipelink_peer  # noqa: E402


def command_text(args):
    if args.verb == "query":
        return "Q"
    if args.verb == "state":
        return "S %d" % args.state
    if args.verb == "change":
        words = ["C"]
        for key in ("stop", "start", "restart"):
            value = getattr(args, key)
            if value is not None:
                words.append("%s=%s" % (key, value))
        return " ".join(words)
    return args.text


def refused_change(answer):
    """A failed change whose answer lists no failed application: warden
    refused a name before changing anything of that stage."""
    words = answer.split()
    return bool(words) and words[0] == "0" and all(w.rpartition(":")[2] == "0" for w in words[1:])


def change_names(args):
    """The names of a change in the order warden checks them (stop, start,
    restart), each once; an empty piece of a list is a name too."""
    names = []
    for key in ("stop", "start", "restart"):
        value = getattr(args, key)
        for name in (value.split(",") if value else []):
            if name not in names:
                names.append(name)
    return names


def shown(names):
    return ", ".join(n if n else '""' for n in names)


def refusal(args, answer):
    """One line on why warden refused the change. Warden checks a stage's
    names before changing anything of it: a name that is not one of its
    applications, or one that is on-until-succeed, refuses the stage."""
    generic = "ss_client: change refused: a name is not one of warden's applications, or is on-until-succeed"
    try:
        listing = ask(args.name, "Q", args.timeout)
    except (pipelink_peer.PeerError, EOFError, OSError):
        return generic
    words = listing.split()
    if not words or words[0] != "1":
        return generic
    apps = set(words[1:])
    names = change_names(args)
    unknown = [n for n in names if n not in apps]
    if unknown:
        return "ss_client: change refused: not one of warden's applications: %s" % shown(unknown)
    # Every name is an application: the refused one is among those not
    # listed as done (a stage before the refused one may list its names).
    done = {w.rpartition(":")[0] for w in answer.split()[1:]}
    left = [n for n in names if n not in done] or names
    why = "on-until-succeed (started until it succeeds once; a change may not stop or start it)"
    if len(left) == 1:
        return "ss_client: change refused: %s is %s" % (shown(left), why)
    return "ss_client: change refused: one of %s is %s" % (shown(left), why)


def ask(name, text, timeout_ms):
    """The service's answer to one command text, on a connection of its own."""
    peer = pipelink_peer.Peer("ss_client")
    try:
        peer.connect(name, 1, 0)
        _, data = peer.call(text.encode(), timeout_ms)
    finally:
        peer.close()
    return data.decode("utf-8", "replace")


def parse(argv):
    p = argparse.ArgumentParser(description="Send one command to the system-state service.")
    p.add_argument("--name", default="statebroker", help="the service's control endpoint (default statebroker)")
    p.add_argument("--timeout", type=int, default=30000, help="ms to wait for the answer (default 30000)")
    sub = p.add_subparsers(dest="verb", required=True)
    sub.add_parser("query", help="list the owner's applications")
    s = sub.add_parser("state", help="announce a system state")
    s.add_argument("state", type=int)
    c = sub.add_parser("change", help="stop, start and restart applications")
    for key in ("stop", "start", "restart"):
        c.add_argument("--" + key, metavar="A,B", help="comma-separated application names")
    r = sub.add_parser("raw", help="send a command text as it stands")
    r.add_argument("text")
    return p.parse_args(argv)


def main(argv):
    args = parse(argv)
    try:
        path = pipelink_peer.pipe_path(args.name, 1, False, "ss_client")
        if not os.path.exists(path):
            print("ss_client: no such endpoint %s (is the service running, PIPELINK_DIR right?)" % path,
                  file=sys.stderr)
            return 2
        answer = ask(args.name, command_text(args), args.timeout)
    except pipelink_peer.PeerError as e:
        print("ss_client: %s: error %d (%s)" % (args.name, e.code, os.strerror(-e.code)), file=sys.stderr)
        return 2
    except EOFError:
        print("ss_client: %s: the service closed the connection" % args.name, file=sys.stderr)
        return 2
    except OSError as e:
        print("ss_client: %s: %s" % (args.name, e), file=sys.stderr)
        return 2
    print(answer, flush=True)
    if args.verb == "change" and refused_change(answer):
        print(refusal(args, answer), file=sys.stderr)
    return 0 if answer.startswith("1") else 1 if answer.startswith("0") else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
