#!/usr/bin/python3
"""native-host.exe under Wine, driven over its JSON lines exactly as native-host is on Linux: a
whole agent run with ferrule.exe, one-shot runs, the default paths and node name, the keys, and the
two platform requests against the platform simulator on loopback.

Usage: native_host_wine_test.py --bin <build/windows/bin> [unittest arguments]
Needs scripts/wine-prepare to have started the prefix's server."""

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

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(REPOSITORY, "scripts", "wine-run")
PLATFORM_SIM = os.path.join(REPOSITORY, "tools", "platform-sim", "platform-sim")
BIN = None  # set from --bin


def windows_path(path):
    """The path a Windows program under Wine sees for a Unix one (Wine maps / to drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Host:
    """One native-host.exe under Wine; replies and events collected by a reader thread."""

    def __init__(self, environment=None):
        env = dict(os.environ)
        env.update(environment or {})
        self.process = subprocess.Popen([WINE_RUN, os.path.join(BIN, "native-host.exe")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.lines = []
        self.crlf_endings = False
        self.changed = threading.Condition()
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = json.loads(raw)
            with self.changed:
                self.crlf_endings = self.crlf_endings or raw.endswith(b"\r\n")
                self.lines.append(line)
                self.changed.notify_all()

    def _wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"nothing matched within {timeout} s; lines: {self.lines[-20:]}")
                self.changed.wait(remaining)

    def send(self, command, arguments=None):
        call_id = self.next_id
        self.next_id += 1
        message = {"id": call_id, "cmd": command}
        if arguments is not None:
            message["args"] = arguments
        self.send_raw(json.dumps(message, ensure_ascii=False))
        return call_id

    def send_raw(self, text):
        self.send_bytes(text.encode() + b"\n")

    def send_bytes(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def reply(self, call_id, timeout=60):
        return self._wait(lambda line: line.get("id") == call_id and "ok" in line, timeout)

    def call(self, command, arguments=None, timeout=60):
        return self.reply(self.send(command, arguments), timeout)

    def event(self, predicate, timeout=60):
        return self._wait(lambda line: line.get("event") == "provider-process-event"
                          and predicate(line["payload"]), timeout)["payload"]

    def close(self, timeout=60):
        self.process.stdin.close()
        code = self.process.wait(timeout)
        self.reader.join(timeout)
        self.process.stdout.close()
        return code


def start_request(folder, scenario="normal"):
    return {"request": {
        "args": ["start", "--api-key", "vdz-test-key", "--model", "qwen3.8:27b", "--api-format", "unsloth",
                 "--state-path", windows_path(os.path.join(folder, "state.json")),
                 "--supervisor-control-path", windows_path(os.path.join(folder, "control.json"))],
        "env": {"AGENT_SIM_SCENARIO": scenario, "AGENT_SIM_STEP_MS": "0"},
        "cwd": None,
        "controlPath": windows_path(os.path.join(folder, "control.json"))}}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vediz-wine-")
        self.addCleanup(shutil.rmtree, self.folder, True)


class HostProtocol(Folder):
    def test_a_whole_agent_run_with_its_events_in_order(self):
        host = Host()
        started = host.call("provider_start", start_request(self.folder))
        self.assertTrue(started["ok"], started)
        pid = started["value"]["pid"]
        self.assertEqual(started["value"]["status"], "running")
        self.assertEqual(host.event(lambda e: e["type"] == "started")["pid"], pid)
        ready = host.event(lambda e: e["type"] == "runtimeState" and e["snapshot"]["status"] == "ready")
        self.assertTrue(ready["snapshot"]["acceptingRequests"])
        self.assertTrue(any(line.get("payload", {}).get("type") == "log" for line in host.lines))

        stopping = host.call("provider_stop", {"request": {
            "controlPath": start_request(self.folder)["request"]["controlPath"], "reason": "gui_stop"}})
        self.assertTrue(stopping["ok"], stopping)
        self.assertEqual(stopping["value"]["status"], "stopping")
        with open(os.path.join(self.folder, "control.json")) as control:
            self.assertEqual(json.load(control), {"command": "stop", "reason": "gui_stop"})
        self.assertEqual(host.event(lambda e: e["type"] == "exited"), {"type": "exited", "exitCode": 0})
        snapshot = host.call("provider_process_snapshot")["value"]
        self.assertEqual(snapshot["status"], "stopped")
        self.assertEqual(snapshot["lastExitCode"], 0)
        self.assertEqual(host.close(), 0)

        # The agent's events came in the order it printed them: started first, exited last (the
        # lending engine's own events share the channel and come at their own times).
        kinds = [line["payload"]["type"] for line in host.lines
                 if line.get("event") == "provider-process-event" and line["payload"]["type"] != "lending"]
        self.assertEqual(kinds[0], "started")
        self.assertEqual(kinds[-1], "exited")

    def test_malformed_and_unknown_requests_are_answered(self):
        host = Host()
        host.send_raw("not json")
        unknown = host.call("provider_Start")
        self.assertEqual(unknown["error"], "unknown command `provider_Start`")
        refused = host.call("provider_start", {"request": {"args": ["start\u0000x"], "env": {},
                                                           "controlPath": "c.json"}})
        self.assertFalse(refused["ok"])
        self.assertIn("request.args[0]", refused["error"])
        self.assertEqual(host.close(), 0)
        self.assertEqual(host.lines[0], {"id": None, "ok": False, "error": "request is not a JSON object"})
        self.assertFalse(host.crlf_endings, "every line ends in a line feed alone")

    def test_raw_control_bytes_are_answered_and_input_goes_on(self):
        # A Ctrl+Z or NUL byte is part of a line like any other, and a line ending in "\r\n" is
        # one request: none of them may end the input or stop later requests being answered.
        host = Host()
        host.send_bytes(b'{"id": "crlf", "cmd": "provider_set_log_stream_visible", "args": {"visible": true}}\r\n')
        host.send_bytes(b'{"id": "ctrl-z", "cmd": "x\x1a"}\n')
        host.send_bytes(b'\x1a\n')
        host.send_bytes(b'{"id": "nul", "cmd": "\x00"}\n')
        after = host.call("provider_process_snapshot")
        self.assertTrue(after["ok"], after)
        self.assertEqual(after["value"]["status"], "idle")
        self.assertEqual(host.reply("crlf"), {"id": "crlf", "ok": True, "value": None})
        self.assertEqual(host.close(), 0)
        refused = [line for line in host.lines if line.get("error") == "request is not a JSON object"]
        self.assertEqual(len(refused), 3, host.lines)

    def test_one_shot_runs_report_exit_code_and_both_outputs(self):
        host = Host()
        models = host.call("provider_run_command", {"request": {"args": ["models", "--json"], "env": {}}})
        self.assertTrue(models["ok"], models)
        self.assertEqual(models["value"]["exitCode"], 0)
        self.assertEqual(json.loads(models["value"]["stdout"])["command"], "models")
        usage = host.call("provider_run_command", {"request": {"args": ["start"], "env": {}}})
        self.assertEqual(usage["value"]["exitCode"], 2)
        self.assertNotEqual(usage["value"]["stderr"], "")
        self.assertEqual(host.close(), 0)

    def test_default_paths_are_absolute_windows_paths_in_roaming_app_data(self):
        host = Host()
        paths = host.call("provider_default_paths")
        self.assertTrue(paths["ok"], paths)
        for key in ("statePath", "supervisorControlPath"):
            path = paths["value"][key]
            self.assertRegex(path, r"^[A-Za-z]:\\")
            self.assertIn("\\AppData\\Roaming\\com.brindle.vediz\\", path)
        node = host.call("provider_default_node_name")
        self.assertTrue(node["ok"], node)
        self.assertNotEqual(node["value"], "")
        self.assertEqual(host.close(), 0)

    def test_keys_round_trip_through_a_new_host(self):
        keys = {"apiKey": "vdz-wine-\u5bc6\u94a5-0123456789", "runtimeApiKey": "rt-\u0000-secret"}
        host = Host()
        saved = host.call("provider_profile_keys_save", {"keys": keys})
        self.assertTrue(saved["ok"], saved)
        self.assertEqual(host.close(), 0)
        again = Host()
        loaded = again.call("provider_profile_keys_load")
        self.assertTrue(loaded["ok"], loaded)
        self.assertEqual(loaded["value"], keys)
        self.assertEqual(again.close(), 0)


class PlatformRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.platform = subprocess.Popen([PLATFORM_SIM, "--catalog", "normal"], stdout=subprocess.PIPE, text=True)
        cls.urls = json.loads(cls.platform.stdout.readline())

    @classmethod
    def tearDownClass(cls):
        cls.platform.terminate()
        cls.platform.wait()

    def test_catalog_and_version_check_over_loopback(self):
        host = Host()
        catalog = host.call("provider_model_catalog", {"request": {"gatewayBaseUrl": self.urls["http"]}})
        self.assertTrue(catalog["ok"], catalog)
        self.assertTrue(catalog["value"], catalog)
        check = host.call("provider_check_desktop_version", {"request": {
            "providerBaseUrl": self.urls["http"], "desktopVersion": "0.6.2"}})
        self.assertTrue(check["ok"], check)
        self.assertEqual(check["value"]["currentVersion"], "0.6.2")
        refused = host.call("provider_model_catalog", {"request": {"gatewayBaseUrl": "http://127.0.0.1:9"}})
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith("error sending request for url (http://127.0.0.1:9/"),
                        refused["error"])
        self.assertEqual(host.close(), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    known, rest = parser.parse_known_args()
    BIN = os.path.abspath(known.bin)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
