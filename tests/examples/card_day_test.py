#!/usr/bin/python3
"""Runs examples/card/card.sh as ./run.sh does: the whole day (under a
minute, exit 0), then --keep twice (up until an interrupt, as Ctrl-C sends
it to the terminal's process group, or until SIGTERM to the script alone;
either is answered with one line on what it stopped). After each, no
process that the run started is alive and no socket or file is left in its
private folder. An unknown argument gets the usage and nothing runs.

    card_day_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

DAY_LIMIT_S = 60


def marked_pids(mark):
    """Processes whose environment carries the run's mark."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark.encode() in f.read():
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def sockets_under(folder):
    with open("/proc/net/unix") as f:
        return [line.split()[-1] for line in f if folder in line]


def check_nothing_left(tmp, mark, failures, what):
    # Processes killed last may take a moment to be reaped by init.
    deadline = time.monotonic() + 5
    while marked_pids(mark) and time.monotonic() < deadline:
        time.sleep(0.05)
    pids = marked_pids(mark)
    if pids:
        failures.append("%s: processes left: %s" % (what, pids))
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    socks = sockets_under(tmp)
    if socks:
        failures.append("%s: sockets left: %s" % (what, socks))
    if os.listdir(tmp):
        failures.append("%s: files left in %s: %s" % (what, tmp, os.listdir(tmp)))


def keep_up_until(script, build, env, how, status, failures):
    """--keep, ended by the signal once the card is up."""
    what = "--keep, " + how
    keep = subprocess.Popen(["/bin/sh", script, build, "--keep"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    seen = []
    deadline = time.monotonic() + DAY_LIMIT_S
    up = False
    while time.monotonic() < deadline:
        line = keep.stdout.readline()
        if not line:
            break
        seen.append(line)
        if "Ctrl-C stops it" in line:
            up = True
            break
    if not up:
        failures.append("%s: the card did not come up: %s" % (what, "".join(seen[-5:])))
    else:
        time.sleep(1)
        if keep.poll() is not None:
            failures.append("%s: ended by itself with %d" % (what, keep.returncode))
    try:
        if how.startswith("SIGINT"):
            os.killpg(keep.pid, signal.SIGINT)  # what Ctrl-C does
        else:
            os.kill(keep.pid, signal.SIGTERM)  # what kill does
    except ProcessLookupError:
        pass
    try:
        rest, _ = keep.communicate(timeout=30)
        if keep.returncode != status:
            failures.append("%s: exit status %d after the signal: %s" % (what, keep.returncode, rest))
        # One line names what the signal stopped.
        if up and not re.search(r"^interrupted: stopped warden, .*flowgate; removed ", rest, re.M):
            failures.append("%s: no line on what the signal stopped: %r" % (what, rest))
    except subprocess.TimeoutExpired:
        os.killpg(keep.pid, signal.SIGKILL)
        keep.communicate()
        failures.append("%s: did not stop within 30 s of the signal" % what)


def main(argv):
    source, build = argv[1], argv[2]
    script = os.path.join(source, "examples", "card", "card.sh")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        mark = "CARD_DAY_TEST_MARK=%d.%d" % (os.getpid(), time.monotonic_ns())
        env = dict(os.environ, TMPDIR=tmp, CARD_DAY_TEST_MARK=mark.split("=", 1)[1])

        started = time.monotonic()
        try:
            day = subprocess.run(["/bin/sh", script, build], env=env, capture_output=True, text=True,
                                 timeout=DAY_LIMIT_S, start_new_session=True)
            took = time.monotonic() - started
            sys.stdout.write(day.stdout)
            sys.stdout.write(day.stderr)
            if day.returncode != 0:
                failures.append("day: exit status %d" % day.returncode)
            if "FAILED" in day.stdout + day.stderr:
                failures.append("day: a step failed")
            print("day took %.1f s" % took)
        except subprocess.TimeoutExpired:
            failures.append("day: not done within %d s" % DAY_LIMIT_S)
        check_nothing_left(tmp, mark, failures, "day")

        for how, status in (("SIGINT to its group", 130), ("SIGTERM to it", 143)):
            keep_up_until(script, build, env, how, status, failures)
            check_nothing_left(tmp, mark, failures, "--keep, " + how)

        wrong = subprocess.run(["/bin/sh", script, build, "--kep"], env=env, capture_output=True, text=True,
                               timeout=DAY_LIMIT_S, start_new_session=True)
        if wrong.returncode != 2 or wrong.stderr != "usage: card.sh BUILD_DIR [--keep]\n" or wrong.stdout:
            failures.append("--kep: exit status %d, %r %r" % (wrong.returncode, wrong.stdout, wrong.stderr))
        check_nothing_left(tmp, mark, failures, "--kep")

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
