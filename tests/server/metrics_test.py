#!/usr/bin/env python3
"""The server's health check and metrics listener as real processes: `quillon-server healthcheck`
against no server, a server that hangs, one not lending, one lending with the agent stand-in and
one whose agent kept crashing; the metrics port with and without its bearer token, never serving
the page, the sign-in or the bridge; and the real Prometheus scraping it, seeing the agent's state
change and its task counters rise, with promtool checking a scrape and the rules in
deploy/prometheus.

usage: metrics_test.py <bin folder> <source folder>   (Debian's python3 with python3-websockets,
       Debian's prometheus for prometheus and promtool)
"""

import base64
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_client import agent_start_args, bridge_values  # noqa: E402
from server_process import APPLICATION, ServerProcess, server_environment, wait_until  # noqa: E402

BIN_DIR = sys.argv.pop(1)
SOURCE_DIR = sys.argv.pop(1)
SERVER = os.path.join(BIN_DIR, "quillon-server")
RULES_DIR = os.path.join(SOURCE_DIR, "deploy", "prometheus")
TOKEN = "metrics-test-token-5150"


def healthcheck(env, *arguments, timeout=15):
    """(exit code, stdout, stderr) of `quillon-server healthcheck` run as the server's user."""
    done = subprocess.run([SERVER, "healthcheck", *arguments], env=env, capture_output=True,
                          text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class MetricsServer:
    """The server with a metrics listener; `request` speaks to the metrics port."""

    def __init__(self, root, token_file=None, env=None):
        arguments = ["--listen", "127.0.0.1:0", "--metrics-address", "127.0.0.1:0"]
        if token_file:
            arguments += ["--metrics-token-file", token_file]
        self.server = ServerProcess(BIN_DIR, arguments, env=env, root=root).started()
        line = self.server.stdout.wait_for(r"^metrics: ")
        self.port = int(line.split(":")[2].split()[0])

    def request(self, method, path, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, {name.lower(): value for name, value in reply.getheaders()}, reply.read()
        finally:
            connection.close()

    def scrape(self):
        status, headers, body = self.request("GET", "/metrics", {"Authorization": f"Bearer {TOKEN}"})
        assert status == 200, status
        return body.decode()

    def value(self, sample):
        """The value of one sample line (`name{labels}`) in a fresh scrape."""
        for line in self.scrape().splitlines():
            if line.startswith(sample + " "):
                return float(line.rsplit(" ", 1)[1])
        raise KeyError(sample)


class Case(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vediz-metrics-")
        self.servers = []
        self.token_file = os.path.join(self.root, "metrics-token")
        with open(self.token_file, "w", encoding="utf-8") as file:
            file.write(TOKEN + "\n")
        os.chmod(self.token_file, 0o600)

    def tearDown(self):
        for server in self.servers:
            server.end()
        shutil.rmtree(self.root, ignore_errors=True)

    def metrics_server(self, token=True, env=None):
        metrics = MetricsServer(self.root, self.token_file if token else None, env)
        self.servers.append(metrics.server)
        return metrics

    def bridge_values(self, server, *calls):
        return bridge_values(server, *calls)

    def start_agent(self, server, agent_env):
        """"启动" through the bridge, as a tab does, with the agent stand-in's settings."""
        control, = self.bridge_values(server, ("provider_default_paths", {}))
        control = control["supervisorControlPath"]
        self.bridge_values(server, ("provider_start", {"request": {
            "args": agent_start_args(control), "env": agent_env, "controlPath": control}}))


class MetricsListener(Case):
    def test_serves_metrics_only_with_the_token_and_nothing_of_the_page(self):
        metrics = self.metrics_server()
        server = metrics.server
        status, headers, _ = metrics.request("GET", "/metrics")
        self.assertEqual(status, 401)
        self.assertEqual(headers.get("www-authenticate"), "Bearer")
        status, _, _ = metrics.request("GET", "/metrics", {"Authorization": "Bearer wrong"})
        self.assertEqual(status, 401)

        status, headers, body = metrics.request("GET", "/metrics", {"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        self.assertIn("vediz_lending_wanted 0", body.decode())
        status, headers, body = metrics.request("HEAD", "/metrics", {"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual((status, body), (200, b""))
        self.assertGreater(int(headers["content-length"]), 0)

        upgrade = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                   "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode(),
                   "Origin": server.origin, "Authorization": f"Bearer {TOKEN}"}
        cookie, _ = server.sign_in()
        for method, path, headers in [("GET", "/", {}), (f"GET", f"/?token={server.token}", {}),
                                      ("GET", "/?token=", {}), ("GET", "/index.html", {}),
                                      ("GET", "/host-interface.js", {"Cookie": cookie}),
                                      ("GET", "/bridge", dict(upgrade, Cookie=cookie)),
                                      ("GET", "/metrics", upgrade),
                                      ("GET", "/metrics/", {"Authorization": f"Bearer {TOKEN}"})]:
            status, reply_headers, body = metrics.request(method, path, headers)
            self.assertEqual(status, 404, path)
            self.assertNotIn("set-cookie", reply_headers, path)
            self.assertNotIn(b"<html", body.lower(), path)
        status, headers, _ = metrics.request("POST", "/metrics", {"Authorization": f"Bearer {TOKEN}"})
        self.assertEqual(status, 405)

        # A figure, not a limit: what one scrape costs, a fresh connection each.
        started = time.monotonic()
        for _ in range(200):
            size = len(metrics.scrape())
        took = (time.monotonic() - started) / 200
        print(f"scrape: {took * 1000:.2f} ms each over 200, {size} bytes")

    def test_a_token_file_that_is_missing_empty_or_loose_stops_the_start(self):
        cases = {"missing": (None, None, "does not exist"),
                 "empty": ("\n", 0o600, "is empty"),
                 "readable by the group": (TOKEN, 0o640, "permissions")}
        for name, (content, mode, says) in cases.items():
            with self.subTest(name):
                token_file = os.path.join(self.root, f"token-{mode}")
                if content is not None:
                    with open(token_file, "w", encoding="utf-8") as file:
                        file.write(content)
                    os.chmod(token_file, mode)
                env = server_environment(os.path.join(self.root, "start"))
                done = subprocess.run([SERVER, "--metrics-address", "127.0.0.1:0",
                                       "--metrics-token-file", token_file], env=env,
                                      capture_output=True, text=True, timeout=20)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(token_file, done.stderr)
                self.assertIn(says, done.stderr)


class HealthCheck(Case):
    def test_no_server_and_a_server_that_never_answers(self):
        env = server_environment(os.path.join(self.root, "none"))
        code, out, err = healthcheck(env)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("no server answers", err)

        # Something holds the socket open and says nothing: the check still ends, within its 5 s.
        folder = os.path.join(env["XDG_RUNTIME_DIR"], APPLICATION)
        os.makedirs(folder, mode=0o700)
        with socket.socket(socket.AF_UNIX) as hung:
            hung.bind(os.path.join(folder, "server-health"))
            hung.listen()
            started = time.monotonic()
            code, out, err = healthcheck(env)
            took = time.monotonic() - started
        print(f"healthcheck against a silent socket ended after {took:.1f} s")
        self.assertEqual(code, 1)
        self.assertIn("did not answer within 5 s", err)
        self.assertEqual(len(err.splitlines()), 1)

    def test_the_verdict_follows_lending_and_the_agent(self):
        metrics = self.metrics_server()
        env = metrics.server.env
        code, out, err = healthcheck(env)
        self.assertEqual((code, out, err), (0, "healthy: lending off; agent stopped\n", ""))

        self.start_agent(metrics.server, {"AGENT_SIM_STEP_MS": "300"})
        # Starting: alive, not yet ready; then ready.
        self.assertTrue(wait_until(lambda: healthcheck(env, "--ready")[0] == 0, 30, 0.2),
                        healthcheck(env, "--ready"))
        code, out, _ = healthcheck(env)
        self.assertEqual((code, out), (0, "healthy: lending; agent running\n"))

    def test_restarts_given_up_fail_the_check(self):
        # The real back-off (5, 10, 20, 40 s): the server reads no setting to shorten it.
        metrics = self.metrics_server()
        env = metrics.server.env
        self.start_agent(metrics.server, {"AGENT_SIM_SCENARIO": "crash", "AGENT_SIM_STEP_MS": "0"})
        code, out, _ = healthcheck(env)
        self.assertEqual(code, 0, "crashed, with a restart pending: " + out)
        self.assertTrue(wait_until(lambda: metrics.value("vediz_lending_restarts_given_up") == 1, 150, 1))
        code, out, err = healthcheck(env)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "quillon-server: unhealthy: the agent ended on its own too often; "
                              "automatic restarts have stopped\n")
        self.assertEqual(metrics.value("vediz_agent_crash_restarts_total"), 4)
        self.assertEqual(metrics.value("vediz_agent_starts_total"), 5)


class Prometheus(Case):
    def query(self, port, expression):
        url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        with urllib.request.urlopen(url, timeout=10) as reply:
            result = json.load(reply)["data"]["result"]
        return [float(sample["value"][1]) for sample in result]

    def start_prometheus(self, metrics_port):
        folder = os.path.join(self.root, "prometheus")
        os.makedirs(folder)
        port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as file:
            file.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ["{os.path.join(RULES_DIR, 'vediz-rules.yml')}"]
scrape_configs:
  - job_name: vediz
    authorization:
      credentials_file: {self.token_file}
    static_configs:
      - targets: ["127.0.0.1:{metrics_port}"]
""")
        log = open(os.path.join(folder, "log"), "w", encoding="utf-8")
        self.addCleanup(log.close)
        process = subprocess.Popen([shutil.which("prometheus"), f"--config.file={config}",
                                    f"--storage.tsdb.path={os.path.join(folder, 'data')}",
                                    f"--web.listen-address=127.0.0.1:{port}"],
                                   stdout=log, stderr=log, stdin=subprocess.DEVNULL)

        def stop():
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.addCleanup(stop)
        return port

    def test_prometheus_sees_the_agent_start_and_its_tasks(self):
        metrics = self.metrics_server()
        port = self.start_prometheus(metrics.port)

        def values(expression):
            try:
                return self.query(port, expression)
            except OSError:
                return None

        self.assertTrue(wait_until(lambda: values('up{job="vediz"}') == [1.0], 60, 0.5),
                        values('up{job="vediz"}'))
        self.assertEqual(values('vediz_agent_state{state="running"}'), [0.0])

        self.start_agent(metrics.server, {"AGENT_SIM_STEP_MS": "100", "AGENT_SIM_TASK_INTERVAL_MS": "300"})
        self.assertTrue(wait_until(lambda: values('vediz_agent_state{state="running"}') == [1.0], 30, 0.5))
        self.assertEqual(values("vediz_lending_wanted"), [1.0])
        self.assertTrue(wait_until(lambda: (values("vediz_tasks_settled_total") or [0])[0] >= 3, 30, 0.5))
        settled = values("vediz_tasks_settled_total")[0]
        self.assertTrue(wait_until(lambda: values("vediz_tasks_settled_total")[0] > settled, 30, 0.5))
        # The recording rules evaluate against the live series.
        self.assertTrue(wait_until(lambda: values("instance:vediz_should_lend:bool") == [1.0], 30, 0.5))

        scrape = metrics.scrape()
        check = subprocess.run([shutil.which("promtool"), "check", "metrics"], input=scrape,
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout + check.stderr, "", "no lint notes either")

    def test_the_rules_check_and_pass_their_tests(self):
        promtool = shutil.which("promtool")
        for arguments in (["check", "rules", os.path.join(RULES_DIR, "vediz-rules.yml")],
                          ["test", "rules", os.path.join(RULES_DIR, "vediz-rules.test.yml")]):
            done = subprocess.run([promtool, *arguments], capture_output=True, text=True, timeout=60,
                                  cwd=RULES_DIR)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
