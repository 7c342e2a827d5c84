#!/usr/bin/env python3
"""The server's bridge as browser tabs use it: the agent's log lines flow while at least one tab
says it is visible, are held back while none does (a closed tab counts as hidden), and come back
in order when one becomes visible.

usage: bridge_test.py <bin folder>   (Debian's python3, with python3-websockets)
"""

import asyncio
import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge, client_frame, start_agent  # noqa: E402
from server_process import ServerProcess, pid_ended  # noqa: E402

BIN_DIR = sys.argv.pop(1)
FLOOD_LINES = 60000


def log_lines(bridge):
    return [event["payload"]["line"] for event in bridge.events
            if event["event"] == "provider-process-event" and event["payload"].get("type") == "log"]


def task_numbers(lines):
    return [int(line.split('"task-')[1][:6]) for line in lines if "task.accepted" in line]


async def until_ready(bridge):
    for _ in range(300):
        if ((await bridge.value("provider_process_snapshot")).get("runtime") or {}).get("status") == "ready":
            return
        await asyncio.sleep(0.05)
    raise AssertionError("the agent never became ready")


class LogVisibility(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(BIN_DIR, env={"AGENT_SIM_STEP_MS": "0", "AGENT_SIM_TASK_INTERVAL_MS": "100"}).started()
        self.addCleanup(self.server.close)
        self.cookie, _ = self.server.sign_in()

    def test_lines_are_held_while_no_tab_is_visible_and_replayed_in_order(self):
        async def scenario():
            hidden = await Bridge.open(self.server, self.cookie)
            await hidden.listen()
            pid, control = await start_agent(hidden)
            self.addCleanup(lambda: pid_ended(pid) or os.kill(pid, 9))
            await until_ready(hidden)
            await asyncio.sleep(0.5)
            await hidden.call("provider_process_snapshot")
            self.assertEqual(log_lines(hidden), [], "no tab said it is visible: nothing flows")
            self.assertTrue(hidden.events, "state events still reach the listening tab")

            shown = await Bridge.open(self.server, self.cookie)
            await shown.listen()
            await shown.value("provider_set_log_stream_visible", {"visible": True})
            await shown.read_events(lambda _: any("agent.start.config" in line for line in log_lines(shown)))
            await shown.read_events(lambda _: len(task_numbers(log_lines(shown))) >= 8)
            replayed = log_lines(shown)
            self.assertTrue(any("agent.start.config" in line for line in replayed[:5]), replayed[:5])
            tasks = task_numbers(replayed)
            self.assertEqual(tasks, list(range(tasks[0], tasks[0] + len(tasks))), "held and live lines in order, none lost")

            # The visible tab goes away: it counts as hidden, so lines are held again.
            await shown.close()
            await asyncio.sleep(0.3)
            await hidden.call("provider_process_snapshot")
            before = len(log_lines(hidden))
            await asyncio.sleep(0.6)
            await hidden.call("provider_process_snapshot")
            self.assertEqual(len(log_lines(hidden)), before, "nothing flows once the only visible tab closed")

            await hidden.value("provider_set_log_stream_visible", {"visible": True})
            await hidden.read_events(lambda _: len(task_numbers(log_lines(hidden)[before:])) >= 5)
            resumed = task_numbers(log_lines(hidden)[before:])
            self.assertEqual(resumed, list(range(resumed[0], resumed[0] + len(resumed))))
            # The listening tab heard the live lines while the other was visible (lines go to every
            # listener), so the held ones continue exactly where it left off.
            heard = task_numbers(log_lines(hidden)[:before])
            self.assertGreaterEqual(len(heard), len(tasks) // 2, "live lines reached every listening tab")
            self.assertEqual(resumed[0], heard[-1] + 1, "the lines held while hidden come back, none lost")

            await hidden.value("provider_stop", {"request": {"controlPath": control, "reason": "gui_stop"}})
            await hidden.read_events(lambda events: any(e["payload"].get("type") == "exited" for e in events))
            await hidden.close()
        asyncio.run(scenario())


def server_messages(data):
    """The text messages in the server's unmasked frames, continuations joined."""
    messages, partial, at = [], b"", 0
    while at + 2 <= len(data):
        opcode, length, at = data[at] & 0x0F, data[at + 1] & 0x7F, at + 2
        fin = data[at - 2] & 0x80
        if length == 126:
            length, at = int.from_bytes(data[at:at + 2], "big"), at + 2
        elif length == 127:
            length, at = int.from_bytes(data[at:at + 8], "big"), at + 8
        if at + length > len(data):
            break
        if opcode in (0x0, 0x1):
            partial += data[at:at + length]
            if fin:
                messages.append(json.loads(partial))
                partial = b""
        at += length
    return messages


class StalledTab(unittest.TestCase):
    def test_a_tab_that_stops_reading_loses_events_learns_how_many_and_keeps_its_replies(self):
        server = ServerProcess(BIN_DIR, env={"AGENT_SIM_SCENARIO": "flood", "AGENT_SIM_STEP_MS": "0",
                                             "AGENT_SIM_LINES": str(FLOOD_LINES)}).started()
        self.addCleanup(server.close)
        cookie, _ = server.sign_in()

        # A tab whose reading stops: a small receive buffer, so the server's writes back up at once.
        stalled = socket.socket()
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", server.port))
        stalled.sendall((f"GET /bridge HTTP/1.1\r\nHost: {server.host}\r\nUpgrade: websocket\r\n"
                         f"Connection: Upgrade\r\nSec-WebSocket-Key: c3RhbGxlZCB0YWIgMDAwMQ==\r\n"
                         f"Sec-WebSocket-Version: 13\r\nOrigin: {server.origin}\r\nCookie: {cookie}\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += stalled.recv(1)
        self.assertTrue(answer.startswith(b"HTTP/1.1 101"), answer)
        for message in ({"id": 1, "command": "plugin:event|listen",
                         "args": {"event": "provider-process-event", "handler": 1}},
                        {"id": 2, "command": "provider_set_log_stream_visible", "args": {"visible": True}}):
            stalled.sendall(client_frame(json.dumps(message)))

        async def flood():
            tab = await Bridge.open(server, cookie)
            await tab.listen()
            await tab.value("provider_set_log_stream_visible", {"visible": True})
            pid, control = await start_agent(tab)
            self.addCleanup(lambda: pid_ended(pid) or os.kill(pid, 9))
            # Looks only at the newest message's events: the flood brings tens of thousands.
            await tab.read_events(lambda events: any("agent.flood.done" in e["payload"].get("line", "")
                                                     for e in events[-200:]), timeout=90)
            # Asked while the tab is still stalled: its reply must come all the same.
            stalled.sendall(client_frame(json.dumps({"id": 3, "command": "provider_process_snapshot", "args": {}})))
            await asyncio.sleep(0.5)
            await tab.close()
        asyncio.run(flood())

        stalled.settimeout(2)
        received = bytearray()
        try:
            while chunk := stalled.recv(1 << 20):
                received += chunk
        except socket.timeout:
            pass
        messages = server_messages(bytes(received))
        deliveries = [delivery for message in messages for delivery in message]
        self.assertEqual([d["id"] for d in deliveries if d["kind"] == "reply"], [1, 2, 3], "no reply is dropped")

        resyncs = [message for message in messages
                   if message[0]["kind"] == "event" and message[0]["payload"].get("stream") == "system"]
        self.assertTrue(resyncs, "the tab learns that it lost events")
        notice = resyncs[0]
        self.assertIn("跳过了", notice[0]["payload"]["line"])
        skipped = int(notice[0]["payload"]["line"].split("跳过了 ")[1].split(" ")[0])
        self.assertGreater(skipped, 0)
        self.assertEqual(notice[1]["payload"]["type"], "runtimeState", "then the agent's current state")
        flood_lines = sum(1 for d in deliveries if d["kind"] == "event" and "flood.line " in d["payload"].get("line", ""))
        self.assertLess(flood_lines, FLOOD_LINES)

if __name__ == "__main__":
    unittest.main(verbosity=2)
