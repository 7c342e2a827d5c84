#!/usr/bin/python3
"""The server's container image, run by podman as root the way a cluster node runs it: read-only
root, the state and runtime volumes, the keys as a mounted secret, the managed profile as a
mounted folder, the platform simulator on the host. It lends with no browser as the non-root
user, the health check answers, a stop reaches the agent through its control file, and nothing is
written outside the volumes. The image itself: its settings, its contents, no secret in it.

usage: image_test.py <image>   (as root; the image scripts/build-server-image printed)
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

from fleet_support import podman, wait_until

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PLATFORM_SIM = os.path.join(REPOSITORY, "tools", "platform-sim", "platform-sim")
IMAGE = sys.argv.pop(1)
USER_ID = 10480
KEY = "vdz-container-test-key-2718"
RUNTIME_KEY = "runtime-container-test-key-3141"
# As everywhere on this machine: podman's default limits are above the machine's own.
ULIMITS = ("--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024")
RESUMED = "lending: 已自动恢复出借"
# The agent simulator's pace: ready at once, a task every half second.
AGENT_ENV = {"AGENT_SIM_STEP_MS": "0", "AGENT_SIM_TASK_INTERVAL_MS": "500",
             "AGENT_SIM_TRANSCRIPT": "/var/lib/vediz/agent-transcript.jsonl"}


def project_version():
    with open(os.path.join(REPOSITORY, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", file.read()).group(1)


class PlatformSimulator:
    """tools/platform-sim on a free loopback port, recording every request."""

    def __init__(self, folder):
        self.record = os.path.join(folder, "platform-requests.jsonl")
        self.process = subprocess.Popen(["/usr/bin/python3", PLATFORM_SIM, "--port", "0", "--record", self.record],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.url = json.loads(self.process.stdout.readline())["http"]

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()


class Node:
    """One container of the image with its volumes as a node gives them: a state folder owned by
    the image's user, a tmpfs for the runtime folder, the keys and the managed profile read-only."""

    def __init__(self, platform_url):
        self.folder = tempfile.mkdtemp(prefix="vediz-node-")
        self.state = os.path.join(self.folder, "state")
        self.secret = os.path.join(self.folder, "secret")
        self.profile = os.path.join(self.folder, "profile")
        os.mkdir(self.state, 0o700)
        os.chown(self.state, USER_ID, USER_ID)
        for folder in (self.secret, self.profile):
            os.mkdir(folder, 0o755)
        keys = os.path.join(self.secret, "provider-profile-keys")
        with open(keys, "w", encoding="utf-8") as file:
            json.dump({"apiKey": KEY, "runtimeApiKey": RUNTIME_KEY}, file)
        # A Secret volume's item: readable by the user alone.
        os.chown(keys, USER_ID, USER_ID)
        os.chmod(keys, 0o400)
        with open(os.path.join(self.profile, "provider-profile.json"), "w", encoding="utf-8") as file:
            json.dump({"modelCode": "qwen3.8:27b", "apiFormat": "vllm", "baseUrl": "http://127.0.0.1:8000",
                       "runtimeModelId": "Qwen/Qwen3.8-27B", "nodeName": "container-node-1",
                       "providerBaseUrl": platform_url, "maxTotalConcurrency": 1}, file)
        self.name = "vediz-image-test-" + os.path.basename(self.folder).split("-")[-1]
        self.id = None

    def start(self):
        environment = [item for name, value in AGENT_ENV.items() for item in ("--env", f"{name}={value}")]
        # Named before it runs, so a start that fails still leaves nothing behind.
        self.id = self.name
        podman(
            "run", "--detach", "--name", self.name, *ULIMITS,
            # What a cluster gives: a read-only root with no writable /tmp or /run of its own
            # (readOnlyRootFilesystem), host networking only to reach the simulator on loopback.
            "--read-only", "--read-only-tmpfs=false", "--network", "host",
            "--volume", f"{self.state}:/var/lib/vediz",
            "--mount", f"type=tmpfs,destination=/run/vediz,tmpfs-mode=0700,chown=true",
            "--volume", f"{self.secret}:/run/credentials/vediz:ro",
            "--volume", f"{self.profile}:/etc/vediz:ro",
            *environment, IMAGE,
            # The container shares the host's network here: any free port, not the host's 7480.
            "--listen", "127.0.0.1:0")
        return self

    def logs(self):
        done = podman("logs", self.id, check=False)
        return done.stdout + done.stderr

    def wait_for_log(self, text, timeout=60):
        if not wait_until(lambda: text in self.logs(), timeout):
            raise AssertionError(f"no {text!r} in the container's log:\n{self.logs()}")

    def transcript(self):
        """The agent's own lines (stream, text), as it wrote them."""
        path = os.path.join(self.state, "agent-transcript.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as file:
            return [(entry["stream"], entry["line"]) for entry in map(json.loads, filter(str.strip, file))]

    def wait_for_agent_line(self, pattern, timeout=30):
        found = wait_until(lambda: [line for _, line in self.transcript() if re.search(pattern, line)], timeout)
        if not found:
            raise AssertionError(f"the agent wrote no line matching {pattern!r}: {self.transcript()}")
        return found

    def processes(self):
        """(user, pid, command line) of every process in the container, the user as the
        container's /etc/passwd names it (podman reads /proc; the image has no ps)."""
        lines = podman("top", self.id, "user", "pid", "args").stdout.splitlines()[1:]
        return [(user, int(pid), args) for user, pid, args in (line.split(None, 2) for line in lines)]

    def exec(self, *command, timeout=30):
        return subprocess.run(["podman", "exec", self.id, *command], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def close(self):
        if self.id:
            podman("rm", "--force", "--volumes", "--time", "0", self.id, check=False)
        shutil.rmtree(self.folder, ignore_errors=True)


class ImageSettings(unittest.TestCase):
    def test_the_image_runs_the_server_under_tini_as_the_numeric_user(self):
        config = json.loads(podman("image", "inspect", IMAGE).stdout)[0]["Config"]
        self.assertEqual(config["User"], f"{USER_ID}:{USER_ID}")
        self.assertEqual(config["Entrypoint"], ["/usr/bin/tini", "--", "/usr/bin/quillon-server"])
        self.assertEqual(config["StopSignal"], "SIGTERM")
        self.assertEqual(sorted(config["Volumes"]), ["/run/vediz", "/var/lib/vediz"])
        environment = dict(item.split("=", 1) for item in config["Env"])
        self.assertEqual({name: environment.get(name) for name in (
            "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
            "CONFIGURATION_DIRECTORY", "CREDENTIALS_DIRECTORY")}, {
            "HOME": "/var/lib/vediz", "XDG_DATA_HOME": "/var/lib/vediz/data",
            "XDG_CONFIG_HOME": "/var/lib/vediz/config", "XDG_STATE_HOME": "/var/lib/vediz/state",
            "XDG_CACHE_HOME": "/var/lib/vediz/cache", "XDG_RUNTIME_DIR": "/run/vediz",
            "CONFIGURATION_DIRECTORY": "/etc/vediz", "CREDENTIALS_DIRECTORY": "/run/credentials/vediz"})

    def test_the_labels_name_the_version_and_say_demo_for_the_demo_image(self):
        labels = json.loads(podman("image", "inspect", IMAGE).stdout)[0]["Config"]["Labels"]
        prefix = "org.opencontainers.image."
        for name in ("title", "version", "description", "source", "licenses", "vendor"):
            with self.subTest(name):
                self.assertTrue(labels.get(prefix + name), f"no label {prefix + name}")
        self.assertEqual(labels[prefix + "version"], project_version())
        demo = "vediz-server-demo:" in IMAGE
        for name in ("title", "description"):
            self.assertEqual("demo" in labels[prefix + name].lower(), demo, labels[prefix + name])

    def test_the_package_is_installed_slim_and_without_a_desktop(self):
        package = "quillon-server-demo" if "vediz-server-demo:" in IMAGE else "quillon-server"
        script = f"""
            set -e
            id -u; id -g
            getent passwd vediz
            readlink /usr/bin/quillon-server
            test -x /usr/lib/quillon-server/quillon-server && test -x /usr/lib/quillon-server/ferrule
            dpkg-query -W -f '${{Status}}|${{Depends}}\\n' {package}
            dpkg-query -W -f '${{Package}}\\n' | grep -E 'gtk|webkit|appindicator|libx11' || true
            /usr/bin/quillon-server --help | head -n 1
            find /usr/share/man /usr/share/info /usr/share/locale -mindepth 1 | head -n 3
            find /usr/share/doc -type f ! -name copyright | head -n 3
            test -f /usr/share/doc/{package}/copyright && echo licences kept
            find /var/lib/apt/lists /var/cache/apt -mindepth 1 | head -n 3
        """
        done = podman("run", "--rm", *ULIMITS, "--read-only", "--entrypoint", "/bin/sh", IMAGE, "-c", script)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0:2], [str(USER_ID), str(USER_ID)])
        self.assertEqual(lines[2], f"vediz:x:{USER_ID}:{USER_ID}:Vediz provider host:/var/lib/vediz:/usr/sbin/nologin")
        self.assertEqual(lines[3], "../lib/quillon-server/quillon-server")
        status, depends = lines[4].split("|")
        self.assertEqual(status, "install ok installed")
        self.assertNotRegex(depends, "gtk|webkit|appindicator")
        self.assertTrue(lines[5].startswith("usage: quillon-server"), lines[5])
        self.assertEqual(lines[6:], ["licences kept"], "no manual, locale, document but the licences, or apt list")

    def test_no_secret_is_in_the_image(self):
        """Every file of the image's root but Debian's own as its archive shipped them (GnuTLS
        carries the test keys of its self-tests): no private key, no API key, no sign-in token,
        no key file, nothing in the volumes' and mounts' folders."""
        container = podman("create", *ULIMITS, IMAGE).stdout.strip()
        # With the anonymous volumes podman made for the image's two.
        self.addCleanup(podman, "rm", "--volumes", container, check=False)
        found = []
        with tempfile.TemporaryFile() as archive:
            subprocess.run(["podman", "export", container], stdout=archive, check=True)
            archive.seek(0)
            with tarfile.open(fileobj=archive) as root:
                members = {"/" + member.name.lstrip("./"): member for member in root}
                shipped = {}
                for name, member in members.items():
                    package = os.path.basename(name)
                    if (name.startswith("/var/lib/dpkg/info/") and package.endswith(".md5sums")
                            and not package.startswith("quillon-server")):
                        for line in root.extractfile(member).read().decode().splitlines():
                            digest, path = line.split(None, 1)
                            shipped["/" + path] = digest
                for name, member in members.items():
                    if not member.isdir() and name.startswith(
                            ("/var/lib/vediz/", "/run/vediz/", "/etc/vediz/", "/run/credentials/")):
                        found.append(f"{name}: a file in a volume's or a mount's folder")
                    if re.search(r"(\.key|_key|provider-profile-keys|server-sign-in|\.p12|\.pfx)$", name):
                        found.append(f"{name}: a key file's name")
                    if not member.isfile():
                        continue
                    data = root.extractfile(member).read()
                    if shipped.get(name) == hashlib.md5(data).hexdigest():
                        continue
                    if re.search(rb"-----BEGIN [A-Z ]*PRIVATE KEY-----|vdz-[A-Za-z0-9]|token=[0-9a-f]{64}", data):
                        found.append(f"{name}: a private key, an API key or a sign-in token")
                self.assertGreater(len(shipped), 1000, "the image's package records were read")
        self.assertEqual(found, [])


