#!/usr/bin/env python3
"""The real application window under Xvfb, driven through WebKit's own WebDriver server.

usage: window_test.py <bin folder> <test-output folder>   (inside xvfb-run -a)
"""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
import window_driver  # noqa: E402
from window_driver import (  # noqa: E402
    INVOKE, TITLE, PlatformSim, QuitWitness, TrayHost, UserFolders, WebDriverSession, agent_start_args,
    pid_ended, request_close, stored_profile, use_platform, visible_windows, wait_until)

BIN_DIR = sys.argv.pop(1)
OUTPUT_DIR = sys.argv.pop(1)
APP = os.path.join(BIN_DIR, "quillon")
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def screenshot(name):
    """The app's window when it is shown, else the whole screen."""
    windows = visible_windows()
    return window_driver.screenshot(os.path.join(OUTPUT_DIR, "screenshots", name + ".png"),
                                    windows[0] if windows else None)


SUBSCRIBE = """
const done = arguments[0];
const host = window.__VEDIZ_HOST__;
window.__testEvents = [];
const callback = host.registerCallback((record) => window.__testEvents.push(record));
host.invoke("plugin:event|listen", { event: "provider-process-event", target: { kind: "Any" }, handler: callback })
  .then((listener) => { window.__testListener = listener; done(listener); });
"""

# The `log` events the SUBSCRIBE listener heard: their payloads, or only their lines.
HEARD_LOGS = "return window.__testEvents.filter((r) => r.payload.type === 'log').map((r) => r.payload)"
HEARD_LOG_LINES = "return window.__testEvents.filter((r) => r.payload.type === 'log').map((r) => r.payload.line)"

