#!/usr/bin/python3
"""One start/stop cycle of the real app, as a newcomer would click it, for machines without a
display: waits for the model list from the platform, enters a key, starts, waits for the agent
to take orders and for a task, stops, and saves a screenshot of each stage.

usage: demo_drive.py <bin folder> <screenshot folder> <platform request record>
(inside xvfb-run -a and a private D-Bus session with a keyring; scripts/run sets both up)

Exits 0 after a full cycle; otherwise prints what the window showed and exits 1.
"""

import base64
import json
import os
import signal
import subprocess
import sys
import time

from window_driver import UserFolders, WebDriverSession, stop_agent_through_control, wait_until

DEMO_API_KEY = "vdz-demo-0123456789abcdef"
CATALOG_PATH = "/platform/v1/models"
VERSION_CHECK_PATH = "/provider/v1/desktop/version/check"
CATALOG_SYNCED = "已从服务器同步模型列表"
CATALOG_FAILED = "服务器模型列表同步失败"
SETTLE_SECONDS = 1.0

LOG_LINES = "return [...document.querySelectorAll('.log-stream .log-text')].map((e) => e.innerText)"
BUTTONS = "return [...document.querySelectorAll('button')].map((b) => b.innerText.trim() + (b.disabled ? ' (disabled)' : ''))"
BANNER = "const b = document.querySelector('.error-banner'); return b ? b.innerText : ''"
DIALOG = "const d = document.querySelector('[role=alertdialog]'); return d ? d.innerText : ''"


class DemoFailed(Exception):
    pass


