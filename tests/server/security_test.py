#!/usr/bin/env python3
"""What the headless server refuses, over plain HTTP and the WebSocket upgrade.

usage: security_test.py <bin folder>   (Debian's python3, with python3-websockets)
"""

import asyncio
import json
import os
import pty
import select
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import Bridge, start_agent  # noqa: E402
from server_process import ServerProcess, pid_ended, server_environment  # noqa: E402

BIN_DIR = sys.argv.pop(1)
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EVIL = "http://evil.example"
WRONG_TOKEN = "0" * 64


def header(headers, name):
    return [value for key, value in headers if key.lower() == name.lower()]


def upgrade_headers(host, origin, cookie=None):
    """A browser's WebSocket upgrade request, sent by hand so any header may be wrong."""
    headers = {"Host": host, "Upgrade": "websocket", "Connection": "Upgrade",
               "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13",
               "Origin": origin}
    if cookie:
        headers["Cookie"] = cookie
    return headers


class LoopbackServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(BIN_DIR).started()
        cls.addClassCleanup(cls.server.close)
        cls.cookie, cls.set_cookie = cls.server.sign_in()
        cls.seen_headers = []

    def request(self, method, path, headers=None, body=None):
        status, headers_back, body_back = self.server.request(method, path, headers, body)
        self.seen_headers.append((method, path, headers_back))
        return status, headers_back, body_back

    def test_sign_in_sets_the_session_cookie_and_leaves_the_token_out_of_the_address(self):
        status, headers, _ = self.request("GET", f"/?token={self.server.token}")
        self.assertEqual(status, 303)
        self.assertEqual(header(headers, "Location"), ["/"])
        flags = [part.strip() for part in header(headers, "Set-Cookie")[0].split(";")]
        self.assertTrue(flags[0].startswith("vediz-session="), flags)
        self.assertGreater(len(flags[0]), len("vediz-session=") + 20, "a session value worth guessing")
        self.assertNotIn(self.server.token, flags[0], "the session is not the sign-in token")
        self.assertEqual(sorted(flags[1:]), ["HttpOnly", "Path=/", "SameSite=Strict"], "no Secure without TLS")

        status, headers, body = self.request("GET", "/", {"Cookie": self.cookie})
        self.assertEqual(status, 200)
        self.assertIn(b'<script src="/host-interface.js">', body)
        self.assertLess(body.index(b'<script src="/host-interface.js">'), body.index(b"<script", body.index(b"<head")) + 1,
                        "the interface script comes first in the head")
        self.assertEqual(header(headers, "Cache-Control"), ["no-store"])
        self.assertEqual(header(headers, "Referrer-Policy"), ["no-referrer"])
        status, _, script = self.request("GET", "/host-interface.js", {"Cookie": self.cookie})
        self.assertEqual(status, 200)
        self.assertIn(b"__VEDIZ_HOST__", script)

    def test_requests_without_a_valid_session_are_refused(self):
        token = self.server.token
        cases = [
            # (what, method, path, headers, status)
            ("no cookie: the page", "GET", "/", {}, 403),
            ("no cookie: the interface script", "GET", "/host-interface.js", {}, 403),
            ("no cookie: an asset path", "GET", "/assets/index.js", {}, 403),
            ("no cookie: HEAD", "HEAD", "/", {}, 403),
            ("a wrong token", "GET", f"/?token={WRONG_TOKEN}", {}, 403),
            ("a cut token", "GET", f"/?token={token[:-1]}", {}, 403),
            ("a forged session cookie", "GET", "/", {"Cookie": "vediz-session=" + "a" * 64}, 403),
            ("the token as the session cookie", "GET", "/", {"Cookie": f"vediz-session={token}"}, 403),
            ("the token on the interface script", "GET", f"/host-interface.js?token={token}", {}, 403),
            ("the token on the bridge", "GET", f"/bridge?token={token}", {}, 403),
            ("the token on another path", "GET", f"/index.html?token={token}", {}, 403),
            ("the token on a POST to the sign-in", "POST", f"/?token={token}", {}, 403),
            ("the token on the upgrade", "GET", f"/bridge?token={token}",
             upgrade_headers(self.server.host, self.server.origin), 403),
        ]
        for what, method, path, headers, expected in cases:
            with self.subTest(what):
                status, headers_back, body = self.request(method, path, headers, b"" if method == "POST" else None)
                self.assertEqual(status, expected)
                self.assertEqual(header(headers_back, "Set-Cookie"), [], "no session handed out")
                self.assertNotIn(b'id="root"', body)

    def test_the_host_header_must_name_the_server(self):
        port = self.server.port
        cases = [
            # (Host header or None for none, status): loopback names pass with any port, as an
            # SSH tunnel's local end may use another.
            (f"evil.example:{port}", 403),
            ("evil.example", 403),
            (f"127.0.0.1.evil.example:{port}", 403),
            (f"localhost.evil.example:{port}", 403),
            (f"192.168.1.20:{port}", 403),
            (None, 400),
            (f"127.0.0.1:{port}", 200),
            (f"localhost:{port}", 200),
            ("localhost:7480", 200),
            ("127.0.0.1:40123", 200),
            (f"[::1]:{port}", 200),
        ]
        for host, expected in cases:
            with self.subTest(host=host):
                status, _, _ = self.request("GET", "/", {"Host": host, "Cookie": self.cookie})
                self.assertEqual(status, expected)

    def test_a_rebound_host_cannot_sign_in_or_open_the_bridge(self):
        evil_host = f"evil.example:{self.server.port}"
        status, headers, _ = self.request("GET", f"/?token={self.server.token}", {"Host": evil_host})
        self.assertEqual(status, 403)
        self.assertEqual(header(headers, "Set-Cookie"), [])
        status, _, _ = self.request("GET", "/bridge",
                                    upgrade_headers(evil_host, f"http://{evil_host}", self.cookie))
        self.assertEqual(status, 403)

    def test_origins_other_than_the_servers_own_are_refused(self):
        own = self.server.origin
        cases = [
            # (what, method, path, headers, body, status)
            ("a cross-site form post", "POST", "/",
             {"Origin": EVIL, "Content-Type": "application/x-www-form-urlencoded"}, b"command=provider_stop", 403),
            ("a cross-site form post carrying the cookie", "POST", "/",
             {"Origin": EVIL, "Cookie": self.cookie, "Content-Type": "application/x-www-form-urlencoded"},
             b"command=provider_stop", 403),
            ("a cross-site read", "GET", "/host-interface.js", {"Origin": EVIL, "Cookie": self.cookie}, None, 403),
            ("an opaque origin", "GET", "/", {"Origin": "null", "Cookie": self.cookie}, None, 403),
            ("the own origin on another scheme", "GET", "/",
             {"Origin": own.replace("http://", "https://"), "Cookie": self.cookie}, None, 403),
            ("the own origin on another port", "GET", "/",
             {"Origin": f"http://127.0.0.1:{self.server.port + 1}", "Cookie": self.cookie}, None, 403),
            ("the own origin, a post", "POST", "/", {"Origin": own, "Cookie": self.cookie}, b"x=1", 405),
            ("the own origin, a read", "GET", "/", {"Origin": own, "Cookie": self.cookie}, None, 200),
            ("a PUT with the cookie", "PUT", "/", {"Cookie": self.cookie}, b"x", 405),
            ("a DELETE with the cookie", "DELETE", "/bridge", {"Cookie": self.cookie}, None, 405),
        ]
        for what, method, path, headers, body, expected in cases:
            with self.subTest(what):
                status, _, _ = self.request(method, path, headers, body)
                self.assertEqual(status, expected)

    def test_the_websocket_upgrade_needs_the_cookie_and_the_servers_own_origin(self):
        async def attempt(origin, cookie):
            try:
                bridge = await Bridge.open(self.server, cookie, origin=origin)
            except websockets.exceptions.InvalidStatusCode as refused:
                return refused.status_code
            try:
                await bridge.value("provider_process_snapshot")
            finally:
                await bridge.close()
            return 101

        cases = [
            ("a foreign origin with the cookie", EVIL, self.cookie, 403),
            ("an opaque origin with the cookie", "null", self.cookie, 403),
            ("another local port's origin", f"http://127.0.0.1:{self.server.port + 1}", self.cookie, 403),
            ("the own origin without the cookie", self.server.origin, "other=1", 403),
            ("the own origin with the cookie", self.server.origin, self.cookie, 101),
        ]
        for what, origin, cookie, expected in cases:
            with self.subTest(what):
                self.assertEqual(asyncio.run(attempt(origin, cookie)), expected)

        # A client that sends no Origin at all (not a browser; or a page that withholds it) is
        # refused as a bad request or a forbidden one; either way no bridge opens.
        headers = upgrade_headers(self.server.host, None, self.cookie)
        del headers["Origin"]
        status, _, _ = self.request("GET", "/bridge", headers)
        self.assertIn(status, (400, 403))

    def test_z_no_reply_carries_cross_origin_headers(self):
        # Runs last (by name), over every reply the other tests of the class saw.
        self.request("OPTIONS", "/", {"Origin": EVIL, "Access-Control-Request-Method": "POST", "Cookie": self.cookie})
        self.request("GET", "/", {"Origin": self.server.origin, "Cookie": self.cookie})
        self.assertGreater(len(self.seen_headers), 10)
        for method, path, headers in self.seen_headers:
            with self.subTest(f"{method} {path}"):
                self.assertEqual([name for name, _ in headers if name.lower().startswith("access-control-")], [])

    def test_the_sign_in_file_is_owner_only_and_url_prints_it(self):
        path = self.server.sign_in_file
        with open(path) as sign_in:
            self.assertEqual(sign_in.read().strip(), self.server.sign_in_url)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        url = subprocess.run([os.path.join(BIN_DIR, "quillon-server"), "url"], env=self.server.env,
                             capture_output=True, text=True, timeout=10)
        self.assertEqual((url.returncode, url.stdout.strip()), (0, self.server.sign_in_url), url.stderr)

    def test_zz_sigterm_ends_the_server_cleanly(self):
        # Last of the class (by name): the server that answered everything above ends with 0,
        # with no sanitizer report on standard error, and removes its sign-in file.
        self.assertEqual(self.server.terminate(), 0)
        self.assertEqual([line for line in self.server.stderr.all() if "Sanitizer" in line or "runtime error" in line], [])
        self.assertFalse(os.path.exists(self.server.sign_in_file))


