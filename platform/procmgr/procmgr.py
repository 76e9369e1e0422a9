#!/usr/bin/env python3
"""Process manager stand-in: starts warden and, on warden's requests, the
applications, with real processes (standard library only).

    procmgr.py --config FILE [--events FILE] [--no-stdin] [-- WARDEN_COMMAND...]

The configuration is JSON:
    {"warden": ["/path/to/warden", "arg", ...],          (optional; the command
                                                          after "--" wins)
     "apps": [{"name": "devmgr", "cmd": ["/bin/prog", "arg"],
               "boot": true,            started on warden's "configuration
                                        loaded" report (default false)
               "so": false,             selected by an empty name in a request
                                        whose arguments equal "args"
               "args": [],              (so applications only)
               "term_timeout_ms": 2000, SIGKILL after SIGTERM (default 2000)
               "env": {"K": "V"}}]}

It starts warden first (when a command is given), then connects to warden's "PROCMGR" pipe (domain 1)
as its client, retrying every 5 ms, so it is there long before warden's wait
for it ends. Before it starts warden it locks the pipe folder for its whole
run (flock), so that of two stand-ins started at once on one root only one
starts a warden. It serves only the warden it started: when the folder is
locked by another stand-in, or the pipe is already
served before its warden starts, or the server it reaches is not its warden
(nor a process its warden started; judged by the kernel's credentials of the
connection before anything is sent), or its warden logs (WARDEN_LOG_FILE) that
the pipe is in use while no process of its own serves it, it says so in one
line on stderr, stops its warden (SIGTERM, SIGKILL after 2 s) and exits with
status 1. Without a warden command it serves whichever process serves the
pipe. A missing or unusable configuration file is named in one line on stderr
(status 2). A program that cannot be run (warden or an application) is named
once in one line on stderr, "procmgr: cannot run NAME: PATH: REASON"; its
child ends with status 127 and is reported as any other exit.

Pieces are 3984-byte records, little-endian: u32 type, u32 0, u64 text
length, 3964 bytes of text, u32 0; a text is a count, "#", then the items.
On the pipe:
    type 6 "1#"                  starts every boot application, in order
    type 0 (or 1) name#argc#args  starts each listed application with its
                                 configured command plus the listed
                                 arguments; an empty name selects the so
                                 application whose "args" match
    type 2 name#                 SIGTERM, then after the time-out a state-2
                                 report and SIGKILL; an empty name selects
                                 the first running so application
    type 3 state#                noted only
It reports type-4 lists "1#name#pid#gid#state#reason#": state 0 for every
start it performs; after an exit state 3 (reason 0) when the exit status was
0 or the exit was asked for, else state 4, with reason 1 for exit status 5
(an I/O error) and 0 otherwise.

Every child gets its name as WARDEN_PROC_NAME, PIPELINK_SELF_NAME and
PULSECHECK_SELF_NAME, and the events file as PROCMGR_EVENTS; STUB_JOURNAL
is passed to warden only, unless an application's "env" sets it.

Events file, one line per action (O_APPEND, shared with the children):
    started warden pid=P | connected PROCMGR | recv type=T text=TEXT
    started NAME pid=P | ignored NAME ... | unknown NAME
    report NAME pid=P state=S reason=R
    exited NAME pid=P state=S reason=R code=C|signal=N
    exited warden pid=P code=C|signal=N

Standard input, one command a line (answered on standard output):
    kill NAME [SIG]   a signal (number or name, default KILL) to the
                      application's process, or to warden's
    hold NAME         the application's state reports wait (the "report"
                      event is written when one is sent)
    release NAME      sends the held reports in order; reports go out at
                      once again
    quit              ends it (so does the end of standard input, SIGTERM
                      or SIGINT); every child is killed first.
With --no-stdin standard input is not read (a run from a script or in the
background, where it is at its end at once): only SIGTERM or SIGINT ends it.
"""
import ctypes
import errno
import fcntl
import json
import os
import select
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pipelink", "tools"))
# The socket-file naming of the pipes, the packet format and the piece record.
from pipelink_peer import (  # noqa: E402
    CALL, HEADER, HELLO, MAX_PACKET, PIECE, REPLY, SEND, WELCOME, make_piece, pipe_path)

