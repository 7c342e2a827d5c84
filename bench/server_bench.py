#!/usr/bin/python3
"""Figures for the headless server under a log flood: 20 browser tabs reading the agent's lines
(server_load_clients, one C++ process), one tab that connects, listens and never reads, and
command round trips while the agent simulator floods at a steady rate. Figures only, never
pass/fail.

usage (from the repository): /usr/bin/python3 bench/server_bench.py [--bin build/ci/bin] [options]
(--figures FILE writes the figures for scripts/bench's results table, each beside its goal)
"""

import argparse
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "server"))
sys.path.insert(0, HERE)

from bridge_client import client_frame  # noqa: E402
from figures import Figures  # noqa: E402
from server_process import ServerProcess  # noqa: E402

# What one listening tab can make the server keep waiting for it (events): the server's memory
# under the flood is held against that bound for all of them.
WAITING_PER_TAB_MIB = 2


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return None


def cpu_seconds(pid):
    """User plus system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def send_queue(server_port, client_port):
    """Bytes the server's socket to the given client has queued and not yet seen acknowledged,
    from the kernel's TCP table (IPv4 loopback)."""
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local_port = int(fields[1].split(":")[1], 16)
            remote_port = int(fields[2].split(":")[1], 16)
            if (local_port, remote_port) == (server_port, client_port):
                return int(fields[4].split(":")[0], 16)
    return None


class StalledTab:
    """Connects, listens to the agent's events, and then reads nothing: its receive buffer is
    kept small so the server's writes to it back up at once."""

    def __init__(self, server, cookie):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.socket.connect(("127.0.0.1", server.port))
        self.port = self.socket.getsockname()[1]
        request = (f"GET /bridge HTTP/1.1\r\nHost: {server.host}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: c3RhbGxlZCB0YWIgMDAwMQ==\r\n"
                   f"Sec-WebSocket-Version: 13\r\nOrigin: {server.origin}\r\nCookie: {cookie}\r\n\r\n")
        self.socket.sendall(request.encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.socket.recv(1)
        if not answer.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"the stalled tab's upgrade was refused: {answer!r}")
        self.socket.sendall(client_frame(json.dumps({"id": 1, "command": "plugin:event|listen", "args": {
            "event": "provider-process-event", "handler": 1}})))

    def read_all(self, quiet_seconds=2.0):
        """What the server sends once the tab reads again, until it has been quiet for a while."""
        self.socket.settimeout(quiet_seconds)
        received = bytearray()
        try:
            while True:
                chunk = self.socket.recv(1 << 20)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
        self.socket.close()
        return bytes(received)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "ci", "bin"))
    parser.add_argument("--readers", type=int, default=20)
    parser.add_argument("--rate", type=int, default=20000, help="flood lines per second")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--figures", help="write the figures as JSON to this file (for scripts/bench)")
    options = parser.parse_args()
    lines = options.rate * options.seconds
    figures = Figures()
    try:
        return run(options, lines, figures)
    finally:
        figures.write(options.figures)


