#!/usr/bin/env python3
"""The real application window under Xvfb, driven through WebKit's own WebDriver server.

usage: window_test.py <bin folder> <test-output folder>   (inside xvfb-run -a)
"""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
import window_driver  # noqa: E402
from window_driver import (  # noqa: E402
    INVOKE, TITLE, TrayHost, UserFolders, WebDriverSession, pid_ended, request_close, visible_windows, wait_until)

BIN_DIR = sys.argv.pop(1)
OUTPUT_DIR = sys.argv.pop(1)
APP = os.path.join(BIN_DIR, "quillon")


def screenshot(name):
    return window_driver.screenshot(os.path.join(OUTPUT_DIR, "screenshots", name + ".png"))


SUBSCRIBE = """
const done = arguments[0];
const host = window.__VEDIZ_HOST__;
window.__testEvents = [];
const callback = host.registerCallback((record) => window.__testEvents.push(record));
host.invoke("plugin:event|listen", { event: "provider-process-event", target: { kind: "Any" }, handler: callback })
  .then((listener) => { window.__testListener = listener; done(listener); });
"""

UNSUBSCRIBE = """
const done = arguments[0];
window.__VEDIZ_HOST__.unregisterListener("provider-process-event", window.__testListener);
window.__VEDIZ_HOST__.invoke("plugin:event|unlisten", { event: "provider-process-event", eventId: window.__testListener })
  .then(done);
"""


def agent_start_args(control):
    return ["start", "--api-key", "vdz-window-test", "--model", "m", "--api-format", "vllm",
            "--supervisor-control-path", control]


class AppWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = UserFolders()
        cls.tray = TrayHost()
        cls.session = WebDriverSession(APP, cls.folders.env)
        wait_until(lambda: cls.session.run("return document.readyState") == "complete")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        for pid in cls.agents:
            subprocess.run(["kill", str(pid)], check=False)
        cls.tray.close()
        cls.folders.remove()

    agents = []

    def test_page_is_served_from_the_embedded_table_with_the_interface_object(self):
        self.assertEqual(self.session.run("return document.title"), TITLE)
        self.assertTrue(self.session.run("return location.href").startswith("vediz://localhost/"))
        self.assertEqual(
            self.session.run("return Object.keys(window.__VEDIZ_HOST__).sort()"),
            ["invoke", "registerCallback", "unregisterListener"],
        )
        self.assertTrue(wait_until(lambda: self.session.run("return document.getElementById('root').childElementCount > 0")))
        screenshot("window-started")

    def test_unknown_paths_get_the_page_document(self):
        text = self.session.run_async(
            "const done = arguments[0]; fetch('/no/such/page').then(r => r.text()).then(done, e => done(String(e)));"
        )
        self.assertIn('id="root"', text)

    def test_commands_resolve_with_their_result_and_reject_with_the_error_text(self):
        node = self.session.run_async(INVOKE, "provider_default_node_name", {})
        self.assertTrue(node["ok"])
        self.assertEqual(node["value"], socket.gethostname())

        snapshot = self.session.run_async(INVOKE, "provider_process_snapshot", {})
        self.assertIsInstance(snapshot["value"]["status"], str)

        missing = self.session.run_async(INVOKE, "provider_start", {})
        self.assertFalse(missing["ok"])
        self.assertIn("`request`", missing["error"])

        unknown = self.session.run_async(INVOKE, "no_such_command", {})
        self.assertEqual(unknown, {"ok": False, "error": "unknown command `no_such_command`"})

    def stop_agent(self, control):
        """Stops the agent and waits for its end, so the next test may start one. The agent clears
        its control file when it starts, so the stop is written once it is ready."""
        def snapshot():
            return self.session.run_async(INVOKE, "provider_process_snapshot", {})["value"]
        self.assertTrue(wait_until(lambda: snapshot().get("runtime", {}).get("status") == "ready", timeout=30))
        self.session.run_async(INVOKE, "provider_stop", {"request": {"controlPath": control, "reason": "gui_stop"}})
        self.assertTrue(wait_until(lambda: self.session.run_async(INVOKE, "provider_process_snapshot", {})["value"]["status"]
                                   not in ("running", "stopping"), timeout=30), snapshot())

    def test_agent_events_reach_page_listeners_in_order_until_they_unlisten(self):
        control = os.path.join(self.folders.root, "events-control.json")
        listener = self.session.run_async(SUBSCRIBE)
        self.assertIsInstance(listener, int)
        started = self.session.run_async(INVOKE, "provider_start", {"request": {
            "args": agent_start_args(control), "env": {}, "controlPath": control}})
        self.assertTrue(started["ok"], started)
        self.agents.append(started["value"]["pid"])
        self.stop_agent(control)

        def payloads():
            return [record["payload"] for record in self.session.run("return window.__testEvents")]
        self.assertTrue(wait_until(lambda: any(p["type"] == "exited" for p in payloads())), payloads())
        events = payloads()
        types = [p["type"] for p in events]
        self.assertEqual(types[0], "started")
        self.assertEqual(events[0]["pid"], started["value"]["pid"])
        self.assertLess(types.index("started"), types.index("exited"))
        self.assertIn("log", types)
        record = self.session.run("return window.__testEvents[0]")
        self.assertEqual((record["event"], record["id"]), ("provider-process-event", listener))

        self.session.run_async(UNSUBSCRIBE)
        count = len(payloads())
        again = self.session.run_async(INVOKE, "provider_start", {"request": {
            "args": agent_start_args(control), "env": {}, "controlPath": control}})
        self.agents.append(again["value"]["pid"])
        self.stop_agent(control)
        self.assertEqual(len(payloads()), count, "no event after the listener was removed")

    def test_lines_printed_while_hidden_come_back_in_order_when_shown(self):
        control = os.path.join(self.folders.root, "hidden-control.json")
        self.session.run_async(SUBSCRIBE)
        windows = wait_until(visible_windows)
        request_close(windows[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))

        started = self.session.run_async(INVOKE, "provider_start", {"request": {
            "args": agent_start_args(control), "env": {"AGENT_SIM_TASK_INTERVAL_MS": "100"}, "controlPath": control}})
        self.assertTrue(started["ok"], started)
        self.agents.append(started["value"]["pid"])
        logs = "return window.__testEvents.filter((r) => r.payload.type === 'log').map((r) => r.payload.line)"
        time.sleep(3)
        self.assertEqual(self.session.run(logs), [], "nothing is sent while the window is hidden")

        self.tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))
        replayed = wait_until(lambda: self.session.run(logs), timeout=10)
        self.session.run_async(UNSUBSCRIBE)
        self.stop_agent(control)
        # Fewer than 500 lines were held, so none was dropped and no notice comes first.
        self.assertTrue(any("agent.start.config" in line for line in replayed[:5]), replayed[:5])
        self.assertFalse(any(line.startswith("窗口隐藏期间") for line in replayed))
        tasks = [int(line.split('"task-')[1][:6]) for line in replayed if '"task-' in line]
        self.assertEqual(tasks, sorted(tasks), "held lines come back in the order they were printed")

    def test_local_storage_lives_in_the_per_user_data_folder(self):
        self.session.run("localStorage.setItem('window-test', 'kept')")
        folder = os.path.join(self.folders.env["XDG_DATA_HOME"], "com.brindle.vediz")
        self.assertTrue(wait_until(lambda: os.path.isdir(folder), timeout=10))

    def test_close_hides_the_window_and_a_second_start_shows_it(self):
        windows = wait_until(visible_windows)
        self.assertEqual(len(windows), 1)
        request_close(windows[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        self.assertEqual(len(self.session.app_pids()), 1, "closing never ends the app")
        self.assertEqual(self.session.run("return 1 + 1"), 2, "the page stays loaded")

        second = subprocess.run([APP], env=self.folders.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(len(self.session.app_pids()), 1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))
        screenshot("window-shown-again")

    def test_tray_left_click_brings_the_hidden_window_back(self):
        windows = wait_until(visible_windows)
        request_close(windows[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        self.tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))

    def test_zz_tray_quit_writes_the_app_exit_stop_and_leaves_the_agent_running(self):
        control = os.path.join(self.folders.root, "control.json")
        started = self.session.run_async(INVOKE, "provider_start", {"request": {
            "args": agent_start_args(control), "env": {"AGENT_SIM_SCENARIO": "slow-exit", "AGENT_SIM_EXIT_DELAY_MS": "10000"},
            "controlPath": control}})
        self.assertTrue(started["ok"], started)
        agent = started["value"]["pid"]
        self.agents.append(agent)
        app = self.session.app_pids()
        self.assertTrue(wait_until(lambda: self.session.run_async(INVOKE, "provider_process_snapshot", {})["value"]
                                   .get("runtime", {}).get("status") == "ready", timeout=30))

        self.tray.choose_menu_item(2)
        self.assertTrue(wait_until(lambda: all(pid_ended(pid) for pid in app), timeout=10))
        with open(control) as stop:
            self.assertIn("app_exit", stop.read())
        # The agent takes its time to exit after a stop; the app has not waited for it.
        self.assertFalse(pid_ended(agent), "the agent is left to stop itself")


class TrayQuit(unittest.TestCase):
    def test_quit_without_an_agent_exits_zero_at_once(self):
        folders = UserFolders()
        tray = TrayHost()
        try:
            app = subprocess.Popen([APP], env=folders.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(visible_windows)
            tray.choose_menu_item(2)
            self.assertEqual(app.wait(timeout=20), 0)
        finally:
            tray.close()
            folders.remove()


class NoDisplay(unittest.TestCase):
    def test_start_without_display_fails_with_101_and_the_message(self):
        folders = UserFolders()
        env = {k: v for k, v in folders.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        try:
            run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=30)
        finally:
            folders.remove()
        self.assertEqual(run.returncode, 101)
        self.assertTrue(run.stderr.startswith(f"error while running {TITLE}: "), run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
