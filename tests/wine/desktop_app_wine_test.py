#!/usr/bin/python3
"""The Windows desktop app under Wine on a virtual display: the release program's start failure
without a WebView2 runtime, and, through the test program whose web content is a stand-in (page
messages in on standard input, evaluated scripts out on standard output), the main window, its
close rule, page calls, later starts and the tray.

Usage: desktop_app_wine_test.py --bin <build/windows/bin> [unittest arguments]"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import wine_desktop  # noqa: E402
from wine_desktop import NotificationArea, VirtualDisplay, WineDesktop, wait_until, windows_path  # noqa: E402

TITLE = "霁川 Vediz 桌面端"
RUNTIME_MISSING = "the Microsoft Edge WebView2 Runtime is not installed"
RUNTIME_DOWNLOAD = "https://developer.microsoft.com/microsoft-edge/webview2/"
DELIVERY_PREFIX = "window.__VEDIZ_HOST_RECEIVE__("
NOTE_PREFIX = "stand-in: "  # what the stand-in content reports of what the host told it
BIN = None  # set from --bin


# "显示主窗口", "暂停出借", "恢复出借", "退出": four downs reach "退出".
QUIT_MENU_POSITION = 4


class StandInApp:
    """quillon-stand-in.exe: sends page messages, collects the deliveries of its scripts and the
    stand-in content's notes."""

    def __init__(self, desktop, extra_environment=None, arguments=()):
        self.process = desktop.start("quillon-stand-in.exe", arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, extra_environment=extra_environment)
        self.deliveries = []
        self.notes = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8").strip()
            if line.startswith(NOTE_PREFIX):
                with self.changed:
                    self.notes.append(line[len(NOTE_PREFIX):])
                    self.changed.notify_all()
            elif line.startswith(DELIVERY_PREFIX):
                batch = json.loads(line[len(DELIVERY_PREFIX):line.rindex(")")])
                with self.changed:
                    self.deliveries.extend(batch)
                    self.changed.notify_all()

    def note_count(self, note):
        with self.changed:
            return self.notes.count(note)

    def wait_for_note(self, note, count=1, timeout=30):
        """True once the stand-in has reported `note` at least `count` times."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while self.notes.count(note) < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self.changed.wait(remaining)
            return True

    def post(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def call(self, call_id, command, arguments=None, timeout=30):
        self.post(json.dumps({"id": call_id, "command": command, "args": arguments or {}}, ensure_ascii=False))
        return self.reply(call_id, timeout)

    def reply(self, call_id, timeout=30):
        return self.delivery(lambda d: d.get("kind") == "reply" and d.get("id") == call_id, timeout)

    def delivery(self, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for delivery in self.deliveries:
                    if predicate(delivery):
                        return delivery
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"nothing matched; deliveries: {self.deliveries[-10:]}")
                self.changed.wait(remaining)

    def agent_events(self, kind=None):
        with self.changed:
            return [d["payload"] for d in self.deliveries
                    if d.get("kind") == "event" and (kind is None or d["payload"].get("type") == kind)]

    def agent_event(self, predicate, timeout=30):
        return self.delivery(lambda d: d.get("kind") == "event" and predicate(d["payload"]), timeout)["payload"]

    def wait(self, timeout=30):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


class DesktopCase(unittest.TestCase):
    """One Wine desktop on one virtual display for the whole class; every app a test starts is
    ended after it."""

    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay(1920, 1200)
        cls.desktop = WineDesktop(BIN, cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        cls.display.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vediz-desktop-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start_app(self, extra_environment=None):
        app = StandInApp(self.desktop, extra_environment)
        self.addCleanup(app.stop)
        self.assertTrue(wait_until(lambda: (self.desktop.find_window(TITLE) or {}).get("visible")),
                        "the main window never appeared")
        return app

    def window(self):
        return self.desktop.find_window(TITLE)

    def wait_visible(self, visible):
        return wait_until(lambda: (self.window() or {}).get("visible") == visible, timeout=20)


class StartFailure(DesktopCase):
    def test_without_a_web_view_runtime_the_user_is_told_and_the_exit_code_is_101(self):
        # The loader beside the program finds no runtime; a program folder without the loader at
        # all fails the same readable way instead of the system refusing to start it.
        bare_folder = os.path.join(self.folder, "bare")
        os.makedirs(bare_folder)
        shutil.copy(os.path.join(BIN, "quillon.exe"), bare_folder)
        cases = [
            ("loader, no runtime", BIN, RUNTIME_MISSING, True),
            ("no loader", bare_folder, "cannot load WebView2Loader.dll from the program's folder: ", False),
        ]
        for name, folder, reason, names_the_download in cases:
            with self.subTest(name):
                program = self.desktop.start(os.path.join(folder, "quillon.exe"), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.PIPE)
                self.addCleanup(program.stderr.close)
                self.addCleanup(lambda p=program: p.poll() is None and p.kill())
                box_text = wait_until(lambda: self.desktop.dismiss_message_box(TITLE), timeout=60)
                self.assertIsNotNone(box_text, "no message box titled with the product name")
                self.assertIn(f"error while running {TITLE}: {reason}", box_text)
                self.assertEqual(RUNTIME_DOWNLOAD in box_text, names_the_download, box_text)
                self.assertEqual(program.wait(30), 101)
                error_output = program.stderr.read().decode("utf-8")
                self.assertTrue(error_output.startswith(f"error while running {TITLE}: {reason}"), error_output)
                self.assertEqual(error_output.count("\n"), 1, error_output)
                self.assertIsNone(self.window(), "no main window is left behind")


class MainWindow(DesktopCase):
    def test_the_window_opens_at_the_packaged_size_and_keeps_its_minimum(self):
        self.start_app()
        window = self.window()
        self.assertEqual((window["width"], window["height"], window["dpi"]), (1240, 960, 96), window)
        self.assertTrue(self.desktop.resize_window(TITLE, 300, 200))
        shrunk = self.window()
        self.assertEqual((shrunk["width"], shrunk["height"]), (800, 600), shrunk)

    def test_moving_the_window_tells_the_web_content(self):
        # WebView2 places its pop-ups and the IME's candidate window from what it is told here.
        app = self.start_app()
        before = app.note_count("parent-moved")
        self.assertTrue(self.desktop.move_window(TITLE, 40, 30))
        self.assertTrue(app.wait_for_note("parent-moved", before + 1), app.notes)
        outer = self.window()["outer"]
        self.assertEqual(outer[:2], (40, 30), outer)

    def test_a_failure_the_content_reports_from_its_handler_is_shown_after_the_handler_returns(self):
        # WebView2 does not support a modal loop inside its handlers: the message box must wait.
        app = self.start_app()
        app.post("#fail the view broke")
        self.assertTrue(app.wait_for_note("failure-raised"),
                        "the report ran inside the handler, holding it up until the box was answered")
        box_text = wait_until(lambda: self.desktop.dismiss_message_box(TITLE), timeout=30)
        self.assertIsNotNone(box_text, "no message box titled with the product name")
        self.assertIn(f"error while running {TITLE}: the view broke", box_text)
        self.assertEqual(app.wait(30), 101)

    def test_closing_hides_the_window_and_the_app_and_page_go_on(self):
        app = self.start_app()
        self.assertTrue(self.desktop.close_window(TITLE))
        self.assertTrue(self.wait_visible(False), "the window was not hidden")
        time.sleep(1)
        self.assertIsNone(app.process.poll(), "closing the window ended the app")
        # The page behind the hidden window still gets its answers.
        self.assertTrue(app.call(1, "provider_process_snapshot")["ok"])

    def test_page_calls_are_answered_through_the_page_script(self):
        app = self.start_app()
        cases = [
            ("a command", {"id": 11, "command": "provider_default_node_name", "args": {}}, True),
            ("an unknown command", {"id": 12, "command": "Provider_Default_Node_Name", "args": {}}, False),
            ("a missing argument", {"id": 13, "command": "provider_start", "args": {}}, False),
        ]
        for name, message, succeeds in cases:
            with self.subTest(name):
                app.post(json.dumps(message))
                reply = app.reply(message["id"])
                self.assertEqual(reply["ok"], succeeds, reply)
                if succeeds:
                    self.assertIsInstance(reply["value"], str)
                else:
                    self.assertIsInstance(reply["error"], str)
        # A message broken after its id is still answered, with an error.
        app.post('{"id": 14, "command": ')
        self.assertFalse(app.reply(14)["ok"])

    def test_a_later_start_shows_the_hidden_window_and_ends_with_0(self):
        self.start_app()
        self.assertTrue(self.desktop.close_window(TITLE))
        self.assertTrue(self.wait_visible(False))
        later = self.desktop.start("quillon-stand-in.exe", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: later.poll() is None and later.kill())
        self.assertEqual(later.wait(60), 0)
        self.assertTrue(self.wait_visible(True), "the later start did not bring the window back")

    def test_three_starts_at_the_same_moment_leave_one_instance(self):
        starts = [self.desktop.start("quillon-stand-in.exe", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL) for _ in range(3)]
        for start in starts:
            self.addCleanup(lambda p=start: p.poll() is None and p.kill())
        self.assertTrue(wait_until(lambda: sum(p.poll() == 0 for p in starts) == 2, timeout=60),
                        [p.poll() for p in starts])
        running = [p for p in starts if p.poll() is None]
        self.assertEqual(len(running), 1)
        self.assertTrue(self.wait_visible(True))


class SmallScreen(DesktopCase):
    """A 1024 x 600 screen: room neither for the packaged 1240 x 960 nor for the 800 x 600 minimum
    with a frame around it."""

    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay(1024, 600)
        cls.desktop = WineDesktop(BIN, cls.display)

    def assert_within(self, outer, work_area):
        left, top, right, bottom = outer
        self.assertTrue(left >= work_area[0] and top >= work_area[1] and right <= work_area[2]
                        and bottom <= work_area[3], f"window {outer} outside the work area {work_area}")

    def test_the_window_and_its_minimum_are_held_within_the_work_area(self):
        self.start_app()
        window = self.window()
        self.assert_within(window["outer"], window["work_area"])
        work_width = window["work_area"][2] - window["work_area"][0]
        work_height = window["work_area"][3] - window["work_area"][1]
        self.assertEqual(window["outer"][2] - window["outer"][0], work_width, window)
        self.assertEqual(window["outer"][3] - window["outer"][1], work_height, window)

        # Shrunk as far as it goes: the minimum's 800 pixels of width fit, its 600 of height
        # do not once the frame is added, so the work area's height is the floor.
        self.assertTrue(self.desktop.resize_window(TITLE, 300, 200))
        shrunk = self.window()
        self.assertEqual(shrunk["width"], 800, shrunk)
        self.assertLess(shrunk["height"], 600, shrunk)
        self.assertEqual(shrunk["outer"][3] - shrunk["outer"][1], work_height, shrunk)


RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


class StartAtLogin(DesktopCase):
    """`--autostart`, the argument of the Run value: the app starts in the tray only."""

    def setUp(self):
        super().setUp()
        self.tray = NotificationArea(self.display)
        self.addCleanup(self.tray.close)

    def run_values(self):
        """The Run key's values as reg.exe exports them (UTF-16), as {name: data}."""
        exported = os.path.join(self.folder, "run.reg")
        done = subprocess.run([wine_desktop.WINE_RUN, "reg", "export", RUN_KEY, windows_path(exported), "/y"],
                              env=self.desktop.environment(), capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(exported, "rb") as file:
            text = file.read().decode("utf-16")
        values = {}
        for line in text.splitlines():
            if line.startswith('"'):
                name, _, data = line.partition("=")
                values[name.strip('"')] = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        return values

    def test_it_maps_no_window_keeps_its_tray_icon_and_a_later_autostart_shows_nothing(self):
        app = StandInApp(self.desktop, arguments=["--autostart"])
        self.addCleanup(app.stop)
        self.assertTrue(wait_until(self.tray.icon_docked, timeout=30), "the tray icon never reached the tray")
        self.assertTrue(wait_until(self.window, timeout=20), "no main window was made")
        self.assertFalse(self.window()["visible"])

        later = self.desktop.start("quillon-stand-in.exe", ["--autostart"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: later.poll() is None and later.kill())
        self.assertEqual(later.wait(60), 0)
        time.sleep(2)
        self.assertFalse(self.window()["visible"], "a later start with --autostart showed the window")
        self.assertIsNone(app.process.poll())

        self.tray.click(1)
        self.assertTrue(self.wait_visible(True), "the left click did not show the window")

    def test_the_switch_writes_and_removes_the_run_value_with_the_quoted_program(self):
        app = self.start_app()
        self.addCleanup(lambda: app.process.poll() is None and app.call(
            90, "unattended_settings_save", {"settings": {"resumeLending": True, "startAtLogin": False}}))
        loaded = app.call(1, "unattended_settings_load")
        self.assertEqual(loaded.get("value"), {"resumeLending": True, "startAtLogin": False}, loaded)

        saved = app.call(2, "unattended_settings_save", {"settings": {"resumeLending": True, "startAtLogin": True}})
        self.assertEqual(saved.get("value"), {"resumeLending": True, "startAtLogin": True}, saved)
        program = windows_path(os.path.join(BIN, "quillon-stand-in.exe"))
        self.assertEqual(self.run_values().get("Vediz", "").lower(), f'"{program}" --autostart'.lower())

        removed = app.call(3, "unattended_settings_save", {"settings": {"resumeLending": True, "startAtLogin": False}})
        self.assertEqual(removed.get("value"), {"resumeLending": True, "startAtLogin": False}, removed)
        self.assertNotIn("Vediz", self.run_values())


def start_request(folder, scenario, extra_environment=None):
    control = windows_path(os.path.join(folder, "control.json"))
    return {"request": {
        "args": ["start", "--api-key", "vdz-test-key", "--model", "qwen3.8:27b", "--api-format", "unsloth",
                 "--state-path", windows_path(os.path.join(folder, "state.json")),
                 "--supervisor-control-path", control],
        "env": dict({"AGENT_SIM_SCENARIO": scenario, "AGENT_SIM_STEP_MS": "0"}, **(extra_environment or {})),
        "cwd": None,
        "controlPath": control}}


class HiddenWindowLogs(DesktopCase):
    def test_a_hidden_window_holds_agent_lines_back_until_a_later_start_shows_it(self):
        app = self.start_app()
        self.assertTrue(app.call(1, "plugin:event|listen", {"event": "provider-process-event", "handler": 1})["ok"])
        self.assertTrue(self.desktop.close_window(TITLE))
        self.assertTrue(self.wait_visible(False))

        request = start_request(self.folder, "normal", {"AGENT_SIM_TASK_INTERVAL_MS": "0"})
        started = app.call(2, "provider_start", request)
        self.assertTrue(started["ok"], started)
        # State updates pass at once; the agent's log lines written by then are held back.
        app.agent_event(lambda e: e["type"] == "runtimeState" and e["snapshot"]["status"] == "ready")
        self.assertEqual(app.agent_events("log"), [])

        later = self.desktop.start("quillon-stand-in.exe", stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: later.poll() is None and later.kill())
        self.assertEqual(later.wait(60), 0)
        self.assertTrue(self.wait_visible(True))
        app.agent_event(lambda e: e["type"] == "log")
        self.assertGreater(len(app.agent_events("log")), 0)
        app.call(3, "provider_stop", {"request": {"controlPath": request["request"]["controlPath"],
                                                  "reason": "gui_stop"}})
        app.agent_event(lambda e: e["type"] == "exited")


class Tray(DesktopCase):
    def setUp(self):
        super().setUp()
        self.tray = NotificationArea(self.display)
        self.addCleanup(self.tray.close)

    def start_app_with_icon(self):
        app = self.start_app()
        self.assertTrue(wait_until(self.tray.icon_docked, timeout=30), "the tray icon never reached the tray")
        return app

    def test_a_left_click_brings_the_hidden_window_back(self):
        self.start_app_with_icon()
        self.assertTrue(self.desktop.close_window(TITLE))
        self.assertTrue(self.wait_visible(False))
        self.tray.click(1)
        self.assertTrue(self.wait_visible(True), "the left click did not show the window")

    def test_quit_asks_the_running_agent_to_stop_and_ends_the_app_with_0_at_once(self):
        # The agent takes its time to go after reading the stop, so it is seen still running
        # after the app has gone.
        app = self.start_app_with_icon()
        control = os.path.join(self.folder, "control.json")
        started = app.call(1, "provider_start", start_request(self.folder, "slow-exit",
                                                              {"AGENT_SIM_EXIT_DELAY_MS": "30000"}))
        self.assertTrue(started["ok"], started)
        agent = started["value"]["pid"]
        self.tray.choose_menu_item(QUIT_MENU_POSITION, "quillon-stand-in.exe")
        self.assertEqual(app.wait(30), 0)
        with open(control) as written:
            self.assertEqual(json.load(written), {"command": "stop", "reason": "app_exit"})
        self.assertEqual(self.desktop.process_state(agent), "running")

    def test_a_stop_request_that_cannot_be_written_on_quit_is_reported_before_the_end(self):
        # The control file's folder becomes a file while the agent runs, so nothing can be
        # written there on quit.
        app = self.start_app_with_icon()
        request = start_request(self.folder, "normal")
        control_folder = os.path.join(self.folder, "agent")
        request["request"]["controlPath"] = windows_path(os.path.join(control_folder, "control.json"))
        started = app.call(1, "provider_start", request)
        self.assertTrue(started["ok"], started)
        shutil.rmtree(control_folder)
        with open(control_folder, "w") as blocking:
            blocking.write("in the way")
        self.tray.choose_menu_item(QUIT_MENU_POSITION, "quillon-stand-in.exe")
        box_text = wait_until(lambda: self.desktop.dismiss_message_box(TITLE), timeout=60)
        self.assertIsNotNone(box_text, "no message box told of the unwritten stop request")
        self.assertIn(f"error while running {TITLE}: cannot ask the agent to stop: ", box_text)
        self.assertIn("(os error ", box_text)
        self.assertEqual(app.wait(30), 0)

    def test_quit_without_an_agent_removes_the_icon_closes_the_content_and_ends_with_0(self):
        app = self.start_app_with_icon()
        self.tray.choose_menu_item(QUIT_MENU_POSITION, "quillon-stand-in.exe")
        # The content takes a while to close, as WebView2 does: the icon is gone by then, while
        # the process still runs (Wine clears a dead process's icons by itself, Windows leaves
        # them as ghosts).
        self.assertTrue(app.wait_for_note("closed"), app.notes)
        icon_gone = wait_until(lambda: not self.tray.icon_docked(), timeout=1.5, interval=0.1)
        self.assertIsNone(app.process.poll(), "the app ended before the icon could be looked at")
        self.assertTrue(icon_gone, "the tray icon was still there while the content closed")
        self.assertEqual(app.wait(30), 0)


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    options, rest = parser.parse_known_args()
    BIN = os.path.abspath(options.bin)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
