#!/usr/bin/python3
"""Runs the shell blocks of the README's section "Running the programs" as
they stand, from a script, without standard input, in a private folder that
links the source's examples/ and platform/ and has the build under test as
build/release; mktemp makes its folders in a private TMPDIR.

- The warden block, then the same block again in the same folder ($D) while
  the first is up: the second process-manager stand-in ends non-zero with
  its one line on stderr, and a restart through the operator's client still
  lands with the first stand-in. The client names a refused name.
- The two-domain block, after it and with its $D: as written, then with A's
  devmgr report held by A's stand-in until A knows B's resource (B then
  hears of devmgr only after the block's last line started waiting), then
  without $D, where A's stand-in ends at once and the wait with it.
- The launchers' block: each program runs as shown and ends on the orders.
- Nothing is left in the checkout (git status and the working folder are
  unchanged) and no process remains.
- The card (examples/card/card.sh) as a user other than root, where the
  machine allows it.

    readme_warden_examples_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the run leaves the checkout as it found it
from card_day_test import marked_pids  # noqa: E402

BLOCK_LIMIT_S = 90
SECOND_LIMIT_S = 30  # the second stand-in must end within a few seconds
LINE_LIMIT_S = 15  # a line that an action brings, on a busy machine
ENDED_LIMIT_S = 10  # a wait that must end because a stand-in ended
HOLD_AFTER_S = 0.5  # several times the polling step of a wait line
# How the two-domain block has A's stand-in run in the background; the held
# run gives it a FIFO on its standard input instead, to hold devmgr's reports.
A_NO_STDIN = "--no-stdin --config $D/pm.json --events $T/a.events -- build/release/bin/warden &"
CARD_LIMIT_S = 90
UNPRIVILEGED = 65534  # nobody / nogroup
FRESH_FOLDER = "D=$(mktemp -d)\n"
# The level-3 lines the README names as the example tree's own.
PLANNED_ERRORS = ("In yaml, an APP doesn't set bin_path.", "ResMgr=broken config set fail.",
                  "ResMgr=broken fail.")


def readme_blocks(source):
    """The shell blocks of the README's section "Running the programs"."""
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    section = text.split("\n## Running the programs\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"\n( *)```sh\n(.*?)\n\1```", section, re.S)
    return ["\n".join(line[len(indent):] for line in body.split("\n")) + "\n" for indent, body in blocks]


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def errors_of(log):
    return [line for line in log.splitlines() if line.startswith("3 ")]


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def git_status(source):
    """The checkout's short status (None when it is not a git checkout);
    read without taking git's optional locks, so the run changes nothing."""
    if shutil.which("git") is None:
        return None
    done = subprocess.run(["git", "--no-optional-locks", "-C", source, "status", "--porcelain"],
                          capture_output=True, text=True, timeout=60)
    return done.stdout if done.returncode == 0 else None


def readable_by_others(path):
    """Whether a user outside owner and group can reach path: every folder
    on the way searchable, the file itself readable."""
    path = os.path.abspath(path)
    parts = path.split(os.sep)
    for i in range(2, len(parts) + 1):
        mode = os.stat(os.sep.join(parts[:i]) or os.sep).st_mode
        need = stat.S_IROTH | (stat.S_IXOTH if stat.S_ISDIR(mode) else 0)
        if mode & need != need:
            return False
    return True


class Run:
    def __init__(self, source, build, tmp, mark):
        self.tmp = tmp
        self.work = os.path.join(tmp, "work")
        self.mktemp = os.path.join(tmp, "mktemp")  # where the blocks' mktemp makes their folders
        os.makedirs(os.path.join(self.work, "build"))
        os.makedirs(self.mktemp)
        for name in ("examples", "platform"):
            os.symlink(os.path.join(source, name), os.path.join(self.work, name))
        os.symlink(os.path.abspath(build), os.path.join(self.work, "build", "release"))
        self.source = source
        self.build = os.path.abspath(build)
        self.mark = mark
        self.env = dict(os.environ, README_EXAMPLES_TEST_MARK=mark, TMPDIR=self.mktemp)
        for name in ("WARDEN_FS_ROOT", "WARDEN_LOG_FILE", "PIPELINK_DIR", "PIPELINK_PEER_DIR", "STUB_CONTROL",
                     "STUB_JOURNAL", "TROVE_LOG_FILE", "D", "T"):
            self.env.pop(name, None)
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok

    def new_folders(self, before):
        return sorted(set(os.listdir(self.mktemp)) - before)

    def out_path(self, name):
        return os.path.join(self.tmp, name.replace(" ", "-") + ".out")

    def block(self, name, script, env=None, limit=BLOCK_LIMIT_S):
        """Runs a block to its end (the stand-ins it started stay up); its
        exit status and what it printed."""
        out_path = self.out_path(name)
        # Appended to by every writer: the device log reopens /dev/stderr.
        with open(out_path, "a") as out:
            try:
                rc = subprocess.run(["/bin/sh", "-c", script], cwd=self.work, env=env or self.env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=limit).returncode
            except subprocess.TimeoutExpired:
                rc = "a time-out"
        return rc, read(out_path)

    def stop(self, name, pids):
        """SIGTERM to the stand-ins; every process of the run must end."""
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                self.failures.append("%s: stand-in %d had ended before SIGTERM" % (name, pid))
        self.nothing_left(name)

    def nothing_left(self, name):
        deadline = time.monotonic() + 15
        while marked_pids(self.mark) and time.monotonic() < deadline:
            time.sleep(0.05)
        left = marked_pids(self.mark)
        if self.check(not left, "%s: processes left: %s" % (name, left)):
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

    def wait_text(self, path, text, limit=LINE_LIMIT_S):
        """Whether the file holds the text, waited for up to limit seconds."""
        deadline = time.monotonic() + limit
        while text not in read(path):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)
        return True

    def wait_line(self, path, regex, count):
        """The count-th line of the file that matches regex, waited for up to 10 s."""
        deadline = time.monotonic() + 10
        while True:
            found = re.findall(regex, read(path), re.M)
            if len(found) >= count or time.monotonic() >= deadline:
                return found[count - 1] if len(found) >= count else None
            time.sleep(0.05)

    def one_domain(self, script):
        """The warden block, and the same again in its folder; its folder."""
        before = set(os.listdir(self.mktemp))
        rc, said = self.block("one domain", script)
        pids = [int(pid) for pid in re.findall(r"^ready pid=(\d+)$", said, re.M)]
        folders = self.new_folders(before)
        try:
            self.check(rc == 0, "one domain: ended with %s: %s" % (rc, said))
            if not self.check(len(pids) == 1 and len(folders) == 1,
                              "one domain: stand-ins %s, new folders %s; the block printed:\n%s"
                              % (pids, folders, said)):
                return None
            d = os.path.join(self.mktemp, folders[0])
            log = read(os.path.join(d, "warden.log"))
            self.check("Warden starting finished." in log, "one domain: warden did not finish starting")
            errors = errors_of(log)
            unplanned = [e for e in errors if not any(p in e for p in PLANNED_ERRORS)]
            self.check(not unplanned and len(errors) == len(PLANNED_ERRORS),
                       "one domain: level-3 lines besides the planned ones: %s" % errors)
            events = os.path.join(d, "events")
            self.check(read(events).startswith("started warden pid="),
                       "one domain: events do not start with warden's start")
            self.second_instance(script, d, pids[0])
            self.refused_name(d)
            return d
        finally:
            self.stop("one domain", pids)

    def second_instance(self, script, d, first):
        """The block again in the same folder while the first is up."""
        if not self.check(script.startswith(FRESH_FOLDER), "the warden block does not begin with " + FRESH_FOLDER):
            return
        again = "D=%s\n%s" % (d, script[len(FRESH_FOLDER):])
        # The block leaves its stand-in in the background: wait for its end here.
        again += 'wait $!; echo "second stand-in: exit status $?"\n'
        rc, said = self.block("second instance", again, limit=SECOND_LIMIT_S)
        status = re.search(r"^second stand-in: exit status (\d+)$", said, re.M)
        self.check(rc == 0 and status is not None and status.group(1) != "0",
                   "second instance: the stand-in did not end non-zero (%s): %s" % (rc, said))
        said_lines = [line for line in said.splitlines() if line.startswith("procmgr:")]
        root = os.path.join(d, "root")
        self.check(len(said_lines) == 1 and " is in use" in said_lines[0]
                   and "another warden runs on this root (WARDEN_FS_ROOT=%s)" % root in said_lines[0],
                   "second instance: not one line that the pipe is in use: %r" % said)
        events = os.path.join(d, "events")
        self.check(read(events).count("started warden pid=") == 1 and read(events).count("connected PROCMGR") == 1,
                   "second instance: a second warden started or joined the pipe:\n" + read(events))

        # The first instance still has its link: a restart lands with its stand-in.
        starts = len(re.findall(r"^started netmgr pid=", read(events), re.M))
        restart = self.ss_client(["change", "--restart", "netmgr"], root)
        self.check(restart.stdout == "1 netmgr:0\n", "second instance: restart answered %r %r"
                   % (restart.stdout, restart.stderr))
        pid = self.wait_line(events, r"^started netmgr pid=(\d+)$", starts + 1)
        if self.check(pid is not None, "second instance: the restart started no netmgr:\n" + read(events)):
            self.check(parent_of(int(pid)) == first,
                       "second instance: netmgr %s is not the first stand-in's (%d) child" % (pid, first))

    def refused_name(self, d):
        refused = self.ss_client(["change", "--stop", "nosuch"], os.path.join(d, "root"))
        self.check(refused.stdout == "0\n" and refused.returncode == 1,
                   "ss_client: answer %r, exit %d" % (refused.stdout, refused.returncode))
        self.check("change refused: not one of warden's applications: nosuch" in refused.stderr,
                   "ss_client: the refused name is not named: %r" % refused.stderr)

    def two_domains(self, script, d, held=False):
        """The two-domain block with the warden block's folder; with held,
        A's devmgr reports wait in A's stand-in until A knows B's resource,
        so that B hears of devmgr only after the block's last line began."""
        name = "two domains" + (" (devmgr held)" if held else "")
        env = dict(self.env, D=d)
        releaser = None
        if held:
            if not self.check(script.count(A_NO_STDIN) == 1, "%s: A's stand-in is not run as %r" % (name, A_NO_STDIN)):
                return
            fifo = os.path.join(self.tmp, "a-commands")
            os.mkfifo(fifo)
            commands = os.open(fifo, os.O_RDWR)  # open for the whole run: its end would end the stand-in
            os.write(commands, b"hold devmgr\n")
            script = script.replace(A_NO_STDIN, A_NO_STDIN.replace("--no-stdin ", "")[:-1] + "<%s &" % fifo)
            releaser = threading.Thread(target=self.release_devmgr, args=(name, set(os.listdir(self.mktemp)),
                                                                        commands))
            releaser.start()
        before = set(os.listdir(self.mktemp))
        rc, said = self.block(name, script, env=env)
        pids = [int(pid) for pid in re.findall(r"^ready pid=(\d+)$", said, re.M)]
        folders = self.new_folders(before)
        try:
            if releaser is not None:
                releaser.join()
            self.check(rc == 0, "%s: ended with %s: %s" % (name, rc, said))
            if not self.check(len(pids) == 2 and len(folders) == 1,
                              "%s: stand-ins %s, new folders %s; the block printed:\n%s"
                              % (name, pids, folders, said)):
                return
            two = os.path.join(self.mktemp, folders[0])
            a_log, b_log = os.path.join(two, "a.log"), os.path.join(two, "b.log")
            if held:
                # The block's own last line waits for B's line: it is there when the block ended.
                self.check("SyncProcMgr receive process info=devmgr," in read(b_log),
                           "%s: the block's wait ended before B heard of devmgr" % name)
            # The two sides' lines come in either order: each is waited for.
            self.check(self.wait_text(a_log, "SyncProcMgr receive res=sea:/res/demo/data, status=0."),
                       "%s: A did not take sea:/res/demo/data as ready" % name)
            self.check(self.wait_text(os.path.join(two, "b.events"), "seamgr registered sea:/res/demo/data result=0"),
                       "%s: seamgr did not register its resource" % name)
            for side, log, peer_app in (("A", a_log, "seamgr"), ("B", b_log, "devmgr")):
                self.check(self.wait_text(log, "SyncProcMgr receive process info=%s," % peer_app),
                           "%s: %s did not hear of the peer's %s" % (name, side, peer_app))
                self.check("has the name of a local process" not in read(log), "%s: %s refused a peer" % (name, side))
            a, b = read(a_log), read(b_log)
            planned = len(PLANNED_ERRORS)
            self.check(len(errors_of(a)) == planned and not errors_of(b),
                       "%s: level-3 lines: A %s, B %s" % (name, errors_of(a), errors_of(b)))
        finally:
            self.stop(name, pids)
            if held:
                os.close(commands)

    def release_devmgr(self, name, before, commands):
        """Releases A's held devmgr reports once devmgr runs and A knows B's
        resource, and a moment later, so that a wait for A's line alone has
        surely ended; checks that they were held until then."""
        deadline = time.monotonic() + BLOCK_LIMIT_S
        while time.monotonic() < deadline:
            for folder in set(os.listdir(self.mktemp)) - before:
                two = os.path.join(self.mktemp, folder)
                events = read(os.path.join(two, "a.events"))
                if ("started devmgr pid=" in events
                        and "receive res=sea:/res/demo/data" in read(os.path.join(two, "a.log"))):
                    self.check("report devmgr " not in events,
                               "%s: devmgr's reports were not held:\n%s" % (name, events))
                    time.sleep(HOLD_AFTER_S)
                    os.write(commands, b"release devmgr\n")
                    return
            time.sleep(0.05)
        self.failures.append("%s: A did not learn of B's resource while devmgr was held" % name)
        os.write(commands, b"release devmgr\n")

    def two_domains_without_d(self, script):
        """The two-domain block run without $D: A's stand-in has no
        configuration and ends, and the wait ends with it, saying so."""
        name = "two domains without $D"
        before = set(os.listdir(self.mktemp))
        started = time.monotonic()
        rc, said = self.block(name, script, limit=BLOCK_LIMIT_S)
        took = time.monotonic() - started
        # B's stand-in runs on, and may say it is ready only after the block ended.
        self.wait_text(self.out_path(name), "ready pid=")
        pids = [int(pid) for pid in re.findall(r"^ready pid=(\d+)$", read(self.out_path(name)), re.M)]
        try:
            self.check(len(pids) == 1, "%s: not B's stand-in alone up: %s" % (name, read(self.out_path(name))))
            self.check("procmgr: config /pm.json: No such file or directory" in said,
                       "%s: A's stand-in did not name its missing configuration: %s" % (name, said))
            self.check(rc == 1 and re.search(r"^await: process \d+ has ended; ", said, re.M) is not None,
                       "%s: the wait did not end on the stand-in's end (%s): %s" % (name, rc, said))
            self.check(took < ENDED_LIMIT_S, "%s: the block took %.1f s" % (name, took))
        finally:
            self.stop(name, pids)
            for folder in self.new_folders(before):
                shutil.rmtree(os.path.join(self.mktemp, folder), ignore_errors=True)

    def launchers(self, script):
        before = set(os.listdir(self.mktemp))
        rc, said = self.block("launchers", script)
        self.check(rc == 0, "launchers: ended with %s: %s" % (rc, said))
        for line in ("Foreman] Init success", "Aicpu schedule stopped.", "Aicpu custom schedule stopped.",
                     "QueueSchedule exit.", "ryco deinit ok!", "flowgate StartQueueScheduleModule ",
                     "opdriver StartOpdriverModule "):
            self.check(line in said, "launchers: no %r in what the block printed:\n%s" % (line, said))
        self.check(not re.search(r"^\[3\]", said, re.M), "launchers: error lines:\n" + said)
        self.check(not self.new_folders(before), "launchers: the block left its folder behind")
        self.nothing_left("launchers")

    def card_unprivileged(self):
        """The card's day as a user other than root; a reason when it is skipped."""
        card = os.path.join(self.source, "examples", "card", "card.sh")
        command = ["/bin/sh", card, self.build]
        folder = os.path.join(self.tmp, "card")
        os.mkdir(folder)
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                return "no setpriv to run it as another user"
            for path in (card, os.path.join(self.build, "bin", "warden")):
                if not readable_by_others(path):
                    return "%s is not readable by other users" % path
            os.chown(folder, UNPRIVILEGED, UNPRIVILEGED)
            command = [setpriv, "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED, "--clear-groups"] + command
        env = dict(self.env, TMPDIR=folder, HOME=folder)
        try:
            day = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=CARD_LIMIT_S, start_new_session=True)
            said = day.stdout + day.stderr
            self.check(day.returncode == 0 and "FAILED" not in said,
                       "unprivileged card: exit status %d:\n%s" % (day.returncode, said))
            self.check("not root: imgcheck runs as root only" in said,
                       "unprivileged card: it did not say that the image check is left out:\n" + said)
        except subprocess.TimeoutExpired:
            self.failures.append("unprivileged card: not done within %d s" % CARD_LIMIT_S)
        self.nothing_left("unprivileged card")
        self.check(not os.listdir(folder), "unprivileged card: left %s" % os.listdir(folder))
        return None


