#!/usr/bin/env python3
"""The Slurm scavenger job for real: munge, slurmctld and slurmd started here on one node whose two
"GPUs" are terminals (gres.conf `File=/dev/tty[0-1]`), with the partitions and preemption lines of
deploy/slurm/vediz-partitions.conf included as they stand. The job template
deploy/slurm/vediz-scavenger.sbatch lends with the agent stand-in and a managed profile; a job of
the higher tier preempts it, and the agent must stop through its control file (not by Slurm's
signals), nothing may be left running, and the requeued job must lend again.

usage: slurm_test.py <bin folder>   (as root)
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "server"))
from server_process import APPLICATION, pid_ended, wait_until  # noqa: E402
from lending_profile import KEY, RESUMED, managed_profile  # noqa: E402

BIN_DIR = os.path.abspath(sys.argv.pop(1))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Cluster:
    """One node's Slurm in a folder of its own: its own munge socket and key, ports, state and
    logs, so it touches nothing of the machine's."""

    def __init__(self, root):
        self.root = root
        self.host = socket.gethostname().split(".")[0]
        self.daemons = []
        self.conf = os.path.join(root, "slurm.conf")
        for name in ("munge", "state", "spool", "log"):
            os.makedirs(os.path.join(root, name), mode=0o700)
        key = os.path.join(root, "munge", "munge.key")
        with open(key, "wb") as file:
            file.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = os.path.join(root, "munge", "munge.socket")
        with open(self.conf, "w", encoding="utf-8") as file:
            file.write(f"""ClusterName=vediztest
SlurmctldHost={self.host}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/slurmctld.pid
SlurmdPidFile={root}/slurmd.pid
SlurmctldLogFile={root}/log/slurmctld.log
SlurmdLogFile={root}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName={self.host} CPUs={os.cpu_count()} Gres=gpu:2 State=UNKNOWN
Include {SOURCE}/deploy/slurm/vediz-partitions.conf
""")
        with open(os.path.join(root, "gres.conf"), "w", encoding="utf-8") as file:
            file.write(f"AutoDetect=off\nNodeName={self.host} Name=gpu File=/dev/tty[0-1]\n")
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def start(self):
        subprocess.run(["munged", "--force", f"--socket={self.socket}",
                        f"--key-file={self.root}/munge/munge.key",
                        f"--pid-file={self.root}/munge/munged.pid",
                        f"--log-file={self.root}/log/munged.log",
                        f"--seed-file={self.root}/munge/seed"], check=True)
        for daemon in ("slurmctld", "slurmd"):
            log = open(os.path.join(self.root, "log", daemon + ".out"), "wb")
            self.daemons.append(subprocess.Popen([daemon, "-D", "-f", self.conf], env=self.env,
                                                 stdout=log, stderr=subprocess.STDOUT,
                                                 stdin=subprocess.DEVNULL))
            log.close()
        idle = wait_until(lambda: "idle" in self.slurm("sinfo", "-h", "-o", "%T", check=False), 60, 0.5)
        if not idle:
            raise AssertionError("the node never came up idle:\n" + self.logs())

    def stop(self):
        # A test that failed midway may leave jobs: cancel them and let them end while slurmd
        # still runs, then end any step daemon of this cluster's that outlived it.
        self.slurm("scancel", "--full", "--partition=gpu,scavenger", check=False)
        wait_until(lambda: not self.slurm("squeue", "-h", check=False).strip(), 60, 0.5)
        for daemon in self.daemons:
            daemon.send_signal(signal.SIGTERM)
        for daemon in self.daemons:
            try:
                daemon.wait(30)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        subprocess.run(["munged", "--stop", f"--socket={self.socket}"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for pid in self.step_daemons():
            os.kill(pid, signal.SIGKILL)

    def step_daemons(self):
        """slurmstepd processes started for this cluster (their environment names its conf)."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/comm") as comm, open(f"/proc/{entry}/environ", "rb") as environ:
                    if comm.read().strip() == "slurmstepd" and f"SLURM_CONF={self.conf}".encode() in environ.read():
                        found.append(int(entry))
            except OSError:
                continue
        return found

    def slurm(self, *command, check=True):
        run = subprocess.run(command, env=self.env, capture_output=True, text=True, check=False)
        if check and run.returncode != 0:
            raise AssertionError(f"{' '.join(command)}: {run.stderr}")
        return run.stdout

    def submit(self, *arguments, env=None):
        output = self.slurm("sbatch", "--parsable", *arguments)
        return output.strip().split(";")[0]

    def job(self, job_id):
        """The job's fields, as `scontrol show job` gives them."""
        text = self.slurm("scontrol", "-o", "show", "job", job_id, check=False)
        return dict(re.findall(r"(\w+)=(\S*)", text))

    def logs(self):
        texts = []
        for name in sorted(os.listdir(os.path.join(self.root, "log"))):
            with open(os.path.join(self.root, "log", name), errors="replace") as file:
                texts.append(f"--- {name}\n" + "".join(file.readlines()[-30:]))
        return "\n".join(texts)


def agents_of(state_root):
    """Agent processes started for this test: their state files are under its folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                arguments = file.read().split(b"\0")
        except OSError:
            continue
        if arguments and arguments[0].endswith(b"/ferrule") and any(state_root.encode() in a for a in arguments):
            found.append(int(entry))
    return found


class ScavengerJob(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vediz-slurm-")
        os.chmod(self.root, 0o755)
        self.cluster = Cluster(os.path.join(self.root, "cluster"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.cluster.start()
        self.addCleanup(self.cluster.stop)

        managed = managed_profile()
        self.profile = os.path.join(self.root, "provider-profile.json")
        with open(self.profile, "w", encoding="utf-8") as file:
            json.dump(managed, file)
        self.keys = os.path.join(self.root, "keys.json")
        with open(self.keys, "w", encoding="utf-8") as file:
            json.dump({"apiKey": KEY, "runtimeApiKey": ""}, file)
        os.chmod(self.keys, 0o600)
        self.state_root = os.path.join(self.root, "jobs")
        self.output = os.path.join(self.root, "job-%j.log")

    def job_output(self, job_id):
        try:
            with open(self.output.replace("%j", job_id), encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def agent_state(self, job_id):
        path = os.path.join(self.state_root, job_id, "config", APPLICATION, "state.json")
        try:
            with open(path, encoding="utf-8") as file:
                return json.load(file)
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_lending(self, job_id, times):
        def lending():
            return (self.job_output(job_id).count(RESUMED) >= times
                    and self.agent_state(job_id).get("status") == "ready" and agents_of(self.state_root))
        self.assertTrue(wait_until(lending, 90, 0.5),
                        f"job {job_id} is not lending:\n{self.job_output(job_id)}\n{self.cluster.logs()}")
        agents = agents_of(self.state_root)
        self.assertEqual(len(agents), 1, agents)
        return agents[0]

    def test_a_preempted_job_stops_its_agent_gracefully_and_lends_again_when_requeued(self):
        exports = ",".join(["ALL", f"VEDIZ_PROFILE={self.profile}", f"VEDIZ_KEYS={self.keys}",
                            f"VEDIZ_SERVER={BIN_DIR}/quillon-server", f"VEDIZ_STATE_ROOT={self.state_root}",
                            # An agent that takes seconds to drain, as a real one does: the
                            # preemption's later signals must not cut that short.
                            "AGENT_SIM_STEP_MS=0", "AGENT_SIM_SCENARIO=slow-exit", "AGENT_SIM_EXIT_DELAY_MS=5000"])
        template = os.path.join(SOURCE, "deploy", "slurm", "vediz-scavenger.sbatch")
        job = self.cluster.submit(f"--export={exports}", f"--output={self.output}", template)
        agent = self.wait_lending(job, 1)
        self.assertIn("GPUs 0", self.job_output(job))

        # The owners want both GPUs: the scavenger job is preempted.
        owner = self.cluster.submit("--partition=gpu", "--gres=gpu:2", "--wrap", "sleep 2",
                                    f"--output={self.root}/owner-%j.log")
        self.assertTrue(wait_until(lambda: pid_ended(agent), 60, 0.2), "the agent outlived the preemption")
        stopped = self.agent_state(job)
        self.assertEqual((stopped.get("status"), stopped.get("stopReason")), ("stopped", "app_exit"),
                         "the agent did not stop through its control file")
        self.assertIn("stopping: the agent has ended", self.job_output(job))
        self.assertEqual(agents_of(self.state_root), [], "an agent was left running")

        requeued = wait_until(lambda: self.cluster.job(job).get("Restarts") == "1" and
                              self.cluster.job(job).get("JobState") == "PENDING", 60, 0.5)
        self.assertTrue(requeued, self.cluster.job(job))
        self.assertTrue(wait_until(lambda: self.cluster.job(owner).get("JobState") == "COMPLETED", 60, 0.5),
                        self.cluster.job(owner))
        # Slurm holds a requeued job back for a while before it may start again; no need to wait.
        self.cluster.slurm("scontrol", "update", f"JobId={job}", "StartTime=now")
        agent = self.wait_lending(job, 2)
        self.assertIn("(restart 1)", self.job_output(job))

        self.cluster.slurm("scancel", job)
        self.assertTrue(wait_until(lambda: pid_ended(agent), 60, 0.2))
        self.assertEqual(self.agent_state(job).get("status"), "stopped")
        self.assertTrue(wait_until(lambda: self.cluster.job(job).get("JobState") == "CANCELLED", 60, 0.5))
        self.assertEqual(agents_of(self.state_root), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
