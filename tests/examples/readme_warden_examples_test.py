#!/usr/bin/python3
"""Runs the warden examples of the README ("Running the programs") as they
stand, from a script, without standard input: each shell block in a private
folder that links the source's examples/ and platform/ and has the build
under test as build/release, with "/tmp/" in the commands moved into that
folder. Each must show what the text promises, the operator's client must
say why a change of an unknown name is refused, and SIGTERM to the
stand-ins must leave no process behind.

    readme_warden_examples_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from card_day_test import marked_pids

BLOCK_LIMIT_S = 90
# The level-3 lines the README names as the example tree's own.
PLANNED_ERRORS = ("In yaml, an APP doesn't set bin_path.", "ResMgr=broken config set fail.",
                  "ResMgr=broken fail.")


def readme_blocks(source):
    """The shell blocks of the README's section "Running the programs"."""
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    section = text.split("\n## Running the programs\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"\n( *)```sh\n(.*?)\n\1```", section, re.S)
    return ["\n".join(line[len(indent):] for line in body.split("\n")) for indent, body in blocks]


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def errors_of(log):
    return [line for line in log.splitlines() if line.startswith("3 ")]


class Run:
    def __init__(self, source, build, tmp, mark):
        self.tmp = tmp
        self.work = os.path.join(tmp, "work")
        os.makedirs(os.path.join(self.work, "build"))
        for name in ("examples", "platform"):
            os.symlink(os.path.join(source, name), os.path.join(self.work, name))
        os.symlink(os.path.abspath(build), os.path.join(self.work, "build", "release"))
        self.source = source
        self.mark = mark
        self.env = dict(os.environ, README_EXAMPLES_TEST_MARK=mark)
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok

    def block(self, name, script):
        """Runs a block to its end; the stand-ins it started stay up. Their pids."""
        out_path = os.path.join(self.tmp, name + ".out")
        with open(out_path, "w") as out:
            try:
                rc = subprocess.run(["/bin/sh", "-c", script.replace("/tmp/", self.tmp + "/")], cwd=self.work,
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=BLOCK_LIMIT_S).returncode
            except subprocess.TimeoutExpired:
                rc = "a time-out"
        said = read(out_path)
        self.check(rc == 0, "%s: ended with %s: %s" % (name, rc, said))
        return [int(pid) for pid in re.findall(r"^ready pid=(\d+)$", said, re.M)]

    def stop(self, name, pids):
        """SIGTERM to the stand-ins; every process of the run must end."""
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                self.failures.append("%s: stand-in %d had ended before SIGTERM" % (name, pid))
        deadline = time.monotonic() + 15
        while marked_pids(self.mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = marked_pids(self.mark)
        if self.check(not left, "%s: processes left after SIGTERM: %s" % (name, left)):
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def ss_client(self, args, root):
        env = dict(self.env, WARDEN_FS_ROOT=root)
        return subprocess.run(["/usr/bin/python3", os.path.join(self.source, "platform/statebroker/tools/ss_client.py")]
                              + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    def one_domain(self, script):
        pids = self.block("one domain", script)
        try:
            self.check(len(pids) == 1, "one domain: stand-ins %s" % pids)
            log = read(os.path.join(self.tmp, "warden.log"))
            self.check("Warden starting finished." in log, "one domain: warden did not finish starting")
            errors = errors_of(log)
            unplanned = [e for e in errors if not any(p in e for p in PLANNED_ERRORS)]
            self.check(not unplanned and len(errors) == len(PLANNED_ERRORS),
                       "one domain: level-3 lines besides the planned ones: %s" % errors)
            self.check(read(os.path.join(self.work, "events")).startswith("started warden pid="),
                       "one domain: events do not start with warden's start")
            refused = self.ss_client(["change", "--stop", "nosuch"], os.path.join(self.tmp, "root"))
            self.check(refused.stdout == "0\n" and refused.returncode == 1,
                       "ss_client: answer %r, exit %d" % (refused.stdout, refused.returncode))
            self.check("change refused: a name is not one of warden's applications" in refused.stderr,
                       "ss_client: no reason given: %r" % refused.stderr)
        finally:
            self.stop("one domain", pids)

    def two_domains(self, script):
        pids = self.block("two domains", script)
        try:
            self.check(len(pids) == 2, "two domains: stand-ins %s" % pids)
            two = os.path.join(self.tmp, "two")
            a, b = read(os.path.join(two, "a.log")), read(os.path.join(two, "b.log"))
            self.check("SyncProcMgr receive res=sea:/res/demo/data, status=0." in a,
                       "two domains: A did not take sea:/res/demo/data as ready")
            self.check("seamgr registered sea:/res/demo/data result=0" in read(os.path.join(two, "b.events")),
                       "two domains: seamgr did not register its resource")
            for side, log, peer_app in (("A", a, "seamgr"), ("B", b, "devmgr")):
                self.check("SyncProcMgr receive process info=%s," % peer_app in log,
                           "two domains: %s did not hear of the peer's %s" % (side, peer_app))
                self.check("has the name of a local process" not in log, "two domains: %s refused a peer" % side)
            planned = len(PLANNED_ERRORS)
            self.check(len(errors_of(a)) == planned and not errors_of(b),
                       "two domains: level-3 lines: A %s, B %s" % (errors_of(a), errors_of(b)))
        finally:
            self.stop("two domains", pids)


def main(argv):
    source, build = os.path.abspath(argv[1]), argv[2]
    blocks = readme_blocks(source)
    if len(blocks) != 2:
        print("FAIL the README's section has %d shell blocks, not the two warden examples" % len(blocks))
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        run = Run(source, build, tmp, "%d.%d" % (os.getpid(), time.monotonic_ns()))
        run.one_domain(blocks[0])
        run.two_domains(blocks[1])
    for failure in run.failures:
        print("FAIL " + failure)
    if not run.failures:
        print("both warden examples ran as the README shows")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
