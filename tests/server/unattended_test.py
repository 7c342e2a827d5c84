#!/usr/bin/env python3
"""Unattended lending through the real server and the agent stand-in: lending that was on when the
server ended (killed, or stopped by its service manager) starts again at the next start with the
same command line and the key read from the store; "停止", or the resume switch off, ends that; a
rule that holds still holds; an agent a killed server left running is stopped first; a managed
profile with its key in the service's credentials lends at start with no browser.

usage: unattended_test.py <bin folder>   (Debian's python3, with python3-websockets)
"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import bridge_values  # noqa: E402
from lending_profile import KEY, MANAGED_FIELDS, RESUMED, profile_and_request  # noqa: E402
from server_process import APPLICATION, ServerProcess, files_holding, pid_ended, wait_until  # noqa: E402

BIN_DIR = sys.argv.pop(1)
AGENT_ENV = {"AGENT_SIM_STEP_MS": "0", "AGENT_SIM_TASK_INTERVAL_MS": "0"}


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().split(b"\0")[:-1]
    except FileNotFoundError:
        return None


class Unattended(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vediz-unattended-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.end()
        shutil.rmtree(self.root, ignore_errors=True)

    def server(self, arguments=("--listen", "127.0.0.1:0"), env=None):
        server = ServerProcess(BIN_DIR, arguments, env=dict(AGENT_ENV, **(env or {})), root=self.root)
        self.servers.append(server)
        return server.started()

    def data_file(self, name):
        return os.path.join(self.root, "xdg_config_home", APPLICATION, name)

    def call(self, server, *calls):
        return bridge_values(server, *calls)

    def running_agent(self, server, timeout=30.0):
        """The pid of the agent once the server reports one running and ready: it clears its
        control file as it starts, so only then is a stop heard."""
        def pid():
            snapshot, = self.call(server, ("provider_process_snapshot", {}))
            ready = (snapshot.get("runtime") or {}).get("status") == "ready"
            return snapshot["status"] == "running" and ready and snapshot["pid"]
        found = wait_until(pid, timeout, 0.2)
        self.assertTrue(found, "no agent running")
        return found

    def assert_next_start_lends_nothing(self):
        server = self.server()
        time.sleep(2)
        snapshot, = self.call(server, ("provider_process_snapshot", {}))
        self.assertEqual(snapshot["status"], "idle")
        self.assertNotIn(RESUMED, server.stdout.seen)

    def start_lending(self, server):
        profile, request = profile_and_request()
        self.call(server, ("provider_profile_save", {"profile": profile}),
                  ("provider_profile_keys_save", {"keys": {"apiKey": KEY, "runtimeApiKey": ""}}),
                  ("provider_start", {"request": request}))
        return self.running_agent(server)

    def test_a_killed_server_lends_again_with_the_same_command_line_after_stopping_its_agent(self):
        first = self.server()
        old_agent = self.start_lending(first)
        old_command = command_line(old_agent)
        self.assertIn(KEY.encode(), old_command)
        first.process.send_signal(signal.SIGKILL)
        first.process.wait(10)
        self.assertFalse(pid_ended(old_agent), "the agent outlives a killed server, by design")

        second = self.server()
        second.stdout.wait_for(rf"^lending: 已停止上次运行留下的代理程序（进程 {old_agent}）$", 40)
        second.stdout.wait_for("^" + RESUMED + "$", 20)
        self.assertTrue(pid_ended(old_agent))
        new_agent = self.running_agent(second)
        self.assertNotEqual(new_agent, old_agent)
        self.assertEqual(command_line(new_agent), old_command,
                         "the same arguments, the key read from the store")

        # "停止" ends lending for good: the next start lends nothing.
        self.call(second, ("provider_stop", {"request": {"controlPath": "control.json", "reason": "gui_stop"}}))
        self.assertTrue(wait_until(lambda: pid_ended(new_agent), 20))
        self.assertEqual(second.terminate(), 0)
        self.assert_next_start_lends_nothing()
        # With no Secret Service here the key store is the owner-only key file: the key is in no
        # other file the server wrote (not the profile, not the record of wanted lending).
        key_file = os.path.join(self.root, "xdg_data_home", APPLICATION, "provider-profile-keys")
        self.assertEqual(files_holding(self.root, KEY), [key_file])
        self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)

    def test_a_stopped_service_resumes_under_the_rules_and_not_when_switched_off(self):
        first = self.server()
        self.start_lending(first)
        self.assertEqual(first.terminate(), 0)  # the service manager's stop: the agent is stopped too

        # A pause that holds until resumed: the resumed start waits, paused, with no agent.
        with open(self.data_file("lending-rules.json"), "w", encoding="utf-8") as file:
            json.dump({"version": 1, "schedule": {"enabled": False, "windows": []},
                       "idle": {"enabled": False, "minutes": 3},
                       "programs": {"enabled": False, "names": [], "notWhileFullScreen": False},
                       "battery": {"enabled": False},
                       "gpu": {"enabled": False, "temperatureCelsius": 83, "powerPercent": 95},
                       "pause": {"mode": "indefinite"}}, file)
        second = self.server()
        second.stdout.wait_for("^" + RESUMED + "$", 20)
        snapshot, lending = self.call(second, ("provider_process_snapshot", {}), ("lending_snapshot", {}))
        self.assertEqual(snapshot["status"], "idle")
        self.assertEqual(lending["phase"], "paused")
        self.assertEqual([reason["code"] for reason in lending["reasons"]], ["pause_now"])
        self.call(second, ("lending_resume", {}))
        self.running_agent(second)

        # The switch off: lending that was on stays off at the next start.
        self.call(second, ("unattended_settings_save", {"settings": {"resumeLending": False}}))
        self.assertEqual(second.terminate(), 0)
        self.assert_next_start_lends_nothing()

    def test_a_managed_profile_lends_at_start_with_no_browser(self):
        profile, request = profile_and_request()
        managed = {name: profile[name] for name in MANAGED_FIELDS}
        outside = tempfile.mkdtemp(prefix="vediz-service-")
        self.addCleanup(shutil.rmtree, outside, True)
        profile_file = os.path.join(outside, "provider-profile.json")
        with open(profile_file, "w", encoding="utf-8") as file:
            json.dump(managed, file)
        credentials = os.path.join(outside, "credentials")
        os.makedirs(credentials, mode=0o700)
        with open(os.path.join(credentials, "provider-profile-keys"), "w", encoding="utf-8") as file:
            json.dump({"apiKey": KEY, "runtimeApiKey": ""}, file)
        os.chmod(os.path.join(credentials, "provider-profile-keys"), 0o400)

        server = self.server(("--listen", "127.0.0.1:0", "--profile", profile_file),
                             {"CREDENTIALS_DIRECTORY": credentials})
        server.stdout.wait_for("^" + RESUMED + "$", 20)
        agent = self.running_agent(server)
        data = os.path.dirname(self.data_file("x"))
        expected = [os.path.join(data, value) if value in ("state.json", "control.json") else value
                    for value in request["args"]]
        self.assertEqual(command_line(agent)[1:], [value.encode() for value in expected])
        loaded, = self.call(server, ("provider_profile_load", {}))
        self.assertEqual(loaded["managed"]["file"], profile_file)
        self.assertEqual(sorted(loaded["managed"]["fields"]), sorted(managed))
        self.assertEqual(files_holding(self.root, KEY), [], "the key is in no file the server wrote")


if __name__ == "__main__":
    unittest.main(verbosity=2)