class Demo:
    def __init__(self, bin_dir, screenshot_dir, platform_record):
        self.app = os.path.join(bin_dir, "quillon")
        self.screenshot_dir = screenshot_dir
        self.platform_record = platform_record
        self.folders = UserFolders(prefix="vediz-demo-")
        self.session = None
        self.agent_pid = None
        self.control_path = None

    def log_lines(self):
        return self.session.run(LOG_LINES)

    def wait_for_log(self, fragment, timeout, failure_fragment=None):
        def seen():
            lines = self.log_lines()
            if failure_fragment and any(failure_fragment in line for line in lines):
                raise DemoFailed(next(line for line in lines if failure_fragment in line))
            return any(fragment in line for line in lines)
        if not wait_until(seen, timeout=timeout, step=0.25):
            raise DemoFailed(f"no log line with {fragment!r} within {timeout:.0f} s")

    def wait_for_button(self, label, timeout):
        if not self.session.wait_for_text("button", label, timeout=timeout):
            raise DemoFailed(f"no button {label!r} within {timeout:.0f} s")

    def click(self, label, timeout=30):
        # A button is disabled while the agent is busy (a task in hand holds the stop back).
        if not wait_until(lambda: self.session.click_button(label), timeout=timeout, step=0.25):
            raise DemoFailed(f"the button {label!r} never became clickable within {timeout:.0f} s")

    def window_screenshot(self, name):
        """The page as WebKit renders it now. Under Xvfb the window's X contents can trail the
        page by a few frames, so grabbing them could show a state the run has already left."""
        path = os.path.join(self.screenshot_dir, name + ".png")
        os.makedirs(self.screenshot_dir, exist_ok=True)
        # Buttons fade for a fraction of a second when they turn on or off; WebKit's snapshot
        # leaves a fading element out, so the screen gets a moment to settle first.
        time.sleep(SETTLE_SECONDS)
        image = self.session.request("GET", "/screenshot", None, session=True)
        with open(path, "wb") as file:
            file.write(base64.b64decode(image))
        return path

    def platform_requests(self):
        try:
            with open(self.platform_record, encoding="utf-8") as record:
                return [json.loads(line)["path"] for line in record if line.strip()]
        except FileNotFoundError:
            return []

    def run(self):
        print("demo: starting the app under WebKit's WebDriver", flush=True)
        self.session = WebDriverSession(self.app, self.folders.env)
        wait_until(lambda: self.session.run("return document.readyState") == "complete")

        self.wait_for_log(CATALOG_SYNCED, timeout=30, failure_fragment=CATALOG_FAILED)
        if CATALOG_PATH not in self.platform_requests():
            raise DemoFailed("the page showed a synced model list, but platform-sim saw no catalog request")
        print(f"demo: model list synced from the platform simulator ({CATALOG_PATH})", flush=True)

        if not self.session.fill("#provider-api-key", DEMO_API_KEY):
            raise DemoFailed("no API key field (#provider-api-key)")
        self.click("启动")
        print("demo: clicked 启动", flush=True)
        wait_until(lambda: self.session.snapshot()["pid"] is not None, timeout=30)
        self.note_agent()
        self.wait_for_button("Token等单中", timeout=60)
        print("demo: the agent is waiting for orders (Token等单中)", flush=True)
        self.wait_for_log("task.accepted", timeout=30)
        print("demo: the agent took a task", flush=True)
        # Once the task is settled the screen shows both: waiting for orders, and the task.
        self.wait_for_log("task.settled", timeout=30)
        self.wait_for_button("Token等单中", timeout=30)
        print("demo: the task is settled; waiting for orders again", flush=True)
        running = self.window_screenshot("demo-running")

        self.click("停止")
        print("demo: clicked 停止", flush=True)
        self.wait_for_button("启动", timeout=30)
        if not wait_until(lambda: self.session.snapshot()["status"] not in ("running", "stopping"), timeout=30):
            raise DemoFailed(f"the agent did not end after the stop: {self.session.snapshot()}")
        stopped = self.window_screenshot("demo-stopped")
        if VERSION_CHECK_PATH not in self.platform_requests():
            raise DemoFailed("the start went through without a version check reaching platform-sim")
        return running, stopped

    def report_failure(self, error):
        print(f"demo failed: {error}", file=sys.stderr)
        if self.session is None:
            return
        try:
            print("buttons: " + " | ".join(self.session.run(BUTTONS)), file=sys.stderr)
            for name, script in (("error banner", BANNER), ("dialog", DIALOG)):
                text = self.session.run(script)
                if text:
                    print(f"{name}: {text}", file=sys.stderr)
            print("last log lines:", file=sys.stderr)
            for line in self.log_lines()[-15:]:
                print("  " + line, file=sys.stderr)
            print(f"platform-sim saw: {self.platform_requests()}", file=sys.stderr)
            print("screen at the failure: " + self.window_screenshot("demo-failed"), file=sys.stderr)
        except (AssertionError, OSError) as unreadable:
            print(f"(the window could not be read: {unreadable})", file=sys.stderr)

    def note_agent(self):
        """The agent's pid and control file, so a run cut short can still stop it."""
        self.agent_pid = self.session.snapshot()["pid"]
        self.control_path = self.session.invoke("provider_default_paths")["value"]["supervisorControlPath"]

    def stop_agent_left_running(self):
        """A run cut short stops the agent it started (the window may be gone by now)."""
        if self.agent_pid is not None:
            stop_agent_through_control(self.agent_pid, self.control_path)

    def close(self):
        self.stop_agent_left_running()
        if self.session is not None:
            self.session.close()
        self.folders.remove()


def main(bin_dir, screenshot_dir, platform_record):
    # Ended from outside (scripts/run's clean-up): unwind, so the agent is stopped first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    demo = Demo(bin_dir, screenshot_dir, platform_record)
    try:
        running, stopped = demo.run()
    except (DemoFailed, AssertionError, OSError, KeyError, TypeError) as error:
        demo.report_failure(error)
        return 1
    finally:
        demo.close()
    print("demo: one start/stop cycle done. Screenshots:")
    print(f"  while taking orders: {running}")
    print(f"  after the stop:      {stopped}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*(os.path.abspath(argument) for argument in sys.argv[1:])))
