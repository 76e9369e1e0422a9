#!/usr/bin/env python3
"""An independent peer of the pipelink pipes, written from the wire format
alone (standard library only), so tests can play the process manager, an
application or a resource manager in a process of its own.

Wire format: each message is one AF_UNIX SOCK_SEQPACKET packet, a header of
four little-endian u32 (kind, id, payload size, 0) and the payload. Kinds:
1 hello (client, first packet), 2 welcome, 3 refuse (id = errno), 4 one-way
request, 5 call (expects a reply with its id), 6 reply.

Driven line by line on stdin; every command prints one line:
  connect NAME [DOMAIN [WAIT_MS]]   ok | error -ERRNO
  knock NAME COUNT [DOMAIN]         ok               (COUNT silent connections, then all hung up)
  listen NAME [DOMAIN]              ok | error -ERRNO
  unlisten                          ok               (the pipe closed: its socket file gone)
  accept [MS]                       ok | error -110
  send HEX|-                        ok id=N          (one-way request)
  sendtext TEXT                     ok id=N
  piece TYPE TEXT|-                 ok id=N          (a 3984-byte piece record)
  call HEX|- [MS]                   reply id=N size=S hex=H | error -110 | closed
  callpiece TYPE TEXT|- [MS]        reply id=N size=S hex=H | error -110 | closed
                                      (a piece record as a call; MS is the last word
                                      when it is a number and TEXT is not empty)
  recv [MS]                         request kind=send|call id=N size=S hex=H
                                      [type=T textlen=L text=TEXT] | closed | error -110
  reply ID HEX|-                    ok | error -ERRNO
  answer [MS]                       as recv; a call is also answered with the byte "1"
  raw HEX|-                         ok               (bytes sent as one packet; - empty)
  close                             ok
  echo TEXT                         TEXT
  self NAME                         ok               (the own name for later domain-0 pipes)
  quit
It prints "ready pid=PID" first. Folders: PIPELINK_DIR, PIPELINK_PEER_DIR
(default under WARDEN_FS_ROOT when that is set);
own name for domain-0 pipes: --self NAME or PIPELINK_SELF_NAME.
PIPELINK_PEER_AS=UID:GID (root only) runs the peer as that user and group,
with the group also as its only supplementary group.
"""
import errno
import hashlib
import os
import select
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IIII")
HELLO, WELCOME, REFUSE, SEND, CALL, REPLY = 1, 2, 3, 4, 5, 6
MAX_PACKET = HEADER.size + 65536
PIECE = struct.Struct("<IIQ3964sI")  # msgType, reserved, textLen, text, reserved
SUN_PATH_MAX = 107


class PeerError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code  # negative errno


def pipe_folder(domain):
    var, default = ("PIPELINK_PEER_DIR", "/dev/shm/iam/pipelink_peer/") if domain == 2 else (
        "PIPELINK_DIR", "/dev/shm/iam/pipelink/")
    folder = os.environ.get(var) or (os.environ.get("WARDEN_FS_ROOT", "") + default)
    return folder if folder.endswith("/") else folder + "/"


def pipe_path(name, domain, is_server, self_name):
    """The socket file of a pipe, as the library derives it."""
    if not name or name in (".", "..") or "/" in name or domain not in (0, 1, 2):
        raise PeerError(-errno.EINVAL)
    folder = pipe_folder(domain)
    if domain == 0:
        server, client = (self_name, name) if is_server else (name, self_name)
        plain = server + "~" + client
        material = b"p\0" + server.encode() + b"\0" + client.encode()
        must_hash = "~" in server
    else:
        plain = name
        material = b"n\0" + name.encode()
        must_hash = "~" in name
    if must_hash or len((folder + plain).encode()) > SUN_PATH_MAX:
        plain = "~" + hashlib.sha256(material).hexdigest()[:32]
    return folder + plain


