#!/usr/bin/python3
"""The Pod variant of the Kubernetes manifests under `podman kube play`, as one GPU host runs it:
rendered by kubectl from deploy/kubernetes/podman with the profile ConfigMap, through an overlay
that only names the image under test, the test's keys folder and the agent simulator's pace. It
lends with no browser as the image's non-root user, its liveness probe runs and passes, and
`podman pod stop -t 45` ends the agent through its control file, well inside the grace period.

usage: kube_play_test.py <image> [kubectl]   (as root; the image scripts/build-server-image printed)
"""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "server"))
from fleet_support import run, wait_until  # noqa: E402
from lending_profile import KEY, RESUMED, managed_profile  # noqa: E402

IMAGE = sys.argv.pop(1)
KUBECTL = sys.argv.pop(1) if len(sys.argv) > 1 else shutil.which("kubectl")
POD = "vediz-provider"
CONTAINER = "vediz-provider-vediz-provider"  # podman names it <pod>-<container>
USER_ID = 10480
# podman's default limits are above this machine's own; kube play takes them from containers.conf.
CONTAINERS_CONF = """[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
"""


class KubePlay(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vediz-kube-play-")
        self.addCleanup(shutil.rmtree, self.root, True)
        copy = os.path.join(self.root, "kubernetes")
        shutil.copytree(os.path.join(REPOSITORY, "deploy", "kubernetes"), copy)
        with open(os.path.join(copy, "profile", "provider-profile.json"), "w", encoding="utf-8") as file:
            json.dump(managed_profile(), file)

        # The keys folder as the README has the operator make it.
        self.credentials = os.path.join(self.root, "credentials")
        os.mkdir(self.credentials, 0o700)
        keys = os.path.join(self.credentials, "provider-profile-keys")
        with open(keys, "w", encoding="utf-8") as file:
            json.dump({"apiKey": KEY, "runtimeApiKey": ""}, file)
        for path, mode in ((keys, 0o400), (self.credentials, 0o700)):
            os.chown(path, USER_ID, USER_ID)
            os.chmod(path, mode)
        os.chmod(self.root, 0o755)

        overlay = os.path.join(copy, "test")
        os.mkdir(overlay)
        name, tag = IMAGE.rsplit(":", 1)
        with open(os.path.join(overlay, "kustomization.yaml"), "w", encoding="utf-8") as file:
            file.write(f"""bases:
- ../podman
images:
- name: localhost/vediz-server
  newName: {name}
  newTag: "{tag}"
patchesStrategicMerge:
- node.yaml
""")
        with open(os.path.join(overlay, "node.yaml"), "w", encoding="utf-8") as file:
            file.write(f"""apiVersion: v1
kind: Pod
metadata:
  name: {POD}
spec:
  containers:
  - name: vediz-provider
    env:
    - name: AGENT_SIM_STEP_MS
      value: "0"
    - name: AGENT_SIM_TASK_INTERVAL_MS
      value: "300"
  volumes:
  - name: keys
    hostPath:
      path: {self.credentials}
      type: Directory
""")
        self.manifest = os.path.join(self.root, "pod.yaml")
        with open(self.manifest, "w", encoding="utf-8") as file:
            file.write(run(KUBECTL, "kustomize", overlay).stdout)
        conf = os.path.join(self.root, "containers.conf")
        with open(conf, "w", encoding="utf-8") as file:
            file.write(CONTAINERS_CONF)
        self.env = dict(os.environ, CONTAINERS_CONF=conf)
        run("podman", "pod", "rm", "--force", "--ignore", POD)
        self.addCleanup(self.down)

    def down(self):
        volumes = self.volumes() if self.exists() else {}
        run("podman", "pod", "stop", "--ignore", "-t", "45", POD, check=False, env=self.env)
        run("podman", "kube", "play", "--down", self.manifest, check=False, env=self.env)
        for mount in volumes.values():
            if mount.get("Type") == "volume":
                run("podman", "volume", "rm", "--force", mount["Name"], check=False)

    def exists(self):
        return run("podman", "container", "exists", CONTAINER, check=False).returncode == 0

    def volumes(self):
        mounts = json.loads(run("podman", "inspect", CONTAINER, "--format", "{{json .Mounts}}").stdout)
        return {mount["Destination"]: mount for mount in mounts}

    def logs(self):
        done = run("podman", "logs", CONTAINER, check=False)
        return done.stdout + done.stderr

    def agent_state(self, state_folder):
        path = os.path.join(state_folder, "config", "com.brindle.vediz", "state.json")
        try:
            with open(path, encoding="utf-8") as file:
                return json.load(file)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def test_the_pod_lends_with_no_browser_and_stops_its_agent_gracefully(self):
        # No systemd here to run podman's probe timers: podman says so and plays the pod anyway;
        # the probe is run below by hand, as a timer would.
        run("podman", "kube", "play", self.manifest, env=self.env)
        self.assertTrue(wait_until(lambda: RESUMED in self.logs(), 60), self.logs())
        ready = wait_until(lambda: run("podman", "exec", CONTAINER, "/usr/bin/quillon-server", "healthcheck",
                                       "--ready", check=False).returncode == 0, 60, 0.5)
        self.assertTrue(ready, self.logs())

        inspected = json.loads(run("podman", "inspect", CONTAINER).stdout)[0]
        self.assertEqual(inspected["Config"]["User"].split(":")[0], str(USER_ID))
        self.assertTrue(inspected["HostConfig"]["ReadonlyRootfs"])
        # podman wraps the liveness probe's command: CMD-SHELL <command> || exit 1.
        self.assertEqual(inspected["Config"]["Healthcheck"]["Test"][1:3], ["/usr/bin/quillon-server", "healthcheck"])
        probe = run("podman", "healthcheck", "run", CONTAINER, check=False)
        self.assertEqual(probe.returncode, 0, probe.stdout + probe.stderr)
        self.assertNotIn("unhealthy", probe.stdout)

        state_folder = self.volumes()["/var/lib/vediz"]["Source"]
        self.assertEqual(self.agent_state(state_folder).get("status"), "ready")
        began = time.monotonic()
        run("podman", "pod", "stop", "-t", "45", POD, env=self.env)
        took = time.monotonic() - began
        self.assertLess(took, 40, "the stop ran into podman's kill")
        stopped = self.agent_state(state_folder)
        self.assertEqual((stopped.get("status"), stopped.get("stopReason")), ("stopped", "app_exit"),
                         "the agent did not stop through its control file")
        self.assertIn("stopping: the agent has ended", self.logs())
        exit_code = json.loads(run("podman", "inspect", CONTAINER).stdout)[0]["State"]["ExitCode"]
        self.assertEqual(exit_code, 0)
        print(f"kube play: stopped gracefully in {took:.1f} s", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
