#!/usr/bin/env python3
"""The server over TLS against clients that go away at every step of a connection, and against
handshakes that fail midway: after each, the server still serves a signed-in request, and it ends
cleanly (under a sanitizer: without a report).

usage: tls_close_test.py <bin folder>   (Debian's python3)
"""

import os
import random
import socket
import ssl
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_peer import (SNAPSHOT_CALL, HandFedTls, SignedInServer, abort, client_hello, frame,  # noqa: E402
                      open_bridge, page_request, read_response, server_frames)

BIN_DIR = sys.argv.pop(1)
# Each case runs more than once: a close that races the server's own work lands at a different
# point of it each time.
REPEATS = 8


# Each step leaves a connection at one point: (the raw socket, the TLS peer or None before TLS).
def after_tcp_connect(server):
    return socket.create_connection(server.address, timeout=5), None


def mid_client_hello(server):
    sock = socket.create_connection(server.address, timeout=5)
    hello = client_hello(server.context())
    sock.sendall(hello[:len(hello) // 2])
    return sock, None


def after_client_hello(server):
    sock = socket.create_connection(server.address, timeout=5)
    sock.sendall(client_hello(server.context()))
    return sock, None


def mid_second_flight(server):
    # TLS 1.2, whose second flight is several records: the first of them only.
    peer = HandFedTls(server.address, server.context(ssl.TLSVersion.TLSv1_2))
    peer.handshake(lambda index, data: data if index == 0 else data[:data[3] * 256 + data[4] + 5], last_flight=1)
    return peer.socket, None


def after_handshake(server):
    peer = server.peer()
    return peer.socket, peer


def mid_request(server):
    peer = server.peer()
    peer.send(page_request(server.process, server.cookie)[:30])
    return peer.socket, peer


def before_reading_the_response(server):
    peer = server.peer()
    peer.send(page_request(server.process, server.cookie, close=True))
    return peer.socket, peer


def after_the_response(server):
    peer = server.peer()
    peer.send(page_request(server.process, server.cookie))
    read_response(peer)
    return peer.socket, peer


def during_close_notify(server):
    # `Connection: close`: the server answers, then sends its close-notify and waits for ours.
    peer = server.peer()
    peer.send(page_request(server.process, server.cookie, close=True))
    read_response(peer)
    return peer.socket, peer


def after_the_upgrade(server):
    peer = server.peer()
    open_bridge(peer, server.process, server.cookie)
    return peer.socket, peer


def mid_frame(server):
    peer = server.peer()
    open_bridge(peer, server.process, server.cookie)
    peer.send(frame(SNAPSHOT_CALL)[:9])
    return peer.socket, peer


def while_the_bridge_answers(server):
    peer = server.peer()
    open_bridge(peer, server.process, server.cookie)
    peer.send(frame(SNAPSHOT_CALL))
    return peer.socket, peer


STEPS = [after_tcp_connect, mid_client_hello, after_client_hello, mid_second_flight, after_handshake,
         mid_request, before_reading_the_response, after_the_response, during_close_notify,
         after_the_upgrade, mid_frame, while_the_bridge_answers]


def legacy_client_hello(version, record_version=b"\x03\x01"):
    """A ClientHello that offers only `version`, with no supported_versions extension."""
    body = version + bytes(32) + b"\x00" + b"\x00\x04\x00\x2f\x00\x35" + b"\x01\x00"
    handshake = b"\x01" + len(body).to_bytes(3, "big") + body
    return b"\x16" + record_version + len(handshake).to_bytes(2, "big") + handshake


SSLV2_CLIENT_HELLO = (b"\x80\x1c\x01\x00\x02\x00\x03\x00\x00\x00\x10\x01\x00\x80"
                      + bytes(range(16)))


class TlsCloses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SignedInServer(BIN_DIR)
        cls.addClassCleanup(cls.server.close)

    previous_case = "the start"

    def assertServing(self, case):
        # A fault may end the server a moment after the request that follows it: the next case
        # then names this one.
        self.assertIsNone(self.server.process.process.poll(), f"the server ended after {self.previous_case}")
        self.assertIs(self.server.serves_a_signed_in_request(), True)
        type(self).previous_case = case

    def test_a_client_that_goes_away_at_any_step(self):
        for step in STEPS:
            before_tls = step in (after_tcp_connect, mid_client_hello, after_client_hello, mid_second_flight)
            for how in ("fin", "rst") if before_tls else ("fin", "rst", "close-notify"):
                with self.subTest(step=step.__name__, how=how):
                    self.assertIsNone(self.server.process.process.poll(),
                                      f"the server ended after {self.previous_case}")
                    for _ in range(REPEATS):
                        sock, peer = step(self.server)
                        if how == "close-notify":
                            peer.close_notify()
                        abort(sock, "rst" if how == "rst" else "fin")
                    self.assertServing(f"{step.__name__}, {how}")

    def test_a_close_notify_answered_or_left_waiting(self):
        # The client says goodbye first and then either waits for the server's close-notify or
        # leaves while the server still writes it.
        for wait in (True, False):
            with self.subTest(wait=wait):
                for _ in range(REPEATS):
                    peer = self.server.peer()
                    peer.send(page_request(self.server.process, self.server.cookie))
                    read_response(peer)
                    peer.close_notify()
                    if wait:
                        self.assertEqual(peer.receive(), b"", "the server answers the close-notify and closes")
                    abort(peer.socket, "fin" if wait else "rst")
                self.assertServing(f"a close-notify, wait={wait}")

    def test_a_tab_that_never_reads_its_answers_is_closed_over_tls(self):
        # The server's own close of a bridge, through TLS: it waits behind the write the tab
        # never reads, then runs once the tab reads again. Each call is answered with its own
        # long command name: a handful of such answers hold more than a tab may leave unread,
        # though their number is small.
        peer = HandFedTls(self.server.address, self.server.context(), timeout=10, receive_buffer=4096)
        self.addCleanup(peer.socket.close)
        peer.handshake()
        open_bridge(peer, self.server.process, self.server.cookie)
        long_call = frame(b'{"id": 1, "command": "' + b"x" * 900_000 + b'", "args": {}}', mask=b"\0\0\0\0")
        for _ in range(12):
            try:
                peer.send(long_call)
            except (socket.timeout, ConnectionError):
                break  # the server stopped reading: it has closed the tab
        self.wait_until_the_server_is_idle()
        data, closing, answers = b"", None, 0
        while closing is None:
            more = peer.receive()
            self.assertTrue(more, "the server sends a close frame before it closes")
            frames, data = server_frames(data + more)
            answers += sum(1 for opcode, _ in frames if opcode == 0x1)
            closing = next((payload for opcode, payload in frames if opcode == 0x8), None)
        self.assertEqual(int.from_bytes(closing[:2], "big"), 1008, "policy violation")
        self.assertLess(answers, 12, "closed before it answered every call")
        abort(peer.socket, "rst")
        self.assertServing("a tab that never reads its long answers")

    def wait_until_the_server_is_idle(self):
        """Until the server's CPU time stands still: it has read all that was sent."""
        def cpu_time():
            with open(f"/proc/{self.server.process.process.pid}/stat") as stat:
                return sum(int(field) for field in stat.read().rsplit(")", 1)[1].split()[11:13])
        last, still = cpu_time(), 0
        while still < 3:
            time.sleep(0.2)
            now = cpu_time()
            still, last = (still + 1 if now == last else 0), now

    def test_a_handshake_that_fails_midway(self):
        garbage = random.Random(20261217).randbytes(600)

        def untrusting(server):
            peer = HandFedTls(server.address, ssl.create_default_context())
            with self.assertRaises(ssl.SSLCertVerificationError):
                peer.handshake()
            return peer.socket

        def no_shared_cipher(server):
            context = server.context(ssl.TLSVersion.TLSv1_2)
            context.set_ciphers("AES128-SHA")
            peer = HandFedTls(server.address, context)
            with self.assertRaises(ssl.SSLError):
                peer.handshake()
            return peer.socket

        def spoiled_finished(server):
            peer = HandFedTls(server.address, server.context(ssl.TLSVersion.TLSv1_2))

            def flip_last_byte(index, data):
                return data if index == 0 else data[:-1] + bytes([data[-1] ^ 0x01])
            with self.assertRaises((ssl.SSLError, ConnectionError)):
                peer.handshake(flip_last_byte)
                peer.send(page_request(server.process, server.cookie))
                if not peer.receive():
                    raise ConnectionError("closed")
            return peer.socket

        def sends(data):
            def send(server):
                sock = socket.create_connection(server.address, timeout=5)
                sock.sendall(data)
                answer = b""
                try:
                    while chunk := sock.recv(4096):
                        answer += chunk
                except (ConnectionResetError, socket.timeout):
                    pass
                # A refusal is an alert record at most, never a ServerHello or a page.
                self.assertFalse(answer.startswith(b"\x16"), answer[:20])
                self.assertNotIn(b"200 OK", answer)
                return sock
            return send

        cases = [
            ("a client that does not trust the certificate", untrusting),
            ("no cipher in common", no_shared_cipher),
            ("a spoiled Finished", spoiled_finished),
            ("SSL 2.0", sends(SSLV2_CLIENT_HELLO)),
            ("SSL 3.0 only", sends(legacy_client_hello(b"\x03\x00", b"\x03\x00"))),
            ("TLS 1.0 only", sends(legacy_client_hello(b"\x03\x01"))),
            ("TLS 1.1 only", sends(legacy_client_hello(b"\x03\x02"))),
            ("garbage", sends(garbage)),
            ("a handshake record that promises more than it sends", sends(b"\x16\x03\x01\xff\xff" + garbage[:100])),
            ("plain HTTP to the TLS port",
             sends(page_request(self.server.process, self.server.cookie, close=True))),
        ]
        for what, attempt in cases:
            with self.subTest(what):
                self.assertIsNone(self.server.process.process.poll(), f"the server ended after {self.previous_case}")
                for how in ("fin", "rst"):
                    abort(attempt(self.server), how)
                self.assertServing(what)

    def test_z_the_server_ends_cleanly(self):
        # Last (by name): the server that saw every case above ends with 0 and no sanitizer report.
        self.assertIs(self.server.serves_a_signed_in_request(), True)
        self.assertEqual(self.server.ends_cleanly(), (0, []))


if __name__ == "__main__":
    unittest.main(verbosity=2)