class Peer:
    def __init__(self, self_name):
        self.self_name = self_name
        self.sock = None
        self.listener = None
        self.listen_path = None
        self.next_id = 1
        self.inbox = []  # requests that arrived while a call waited

    # -- connections -------------------------------------------------------
    def connect(self, name, domain=1, wait_ms=0):
        path = pipe_path(name, domain, False, self.self_name)
        deadline = time.monotonic() + max(wait_ms, 0) / 1000.0
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            try:
                s.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                s.close()
                if time.monotonic() >= deadline:
                    raise PeerError(-errno.ETIMEDOUT)
                time.sleep(0.005)
        s.send(HEADER.pack(HELLO, 0, 0, 0))
        try:
            kind, ident, _ = self._read(s, 5000)
        except EOFError:
            kind, ident = None, 0
        if kind == WELCOME:
            self._replace(s)
            return
        s.close()
        raise PeerError(-ident if kind == REFUSE else -errno.ECONNREFUSED)

    def knock(self, name, count, domain=1):
        """Connects count times without a word, then hangs up all at once."""
        path = pipe_path(name, domain, False, self.self_name)
        held = []
        try:
            for _ in range(count):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                held.append(s)
                s.connect(path)
            time.sleep(0.2)  # the other end accepts what it can meanwhile
        finally:
            for s in held:
                s.close()

    def listen(self, name, domain=1):
        path = pipe_path(name, domain, True, self.self_name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(path)
        os.chmod(path, 0o660)
        s.listen(16)
        self.listener, self.listen_path = s, path

    def unlisten(self):
        """Stops serving the pipe, as a server that closes it: nobody can
        connect any more."""
        if self.listener is not None:
            try:
                os.unlink(self.listen_path)
            except FileNotFoundError:
                pass
            self.listener.close()
        self.listener, self.listen_path = None, None

    def accept(self, timeout_ms=5000):
        if self.listener is None or not select.select([self.listener], [], [], timeout_ms / 1000.0)[0]:
            raise PeerError(-errno.ETIMEDOUT)
        s, _ = self.listener.accept()
        kind, _, _ = self._read(s, 5000)
        if kind != HELLO:
            s.close()
            raise PeerError(-errno.EPROTO)
        s.send(HEADER.pack(WELCOME, 0, 0, 0))
        self._replace(s)

    def close(self):
        self._replace(None)

    # -- messages ----------------------------------------------------------
    def send(self, payload, kind=SEND):
        ident = self._id()
        self._conn().send(HEADER.pack(kind, ident, len(payload), 0) + payload)
        return ident

    def call(self, payload, timeout_ms=5000):
        ident = self.send(payload, CALL)
        deadline = time.monotonic() + timeout_ms / 1000.0
        while True:
            left = max(0.0, deadline - time.monotonic())
            kind, got, data = self._read(self._conn(), left * 1000.0)
            if kind == REPLY and got == ident:
                return ident, data
            if kind in (SEND, CALL):
                self.inbox.append((kind, got, data))

    def recv(self, timeout_ms=5000):
        if self.inbox:
            return self.inbox.pop(0)
        while True:
            kind, ident, data = self._read(self._conn(), timeout_ms)
            if kind in (SEND, CALL):
                return kind, ident, data

    def reply(self, ident, payload):
        self._conn().send(HEADER.pack(REPLY, ident, len(payload), 0) + payload)

    def raw(self, data):
        self._conn().send(data)

    # -- helpers -----------------------------------------------------------
    def _id(self):
        ident = self.next_id
        self.next_id += 1
        return ident

    def _conn(self):
        if self.sock is None:
            raise PeerError(-errno.ENOTCONN)
        return self.sock

    def _replace(self, s):
        if self.sock is not None:
            self.sock.close()
        self.sock = s
        self.inbox = []

    @staticmethod
    def _read(s, timeout_ms):
        if not select.select([s], [], [], max(timeout_ms, 0) / 1000.0)[0]:
            raise PeerError(-errno.ETIMEDOUT)
        try:
            packet = s.recv(MAX_PACKET)
        except ConnectionResetError:
            packet = b""
        if not packet:
            raise EOFError()
        kind, ident, size, _ = HEADER.unpack_from(packet)
        return kind, ident, packet[HEADER.size:HEADER.size + size]


def make_piece(msg_type, text):
    raw = text.encode()
    return PIECE.pack(msg_type, 0, len(raw), raw, 0)


def describe_request(kind, ident, data):
    line = "request kind=%s id=%d size=%d hex=%s" % ("call" if kind == CALL else "send", ident, len(data),
                                                    data.hex() or "-")
    if len(data) == PIECE.size:
        msg_type, _, text_len, text, _ = PIECE.unpack(data)
        shown = text[:min(text_len, len(text))].decode("latin-1")
        line += " type=%d textlen=%d text=%s" % (msg_type, text_len, shown)
    return line


def payload_of(arg):
    return b"" if arg in (None, "-") else bytes.fromhex(arg)


def run_command(peer, words, rest):
    cmd = words[0]
    if cmd == "connect":
        peer.connect(words[1], int(words[2]) if len(words) > 2 else 1, int(words[3]) if len(words) > 3 else 0)
        return "ok"
    if cmd == "knock":
        peer.knock(words[1], int(words[2]), int(words[3]) if len(words) > 3 else 1)
        return "ok"
    if cmd == "listen":
        peer.listen(words[1], int(words[2]) if len(words) > 2 else 1)
        return "ok"
    if cmd == "unlisten":
        peer.unlisten()
        return "ok"
    if cmd == "accept":
        peer.accept(int(words[1]) if len(words) > 1 else 5000)
        return "ok"
    if cmd == "send":
        return "ok id=%d" % peer.send(payload_of(words[1] if len(words) > 1 else None))
    if cmd == "sendtext":
        return "ok id=%d" % peer.send(rest.encode())
    if cmd == "piece":
        text = rest.split(" ", 1)[1] if " " in rest else ""
        return "ok id=%d" % peer.send(make_piece(int(words[1]), "" if text == "-" else text))
    if cmd == "callpiece":
        text = rest.split(" ", 1)[1] if " " in rest else ""
        timeout = 5000
        tail = text.rsplit(" ", 1)
        if len(tail) == 2 and tail[1].isdigit():
            text, timeout = tail[0], int(tail[1])
        ident, data = peer.call(make_piece(int(words[1]), "" if text == "-" else text), timeout)
        return "reply id=%d size=%d hex=%s" % (ident, len(data), data.hex() or "-")
    if cmd == "call":
        ident, data = peer.call(payload_of(words[1] if len(words) > 1 else None),
                                int(words[2]) if len(words) > 2 else 5000)
        return "reply id=%d size=%d hex=%s" % (ident, len(data), data.hex() or "-")
    if cmd == "recv":
        return describe_request(*peer.recv(int(words[1]) if len(words) > 1 else 5000))
    if cmd == "answer":
        kind, ident, data = peer.recv(int(words[1]) if len(words) > 1 else 5000)
        if kind == CALL:
            peer.reply(ident, b"1")
        return describe_request(kind, ident, data)
    if cmd == "reply":
        peer.reply(int(words[1]), payload_of(words[2] if len(words) > 2 else None))
        return "ok"
    if cmd == "raw":
        peer.raw(payload_of(words[1]))
        return "ok"
    if cmd == "close":
        peer.close()
        return "ok"
    if cmd == "echo":
        return rest
    if cmd == "self":
        peer.self_name = words[1]
        return "ok"
    return "error unknown-command"


def main(argv):
    self_name = os.environ.get("PIPELINK_SELF_NAME") or "pipelink_peer"
    if len(argv) > 2 and argv[1] == "--self":
        self_name = argv[2]
    run_as = os.environ.get("PIPELINK_PEER_AS")
    if run_as:
        uid, gid = (int(v) for v in run_as.split(":"))
        os.setgroups([gid])
        os.setgid(gid)
        os.setuid(uid)
    peer = Peer(self_name)
    print("ready pid=%d" % os.getpid(), flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        rest = line.split(" ", 1)[1] if " " in line else ""
        try:
            out = run_command(peer, words, rest)
        except PeerError as e:
            out = "error %d" % e.code
        except EOFError:
            peer.close()
            out = "closed"
        except OSError as e:
            out = "error %d" % -(e.errno or errno.EIO)
        print(out, flush=True)
    peer.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