TEXT_MAX = 3960
START, RESTART, TERM, STATE, REPORT, CONFIG_LOADED = 0, 1, 2, 3, 4, 6
PR_SET_PDEATHSIG = 1
# What warden logs when another process already serves its PROCMGR pipe.
PIPE_IN_USE_LOG = b"Warden register failed: open pipe to PROCMGR, ret=-98"
LOG_CHECK_S = 0.1  # how often the log is read while the pipe is not reached
WARDEN_TERM_S = 2.0  # SIGKILL after SIGTERM when warden is stopped for a foreign pipe
EXIT_PIPE_IN_USE = 1
USAGE = "usage: procmgr.py --config FILE [--events FILE] [--no-stdin] [-- WARDEN_COMMAND...]"


class ConfigError(Exception):
    pass


def encode_piece(msg_type, text):
    if len(text.encode()) > TEXT_MAX:
        raise ValueError("piece text too long")
    return make_piece(msg_type, text)


def decode_piece(data):
    """(type, text) of a piece record, or None when it is not one."""
    if len(data) != PIECE.size:
        return None
    msg_type, _, text_len, text, _ = PIECE.unpack(data)
    if text_len > len(text):
        return None
    return msg_type, text[:text_len].decode("latin-1")


def parse_items(text, with_args):
    """The items of a piece text: (name, [args]) each."""
    fields = text.split("#")
    try:
        count = int(fields[0])
    except ValueError:
        return []
    items, pos = [], 1
    for _ in range(count):
        if pos >= len(fields):
            break
        name = fields[pos]
        args = []
        if with_args:
            argc = int(fields[pos + 1]) if pos + 1 < len(fields) and fields[pos + 1].isdigit() else 0
            args = fields[pos + 2:pos + 2 + argc]
            pos += 2 + argc
        else:
            pos += 1
        items.append((name, args))
    return items


def kill_group(pid):
    """SIGKILL to a child and whatever it started (its process group)."""
    for kill in (lambda: os.killpg(pid, signal.SIGKILL), lambda: os.kill(pid, signal.SIGKILL)):
        try:
            kill()
        except (ProcessLookupError, PermissionError):
            pass


