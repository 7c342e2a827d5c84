"""Drives the real application window under X11: WebKit's WebDriver server for the page,
xdotool and python3-xlib for the window manager's side, trayer as the notification area.

Shared by the real-window tests, the window benchmarks and the headless demo run. Needs
Debian's /usr/bin/python3 (python3-xlib) and a display (xvfb-run -a).

The app lets WebDriver take over its window only when started with
VEDIZ_WEBDRIVER_AUTOMATION=1; WebKitWebDriver starts it with its own environment.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

TITLE = "霁川 Vediz 桌面端"
PROFILE_STORAGE_KEY = "brindle.provider.profile.v1"
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_process(process):
    """Asks a child process to end, and kills it if it has not after 20 s."""
    process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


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

    def __init__(self, prefix="vediz-window-"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class WebDriverSession:
    """One app instance started by WebKitWebDriver, and the WebDriver session on its window."""

    def __init__(self, app, env):
        self.port = free_port()
        driver_env = dict(env, VEDIZ_WEBDRIVER_AUTOMATION="1")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=driver_env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_until(self._ready, timeout=20)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": []}}}}
        self.id = self.request("POST", "/session", capabilities)["sessionId"]

    def _ready(self):
        try:
            return self.request("GET", "/status", None)["ready"]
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

    def invoke(self, command, args=None):
        """A command through the page-side interface object: {"ok", "value"} or {"ok", "error"}."""
        return self.run_async(INVOKE, command, args or {})

    def snapshot(self):
        return self.invoke("provider_process_snapshot")["value"]

    def wait_for_text(self, selector, text, timeout=30.0):
        """Waits until an element matching the CSS selector shows exactly this text."""
        script = "return [...document.querySelectorAll(arguments[0])].some((e) => e.innerText.trim() === arguments[1])"
        return wait_until(lambda: self.run(script, selector, text), timeout=timeout)

    def click_button(self, name):
        """Clicks the enabled button whose text is `name`, as a user would; False when none is."""
        return self.run(
            "const b = [...document.querySelectorAll('button')]"
            ".find((e) => e.innerText.trim() === arguments[0] && !e.disabled);"
            "if (!b) return false; b.click(); return true;",
            name,
        )

    def fill(self, selector, value):
        """Types into a React-controlled field: the native setter, then the input event React listens to."""
        return self.run(
            "const field = document.querySelector(arguments[0]); if (!field) return false;"
            "const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;"
            "setter.call(field, arguments[1]);"
            "field.dispatchEvent(new Event('input', { bubbles: true }));"
            "field.dispatchEvent(new Event('change', { bubbles: true }));"
            "return true;",
            selector,
            value,
        )

    def app_pids(self):
        """The app instances this driver started: only ours, never another run's."""
        found = subprocess.run(["pgrep", "-x", "-P", str(self.driver.pid), "quillon"], capture_output=True, text=True)
        return set(found.stdout.split())

    def close(self):
        """Ends the driver and the app it started; any agent the app started is left alone."""
        pids = self.app_pids()
        end_process(self.driver)
        for pid in pids:
            subprocess.run(["kill", pid], check=False, stderr=subprocess.DEVNULL)


INVOKE = """
const [command, args, done] = arguments;
window.__VEDIZ_HOST__.invoke(command, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error }));
"""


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


def stop_agent_through_control(pid, control_path, timeout=15):
    """Stops an agent the app left running (it outlives the app by design) through its control
    file, as the app's own quit does; by its pid if it will not go. False when it had to be
    killed."""
    if pid_ended(pid):
        return True
    with open(control_path, "w", encoding="utf-8") as control:
        json.dump({"command": "stop", "reason": "app_exit"}, control)
    if wait_until(lambda: pid_ended(pid), timeout=timeout):
        return True
    subprocess.run(["kill", str(pid)], check=False, stderr=subprocess.DEVNULL)
    return False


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


