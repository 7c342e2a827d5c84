#!/usr/bin/env python3
"""The server's bridge as browser tabs use it: the agent's log lines flow while at least one tab
says it is visible, are held back while none does (a closed tab counts as hidden), and come back
in order when one becomes visible.

usage: bridge_test.py <bin folder>   (Debian's python3, with python3-websockets)
"""

import asyncio
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge, start_agent  # noqa: E402
from server_process import ServerProcess, pid_ended  # noqa: E402

BIN_DIR = sys.argv.pop(1)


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
