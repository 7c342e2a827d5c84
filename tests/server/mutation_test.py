#!/usr/bin/env python3
"""A short mutation run over the server's TLS and WebSocket paths: valid ClientHellos, second
handshake flights, requests past the handshake and bridge frames (after a real signed-in
upgrade, over TLS and plain), each spoiled a few ways and sent to the server. The server must
still answer a signed-in request after each batch and after the run, and end cleanly. Bounded in
cases and time; a case is named by the seed and its number, and `--replay NUMBER` with the same
seed sends that case alone. (The TLS flights carry the client's fresh random values, so a replay
spoils the same places of new bytes.)

usage: mutation_test.py <bin folder> [--seed N] [--cases N] [--seconds S] [--replay NUMBER]
"""

import argparse
import os
import random
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_peer import (SNAPSHOT_CALL, HandFedTls, SignedInServer, abort, bridge_upgrade, client_hello,  # noqa: E402
                      frame, open_bridge, page_request)

BATCH = 20
INTERESTING = (0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff)


# Where the length fields of the input are, as (offset, size): the mutations that lie about a
# length reach the parser's bounds checks, which random flips seldom do.
def tls_length_fields(data):
    fields = []
    offset = 0
    while offset + 5 <= len(data):
        fields.append((offset + 3, 2))
        if data[offset] == 0x16 and offset + 9 <= len(data):
            fields.append((offset + 6, 3))
            if data[offset + 5] == 0x01:
                fields += client_hello_length_fields(data, offset + 9)
        offset += 5 + int.from_bytes(data[offset + 3:offset + 5], "big")
    return fields


def client_hello_length_fields(data, start):
    fields = []
    at = start + 2 + 32
    for size in (1, 2, 1):  # session id, cipher suites, compression methods
        if at + size > len(data):
            return fields
        fields.append((at, size))
        at += size + int.from_bytes(data[at:at + size], "big")
    if at + 2 > len(data):
        return fields
    fields.append((at, 2))
    at += 2
    while at + 4 <= len(data):
        fields.append((at + 2, 2))
        at += 4 + int.from_bytes(data[at + 2:at + 4], "big")
    return fields


def frame_length_fields(data):
    fields = []
    offset = 0
    while offset + 2 <= len(data):
        code = data[offset + 1] & 0x7f
        size = {126: 2, 127: 8}.get(code, 0)
        fields.append((offset + 1, 1 + size))
        length = int.from_bytes(data[offset + 2:offset + 2 + size], "big") if size else code
        offset += 2 + size + (4 if data[offset + 1] & 0x80 else 0) + length
    return fields


def mutate(rng, data, length_fields):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        kind = rng.choice(("flip", "interesting", "length", "length", "truncate", "insert", "repeat", "delete"))
        if not data:
            data = bytearray(rng.randbytes(rng.randint(1, 16)))
            continue
        at = rng.randrange(len(data))
        if kind == "flip":
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif kind == "interesting":
            data[at] = rng.choice(INTERESTING)
        elif kind == "length" and length_fields:
            offset, size = rng.choice(length_fields)
            if offset + size <= len(data):
                current = int.from_bytes(data[offset:offset + size], "big")
                value = rng.choice((0, 1, current - 1, current + 1, current * 2, (1 << (8 * size)) - 1,
                                    rng.randrange(1 << (8 * size))))
                data[offset:offset + size] = (value % (1 << (8 * size))).to_bytes(size, "big")
        elif kind == "truncate":
            del data[at:]
        elif kind == "insert":
            data[at:at] = rng.randbytes(rng.randint(1, 32))
        elif kind == "repeat":
            data[at:at] = data[at:at + rng.randint(1, 64)] * rng.randint(1, 4)
        elif kind == "delete":
            del data[at:at + rng.randint(1, 16)]
    return bytes(data)


def send_in_pieces(rng, send, data):
    """Sends the bytes whole or cut into a few writes, so the server also sees partial records."""
    if rng.random() < 0.5 or len(data) < 2:
        send(data)
        return
    cuts = sorted(rng.sample(range(1, len(data)), min(len(data) - 1, rng.randint(1, 4))))
    for start, end in zip([0] + cuts, cuts + [len(data)]):
        send(data[start:end])
        time.sleep(0.002)


def finish(rng, sock):
    """Lets the server answer briefly, then goes: mostly in order, sometimes by a reset."""
    sock.settimeout(0.05)
    try:
        while sock.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass
    abort(sock, "rst" if rng.random() < 0.25 else "fin")


def spoiled_client_hello(rng, servers):
    server = servers["tls"]
    context = server.context(rng.choice((None, ssl.TLSVersion.TLSv1_2)))
    hello = client_hello(context)
    spoiled = mutate(rng, hello, tls_length_fields(hello))
    with socket.create_connection(server.address, timeout=5) as sock:
        send_in_pieces(rng, sock.sendall, spoiled)
        finish(rng, sock)


def spoiled_second_flight(rng, servers):
    server = servers["tls"]
    peer = HandFedTls(server.address, server.context(rng.choice((None, ssl.TLSVersion.TLSv1_2))))

    def spoil(index, data):
        return data if index == 0 else mutate(rng, data, tls_length_fields(data))
    with peer.socket:
        try:
            peer.handshake(spoil, last_flight=1)
        except (OSError, ssl.SSLError):
            pass
        finish(rng, peer.socket)