def connect_silently(path):
    """A socket connected to path with nothing sent on it, or None when no
    server listens there. A server drops such a connection unannounced when
    it is closed without a word."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        s.connect(path)
    except OSError:
        s.close()
        return None
    return s


def server_pid(s):
    """The pid of the process that listens at the other end, from the kernel
    (0 when it is not visible from here)."""
    creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[0]


def serving_pid(path):
    """The pid of the process that serves path (0 when not visible from
    here), or None when nothing listens there; nothing is sent."""
    s = connect_silently(path)
    if s is None:
        return None
    try:
        return server_pid(s)
    finally:
        s.close()


def parent_pid(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            # The name in parentheses may hold blanks: the fields after it count.
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def descends_from(pid, ancestor):
    """Whether pid is ancestor or one of its descendants (a wrapper may start
    the real program as its child)."""
    for _ in range(64):
        if pid <= 1:
            return False
        if pid == ancestor:
            return True
        pid = parent_pid(pid)
    return False


def pipe_in_use_line(path, pid):
    if os.environ.get("PIPELINK_DIR"):
        where = "another warden uses this pipe folder (PIPELINK_DIR=%s)" % os.environ["PIPELINK_DIR"]
    elif os.environ.get("WARDEN_FS_ROOT"):
        where = "another warden runs on this root (WARDEN_FS_ROOT=%s)" % os.environ["WARDEN_FS_ROOT"]
    else:
        where = "another warden runs on this root (WARDEN_FS_ROOT unset)"
    return "procmgr: PROCMGR pipe %s is in use%s: %s" % (path, " by pid %d" % pid if pid else "", where)


def signal_number(text):
    if text.isdigit():
        return int(text)
    name = text.upper()
    return int(getattr(signal, name if name.startswith("SIG") else "SIG" + name))


class App:
    def __init__(self, spec):
        self.name = spec["name"]
        self.cmd = list(spec["cmd"])
        self.boot = bool(spec.get("boot", False))
        self.so = bool(spec.get("so", False))
        self.args = list(spec.get("args", []))
        self.term_timeout_ms = int(spec.get("term_timeout_ms", 2000))
        self.env = dict(spec.get("env", {}))
        self.pid = 0
        self.term_requested = False
        self.kill_at = None  # monotonic deadline of a requested stop


class ProcMgr:
    def __init__(self, config, events_path, warden_cmd, read_stdin=True):
        self.read_stdin = read_stdin
        self.apps = [App(spec) for spec in config.get("apps", [])]
        self.events_path = events_path
        self.warden_cmd = warden_cmd or config.get("warden")
        self.warden_pid = 0
        self.sock = None
        self.next_id = 1
        self.running = True
        self.held = {}  # name -> reports waiting for "release NAME"
        self.exit_status = 0
        self.said = set()  # the "cannot run" lines already printed
        self.exec_pipes = {}  # pid -> (name, program, read end of its exec pipe)
        self.folder_fd = -1  # the pipe folder, locked while we run a warden
        self.log_path = os.environ.get("WARDEN_LOG_FILE") or None
        self.log_offset = 0  # what warden's log held before our warden started
        self.log_tail = b""
        self.log_checked = 0.0
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        os.set_blocking(self.wake_w, False)
        self.libc = ctypes.CDLL(None, use_errno=True)

    # -- events ------------------------------------------------------------
    def event(self, line):
        if not self.events_path:
            return
        fd = os.open(self.events_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    # -- processes ---------------------------------------------------------
    def spawn(self, name, argv, env):
        # Signals wait until the child has its default handlers back: a stop
        # that comes at once must end the child, not reach our handlers in it.
        caught = {signal.SIGTERM, signal.SIGINT, signal.SIGCHLD}
        old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, caught)
        # A failed exec leaves its errno in this pipe (read when the child is
        # reaped); a successful one closes it. Not waited for here: a start is
        # reported at once, as before.
        exec_r, exec_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(exec_r)
                # Dies with the process manager, even when that is killed; a
                # group of its own, so its own children go with it.
                self.libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
                os.setpgid(0, 0)
                for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGCHLD, signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                signal.set_wakeup_fd(-1)
                os.close(self.wake_r)
                os.close(self.wake_w)
                signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
                os.execvpe(argv[0], argv, env)
            except OSError as e:
                os.write(exec_w, str(e.errno or errno.ENOEXEC).encode())
            finally:
                os._exit(127)
        signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
        os.close(exec_w)
        self.exec_pipes[pid] = (name, argv[0], exec_r)
        return pid

    def said_exec(self, pid):
        """Once a child is reaped: when its exec failed, one line per
        application and reason, however often warden asks for it again (the
        child ended with status 127, as a shell's would)."""
        if pid not in self.exec_pipes:
            return
        name, path, fd = self.exec_pipes.pop(pid)
        try:
            failed = os.read(fd, 64)
        finally:
            os.close(fd)
        if not failed:
            return
        line = "procmgr: cannot run %s: %s: %s" % (name, path, os.strerror(int(failed)))
        if line not in self.said:
            self.said.add(line)
            print(line, file=sys.stderr, flush=True)

    def start_warden(self):
        if not self.warden_cmd:
            return
        if self.log_path:
            try:
                self.log_offset = os.stat(self.log_path).st_size
            except OSError:
                self.log_offset = 0
        self.warden_pid = self.spawn("warden", self.warden_cmd, dict(os.environ))
        self.event("started warden pid=%d" % self.warden_pid)

    def start_app(self, app, args):
        if app.pid:
            self.event("ignored %s running pid=%d" % (app.name, app.pid))
            return
        env = {k: v for k, v in os.environ.items() if k != "STUB_JOURNAL"}
        env.update(app.env)
        for key in ("WARDEN_PROC_NAME", "PIPELINK_SELF_NAME", "PULSECHECK_SELF_NAME"):
            env[key] = app.name
        if self.events_path:
            env["PROCMGR_EVENTS"] = self.events_path
        app.term_requested = False
        app.kill_at = None
        app.pid = self.spawn(app.name, app.cmd + list(args), env)
        self.event("started %s pid=%d" % (app.name, app.pid))
        self.report(app, app.pid, 0, 0)

    def stop_app(self, app):
        if not app.pid:
            self.event("ignored %s not running" % app.name)
            return
        app.term_requested = True
        app.kill_at = time.monotonic() + app.term_timeout_ms / 1000.0
        os.kill(app.pid, signal.SIGTERM)

    def reap(self):
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            self.said_exec(pid)
            how = ("signal=%d" % os.WTERMSIG(status)) if os.WIFSIGNALED(status) else (
                "code=%d" % os.WEXITSTATUS(status))
            if pid == self.warden_pid:
                self.warden_pid = 0
                self.event("exited warden pid=%d %s" % (pid, how))
                continue
            app = next((a for a in self.apps if a.pid == pid), None)
            if app is None:
                continue
            code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
            if app.term_requested or code == 0:
                state, reason = 3, 0
            else:
                state, reason = 4, (1 if code == 5 else 0)
            app.pid = 0
            app.kill_at = None
            self.event("exited %s pid=%d state=%d reason=%d %s" % (app.name, pid, state, reason, how))
            self.report(app, pid, state, reason)

    def overdue_stops(self):
        now = time.monotonic()
        for app in self.apps:
            if app.pid and app.kill_at is not None and now >= app.kill_at:
                app.kill_at = None
                self.report(app, app.pid, 2, 0)
                kill_group(app.pid)

    # -- the pipe ----------------------------------------------------------
    def procmgr_path(self):
        return pipe_path("PROCMGR", 1, False, "procmgr")

    def claim_pipe_folder(self):
        """False when another stand-in holds the pipe folder. Held for our
        whole run (the descriptor is not inherited), so of two stand-ins
        started at once only one starts a warden, and that warden gets every
        pipe of the folder, EM included. A folder that cannot be opened is
        not claimed: warden reports its own failure to open the pipes."""
        folder = os.path.dirname(self.procmgr_path())
        try:
            os.makedirs(folder, 0o775, exist_ok=True)
            self.folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            return True
        try:
            fcntl.flock(self.folder_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        except OSError:
            pass
        return True

    def foreign_server(self):
        """Before our warden starts: the pid of a process that already serves
        the pipe (another warden on this root), else None."""
        return serving_pid(self.procmgr_path())

    def ours(self, pid):
        return bool(pid) and bool(self.warden_pid) and descends_from(pid, self.warden_pid)

    def refuse_pipe(self, pid):
        """The pipe belongs to another warden: leave it alone and end."""
        print(pipe_in_use_line(self.procmgr_path(), pid), file=sys.stderr, flush=True)
        self.exit_status = EXIT_PIPE_IN_USE
        self.running = False

    def log_says_pipe_in_use(self):
        """Whether warden's log got the line of a PROCMGR pipe in use since
        our warden started (read at most every LOG_CHECK_S)."""
        now = time.monotonic()
        if not self.log_path or now - self.log_checked < LOG_CHECK_S:
            return False
        self.log_checked = now
        try:
            with open(self.log_path, "rb") as f:
                if os.fstat(f.fileno()).st_size < self.log_offset:
                    self.log_offset = 0  # the log was emptied or replaced
                f.seek(self.log_offset)
                chunk = f.read()
        except OSError:
            return False
        self.log_offset += len(chunk)
        text = self.log_tail + chunk
        found = PIPE_IN_USE_LOG in text
        self.log_tail = text[-(len(PIPE_IN_USE_LOG) - 1):]  # a line cut by the read
        return found

    def check_log(self):
        # Another warden sharing the log may have written the line: it counts
        # only when no process of ours serves the pipe.
        if not self.log_says_pipe_in_use():
            return
        pid = serving_pid(self.procmgr_path()) or 0
        if not self.ours(pid):
            self.refuse_pipe(pid)

    def try_connect(self):
        path = self.procmgr_path()
        if not os.path.exists(path):
            return
        s = connect_silently(path)
        if s is None:
            return
        if self.warden_cmd:
            # Judged before a byte goes out: another warden's pipe is never joined.
            pid = server_pid(s)
            if not self.ours(pid):
                s.close()
                self.refuse_pipe(pid)
                return
        try:
            s.send(HEADER.pack(HELLO, 0, 0, 0))
            if not select.select([s], [], [], 5.0)[0]:
                raise OSError("no welcome")
            packet = s.recv(MAX_PACKET)
            if len(packet) < HEADER.size or HEADER.unpack_from(packet)[0] != WELCOME:
                raise OSError("refused")
        except OSError:
            s.close()
            return
        self.sock = s
        self.event("connected PROCMGR")

    def report(self, app, pid, state, reason):
        if app.name in self.held:
            self.held[app.name].append((pid, state, reason))
            return
        self.event("report %s pid=%d state=%d reason=%d" % (app.name, pid, state, reason))
        self.send_piece(REPORT, "1#%s#%d#%d#%d#%d#" % (app.name, pid, os.getgid(), state, reason))

    def send_piece(self, msg_type, text):
        if self.sock is None:
            return
        payload = encode_piece(msg_type, text)
        try:
            self.sock.send(HEADER.pack(SEND, self.next_id, len(payload), 0) + payload)
            self.next_id += 1
        except OSError:
            self.drop_connection()

    def drop_connection(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
            self.event("disconnected PROCMGR")

    def receive(self):
        try:
            packet = self.sock.recv(MAX_PACKET)
        except OSError:
            packet = b""
        if not packet:
            self.drop_connection()
            return
        if len(packet) < HEADER.size:
            return
        kind, ident, size, _ = HEADER.unpack_from(packet)
        payload = packet[HEADER.size:HEADER.size + size]
        if kind == CALL:
            self.sock.send(HEADER.pack(REPLY, ident, 0, 0))
        if kind not in (SEND, CALL):
            return
        piece = decode_piece(payload)
        if piece is None:
            self.event("recv size=%d (not a piece)" % len(payload))
            return
        msg_type, text = piece
        self.event("recv type=%d text=%s" % (msg_type, text))
        self.handle(msg_type, text)

    def handle(self, msg_type, text):
        if msg_type == CONFIG_LOADED:
            for app in self.apps:
                if app.boot:
                    self.start_app(app, [])
        elif msg_type in (START, RESTART):
            for name, args in parse_items(text, True):
                app = self.find(name, args, want_running=False)
                if app is None:
                    self.event("unknown %s" % (name or "(so) " + " ".join(args)))
                else:
                    self.start_app(app, args)
        elif msg_type == TERM:
            for name, _ in parse_items(text, False):
                app = self.find(name, None, want_running=True)
                if app is None:
                    self.event("unknown %s" % (name or "(so)"))
                else:
                    self.stop_app(app)

    def find(self, name, args, want_running):
        if name:
            return next((a for a in self.apps if a.name == name), None)
        candidates = [a for a in self.apps if a.so and (args is None or a.args == list(args))]
        # Prefer the one whose state the request can change.
        preferred = [a for a in candidates if bool(a.pid) == want_running]
        return (preferred or candidates or [None])[0]

    # -- standard input ----------------------------------------------------
    def command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "quit":
            self.running = False
            return
        if words[0] == "kill" and len(words) >= 2:
            pid = self.warden_pid if words[1] == "warden" else next(
                (a.pid for a in self.apps if a.name == words[1]), 0)
            try:
                sig = signal_number(words[2]) if len(words) > 2 else signal.SIGKILL
            except (AttributeError, ValueError):
                print("error bad-signal", flush=True)
                return
            if not pid:
                print("error not-running", flush=True)
                return
            os.kill(pid, sig)
            print("ok pid=%d" % pid, flush=True)
            return
        if words[0] in ("hold", "release") and len(words) == 2:
            app = next((a for a in self.apps if a.name == words[1]), None)
            if app is None:
                print("error unknown-app", flush=True)
                return
            if words[0] == "hold":
                self.held.setdefault(app.name, [])
            else:
                for report in self.held.pop(app.name, []):
                    self.report(app, *report)
            print("ok", flush=True)
            return
        print("error unknown-command", flush=True)

    # -- main loop ---------------------------------------------------------
    def run(self):
        signal.set_wakeup_fd(self.wake_w)
        signal.signal(signal.SIGCHLD, lambda *_: None)
        signal.signal(signal.SIGTERM, lambda *_: setattr(self, "running", False))
        signal.signal(signal.SIGINT, lambda *_: setattr(self, "running", False))
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        if self.warden_cmd:
            if not self.claim_pipe_folder():
                # Another stand-in claimed this root, perhaps a moment ago:
                # its warden may not serve the pipe yet, but it will.
                self.refuse_pipe(serving_pid(self.procmgr_path()) or 0)
                return self.exit_status
            pid = self.foreign_server()
            if pid is not None:
                # Not even started: a second warden on the same root would
                # contend for every pipe of the first.
                self.refuse_pipe(pid)
                return self.exit_status
        self.start_warden()
        print("ready pid=%d" % os.getpid(), flush=True)
        stdin_open = self.read_stdin
        pending = b""
        try:
            while self.running:
                want_pipe = self.sock is None and (self.warden_pid or not self.warden_cmd)
                if want_pipe:
                    self.try_connect()
                if want_pipe and self.running and self.warden_cmd:
                    self.check_log()
                if not self.running:
                    break
                waits = [self.wake_r] + ([0] if stdin_open else []) + (
                    [self.sock] if self.sock is not None else [])
                timeout = 0.005 if want_pipe else 0.05
                readable = select.select(waits, [], [], timeout)[0]
                if self.wake_r in readable:
                    try:
                        while os.read(self.wake_r, 256):
                            pass
                    except BlockingIOError:
                        pass
                self.reap()
                if self.sock is not None and self.sock in readable:
                    self.receive()
                if stdin_open and 0 in readable:
                    chunk = os.read(0, 4096)
                    if not chunk:
                        stdin_open = False
                        self.running = False
                        print("procmgr: standard input ended, stopping (--no-stdin runs without it)",
                              file=sys.stderr, flush=True)
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        self.command(line.decode(errors="replace"))
                self.overdue_stops()
        finally:
            self.shutdown()
        return self.exit_status

    def stop_warden(self):
        """SIGTERM, then SIGKILL after WARDEN_TERM_S; reaped either way."""
        pid = self.warden_pid
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + WARDEN_TERM_S
        while time.monotonic() < deadline:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid
            if done == pid:
                self.warden_pid = 0
                return
            time.sleep(0.01)

    def shutdown(self):
        if self.exit_status == EXIT_PIPE_IN_USE and self.warden_pid:
            self.stop_warden()
        pids = [a.pid for a in self.apps if a.pid] + ([self.warden_pid] if self.warden_pid else [])
        for pid in pids:
            kill_group(pid)
        for pid in pids:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        self.drop_connection()


def main(argv):
    config_path, events_path, warden_cmd, read_stdin = None, None, None, True
    i = 1
    while i < len(argv):
        if argv[i] == "--config" and i + 1 < len(argv):
            config_path = argv[i + 1]
            i += 2
        elif argv[i] == "--events" and i + 1 < len(argv):
            events_path = argv[i + 1]
            i += 2
        elif argv[i] == "--no-stdin":
            read_stdin = False
            i += 1
        elif argv[i] == "--":
            warden_cmd = argv[i + 1:]
            break
        elif argv[i] in ("--help", "-h"):
            print(USAGE)
            return 0
        else:
            print(USAGE, file=sys.stderr)
            return 2
    if config_path is None:
        print("procmgr: --config is required", file=sys.stderr)
        return 2
    try:
        config = load_config(config_path)
        pm = ProcMgr(config, events_path, warden_cmd, read_stdin)
    except ConfigError as e:
        print("procmgr: config %s: %s" % (config_path, e), file=sys.stderr)
        return 2
    return pm.run()


def load_config(path):
    """The configuration, checked so that a mistake is named in one line."""
    try:
        with open(path) as f:
            config = json.load(f)
    except OSError as e:
        raise ConfigError(e.strerror or str(e))
    except ValueError as e:  # JSON syntax, or text that is not UTF-8
        raise ConfigError("not valid JSON: %s" % e)
    if not isinstance(config, dict):
        raise ConfigError("not a JSON object")

    def strings(value):
        return isinstance(value, list) and all(isinstance(v, str) for v in value)

    if "warden" in config and not strings(config["warden"]):
        raise ConfigError('"warden" is not a list of strings')
    apps = config.get("apps", [])
    if not isinstance(apps, list):
        raise ConfigError('"apps" is not a list')
    for i, spec in enumerate(apps):
        if not isinstance(spec, dict) or not isinstance(spec.get("name"), str) or not (
                strings(spec.get("cmd")) and spec["cmd"]):
            raise ConfigError('apps[%d] needs "name" (a string) and "cmd" (a list of strings)' % i)
        env = spec.get("env", {})
        if not strings(spec.get("args", [])) or not isinstance(env, dict) or not strings(
                list(env.keys()) + list(env.values())):
            raise ConfigError('apps[%d] (%s): "args" must be a list of strings, "env" an object of strings'
                              % (i, spec["name"]))
        try:
            int(spec.get("term_timeout_ms", 2000))
        except (TypeError, ValueError):
            raise ConfigError('apps[%d] (%s): "term_timeout_ms" is not a number' % (i, spec["name"]))
    return config


if __name__ == "__main__":
    sys.exit(main(sys.argv))
