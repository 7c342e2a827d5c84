"""A client that speaks TLS, HTTP and WebSocket to the server by hand, so a test can stop or spoil
the conversation at any byte: for the TLS close and mutation suites."""

import os
import socket
import ssl
import struct
import subprocess
import tempfile

from server_process import ServerProcess

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BRIDGE_KEY = "dGhlIHNhbXBsZSBub25jZQ=="


class SignedInServer:
    """The server on 127.0.0.1, signed in (`cookie`), over TLS with a throw-away CA when `tls`:
    then `trusted` is a client context that trusts that CA."""

    def __init__(self, bin_dir, tls=True):
        self.folder = tempfile.TemporaryDirectory(prefix="vediz-server-peer-")
        arguments = ["--listen", "127.0.0.1:0"]
        self.ca = self.trusted = None
        if tls:
            subprocess.run([os.path.join(REPOSITORY, "tools", "platform-sim", "make-test-certs"), self.folder.name],
                           check=True)
            self.ca = os.path.join(self.folder.name, "ca.pem")
            self.trusted = ssl.create_default_context(cafile=self.ca)
            arguments += ["--tls-certificate", os.path.join(self.folder.name, "server.pem"),
                          "--tls-key", os.path.join(self.folder.name, "server.key")]
        self.process = ServerProcess(bin_dir, arguments).started()
        self.cookie, _ = self.process.sign_in(self.trusted)

    @property
    def address(self):
        return ("127.0.0.1", self.process.port)

    def context(self, maximum=None):
        context = ssl.create_default_context(cafile=self.ca)
        if maximum is not None:
            context.maximum_version = maximum
        return context

    def peer(self):
        """A fresh connection, past the handshake when over TLS."""
        if self.ca is None:
            return PlainPeer(self.address)
        peer = HandFedTls(self.address, self.context())
        try:
            peer.handshake()
        except BaseException:
            peer.socket.close()
            raise
        return peer

    def serves_a_signed_in_request(self):
        """True when the page comes for the session cookie over a fresh connection, else why not."""
        if self.process.process.poll() is not None:
            return f"the server ended with {self.process.process.returncode}"
        try:
            status, _, body = self.process.request("GET", "/", {"Cookie": self.cookie}, ssl_context=self.trusted)
        except (OSError, ssl.SSLError) as error:
            return f"no answer: {error!r}"
        return True if status == 200 and b'id="root"' in body else f"status {status}"

    def ends_cleanly(self):
        """SIGTERM; the exit code and the sanitizer's lines on standard error."""
        code = self.process.terminate()
        return code, [line for line in self.process.stderr.all() if "Sanitizer" in line or "runtime error" in line]

    def close(self):
        self.process.close()
        self.folder.cleanup()


def client_hello(context):
    """The first flight `context` sends: its ClientHello record."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def abort(sock, how):
    """Ends the TCP connection: `fin` closes it in order, `rst` resets it."""
    if how == "rst":
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    else:
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    sock.close()


def receive_until(peer, marker):
    """What `peer` received up to and including `marker`."""
    data = b""
    while marker not in data:
        more = peer.receive()
        if not more:
            raise ConnectionError(f"the server closed before {marker!r}; got {data[:200]!r}")
        data += more
    return data


class HandFedTls:
    """A TLS client whose records pass through memory: the test sees, spoils or withholds every
    flight it sends, and can send a close-notify without waiting for the server's."""

    def __init__(self, address, context, timeout=5.0, receive_buffer=None):
        self.socket = socket.socket()
        if receive_buffer:
            # Before connecting, so the window the server sees is small from the start.
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(timeout)
        self.socket.connect(address)
        self._incoming, self._outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self._incoming, self._outgoing, server_hostname="127.0.0.1")

    def _send_pending(self, spoil=None):
        data = self._outgoing.read()
        if data:
            self.socket.sendall(spoil(data) if spoil else data)

    def _receive(self):
        data = self.socket.recv(65536)
        if data:
            self._incoming.write(data)
        else:
            self._incoming.write_eof()

    def handshake(self, spoil_flight=None, last_flight=None):
        """Completes the handshake; `spoil_flight(index, data)` may change each flight first, and
        the handshake stops once flight `last_flight` is sent."""
        flight = 0

        def spoil(data):
            return spoil_flight(flight, data) if spoil_flight else data

        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                if self._outgoing.pending:
                    self._send_pending(spoil)
                    if flight == last_flight:
                        return
                    flight += 1
                self._receive()
        self._send_pending(spoil)

    def send(self, data):
        self.tls.write(data)
        self._send_pending()

    def receive(self):
        """What the server sent next; b"" once it closed."""
        while True:
            try:
                return self.tls.read(65536)
            except ssl.SSLWantReadError:
                self._receive()
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""

    def receive_until(self, marker):
        return receive_until(self, marker)

    def close_notify(self):
        """Sends the close-notify alert and returns at once."""
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        self._send_pending()


class PlainPeer:
    """The same surface as HandFedTls over plain TCP."""

    def __init__(self, address, timeout=5.0):
        self.socket = socket.create_connection(address, timeout=timeout)

    def send(self, data):
        self.socket.sendall(data)

    def receive(self):
        return self.socket.recv(65536)

    def receive_until(self, marker):
        return receive_until(self, marker)


def page_request(server, cookie, close=False):
    return (f"GET / HTTP/1.1\r\nHost: {server.host}\r\nCookie: {cookie}\r\n"
            + ("Connection: close\r\n" if close else "") + "\r\n").encode()


def bridge_upgrade(server, cookie):
    return (f"GET /bridge HTTP/1.1\r\nHost: {server.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {BRIDGE_KEY}\r\nSec-WebSocket-Version: 13\r\nOrigin: {server.origin}\r\n"
            f"Cookie: {cookie}\r\n\r\n").encode()


def open_bridge(peer, server, cookie):
    """Upgrades the peer's connection to the bridge; fails unless the server switches protocols."""
    peer.send(bridge_upgrade(server, cookie))
    answer = peer.receive_until(b"\r\n\r\n")
    if not answer.startswith(b"HTTP/1.1 101 "):
        raise AssertionError(f"the bridge did not open: {answer[:200]!r}")


def read_response(peer):
    """One HTTP response with a Content-Length body: (head, body)."""
    data = peer.receive_until(b"\r\n\r\n")
    head, body = data.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(body) < length:
        more = peer.receive()
        if not more:
            raise ConnectionError("the server closed in the middle of a body")
        body += more
    return head, body


def frame(payload, opcode=0x1, fin=True, mask=b"\x11\x22\x33\x44"):
    """A masked frame, as a browser sends it."""
    header = bytearray([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        header.append(0x80 | len(payload))
    elif len(payload) < 1 << 16:
        header += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
    else:
        header += bytes([0x80 | 127]) + len(payload).to_bytes(8, "big")
    return bytes(header) + mask + bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload))


def server_frames(data):
    """The (opcode, payload) of each whole unmasked frame in `data`, and the bytes left over."""
    frames = []
    while len(data) >= 2:
        code, at = data[1] & 0x7f, 2
        if code >= 126:
            size = 2 if code == 126 else 8
            if len(data) < 2 + size:
                break
            code, at = int.from_bytes(data[2:2 + size], "big"), 2 + size
        if len(data) < at + code:
            break
        frames.append((data[0] & 0x0f, data[at:at + code]))
        data = data[at + code:]
    return frames, data


SNAPSHOT_CALL = b'{"id": 1, "command": "provider_process_snapshot", "args": {}}'