def main(argv):
    source, build = os.path.abspath(argv[1]), argv[2]
    blocks = readme_blocks(source)
    warden = [b for b in blocks if "procmgr.py" in b]
    launchers = [b for b in blocks if "opdriver" in b]
    if len(warden) != 2 or len(launchers) != 1:
        print("FAIL the README's section has %d warden blocks and %d launcher blocks, not 2 and 1"
              % (len(warden), len(launchers)))
        return 1
    fixed = [b for b in blocks if "/tmp/" in b]
    if fixed:
        print("FAIL a block uses a fixed folder under /tmp/ instead of its own: %s" % fixed[0])
        return 1
    status_before = git_status(source)
    skipped = None
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)  # the unprivileged card reaches its folder inside
        run = Run(source, build, tmp, "%d.%d" % (os.getpid(), time.monotonic_ns()))
        d = run.one_domain(warden[0])
        if d is not None:
            run.two_domains(warden[1], d)
            run.two_domains(warden[1], d, held=True)
        run.two_domains_without_d(warden[1])
        run.launchers(launchers[0])
        left = sorted(os.listdir(run.work))
        run.check(left == ["build", "examples", "platform"], "the blocks wrote into their working folder: %s" % left)
        skipped = run.card_unprivileged()
    if status_before is not None:
        status_after = git_status(source)
        run.check(status_after == status_before,
                  "the checkout changed: before\n%safter\n%s" % (status_before, status_after))
    for failure in run.failures:
        print("FAIL " + failure)
    if skipped:
        print("the unprivileged card was skipped: " + skipped)
    if not run.failures:
        print("the README's examples ran as written%s" % ("" if status_before is not None else
                                                          " (no git checkout to compare)"))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
