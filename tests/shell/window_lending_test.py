#!/usr/bin/env python3
"""The lending rules in the real application window under Xvfb: pause now and resume on the
"出借规则" page while the agent simulator lends, seen through the control file, the agents'
command lines, the toolbar and the page's log.

usage: window_lending_test.py <bin folder> <test-output folder>   (inside xvfb-run -a)
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
import window_driver  # noqa: E402
from window_driver import (  # noqa: E402
    PlatformSim, UserFolders, WebDriverSession, pid_ended, use_platform, visible_windows, wait_until)

BIN_DIR = sys.argv.pop(1)
OUTPUT_DIR = sys.argv.pop(1)
APP = os.path.join(BIN_DIR, "quillon")
STATE_LINE_PREFIX = "@brindle/provider-state "

# Every event the page's listener hears on the agent's channel, kept in the page.
SUBSCRIBE = """
const done = arguments[0];
const host = window.__VEDIZ_HOST__;
window.__testEvents = [];
const callback = host.registerCallback((record) => window.__testEvents.push(record.payload));
host.invoke("plugin:event|listen", { event: "provider-process-event", target: { kind: "Any" }, handler: callback })
  .then(done);
"""
HEARD = "return window.__testEvents"

# The lines in sight at the end of the log.
LOG_TEXTS = "return [...document.querySelectorAll('.log-stream .log-text')].map((cell) => cell.textContent)"

# Every line the log holds, in order: it draws only the rows in sight, so it is read a view at a
# time from the top down, each row placed by its offset in the scrolled content.
WHOLE_LOG = """
const done = arguments[0];
const view = document.querySelector('.log-stream');
const frame = () => new Promise((next) => requestAnimationFrame(() => requestAnimationFrame(next)));
(async () => {
  const byIndex = new Map();
  for (let top = 0; ; top += Math.max(1, Math.floor(view.clientHeight / 2))) {
    view.scrollTop = top;
    await frame();
    const origin = view.querySelector('.log-rows').getBoundingClientRect().top;
    for (const row of view.querySelectorAll('.log-line')) {
      const box = row.getBoundingClientRect();
      const stream = [...row.classList].find((name) => name !== 'log-line');
      byIndex.set(Math.round((box.top - origin) / box.height), [stream, row.querySelector('.log-text').textContent]);
    }
    if (view.scrollTop + view.clientHeight >= view.scrollHeight - 1) break;
  }
  const indices = [...byIndex.keys()].sort((a, b) => a - b);
  const rows = view.querySelector('.log-rows').getBoundingClientRect().height;
  const height = view.querySelector('.log-line').getBoundingClientRect().height;
  const whole = indices.length === Math.round(rows / height) && indices.every((index, at) => index === at);
  done({ lines: indices.map((index) => byIndex.get(index)), whole, indices });
})();
"""


def command_line_of(pid):
    """The agent's command line as the kernel holds it."""
    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        return cmdline.read().split(b"\0")


def is_subsequence(wanted, within):
    rest = iter(within)
    return all(any(line == have for have in rest) for line in wanted)


class PauseNowInTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = UserFolders(prefix="vediz-window-lending-")
        cls.addClassCleanup(cls.folders.remove)
        # The agent inherits the app's environment: a quick simulator that keeps a transcript of
        # every line it writes.
        cls.transcript = os.path.join(cls.folders.root, "agent-transcript.jsonl")
        cls.folders.env.update({"AGENT_SIM_TRANSCRIPT": cls.transcript, "AGENT_SIM_STEP_MS": "0",
                                "AGENT_SIM_TASK_INTERVAL_MS": "400"})
        cls.platform = PlatformSim(cls.folders.root)
        cls.addClassCleanup(cls.platform.close)
        cls.session = WebDriverSession(APP, cls.folders.env)
        cls.addClassCleanup(cls.session.close)
        wait_until(lambda: cls.session.run("return document.readyState") == "complete")
        assert use_platform(cls.session, cls.platform.url)
        cls.session.run_async(SUBSCRIBE)

    def field(self, name):
        self.session.run("const toggle = document.querySelector('.advanced-toggle');"
                         "if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();")
        return self.session.run("const field = document.querySelector(arguments[0]); return field && field.value", name)

    def heard(self, kind):
        return [event for event in self.session.run(HEARD) if event["type"] == kind]

    def transcript_log_lines(self):
        """The [stream, line] pairs the agents wrote so far, without the state lines the host
        takes as state."""
        with open(self.transcript, encoding="utf-8") as records:
            written = [json.loads(record) for record in records]
        return [[entry["stream"], entry["line"]] for entry in written
                if not (entry["stream"] == "stdout" and entry["line"].startswith(STATE_LINE_PREFIX))]

    def log_shows(self, line):
        return wait_until(lambda: line in self.session.run(LOG_TEXTS), timeout=15)

    def open_page(self, name, shown_button):
        """Opens a page from the sidebar and waits until it shows a button with this text."""
        self.assertTrue(wait_until(lambda: self.session.click_button(name)), name)
        self.assertTrue(self.session.wait_for_text("button", shown_button, timeout=15), shown_button)

    def test_pause_now_stops_the_agent_through_its_control_file_and_resume_starts_it_again(self):
        session = self.session
        session.fill("#provider-api-key", "vdz-window-key-0123456789")
        control = wait_until(lambda: os.path.isabs(self.field("#provider-supervisorControlPath"))
                             and self.field("#provider-supervisorControlPath"))
        session.run("const toggle = document.querySelector('.advanced-toggle');"
                    "if (toggle.getAttribute('aria-expanded') === 'true') toggle.click();")
        self.assertTrue(session.click_button("启动"))
        self.assertTrue(session.wait_for_text("button", "Token等单中", timeout=30), session.run(LOG_TEXTS))
        first = session.snapshot()["pid"]
        first_command_line = command_line_of(first)
        self.assertTrue(wait_until(lambda: any("task.settled" in line for line in session.run(LOG_TEXTS)), timeout=20))

        # Pause for an hour from the rules page.
        self.open_page("出借规则", "1 小时")
        self.assertTrue(wait_until(lambda: session.click_button("1 小时"), timeout=15))
        self.assertTrue(wait_until(lambda: pid_ended(first), timeout=20), "the agent obeyed its control file")
        with open(control, encoding="utf-8") as stop:
            self.assertEqual(json.load(stop), {"command": "stop", "reason": "lending_rule:pause_now"})
        exits = wait_until(lambda: self.heard("exited"), timeout=10)
        # Exit code 0: it ended on its own (a kill would leave none).
        self.assertEqual([event["exitCode"] for event in exits], [0], exits)
        first_run = self.transcript_log_lines()
        self.assertTrue(any("agent.stop.start" in line and "lending_rule:pause_now" in line for _, line in first_run),
                        first_run[-5:])

        self.open_page("供应 Vediz", "已暂停出借")
        self.assertEqual(session.run("return document.querySelector('.toolbar-pause-reasons').textContent"), "手动暂停")
        self.assertRegex(session.run("return document.querySelector('.toolbar-pause-resume').textContent"),
                         r"^将于 .+ 恢复出借$")
        self.assertTrue(self.log_shows("已暂停出借：手动暂停"), session.run(LOG_TEXTS)[-5:])
        window_driver.screenshot(os.path.join(OUTPUT_DIR, "screenshots", "window-lending-paused.png"),
                                 wait_until(visible_windows)[0])

        # Resume: the same start request starts a new agent.
        self.open_page("出借规则", "恢复出借")
        self.assertTrue(wait_until(lambda: session.click_button("恢复出借"), timeout=15))
        starts = wait_until(lambda: [event for event in self.heard("started") if event["pid"] != first], timeout=90)
        self.assertEqual(len(starts), 1, starts)
        second = starts[0]["pid"]
        self.assertEqual(command_line_of(second), first_command_line)
        self.open_page("供应 Vediz", "停止")
        self.assertTrue(session.wait_for_text("button", "Token等单中", timeout=30))

        # Stopped, so the log holds still while it is read whole.
        self.assertTrue(wait_until(lambda: session.click_button("停止"), timeout=20))
        self.assertTrue(session.wait_for_text("button", "启动", timeout=30))
        self.assertTrue(wait_until(lambda: pid_ended(second), timeout=15))
        self.assertTrue(wait_until(lambda: len(self.heard("exited")) == 2, timeout=10), self.heard("exited"))
        log = session.run_async(WHOLE_LOG)
        self.assertTrue(log["whole"], log["indices"])
        whole = log["lines"]
        missing = [entry for entry in first_run if entry not in whole]
        self.assertEqual(missing, [], "every line of the first run is in the page's log")
        # The two outputs are read apart, so only each one's own order is kept.
        for stream in ("stdout", "stderr"):
            self.assertTrue(is_subsequence([e for e in first_run if e[0] == stream], [e for e in whole if e[0] == stream]),
                            f"{stream} in the order the agent wrote it")
        # The new agent's lines soon push the resume out of sight; the whole log still holds it.
        self.assertTrue(is_subsequence([["system", "已暂停出借：手动暂停"], ["system", "已恢复出借"]], whole),
                        [entry for entry in whole if entry[0] == "system"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
