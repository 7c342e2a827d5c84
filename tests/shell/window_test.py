#!/usr/bin/env python3
"""The real application window under Xvfb, driven through WebKit's own WebDriver server.

The app lets WebDriver take over its window only when started with
VEDIZ_WEBDRIVER_AUTOMATION=1; WebKitWebDriver starts it with its own environment.

usage: window_test.py <bin folder> <test-output folder>   (inside xvfb-run -a)
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BIN_DIR = sys.argv.pop(1)
OUTPUT_DIR = sys.argv.pop(1)
APP = os.path.join(BIN_DIR, "quillon")
TITLE = "霁川 Vediz 桌面端"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=30.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class UserFolders:
    """A fresh home, data, cache and runtime folder, so runs never share storage or locks."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vediz-window-")
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriverSession:
    def __init__(self, env):
        self.port = free_port()
        driver_env = dict(env, VEDIZ_WEBDRIVER_AUTOMATION="1")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=driver_env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(lambda: self._ready(), timeout=20)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
        self.id = self.request("POST", "/session", capabilities)["sessionId"]

    def _ready(self):
        try:
            return self.request("GET", "/status", None, session=False)["ready"]
        except OSError:
            return False

    def request(self, method, path, body, session=False):
        url = f"http://127.0.0.1:{self.port}" + (f"/session/{self.id}" if session else "") + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(error.read().decode()) from None

    def run(self, script, *args):
        return self.request("POST", "/execute/sync", {"script": script, "args": list(args)}, session=True)

    def run_async(self, script, *args):
        return self.request("POST", "/execute/async", {"script": script, "args": list(args)}, session=True)

    def close(self):
        self.driver.terminate()
        self.driver.wait(timeout=20)


def window_geometry(window_id):
    found = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id], capture_output=True, text=True)
    return dict(line.split("=", 1) for line in found.stdout.split())


def visible_windows():
    """The app's main window when it is mapped (the tray icon carries the same title, but is small)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Vediz"], capture_output=True, text=True)
    return [w for w in found.stdout.split() if int(window_geometry(w).get("WIDTH", 0)) >= 800]


def pid_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class TrayHost:
    """An X11 notification area (trayer) at the screen's bottom right, clicked with xdotool."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "64",
             "--heighttype", "pixel", "--height", "32"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.panel = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^panel$"], capture_output=True, text=True).stdout.split())[0]

    @staticmethod
    def icon_embedded():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Vediz"], capture_output=True, text=True)
        return any(int(window_geometry(w).get("WIDTH", 0)) < 800 for w in found.stdout.split())

    @staticmethod
    def open_popups():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "quillon"], capture_output=True, text=True)
        return set(found.stdout.split())

    def click(self, button):
        assert wait_until(self.icon_embedded, timeout=20), "the tray icon never reached the tray"
        geometry = window_geometry(self.panel)
        # The panel centres its one icon.
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True)

    def choose_menu_item(self, position):
        before = self.open_popups()
        self.click(3)
        assert wait_until(lambda: self.open_popups() - before, timeout=10), "the tray menu did not open"
        time.sleep(0.3)
        subprocess.run(["xdotool", "key"] + ["Down"] * position + ["Return"], check=True)

    def close(self):
        self.process.kill()
        self.process.wait()


def app_pids(driver):
    """The app instances the driver started: only ours, never another run's."""
    found = subprocess.run(["pgrep", "-x", "-P", str(driver.pid), "quillon"], capture_output=True, text=True)
    return set(found.stdout.split())


def request_close(window_id):
    """What the title bar's close button sends: WM_DELETE_WINDOW to the window."""
    from Xlib import X, display, protocol

    screen = display.Display()
    window = screen.create_resource_object("window", int(window_id))
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    screen.sync()
    screen.close()


def screenshot(name):
    os.makedirs(OUTPUT_DIR, exist_ok=True)
    path = os.path.join(OUTPUT_DIR, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False)
    return path


INVOKE = """
const [command, args, done] = arguments;
window.__VEDIZ_HOST__.invoke(command, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error }));
"""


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
        cls.session = WebDriverSession(cls.folders.env)
        wait_until(lambda: cls.session.run("return document.readyState") == "complete")

    @classmethod
    def tearDownClass(cls):
        pids = app_pids(cls.session.driver)
        cls.session.close()
        for pid in pids:
            subprocess.run(["kill", pid], check=False)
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
        self.assertEqual(len(app_pids(self.session.driver)), 1, "closing never ends the app")
        self.assertEqual(self.session.run("return 1 + 1"), 2, "the page stays loaded")

        second = subprocess.run([APP], env=self.folders.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(len(app_pids(self.session.driver)), 1)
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
        app = app_pids(self.session.driver)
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