class RunningNode(unittest.TestCase):
    """One node for the checks that only look."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vediz-image-test-")
        cls.platform = PlatformSimulator(cls.folder)
        cls.node = Node(cls.platform.url)
        try:
            cls.node.start()
            cls.node.wait_for_log(RESUMED)
            cls.node.wait_for_agent_line(r" INFO task\.settled ")
        except BaseException:
            print(cls.node.logs(), flush=True)
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        cls.platform.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_process_runs_as_the_user_under_tini(self):
        processes = self.node.processes()
        self.assertEqual({user for user, _, _ in processes}, {"vediz"}, processes)
        commands = [args for _, _, args in sorted(processes, key=lambda process: process[1])]
        self.assertTrue(commands[0].startswith("/usr/bin/tini -- /usr/bin/quillon-server"), commands)
        self.assertTrue(any(args.startswith("/usr/lib/quillon-server/ferrule start") for args in commands), commands)

    def test_the_root_is_read_only_and_the_volumes_are_writable(self):
        for path, writable in (("/usr/lib/quillon-server/x", False), ("/tmp/x", False), ("/etc/x", False),
                               ("/var/lib/vediz/x", True), ("/run/vediz/x", True)):
            with self.subTest(path):
                done = self.node.exec("sh", "-c", f"echo > {path} && rm {path}")
                self.assertEqual(done.returncode == 0, writable, done.stderr)
                if not writable:
                    self.assertIn("Read-only file system", done.stderr)

    def test_the_secret_and_the_profile_are_read_from_their_mounts(self):
        logs = self.node.logs()
        self.assertIn("keys: service credentials /run/credentials/vediz/provider-profile-keys (read only)", logs)
        self.assertIn("profile: managed by /etc/vediz/provider-profile.json", logs)
        self.assertNotIn(KEY, logs, "the key never reaches the log")
        agent = next(args for _, _, args in self.node.processes() if " start " in args)
        self.assertIn(f"--api-key {KEY}", agent, "the agent lends with the key from the secret")
        self.assertIn(f"--runtime-api-key {RUNTIME_KEY}", agent)
        self.assertIn("--node-name container-node-1", agent, "and with the managed profile")
        # The start checked the version with the platform on the host.
        self.assertIn("/provider/v1/desktop/version/check", [entry.get("path") for entry in self.platform.requests()])

    def test_the_agent_is_ready_and_takes_tasks(self):
        self.node.wait_for_agent_line(r"agent\.start\.ready")
        self.node.wait_for_agent_line(r" INFO task\.accepted ")
        self.node.wait_for_agent_line(r" INFO task\.settled ")

    def test_nothing_is_written_outside_the_volumes(self):
        mounts = {mount["Destination"] for mount in json.loads(podman("inspect", self.node.id).stdout)[0]["Mounts"]}
        # Besides the volumes, podman itself mounts these over the root.
        mounts |= {"/etc/hosts", "/etc/hostname", "/etc/resolv.conf", "/run/.containerenv", "/run/secrets"}
        changes = [line.split(None, 1) for line in podman("diff", self.node.id).stdout.splitlines()]
        written = [(kind, path) for kind, path in changes
                   if not any(path == mount or mount.startswith(path.rstrip("/") + "/") for mount in mounts)]
        self.assertEqual(written, [], f"changed outside the volumes (all changes: {changes})")

    def test_the_health_check_answers(self):
        done = self.node.exec("quillon-server", "healthcheck", timeout=15)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)


class StoppedNode(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vediz-image-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.platform = PlatformSimulator(self.folder)
        self.addCleanup(self.platform.close)

    def test_a_stop_ends_the_agent_through_its_control_file_and_a_restart_lends_again(self):
        node = Node(self.platform.url)
        self.addCleanup(node.close)
        node.start()
        node.wait_for_log(RESUMED)
        node.wait_for_agent_line(r"agent\.start\.ready")

        started = time.monotonic()
        podman("stop", "--time", "45", node.id, timeout=90)
        took = time.monotonic() - started
        print(f"podman stop -t 45 took {took:.1f} s", flush=True)
        state = json.loads(podman("inspect", node.id).stdout)[0]["State"]
        logs = node.logs()
        self.assertEqual(state["ExitCode"], 0, f"the server was killed or failed:\n{logs}")
        self.assertIn("stopping: the agent has ended", logs)
        lines = [line for _, line in node.transcript()]
        stop = [line for line in lines if " agent.stop.start " in line]
        self.assertEqual(len(stop), 1, lines)
        self.assertIn('"reason":"app_exit"', stop[0], "the stop came through the control file")
        self.assertRegex(lines[-1], r'^@brindle/provider-state \{"status":"stopped"', "the agent ended on its own")

        # The state volume keeps what the node needs: the next container lends again at once.
        podman("start", node.id)
        ready = lambda: sum(" agent.start.ready " in line for _, line in node.transcript())  # noqa: E731
        wait_until(lambda: ready() == 2, 30)
        self.assertEqual(ready(), 2, node.logs())


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("image_test.py runs containers with podman as root: run it as root", file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)