def spoiled_request_over_tls(rng, servers):
    # Past the handshake: a page request or a bridge upgrade spoiled in the clear, then the
    # client's close-notify or none, so the server's own close runs against every kind of end.
    server = servers["tls"]
    peer = server.peer()
    with peer.socket:
        request = rng.choice((page_request(server.process, server.cookie),
                              page_request(server.process, server.cookie, close=True),
                              bridge_upgrade(server.process, server.cookie)))
        send_in_pieces(rng, peer.send, mutate(rng, request, []))
        if rng.random() < 0.5:
            peer.close_notify()
        finish(rng, peer.socket)


def frames(rng):
    """A valid flight of bridge frames, one of a few shapes."""
    listen = b'{"id": 2, "command": "plugin:event|listen", "args": {"event": "provider-process-event", "handler": 1}}'
    padded = b'{"id": 3, "command": "provider_process_snapshot", "args": {}, "pad": "' + b"x" * 300 + b'"}'
    half = len(SNAPSHOT_CALL) // 2
    return rng.choice((
        [frame(SNAPSHOT_CALL)],
        [frame(SNAPSHOT_CALL[:half], fin=False), frame(SNAPSHOT_CALL[half:], opcode=0x0)],
        [frame(b"ping", opcode=0x9), frame(listen)],
        [frame(padded), frame((1000).to_bytes(2, "big") + b"bye", opcode=0x8)],
        [frame(b"\x00\x01\x02", opcode=0x2), frame(SNAPSHOT_CALL)],
        [frame(SNAPSHOT_CALL[:half], fin=False), frame(b"", opcode=0xa), frame(SNAPSHOT_CALL[half:], opcode=0x0)],
    ))


def spoiled_frames(kind):
    def case(rng, servers):
        server = servers[kind]
        peer = server.peer()
        with peer.socket:
            open_bridge(peer, server.process, server.cookie)
            valid = b"".join(frames(rng))
            send_in_pieces(rng, peer.send, mutate(rng, valid, frame_length_fields(valid)))
            if kind == "tls":
                # Drain through TLS so the server's alerts and answers are read, then go.
                peer.socket.settimeout(0.05)
                try:
                    while peer.receive():
                        pass
                except (OSError, ssl.SSLError):
                    pass
            finish(rng, peer.socket)
    return case


TARGETS = [
    ("ClientHello", spoiled_client_hello),
    ("second flight", spoiled_second_flight),
    ("request over TLS", spoiled_request_over_tls),
    ("bridge frames over TLS", spoiled_frames("tls")),
    ("bridge frames in the clear", spoiled_frames("plain")),
]


def run_case(seed, number, servers):
    rng = random.Random(f"{seed}:{number}")
    name, target = TARGETS[number % len(TARGETS)]
    try:
        target(rng, servers)
    except (OSError, ssl.SSLError, ConnectionError):
        pass  # the server refusing or closing is the expected answer to most cases
    return name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--seed", type=int, default=20261217)
    parser.add_argument("--cases", type=int, default=800)
    parser.add_argument("--seconds", type=float, default=50.0)
    parser.add_argument("--replay", type=int, help="send only this case")
    options = parser.parse_args()

    servers = {"tls": SignedInServer(options.bin_dir), "plain": SignedInServer(options.bin_dir, tls=False)}
    faults = []
    numbers = [options.replay] if options.replay is not None else range(options.cases)
    deadline = time.monotonic() + options.seconds
    sent = 0
    batch = []
    try:
        for number in numbers:
            if time.monotonic() > deadline:
                break
            name = run_case(options.seed, number, servers)
            batch.append((number, name))
            sent += 1
            ended = [kind for kind, server in servers.items() if server.process.process.poll() is not None]
            if ended:
                faults.append(f"the {' and '.join(ended)} server had ended after case {number} ({name}) "
                              f"of seed {options.seed}; the batch's cases follow")
                break
            if len(batch) == BATCH or number == numbers[-1]:
                faults += check(options.seed, batch, servers)
                batch = []
                if faults:
                    break
        if batch:
            faults += check(options.seed, batch, servers)
        for kind, server in servers.items():
            code, reports = server.ends_cleanly()
            if code != 0 or reports:
                faults.append(f"the {kind} server ended with {code}: {reports[:20]}")
    finally:
        for server in servers.values():
            server.close()

    print(f"mutation run: seed {options.seed}, {sent} cases in {options.seconds - (deadline - time.monotonic()):.0f} s")
    for fault in faults:
        print(f"FAULT: {fault}")
    return 1 if faults else 0


def check(seed, batch, servers):
    """The faults the batch left: a server that no longer answers names every case of the batch."""
    faults = []
    for kind, server in servers.items():
        answer = server.serves_a_signed_in_request()
        if answer is not True:
            cases = ", ".join(f"{number} ({name})" for number, name in batch)
            faults.append(f"the {kind} server after cases {cases} of seed {seed}: {answer}")
    return faults


if __name__ == "__main__":
    sys.exit(main())
