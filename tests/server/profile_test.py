#!/usr/bin/env python3
"""The server's provider profile: a managed profile file given on the command line or found in
the service's configuration or credentials folder, refused whole with exit code 2 and one line
naming the file and the field when it cannot be used, and reported to every browser as managed;
without one, one profile kept on the server side that every browser shares.

usage: profile_test.py <bin folder>   (Debian's python3, with python3-websockets)
"""

import asyncio
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge  # noqa: E402
from server_process import APPLICATION, ServerProcess, files_holding  # noqa: E402

BIN_DIR = sys.argv.pop(1)
SECRET = "vdz-managed-test-secret-4711"
GOOD = {"modelCode": "qwen3.5:9b", "apiFormat": "vllm", "baseUrl": "http://127.0.0.1:8000",
        "runtimeModelId": "Qwen/Qwen3.5-9B", "nodeName": "rack-7", "maxTotalConcurrency": 2,
        "p2pEnabled": False, "apiKey": ""}


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, mode)


class BadProfileFile(unittest.TestCase):
    def start(self, file, arguments=None, env=None):
        server = ServerProcess(BIN_DIR, arguments or ("--listen", "127.0.0.1:0", "--profile", file), env=env)
        self.addCleanup(server.close)
        code = server.process.wait(20)
        return code, server.stderr.all()

    def test_a_file_that_cannot_be_used_stops_the_start_naming_the_file_and_the_field(self):
        folder = tempfile.mkdtemp(prefix="vediz-profile-")
        cases = [
            # (name, file content or None for no file, field named, words of the reason)
            ("missing", None, None, "no such file"),
            ("unreadable", "", None, "Is a directory"),
            ("not JSON", '{"modelCode": "qwen3.5:9b",', None, "not valid JSON"),
            ("wrong type", '{"nodeName": 7}', "nodeName", "expected a string, got number"),
            ("out of range", '{"maxTotalConcurrency": 3}', "maxTotalConcurrency", "from 1 to 2"),
            ("fractional", '{"maxP2pConnections": 2.5}', "maxP2pConnections", "whole number"),
            ("unknown runtime", '{"apiFormat": "ollama"}', "apiFormat", "expected one of"),
            ("a key in it", json.dumps({"apiKey": SECRET}), "apiKey", "key store"),
            ("a runtime key in it", json.dumps({"runtimeApiKey": SECRET}), "runtimeApiKey", "key store"),
            ("unknown member", '{"modelCode": "qwen3.5:9b", "gpuIndex": 1}', "gpuIndex", "not a member"),
            ("a member twice", '{"apiKey": "' + SECRET + '", "apiKey": ""}', "apiKey", "more than once"),
            ("not an object", "[]", None, "expected an object"),
        ]
        for name, content, field, reason in cases:
            with self.subTest(name):
                path = os.path.join(folder, name.replace(" ", "-") + ".json")
                if name == "unreadable":
                    os.makedirs(path)
                elif content is not None:
                    write(path, content)
                before = None if content is None else os.stat(path)
                code, stderr = self.start(path)
                self.assertEqual(code, 2, stderr)
                self.assertEqual(len(stderr), 1, stderr)
                self.assertIn(path, stderr[0])
                if field:
                    self.assertIn(f"`{field}`", stderr[0])
                self.assertIn(reason, stderr[0])
                self.assertNotIn(SECRET, stderr[0], "the refusal never repeats a key")
                if before is not None:
                    after = os.stat(path)
                    self.assertEqual((before.st_mtime_ns, before.st_size), (after.st_mtime_ns, after.st_size),
                                     "nothing is written to the file")

    def test_the_file_is_found_in_the_configuration_folder_before_the_credentials(self):
        configuration = tempfile.mkdtemp(prefix="vediz-configuration-")
        credentials = tempfile.mkdtemp(prefix="vediz-credentials-")
        write(os.path.join(credentials, "provider-profile.json"), '{"nodeName": 1}')
        code, stderr = self.start(None, ("--listen", "127.0.0.1:0"), {"CREDENTIALS_DIRECTORY": credentials})
        self.assertEqual(code, 2)
        self.assertIn(os.path.join(credentials, "provider-profile.json"), stderr[0])

        write(os.path.join(configuration, "provider-profile.json"), '{"logLevel": "loud"}')
        code, stderr = self.start(None, ("--listen", "127.0.0.1:0"),
                                  {"CONFIGURATION_DIRECTORY": "/nonexistent:" + configuration,
                                   "CREDENTIALS_DIRECTORY": credentials})
        self.assertEqual(code, 2)
        self.assertIn(os.path.join(configuration, "provider-profile.json"), stderr[0])
        self.assertIn("`logLevel`", stderr[0])


class ManagedProfile(unittest.TestCase):
    def test_browsers_see_the_managed_fields_and_a_save_keeps_them(self):
        folder = tempfile.mkdtemp(prefix="vediz-managed-")
        path = os.path.join(folder, "provider-profile.json")
        text = json.dumps(GOOD, indent=2)
        write(path, text)
        server = ServerProcess(BIN_DIR, ("--listen", "127.0.0.1:0", "--profile", path)).started()
        self.addCleanup(server.close)
        server.stdout.wait_for(r"^profile: managed by " + path)
        cookie, _ = server.sign_in()

        async def scenario():
            first = await Bridge.open(server, cookie)
            loaded = await first.value("provider_profile_load")
            # A blank key in the file is no managed setting: the key stays editable.
            self.assertEqual(loaded["managed"], {"file": path, "fields": sorted(set(GOOD) - {"apiKey"})})
            self.assertEqual(loaded["profile"], {name: value for name, value in GOOD.items() if name != "apiKey"})

            edited = dict(loaded["profile"], modelCode="gemma4:26b", logLevel="debug", apiKey=SECRET)
            saved = await first.value("provider_profile_save", {"profile": edited})
            self.assertEqual(saved["profile"]["modelCode"], "qwen3.5:9b", "a managed field keeps the file's value")
            self.assertEqual(saved["profile"]["logLevel"], "debug")
            self.assertEqual(saved["profile"]["apiKey"], "")

            second = await Bridge.open(server, cookie)
            self.assertEqual(await second.value("provider_profile_load"), saved, "every browser sees the same")
            await first.close()
            await second.close()

        asyncio.run(scenario())
        with open(path, encoding="utf-8") as file:
            self.assertEqual(file.read(), text, "the managed file is never written")
        self.assertEqual(files_holding(server.root, SECRET), [], "the key is in no file the server wrote")

    def test_without_a_file_the_server_keeps_one_profile_for_every_browser(self):
        server = ServerProcess(BIN_DIR).started()
        self.addCleanup(server.close)
        server.stdout.wait_for(r"^profile: kept by the server")
        cookie, _ = server.sign_in()

        async def scenario():
            first = await Bridge.open(server, cookie)
            self.assertEqual(await first.value("provider_profile_load"), {"managed": None, "profile": None})
            await first.value("provider_profile_save", {"profile": {"nodeName": "shared", "apiKey": SECRET}})
            second = await Bridge.open(server, cookie)
            loaded = await second.value("provider_profile_load")
            self.assertEqual(loaded["profile"], {"nodeName": "shared", "apiKey": "", "runtimeApiKey": ""})
            await first.close()
            await second.close()

        asyncio.run(scenario())
        stored = os.path.join(server.env["XDG_CONFIG_HOME"], APPLICATION, "provider-profile.json")
        self.assertTrue(os.path.exists(stored))
        self.assertEqual(files_holding(server.root, SECRET), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