class StartAndStop(unittest.TestCase):
    def test_a_reachable_address_without_tls_is_refused_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            certificate = os.path.join(folder, "server.pem")
            open(certificate, "w").close()
            cases = [
                ("all IPv4 addresses", ["--listen", "0.0.0.0:0"]),
                ("all IPv6 addresses", ["--listen", "[::]:0"]),
                ("a certificate without its key", ["--listen", "0.0.0.0:0", "--tls-certificate", certificate]),
            ]
            for what, arguments in cases:
                with self.subTest(what):
                    server = ServerProcess(BIN_DIR, arguments)
                    try:
                        self.assertEqual(server.process.wait(20), 2)
                        errors = server.stderr.wait_for(r"^quillon-server: ")
                        self.assertIn("--tls-certificate", errors)
                        self.assertFalse([line for line in server.stdout.all() if line.startswith("sign-in:")])
                    finally:
                        server.close()

    def test_help_prints_the_options_and_an_unknown_argument_fails(self):
        cases = [
            # (arguments, exit code, what standard output holds, what standard error starts with)
            (["--help"], 0, "  --tls-certificate FILE ", ""),
            (["-h"], 0, "  --allow-host NAME ", ""),
            (["--bogus"], 2, "", "quillon-server: unknown argument `--bogus`\nusage: quillon-server "),
        ]
        with tempfile.TemporaryDirectory() as root:
            for arguments, code, output, errors in cases:
                with self.subTest(arguments=arguments):
                    run = subprocess.run([os.path.join(BIN_DIR, "quillon-server"), *arguments],
                                         env=server_environment(root), capture_output=True, text=True, timeout=10)
                    self.assertEqual(run.returncode, code, run.stderr)
                    self.assertIn(output, run.stdout)
                    self.assertEqual(run.stdout == "", output == "", "the help goes to standard output only")
                    self.assertTrue(run.stderr.startswith(errors), run.stderr)
                    self.assertEqual(run.stderr == "", errors == "")

    def test_url_without_a_running_server_fails(self):
        with tempfile.TemporaryDirectory() as root:
            url = subprocess.run([os.path.join(BIN_DIR, "quillon-server"), "url"],
                                 env=server_environment(root), capture_output=True, text=True, timeout=10)
            self.assertEqual(url.returncode, 1)
            self.assertNotEqual(url.stderr.strip(), "")
            self.assertEqual(url.stdout, "")

    def test_the_token_goes_to_a_terminal_only(self):
        # A journal, a container's log (a pipe here) or a file is read by more than the server's
        # user: they get the pointer to `quillon-server url`.
        for what, env in (("journal", {"JOURNAL_STREAM": "8:123456"}), ("pipe", {})):
            with self.subTest(what):
                server = ServerProcess(BIN_DIR, env=env)
                self.addCleanup(server.close)
                line = server.stdout.wait_for(r"^sign-in: ")
                self.assertTrue(line.startswith('sign-in: run "quillon-server url" as the service\'s user'), line)
                self.assertIn("com.brindle.vediz/server-sign-in", line)
                server.stdout.wait_for(r"^listening: ")
                url = subprocess.run([os.path.join(BIN_DIR, "quillon-server"), "url"], env=server.env,
                                     capture_output=True, text=True, timeout=10)
                self.assertEqual(url.returncode, 0, url.stderr)
                token = url.stdout.strip().rsplit("=", 1)[1]
                self.assertRegex(token, "^[0-9a-f]{64}$")
                self.assertEqual(server.terminate(), 0)
                output = "\n".join(server.stdout.all() + server.stderr.all())
                self.assertNotIn(token, output)

        # Started by hand in a terminal, the address comes with its token.
        with tempfile.TemporaryDirectory() as root:
            controller, terminal = pty.openpty()
            server = subprocess.Popen([os.path.join(BIN_DIR, "quillon-server"), "--listen", "127.0.0.1:0"],
                                      env=server_environment(root), stdin=subprocess.DEVNULL, stdout=terminal,
                                      stderr=terminal)
            os.close(terminal)
            seen = b""
            try:
                while b"listening: " not in seen:
                    ready, _, _ = select.select([controller], [], [], 20)
                    self.assertTrue(ready, seen)
                    seen += os.read(controller, 4096)
            finally:
                server.terminate()
                server.wait(40)
                os.close(controller)
            self.assertRegex(seen.decode(), r"sign-in: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}\r?\n")

    def test_tls_on_all_addresses_serves_https_with_a_secure_cookie(self):
        with tempfile.TemporaryDirectory() as certificates:
            subprocess.run([os.path.join(REPOSITORY, "tools", "platform-sim", "make-test-certs"), certificates],
                           check=True)
            server = ServerProcess(BIN_DIR, ["--listen", "0.0.0.0:0",
                                             "--tls-certificate", os.path.join(certificates, "server.pem"),
                                             "--tls-key", os.path.join(certificates, "server.key")])
            self.addCleanup(server.close)
            server.started()
            self.assertEqual(server.scheme, "https")
            # The certificate names 127.0.0.1, so the browser's address does too.
            server.host = f"127.0.0.1:{server.port}"
            trusted = ssl.create_default_context(cafile=os.path.join(certificates, "ca.pem"))
            cookie, set_cookie = server.sign_in(trusted)
            self.assertIn("Secure", [part.strip() for part in set_cookie.split(";")])
            status, _, body = server.request("GET", "/", {"Cookie": cookie}, ssl_context=trusted)
            self.assertEqual(status, 200)
            self.assertIn(b'id="root"', body)

            async def bridge_works():
                bridge = await Bridge.open(server, cookie, ssl_context=trusted)
                try:
                    return await bridge.value("provider_process_snapshot")
                finally:
                    await bridge.close()
            self.assertIn("status", asyncio.run(bridge_works()))

            # Plain HTTP on the TLS port gets no page.
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as plain:
                plain.sendall(f"GET / HTTP/1.1\r\nHost: {server.host}\r\nCookie: {cookie}\r\n\r\n".encode())
                try:
                    answer = plain.recv(4096)
                except (ConnectionResetError, socket.timeout):
                    answer = b""
                self.assertNotIn(b"200 OK", answer)

    def test_sigterm_stops_a_running_agent_through_its_control_file_then_exits_0(self):
        server = ServerProcess(BIN_DIR, env={"AGENT_SIM_STEP_MS": "0", "AGENT_SIM_TASK_INTERVAL_MS": "0"}).started()
        self.addCleanup(server.close)
        cookie, _ = server.sign_in()

        async def start():
            bridge = await Bridge.open(server, cookie)
            try:
                pid, control = await start_agent(bridge)
                ready = await wait_for_ready(bridge)
                return pid, control, ready
            finally:
                await bridge.close()

        async def wait_for_ready(bridge):
            for _ in range(200):
                snapshot = await bridge.value("provider_process_snapshot")
                if (snapshot.get("runtime") or {}).get("status") == "ready":
                    return True
                await asyncio.sleep(0.1)
            return False

        pid, control, ready = asyncio.run(start())
        self.assertTrue(ready, "the agent reached ready")
        self.addCleanup(lambda: pid_ended(pid) or os.kill(pid, 9))
        server.process.terminate()
        self.assertEqual(server.process.wait(30), 0)
        self.assertTrue(pid_ended(pid), "the agent ended before the server did")
        with open(control) as stop:
            self.assertEqual(json.load(stop)["command"], "stop")
        output = server.stdout.all() + server.stderr.all()
        self.assertTrue(any(f"stopping: waiting for the agent (pid {pid})" in line for line in output), output)
        self.assertFalse(os.path.exists(server.sign_in_file), "a clean exit removes the sign-in file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