def run(options, lines, table):
    server = ServerProcess(options.bin, env={
        "AGENT_SIM_SCENARIO": "flood", "AGENT_SIM_STEP_MS": "0", "AGENT_SIM_LINES": str(lines),
        "AGENT_SIM_FLOOD_RATE": str(options.rate)}).started()
    try:
        cookie, _ = server.sign_in()
        stalled = StalledTab(server, cookie)
        time.sleep(0.5)
        rss_before = rss_kib(server.process.pid)

        samples = []  # (seconds, server RSS in KiB, send queue to the stalled tab in bytes)
        sampling = threading.Event()

        def sample():
            began = time.monotonic()
            while not sampling.is_set():
                samples.append((time.monotonic() - began, rss_kib(server.process.pid),
                                send_queue(server.port, stalled.port)))
                time.sleep(0.2)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        server_cpu_before = cpu_seconds(server.process.pid)
        children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        clients = subprocess.run(
            [os.path.join(options.bin, "server_load_clients"), server.host, cookie, str(options.readers),
             str(options.seconds)], capture_output=True, text=True, timeout=options.seconds + 90)
        children_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        clients_cpu = (children_after.ru_utime + children_after.ru_stime
                       - children_before.ru_utime - children_before.ru_stime)
        server_cpu = cpu_seconds(server.process.pid) - server_cpu_before
        time.sleep(1.0)
        sampling.set()
        sampler.join()
        rss_end = rss_kib(server.process.pid)
        stalled_bytes = stalled.read_all()
        rss_after_stalled = rss_kib(server.process.pid)
    finally:
        exit_code = server.terminate()
        server.close()

    if not clients.stdout.strip():
        print(f"server_load_clients gave no figures (exit {clients.returncode}): {clients.stderr}")
        return 1
    figures = json.loads(clients.stdout)
    readers = figures["readers"]
    rates = [reader["linesPerSecond"] for reader in readers]
    received = [reader["lines"] for reader in readers]
    rss = [kib for _, kib, _ in samples if kib is not None]
    queued = [size for _, _, size in samples if size is not None]

    print(f"Headless server under a log flood: {options.rate} lines/s for {options.seconds} s ({lines} lines), "
          f"{options.readers} reading tabs and one that never reads")
    print(f"  {os.cpu_count()} CPUs, load average at the end {os.getloadavg()[0]:.2f}")
    if figures["failure"]:
        print(f"  the clients reported: {figures['failure']}")
    trips = figures["roundTripMs"]
    if trips:
        print(f"  provider_process_snapshot round trips during the flood: median {trips['median']:.1f} ms, "
              f"p95 {trips['p95']:.1f} ms, max {trips['max']:.1f} ms ({trips['count']} calls)")
    print(f"  lines each reading tab received: min {min(received)}, max {max(received)} of {lines}")
    print(f"  lines per second each reading tab received: min {min(rates):.0f}, median {statistics.median(rates):.0f}")
    print(f"  skipped-lines notices the reading tabs got: {sum(r['skippedNotices'] for r in readers)} "
          f"(in {sum(1 for r in readers if r['skippedNotices'])} of {len(readers)} tabs)")
    print(f"  CPU time during the run: server {server_cpu:.1f} s, the reading tabs' process {clients_cpu:.1f} s")
    lag = figures["lagMs"]
    if lag:
        print(f"  lag of the newest line on arrival: median {lag['median']:.0f} ms, p95 {lag['p95']:.0f} ms, "
              f"max {lag['max']:.0f} ms")
    print(f"  server RSS: {rss_before / 1024:.1f} MiB before, peak {max(rss) / 1024:.1f} MiB during, "
          f"{rss_end / 1024:.1f} MiB after the flood, {rss_after_stalled / 1024:.1f} MiB after the stalled tab read")
    print("  server RSS over time (s: MiB): " + ", ".join(
        f"{t:.0f}: {kib / 1024:.1f}" for t, kib, _ in samples[::max(1, len(samples) // 12)] if kib is not None))
    if queued:
        print(f"  bytes the kernel held for the stalled tab: max {max(queued)}, at the end {queued[-1]}")
    notice = b'"stream":"system"' in stalled_bytes
    print(f"  the stalled tab, reading at last, got {len(stalled_bytes)} bytes, "
          f"{stalled_bytes.count(b'flood.line ')} flood lines, skipped-lines notice: {'yes' if notice else 'no'}")
    print(f"  server exit code after SIGTERM: {exit_code}")

    listening_tabs = options.readers + 1
    bound = WAITING_PER_TAB_MIB * listening_tabs
    if trips:
        table.add("snapshot round trip during the flood, median", trips["median"], "ms")
        table.add("snapshot round trip during the flood, p95", trips["p95"], "ms")
        table.add("snapshot round trip during the flood, max", trips["max"], "ms")
    table.add(f"lines the slowest reading tab received (of {lines:,})", min(received), "",
              f"all {lines:,} (the reading tabs keep up)", min(received) == lines)
    table.add("lines per second a reading tab received, min", min(rates), "lines/s")
    table.add("skipped-lines notices to the reading tabs", sum(r["skippedNotices"] for r in readers), "")
    if lag:
        table.add("lag of the newest line on arrival, median", lag["median"], "ms")
        table.add("lag of the newest line on arrival, p95", lag["p95"], "ms")
    table.add("server CPU during the flood", server_cpu, "s")
    table.add("the reading tabs' process CPU", clients_cpu, "s")
    table.add("server RSS before the flood", rss_before / 1024, "MiB")
    table.at_most("server RSS peak above its start", (max(rss) - rss_before) / 1024, "MiB", bound,
                  f"≤ {bound} MiB ({WAITING_PER_TAB_MIB} MiB waiting per listening tab, {listening_tabs} tabs)")
    table.add("server RSS after the flood", rss_end / 1024, "MiB")
    table.add("skipped-lines notice to the stalled tab once it reads", notice, "", "yes", notice)
    return 0


if __name__ == "__main__":
    sys.exit(main())
