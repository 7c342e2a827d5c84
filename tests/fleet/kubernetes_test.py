#!/usr/bin/env python3
"""The Kubernetes manifests as kubectl renders them: every kustomization renders with each kubectl
found (the machine's, and Debian's 1.20 with its kustomize v2.0.3 when scripts/debian-kubectl has
fetched it), the rendered DaemonSet holds the fields a cluster's policies check and the grace
period the server's stop needs, and the Pod variant for podman runs the very same container.

usage: kubernetes_test.py [kubectl...]   (default: kubectl on the PATH)
"""

import os
import shutil
import subprocess
import sys
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.normpath(os.path.join(HERE, "..", "..", "deploy", "kubernetes"))
KUBECTLS = sys.argv[1:] or [shutil.which("kubectl")]
del sys.argv[1:]
# The server waits this long for the agent's drain after asking it to stop; Kubernetes must not
# kill the container before.
SERVER_AGENT_WAIT_SECONDS = 20
DAEMONSET_VARIANTS = ("base", "overlays/nvidia-runtime", "overlays/prometheus-operator")


def render(kubectl, folder):
    """The documents `kubectl kustomize` makes of one kustomization of deploy/kubernetes."""
    run = subprocess.run([kubectl, "kustomize", os.path.join(DEPLOY, folder)], capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        raise AssertionError(f"{kubectl} kustomize {folder}: {run.stderr}")
    return [document for document in yaml.safe_load_all(run.stdout) if document]


def one(documents, kind):
    found = [document for document in documents if document["kind"] == kind]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} documents of kind {kind}")
    return found[0]


def pod_spec_of(documents):
    for document in documents:
        if document["kind"] == "DaemonSet":
            return document["spec"]["template"]["spec"]
        if document["kind"] == "Pod":
            return document["spec"]
    raise AssertionError("no DaemonSet or Pod rendered")


class Manifests(unittest.TestCase):
    def each_render(self, folders):
        for kubectl in KUBECTLS:
            for folder in folders:
                with self.subTest(kubectl=kubectl, folder=folder):
                    yield kubectl, folder, render(kubectl, folder)

    def test_the_rendered_daemonset_is_confined_and_waits_for_the_agent(self):
        for _, folder, documents in self.each_render(DAEMONSET_VARIANTS):
            daemonset = one(documents, "DaemonSet")
            spec = daemonset["spec"]
            pod = spec["template"]["spec"]
            container, = pod["containers"]
            self.assertEqual(spec["updateStrategy"], {"type": "RollingUpdate", "rollingUpdate": {"maxUnavailable": 1}})
            self.assertEqual(pod["nodeSelector"], {"nvidia.com/gpu.present": "true"})
            self.assertIn("nvidia.com/gpu", [toleration["key"] for toleration in pod["tolerations"]])
            self.assertEqual(container["resources"]["limits"]["nvidia.com/gpu"], 1)
            self.assertGreater(pod["terminationGracePeriodSeconds"], SERVER_AGENT_WAIT_SECONDS)

            self.assertIs(pod["securityContext"]["runAsNonRoot"], True)
            self.assertNotEqual(pod["securityContext"]["runAsUser"], 0)
            self.assertFalse(pod.get("hostNetwork", False))
            self.assertFalse(pod.get("hostPID", False))
            self.assertFalse(pod.get("automountServiceAccountToken", True))
            confinement = container["securityContext"]
            self.assertIs(confinement["readOnlyRootFilesystem"], True)
            self.assertIs(confinement["allowPrivilegeEscalation"], False)
            self.assertFalse(confinement.get("privileged", False))
            self.assertEqual(confinement["capabilities"], {"drop": ["ALL"]})

            # Alive while the server answers and the agent is where it should be; ready only once
            # the agent is ready to take tasks.
            probes = {probe: container[probe]["exec"]["command"]
                      for probe in ("startupProbe", "livenessProbe", "readinessProbe")}
            self.assertEqual(probes, {"startupProbe": ["/usr/bin/quillon-server", "healthcheck"],
                                      "livenessProbe": ["/usr/bin/quillon-server", "healthcheck"],
                                      "readinessProbe": ["/usr/bin/quillon-server", "healthcheck", "--ready"]})

            # The keys as a Secret where the server's credentials folder points, the profile as the
            # ConfigMap rendered beside it (by its generated name), state on a volume of the node.
            mounts = {mount["mountPath"]: mount for mount in container["volumeMounts"]}
            volumes = {volume["name"]: volume for volume in pod["volumes"]}
            keys = volumes[mounts["/run/credentials/vediz"]["name"]]
            self.assertEqual(keys["secret"]["secretName"], "vediz-provider-keys")
            self.assertEqual(keys["secret"]["defaultMode"], 0o440)
            profile = volumes[mounts["/etc/vediz"]["name"]]
            self.assertEqual(profile["configMap"]["name"], one(documents, "ConfigMap")["metadata"]["name"])
            self.assertIn("provider-profile.json", one(documents, "ConfigMap")["data"])
            self.assertIn("emptyDir", volumes[mounts["/var/lib/vediz"]["name"]])
            self.assertIn("emptyDir", volumes[mounts["/run/vediz"]["name"]])
            self.assertTrue(all(mount.get("readOnly") for path, mount in mounts.items()
                                if path in ("/etc/vediz", "/run/credentials/vediz")))

            self.assertEqual(pod.get("runtimeClassName"), "nvidia" if folder == "overlays/nvidia-runtime" else None)
            if folder == "overlays/prometheus-operator":
                monitor = one(documents, "PodMonitor")
                self.assertEqual(monitor["spec"]["podMetricsEndpoints"][0]["port"], "metrics")
            self.assertEqual(daemonset["metadata"]["namespace"], "vediz")

    def test_the_podman_pod_runs_the_daemonsets_container(self):
        for kubectl in KUBECTLS:
            with self.subTest(kubectl=kubectl):
                daemonset = pod_spec_of(render(kubectl, "base"))
                documents = render(kubectl, "podman")
                pod = pod_spec_of(documents)
                # Node selection is the cluster's business, and podman cannot give the keys as a
                # Secret (see pod.yaml); everything else the container runs with is the same.
                keys = lambda volumes: [v for v in volumes if v["name"] == "keys"]  # noqa: E731
                self.assertEqual(keys(pod["volumes"]), [{"name": "keys", "hostPath": {
                    "path": "/etc/vediz/credentials", "type": "Directory"}}])
                for field in sorted(set(daemonset) | set(pod)):
                    if field in ("nodeSelector", "tolerations", "restartPolicy"):
                        continue
                    if field == "volumes":
                        comparable = lambda volumes: [  # noqa: E731
                            {**v, "configMap": {"name": "generated"}} if "configMap" in v else v
                            for v in volumes if v["name"] != "keys"]
                        self.assertEqual(comparable(pod[field]), comparable(daemonset[field]))
                        continue
                    self.assertEqual(pod.get(field), daemonset.get(field), field)
                self.assertNotIn("Secret", [document["kind"] for document in documents])

if __name__ == "__main__":
    unittest.main(verbosity=2)
