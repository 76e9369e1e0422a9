#!/usr/bin/python3
"""Runs examples/demo.sh and interrupts it in a scene that has processes up,
as Ctrl-C does (SIGINT to its process group): within a few seconds the demo
has ended with 130, no process it started is alive and its folder is gone.

    demo_interrupt_test.py SOURCE_DIR BUILD_DIR
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the run leaves the checkout as it found it
from card_day_test import marked_pids  # noqa: E402

REACH_LIMIT_S = 90  # the scenes before the one interrupted, on a busy machine
END_LIMIT_S = 5
# The scene, and a line it prints once its processes are up.
CASES = [("10-warden", "applications read from the start-up tree:"),
         ("15-warden-system-state", "ss_client query -> ")]


def interrupt_in(source, build, scene, line, failures):
    with tempfile.TemporaryDirectory() as tmp:
        mark = "%d.%d" % (os.getpid(), time.monotonic_ns())
        env = dict(os.environ, TMPDIR=tmp, DEMO_INTERRUPT_TEST_MARK=mark)
        demo = subprocess.Popen(["/bin/sh", os.path.join(source, "examples", "demo.sh"), build], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
        # Read in a thread, so that a demo that never prints the line cannot hold the test.
        seen, reached = [], threading.Event()

        def read():
            in_scene = False
            for text in demo.stdout:
                seen.append(text)
                in_scene = in_scene or text.startswith("=== " + scene)
                if in_scene and text.startswith(line):
                    reached.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            if not reached.wait(REACH_LIMIT_S):
                failures.append("%s: the scene did not get its processes up:\n%s" % (scene, "".join(seen[-10:])))
                return
            before = marked_pids(mark)
            os.killpg(demo.pid, signal.SIGINT)  # what Ctrl-C does
            started = time.monotonic()
            try:
                status = demo.wait(END_LIMIT_S)
            except subprocess.TimeoutExpired:
                failures.append("%s: the demo still ran %d s after the interrupt" % (scene, END_LIMIT_S))
                return
            if status != 130:
                failures.append("%s: exit status %d after the interrupt" % (scene, status))
            while marked_pids(mark) and time.monotonic() - started < END_LIMIT_S:
                time.sleep(0.05)
            left = marked_pids(mark)
            if left:
                failures.append("%s: processes left %.0f s after the interrupt: %s (of %d up before it)"
                                % (scene, END_LIMIT_S, left, len(before)))
            if os.listdir(tmp):
                failures.append("%s: the demo's folder is left: %s" % (scene, os.listdir(tmp)))
        finally:
            for pid in marked_pids(mark):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
            reader.join(5)


def main(argv):
    source, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    failures = []
    for scene, line in CASES:
        interrupt_in(source, build, scene, line, failures)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("the demo ended at once on the interrupt in %s, and left nothing" % ", ".join(c[0] for c in CASES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