UNSUBSCRIBE = """
const done = arguments[0];
window.__VEDIZ_HOST__.unregisterListener("provider-process-event", window.__testListener);
window.__VEDIZ_HOST__.invoke("plugin:event|unlisten", { event: "provider-process-event", eventId: window.__testListener })
  .then(done);
"""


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

        # The agent ends on its own while the window is hidden, so every line it printed is held
        # (a reader's live line may overtake a replay in progress; none is printed here).
        started = self.session.run_async(INVOKE, "provider_start", {"request": {
            "args": agent_start_args(control),
            "env": {"AGENT_SIM_TASK_INTERVAL_MS": "100", "AGENT_SIM_LIFETIME_MS": "2500"},
            "controlPath": control}})
        self.assertTrue(started["ok"], started)
        self.agents.append(started["value"]["pid"])
        self.assertTrue(wait_until(lambda: pid_ended(started["value"]["pid"]), timeout=20))
        self.assertTrue(wait_until(lambda: self.session.snapshot()["status"] != "running", timeout=10))
        self.assertEqual(self.session.run(HEARD_LOG_LINES), [], "nothing is sent while the window is hidden")

        self.tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))
        replayed = wait_until(lambda: self.session.run(HEARD_LOG_LINES), timeout=10)
        self.session.run_async(UNSUBSCRIBE)
        # Fewer than 500 lines were held, so none was dropped and no notice comes first.
        self.assertTrue(any("agent.start.config" in line for line in replayed[:5]), replayed[:5])
        self.assertTrue(any("lifetime_elapsed" in line for line in replayed[-5:]), replayed[-5:])
        self.assertFalse(any(line.startswith("窗口隐藏期间") for line in replayed))
        tasks = [int(line.split('"task-')[1][:6]) for line in replayed if '"task-' in line]
        self.assertGreater(len(tasks), 10)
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

    def test_lines_keep_coming_while_another_window_has_the_focus(self):
        """The window's focus-out holds lines back, but the page, still shown, asks for them again
        at once: a user watching the log beside another window sees it move."""
        from Xlib import X, display

        control = os.path.join(self.folders.root, "focus-control.json")
        app_window = wait_until(visible_windows)[0]
        screen = display.Display()
        other = screen.screen().root.create_window(0, 0, 200, 100, 0, X.CopyFromParent)
        other.map()
        screen.sync()
        try:
            self.session.run_async(SUBSCRIBE)
            # Without a window manager nothing has the focus until someone gives it.
            subprocess.run(["xdotool", "windowfocus", "--sync", app_window], check=True)
            self.assertTrue(wait_until(lambda: self.session.run("return document.hasFocus()"), timeout=10))
            other.set_input_focus(X.RevertToParent, X.CurrentTime)
            screen.sync()
            self.assertTrue(wait_until(lambda: not self.session.run("return document.hasFocus()"), timeout=10))
            started = self.session.invoke("provider_start", {"request": {
                "args": agent_start_args(control), "env": {"AGENT_SIM_LIFETIME_MS": "1000"}, "controlPath": control}})
            self.assertTrue(started["ok"], started)
            self.agents.append(started["value"]["pid"])
            self.assertTrue(wait_until(lambda: any("lifetime_elapsed" in line for line in self.session.run(HEARD_LOG_LINES)),
                                       timeout=20), self.session.run(HEARD_LOG_LINES))
        finally:
            self.session.run_async(UNSUBSCRIBE)
            other.destroy()
            screen.close()

    def test_window_carries_the_compiled_in_32_pixel_icon(self):
        from Xlib import X, display

        screen = display.Display()
        try:
            window = screen.create_resource_object("window", int(wait_until(visible_windows)[0]))
            icon = window.get_full_property(screen.intern_atom("_NET_WM_ICON"), X.AnyPropertyType).value
        finally:
            screen.close()
        with open(os.path.join(REPOSITORY, "assets", "icons", "32x32.rgba"), "rb") as raw:
            rgba = raw.read()
        expected = [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
        self.assertEqual(list(icon[:2]), [32, 32])
        self.assertEqual([value & 0xFFFFFFFF for value in icon[2:2 + 1024]], expected)

    def test_tray_menu_show_item_brings_the_hidden_window_back(self):
        request_close(wait_until(visible_windows)[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        self.tray.choose_menu_item(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))
        self.assertEqual(self.session.run("return document.title"), TITLE, "the same page, still loaded")


def stored_profile_keys(application):
    """What the Secret Service holds for the app, read with libsecret's own tool."""
    found = subprocess.run(["secret-tool", "search", "--all", "application", application],
                           capture_output=True, text=True)
    secrets = [line.split(" = ", 1)[1] for line in found.stdout.splitlines() if line.startswith("secret = ")]
    return [json.loads(secret) for secret in secrets]


def window_rgb(window_id, geometry):
    """The window's pixels in `geometry` ("WxH+X+Y") as it shows them now: 8-bit RGB, rows in order."""
    return subprocess.run(["import", "-window", window_id, "-crop", geometry, "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


def window_settles(window_id, height=600, pause=0.7):
    """Whether the window's top part (above the moving log) stays the same over a short pause."""
    first = window_rgb(window_id, f"1240x{height}+0+0")
    time.sleep(pause)
    return window_rgb(window_id, f"1240x{height}+0+0") == first


def window_pixel_brightness(window_id, x, y):
    """The mean of the red, green and blue values of one pixel as the window shows it now."""
    return sum(window_rgb(window_id, f"1x1+{x}+{y}")[:3]) / 3


LOG_LINES = "return [...document.querySelectorAll('.log-stream .log-line')].map((row) => row.innerText)"


class ProviderScreen(unittest.TestCase):
    """The page's own screen in the real window: what a user sees and clicks."""

    @classmethod
    def setUpClass(cls):
        # Cleanups also run when the set-up itself fails half way.
        cls.folders = UserFolders()
        cls.addClassCleanup(cls.folders.remove)
        cls.tray = TrayHost()
        cls.addClassCleanup(cls.tray.close)
        cls.platform = PlatformSim(cls.folders.root)
        cls.addClassCleanup(cls.platform.close)
        cls.session = WebDriverSession(APP, cls.folders.env)
        cls.addClassCleanup(cls.session.close)
        wait_until(lambda: cls.session.run("return document.readyState") == "complete")
        assert use_platform(cls.session, cls.platform.url)

    def field(self, name):
        """A field's value; the advanced ones are opened first, as a user would."""
        self.session.run("const toggle = document.querySelector('.advanced-toggle');"
                         "if (toggle.getAttribute('aria-expanded') !== 'true') toggle.click();")
        return self.session.run("const field = document.querySelector(arguments[0]); return field && field.value", name)

    def test_a_screen_runs_on_the_native_side_with_the_node_name_and_the_platform_catalog(self):
        self.assertTrue(wait_until(lambda: self.field("#provider-nodeName") == socket.gethostname(), timeout=10),
                        self.field("#provider-nodeName"))
        catalog = wait_until(lambda: [r for r in self.platform.requests() if r["path"] == "/platform/v1/models"])
        self.assertTrue(catalog, "the screen synchronised its model list with the platform")
        self.session.run("document.querySelector('#provider-model-code').click()")
        options = wait_until(lambda: self.session.run(
            "return [...document.querySelectorAll('[role=option]')].map((o) => o.innerText.trim())"))
        self.session.run("document.querySelector('#provider-model-code').click()")
        self.assertIn("gemma4:26b", " ".join(options), "a model only the platform offers is listed")

    def test_b_keys_go_to_the_secret_service_and_the_stored_profile_holds_blanks(self):
        self.session.fill("#provider-api-key", "vdz-window-key-0123456789")
        self.session.fill("#provider-runtime-api-key", "runtime-window-key")
        self.assertTrue(self.session.click_button("保存"))
        self.assertTrue(wait_until(lambda: stored_profile_keys("com.brindle.vediz"), timeout=10))
        self.assertEqual(stored_profile_keys("com.brindle.vediz"),
                         [{"apiKey": "vdz-window-key-0123456789", "runtimeApiKey": "runtime-window-key"}])
        profile = stored_profile(self.session)
        self.assertEqual((profile["apiKey"], profile["runtimeApiKey"]), ("", ""))
        self.assertEqual(profile["providerBaseUrl"], self.platform.url, "the rest of the profile is kept")

    def test_c_start_reaches_waiting_for_orders_and_stop_returns_to_start(self):
        self.session.fill("#provider-api-key", "vdz-window-key-0123456789")
        # The machine's own default once the start-up merge has settled.
        control = wait_until(lambda: os.path.isabs(self.field("#provider-supervisorControlPath"))
                             and self.field("#provider-supervisorControlPath"))
        self.assertTrue(self.session.click_button("启动"))
        self.assertTrue(self.session.wait_for_text("button", "Token等单中", timeout=30), self.session.run(LOG_LINES))
        pid = self.session.snapshot()["pid"]
        self.assertTrue(wait_until(lambda: any("task.accepted" in line for line in self.session.run(LOG_LINES)),
                                   timeout=20), "tasks show in the log")
        # The advanced fields closed, so the shots show the log with its tasks.
        self.session.run("const toggle = document.querySelector('.advanced-toggle');"
                         "if (toggle.getAttribute('aria-expanded') === 'true') toggle.click();")
        for theme in ("light", "dark"):
            self.choose_theme(theme)
            screenshot(f"window-running-{theme}")

        # Stopping waits for a task in progress to settle.
        self.assertTrue(wait_until(lambda: self.session.click_button("停止"), timeout=20))
        self.assertTrue(self.session.wait_for_text("button", "启动", timeout=30))
        with open(control) as stop:
            self.assertEqual(json.load(stop)["command"], "stop")
        self.assertTrue(wait_until(lambda: pid_ended(pid), timeout=10), "the agent obeyed its control file")
        self.choose_theme("light")

    def choose_theme(self, mode):
        labels = {"light": "浅色", "dark": "深色"}
        self.session.run("document.querySelector('.theme-trigger').click()")
        self.assertTrue(wait_until(lambda: self.session.click_button(labels[mode])))
        self.assertTrue(wait_until(lambda: self.session.run(
            "return document.documentElement.dataset.theme") == mode), mode)
        # The fields' colours ease into the new theme; shoot once they have arrived.
        settled = ("const field = getComputedStyle(document.querySelector('#provider-api-key')).backgroundColor;"
                   "const probe = document.createElement('div'); probe.style.background = 'var(--input-bg)';"
                   "document.body.append(probe); const wanted = getComputedStyle(probe).backgroundColor;"
                   "probe.remove(); return field === wanted;")
        self.assertTrue(wait_until(lambda: self.session.run(settled), timeout=10))
        # And once the window shows them: under load the repaint trails the style by a while.
        box = self.session.run("const r = document.querySelector('#provider-api-key').getBoundingClientRect();"
                               "return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)];")
        dark_field = lambda: window_pixel_brightness(wait_until(visible_windows)[0], *box) < 128
        self.assertTrue(wait_until(lambda: dark_field() == (mode == "dark"), timeout=10, step=0.5), mode)
        self.assertTrue(wait_until(lambda: window_settles(wait_until(visible_windows)[0]), timeout=15))

    def test_d_a_long_hide_brings_back_the_notice_and_the_newest_500_lines(self):
        control = os.path.join(self.folders.root, "flood-control.json")
        self.session.run_async(SUBSCRIBE)
        request_close(wait_until(visible_windows)[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        started = self.session.invoke("provider_start", {"request": {
            "args": agent_start_args(control),
            "env": {"AGENT_SIM_SCENARIO": "flood", "AGENT_SIM_LINES": "1200", "AGENT_SIM_STEP_MS": "0"},
            "controlPath": control}})
        self.assertTrue(started["ok"], started)
        held = "return window.__testEvents.some((r) => r.payload.type === 'log')"
        self.assertTrue(wait_until(lambda: self.session.snapshot().get("runtime", {}).get("status") == "ready"))
        time.sleep(2)  # the flood is written at once; let the host take it all in
        self.assertFalse(self.session.run(held), "nothing is sent while the window is hidden")

        self.tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))
        replayed = wait_until(lambda: len(self.session.run(HEARD_LOGS)) >= 501 and self.session.run(HEARD_LOGS), timeout=10)
        self.session.run_async(UNSUBSCRIBE)
        notice = replayed[0]
        self.assertEqual(notice["stream"], "system")
        self.assertRegex(notice["line"], r"^窗口隐藏期间省略了 \d+ 条较早日志，仅恢复最近 500 条。$")
        omitted = int(notice["line"].split("省略了 ")[1].split(" ")[0])
        lines = [p["line"] for p in replayed[1:501]]
        flood = [int(line.split("flood.line ")[1][:8]) for line in lines if "flood.line " in line]
        self.assertEqual(flood, list(range(flood[0], 1201)), "the newest lines, in order, up to the last")
        self.assertGreaterEqual(omitted, 1200 - 500, "every flood line was printed while hidden")
        # The screen shows the newest line too.
        self.assertTrue(wait_until(lambda: any("agent.flood.done" in line for line in self.session.run(LOG_LINES))))
        screenshot("window-after-long-hide")
        self.session.invoke("provider_stop", {"request": {"controlPath": control, "reason": "gui_stop"}})
        self.assertTrue(wait_until(lambda: pid_ended(started["value"]["pid"]), timeout=15))


    def test_e_a_long_line_stays_one_row_whole_and_copyable_and_only_rows_in_sight_are_drawn(self):
        control = os.path.join(self.folders.root, "long-line-control.json")
        long_line = "long.line " + "x" * 2990
        started = self.session.invoke("provider_start", {"request": {
            "args": agent_start_args(control),
            "env": {"AGENT_SIM_SCENARIO": "long-line", "AGENT_SIM_LONG_LINE_BYTES": "3000"},
            "controlPath": control}})
        self.assertTrue(started["ok"], started)
        try:
            # Standard output ends with the long line, so it may come after the notice on standard
            # error; the newest line is whichever came last.
            self.assertTrue(wait_until(lambda: sum(("agent.long_line.written" in line) + ("\nlong.line " in line)
                                                   for line in self.session.run(LOG_LINES)) == 2))
            newest = self.session.run("return document.querySelector('.log-stream .log-line:last-child').textContent")
            shown = self.session.run("""
                const view = document.querySelector('.log-stream');
                const rows = [...view.querySelectorAll('.log-line')];
                const row = rows.find((r) => r.querySelector('.log-text').textContent.startsWith('long.line '));
                const text = row.querySelector('.log-text');
                const range = document.createRange();
                range.selectNodeContents(text);
                const selection = getSelection();
                selection.removeAllRanges();
                selection.addRange(range);
                const copied = selection.toString();
                selection.removeAllRanges();
                const heights = rows.map((r) => Math.round(r.getBoundingClientRect().height));
                return { copied, heights, sideways: view.scrollWidth > view.clientWidth,
                         drawn: rows.length, total: parseFloat(view.querySelector('.log-rows').style.height) / heights[0] };
            """)
            self.assertEqual(shown["copied"], long_line, "the whole line is selected and copied")
            self.assertEqual(set(shown["heights"]), {shown["heights"][0]}, "the long line wraps into no second row")
            self.assertTrue(shown["sideways"], "the view scrolls sideways to the end of the long line")

            # Test d left the store full: a screenful of rows is drawn, and scrolling to the top
            # draws the oldest ones there.
            self.assertEqual(shown["total"], 500)
            self.assertLess(shown["drawn"], 100)
            self.session.run("document.querySelector('.log-stream').scrollTop = 0")
            top = lambda: self.session.run(
                "const view = document.querySelector('.log-stream');"
                "const first = view.querySelector('.log-line');"
                "return view.querySelector('.log-window').style.transform === 'translateY(0px)'"
                " && first.getBoundingClientRect().top - view.getBoundingClientRect().top")
            self.assertTrue(wait_until(lambda: top() is not False and 0 < top() < 20), top())
            self.assertFalse(any("agent.long_line.written" in line or "\nlong.line " in line
                                 for line in self.session.run(LOG_LINES)), "the rows at the end are no longer drawn")

            # Hidden behind the other page and shown again, the view is back at its newest line.
            self.assertTrue(self.session.click_button("P2P 获取"))
            self.session.run_async("const done = arguments[0];"
                                   "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
            self.assertTrue(self.session.click_button("供应 Vediz"))
            newest_in_sight = (
                "const view = document.querySelector('.log-stream');"
                "const box = view.getBoundingClientRect();"
                "const last = view.querySelector('.log-line:last-child');"
                "const row = last.getBoundingClientRect();"
                "return last.textContent === arguments[0]"
                " && row.top >= box.top && row.bottom <= box.bottom + 1")
            # Soon, and not only with the next prune run, which would follow the newest line anyway.
            self.assertTrue(wait_until(lambda: self.session.run(newest_in_sight, newest), timeout=3))
        finally:
            self.session.invoke("provider_stop", {"request": {"controlPath": control, "reason": "gui_stop"}})
            self.assertTrue(wait_until(lambda: pid_ended(started["value"]["pid"]), timeout=15))


# "显示主窗口", "暂停出借", "恢复出借", "退出": the menu's own keys reach "退出" with four downs.
QUIT_MENU_POSITION = 4


class TrayQuit(unittest.TestCase):
    def test_quit_writes_the_app_exit_stop_and_exits_zero_leaving_the_agent_running(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        tray = TrayHost()
        self.addCleanup(tray.close)
        witness = QuitWitness(self, APP, folders, folders.env)
        tray.choose_menu_item(QUIT_MENU_POSITION)
        witness.assert_quit(self)

    def test_quit_without_an_agent_exits_zero_at_once(self):
        folders = UserFolders()
        tray = TrayHost()
        try:
            app = subprocess.Popen([APP], env=folders.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(visible_windows)
            tray.choose_menu_item(QUIT_MENU_POSITION)
            self.assertEqual(app.wait(timeout=20), 0)
        finally:
            tray.close()
            folders.remove()


class SingleInstance(unittest.TestCase):
    def test_starts_at_the_same_moment_leave_exactly_one_instance(self):
        folders = UserFolders()
        tray = TrayHost()
        apps = []
        try:
            apps = [subprocess.Popen([APP], env=folders.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    for _ in range(3)]
            self.assertTrue(wait_until(lambda: sum(app.poll() is None for app in apps) == 1, timeout=30))
            ended = [app for app in apps if app.poll() is not None]
            self.assertEqual([app.returncode for app in ended], [0, 0], [app.stderr.read() for app in ended])
            self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=20))
            time.sleep(1)
            self.assertEqual(len(visible_windows()), 1, "one window only")
            folder = os.path.join(folders.env["XDG_RUNTIME_DIR"], "com.brindle.vediz")
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, "only the user can enter the lock folder")
        finally:
            for app in apps:
                app.terminate()
                app.wait()
            tray.close()
            folders.remove()


class StartAtLogin(unittest.TestCase):
    """The start the session makes at login: `--autostart`, the one argument the app reads."""

    def no_window_for(self, seconds):
        """Watches the whole time, so a window mapped and hidden again is seen too."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertEqual(visible_windows(), [], "a window was mapped")
            time.sleep(0.1)

    def test_autostart_maps_no_window_keeps_its_tray_icon_and_a_later_autostart_shows_nothing(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        tray = TrayHost()
        self.addCleanup(tray.close)
        app = subprocess.Popen([APP, "--autostart"], env=folders.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(app.wait)
        self.addCleanup(app.terminate)
        deadline = time.monotonic() + 30
        while not tray.icon_embedded():
            self.assertEqual(visible_windows(), [], "a window was mapped before the tray icon came")
            self.assertLess(time.monotonic(), deadline, "the tray icon never reached the tray")
            time.sleep(0.1)
        self.no_window_for(3)

        later = subprocess.run([APP, "--autostart"], env=folders.env, capture_output=True, timeout=30)
        self.assertEqual(later.returncode, 0, later.stderr)
        self.no_window_for(3)
        self.assertIsNone(app.poll(), "the running instance stays")

        # The window is there all the same: the tray brings it back, and an ordinary later start
        # (any other argument is passed over) still shows it.
        tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=15))
        screenshot("window-after-autostart")
        request_close(visible_windows()[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        ordinary = subprocess.run([APP, "--unknown-argument"], env=folders.env, capture_output=True, timeout=30)
        self.assertEqual(ordinary.returncode, 0, ordinary.stderr)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=15))
        self.assertIsNone(app.poll())


    def test_a_start_at_login_after_a_tray_quit_lends_again_with_the_key_from_the_store(self):
        folders = UserFolders()
        self.addCleanup(folders.remove)
        tray = TrayHost()
        self.addCleanup(tray.close)
        # Lending, with a saved profile and its key in the Secret Service; the agent takes 10 s
        # to obey the quit's stop.
        witness = QuitWitness(self, APP, folders, folders.env)
        key = "vdz-window-resume-key"
        profile = {"apiKey": "", "modelCode": "qwen3.8:27b", "apiFormat": "unsloth",
                   "baseUrl": "http://127.0.0.1:8888", "providerBaseUrl": "",
                   "supervisorControlPath": witness.control}
        for command, arguments in (("provider_profile_save", {"profile": profile}),
                                   ("provider_profile_keys_save", {"keys": {"apiKey": key, "runtimeApiKey": ""}})):
            reply = witness.session.invoke(command, arguments)
            self.assertTrue(reply["ok"], reply)
        tray.choose_menu_item(QUIT_MENU_POSITION)
        witness.assert_quit(self)

        app = subprocess.Popen([APP, "--autostart"], env=folders.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(app.wait)
        self.addCleanup(app.terminate)

        def new_agent():
            for entry in os.listdir("/proc"):
                if entry.isdigit() and int(entry) != witness.agent:
                    try:
                        with open(f"/proc/{entry}/cmdline", "rb") as file:
                            words = file.read().split(b"\0")
                    except OSError:
                        continue
                    if words[0].endswith(b"/ferrule") and key.encode() in words:
                        return int(entry)
            return None

        # The agent the quit left stopping is waited for first, then lending starts again with
        # the key read from the store; no window is mapped meanwhile.
        deadline = time.monotonic() + 45
        while not (agent := new_agent()):
            self.assertEqual(visible_windows(), [], "a window was mapped")
            self.assertLess(time.monotonic(), deadline, "lending did not start again")
            time.sleep(0.2)
        self.addCleanup(subprocess.run, ["kill", str(agent)], check=False)
        self.assertTrue(pid_ended(witness.agent), "the agent of the last run had ended first")
        self.assertTrue(tray.icon_embedded())
        self.assertIsNone(app.poll())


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