def screenshot(path, window_id=None):
    """Saves the window (or the whole screen) as PNG; returns the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", window_id or "root", path], check=False, stderr=subprocess.DEVNULL)
    return path


class TrayHost:
    """An X11 notification area (trayer) at the screen's bottom right, clicked with xdotool."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "64",
             "--heighttype", "pixel", "--height", "32"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        panels = wait_until(self.visible_panels)
        assert panels, "the tray panel never appeared"
        self.panel = panels[0]

    @staticmethod
    def visible_panels():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^panel$"],
                              capture_output=True, text=True).stdout.split()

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
        # The server frees the tray selection only once it has seen the connection close; a tray
        # started before that finds the selection taken and never shows its panel.
        wait_until(lambda: not self.visible_panels(), timeout=10)


def agent_start_args(control, api_key="vdz-window-test"):
    """The agent's start flags for a test: a key, a model, the runtime and the control file."""
    return ["start", "--api-key", api_key, "--model", "m", "--api-format", "vllm",
            "--supervisor-control-path", control]


class QuitWitness:
    """The app started through WebDriver behind a wrapper that keeps its exit code (WebDriver
    starts the app and reaps it), with an agent that is ready and takes 10 s to stop once asked:
    what a test of the quit item needs to see that the app asked the agent to stop, ended with 0
    and did not wait for the agent. Cleanups go to `test`."""

    def __init__(self, test, app, folders, env):
        self.exit_file = os.path.join(folders.root, "app-exit-code")
        wrapper = os.path.join(folders.root, "quillon-exit-code")
        with open(wrapper, "w") as script:
            script.write(f'#!/bin/sh\n"{app}" "$@"\necho $? > "{self.exit_file}"\n')
        os.chmod(wrapper, 0o755)
        self.session = WebDriverSession(wrapper, env)
        test.addCleanup(self.session.close)
        self.control = os.path.join(folders.root, "control.json")
        started = self.session.invoke("provider_start", {"request": {
            "args": agent_start_args(self.control),
            "env": {"AGENT_SIM_SCENARIO": "slow-exit", "AGENT_SIM_EXIT_DELAY_MS": "10000"},
            "controlPath": self.control}})
        test.assertTrue(started["ok"], started)
        self.agent = started["value"]["pid"]
        test.addCleanup(subprocess.run, ["kill", str(self.agent)], check=False)
        test.assertTrue(wait_until(
            lambda: self.session.snapshot().get("runtime", {}).get("status") == "ready", timeout=30))

    def assert_quit(self, test):
        test.assertTrue(wait_until(lambda: os.path.exists(self.exit_file), timeout=10), "the app ended")
        with open(self.exit_file) as code:
            test.assertEqual(code.read().strip(), "0")
        with open(self.control) as stop:
            test.assertEqual(json.load(stop), {"command": "stop", "reason": "app_exit"})
        # The agent takes its time to exit after a stop; the app has not waited for it.
        test.assertFalse(pid_ended(self.agent), "the agent is left to stop itself")


class PlatformSim:
    """The platform's two endpoints on loopback, recording every request."""

    def __init__(self, folder):
        self.record = os.path.join(folder, "platform-requests.jsonl")
        self.process = subprocess.Popen(
            [os.path.join(REPOSITORY, "tools", "platform-sim", "platform-sim"), "--record", self.record],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = json.loads(self.process.stdout.readline())["http"]

    def requests(self):
        try:
            with open(self.record) as lines:
                return [json.loads(line) for line in lines]
        except FileNotFoundError:
            return []

    def close(self):
        self.process.terminate()
        self.process.wait()


def stored_profile(session):
    return json.loads(session.run("return localStorage.getItem(arguments[0])", PROFILE_STORAGE_KEY) or "null")


def use_platform(session, url):
    """Points the stored profile's platform endpoints at `url`, as a user would in the advanced
    settings, and starts the page again on it; True once the reloaded screen is up."""
    # The first start stores the profile with the machine's defaults; write over it only then.
    wait_until(lambda: stored_profile(session) is not None)
    profile = {"apiKey": "", "providerBaseUrl": url, "relayWsUrl": url.replace("http://", "ws://")}
    session.run("localStorage.setItem(arguments[0], arguments[1])", PROFILE_STORAGE_KEY, json.dumps(profile))
    # The native side's copy is the one the page starts from.
    saved = session.invoke("provider_profile_save", {"profile": profile})
    assert saved["ok"], saved
    session.run("window.__beforeReload = true; location.reload()")
    return wait_until(lambda: session.run(
        "return window.__beforeReload === undefined && document.querySelector('#provider-api-key') !== null"))
