#!/usr/bin/python3
"""Figures for the lending rules, through the headless host (native-host) lending with the agent
simulator on a virtual display of its own (Xvfb, started and ended here):

1. The engine's own cost: the host process's CPU time (utime + stime from /proc, the host alone,
   not the agent it runs) over the same seconds of lending, once with every rule on and once with
   none, and the difference, as seconds per minute and as % of one core.
   Every rule on: a schedule window around now, idle 1 minute, a few programs listed with the full
   screen switch, battery, and GPU ceilings read from the stand-in NVIDIA library
   (<build>/nvml-sim, one GPU well under both ceilings). The idle rule lets lending run only after
   a minute without input, so that run first waits, the pointer left alone, until the rules start
   the agent: then every source is read at its usual pace while lending, which is the case that
   costs (while paused no agent runs). Both runs share the display, the library path and the agent
   settings; only the rules differ.
2. Input to stop: the idle rule alone (1 minute), the host's resume hold at 0 so lending starts as
   soon as the minute has passed, then `xdotool mousemove` and the time until the agent's control
   file holds the stop command with reason "lending_rule:idle_input" (the file polled every
   millisecond). Each further sample waits for the next minute without input and the agent's
   restart.

Figures only, never pass/fail. Every process started here is ended (the agent through its
control file, the host through the end of its input, Xvfb), and the run checks none is left.

usage (from the repository): /usr/bin/python3 bench/lending_bench.py [--bin build/ci/bin] [options]
  full run: 10 minutes of each cost reading, 5 stop samples (about 28 minutes)
  smoke:    --seconds 15 --samples 1 (about 90 s: the idle minute cannot be shortened)
(--figures FILE writes the figures for scripts/bench's results table, each beside its goal)
"""

import argparse
import datetime
import json
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "window-driver"))

from figures import Figures  # noqa: E402
from process_figures import cpu_seconds  # noqa: E402
from window_driver import UserFolders, pid_ended, stop_agent_through_control, wait_until  # noqa: E402

API_KEY = "vdz-lending-bench"
CONTROL = "control.json"
IDLE_STOP = '{"command":"stop","reason":"lending_rule:idle_input"}'
DAYS = ("monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")
# One GPU at 55 °C drawing 120 W of its 300 W limit (40 %): well under both ceilings.
GPU_LINE = "0000:01:00.0\tVediz Bench GPU\t55\t120000\t300000\n"
# Names no process here carries: the scan runs every time and matches nothing.
PROGRAMS = ["vediz-bench-game", "blender", "obs", "steam.exe"]
# Waiting for lending to start may include the idle minute.
LENDING_WAIT = 150
# Processes started here still running after the run ended them, and every host started.
LEFT_RUNNING = []
HOSTS = []


def rules_document(every_rule, idle_only=False):
    """The rules file's document: every rule on, the idle rule alone, or none."""
    rules = {
        "version": 1,
        "schedule": {"enabled": False, "windows": []},
        "idle": {"enabled": False, "minutes": 1},
        "programs": {"enabled": False, "names": [], "notWhileFullScreen": False},
        "battery": {"enabled": False},
        "gpu": {"enabled": False, "temperatureCelsius": 83, "powerPercent": 95},
        "pause": {"mode": "none"},
    }
    if idle_only or every_rule:
        rules["idle"]["enabled"] = True
    if every_rule:
        # A window from an hour ago to four hours ahead (the host runs with TZ=UTC); an end past
        # midnight crosses into the next day, as the rules file reads it.
        start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=1)
        end = start + datetime.timedelta(hours=5)
        rules["schedule"] = {"enabled": True, "windows": [
            {"day": DAYS[start.weekday()], "start": start.strftime("%H:%M"), "end": end.strftime("%H:%M")}]}
        rules["programs"] = {"enabled": True, "names": PROGRAMS, "notWhileFullScreen": True}
        rules["battery"] = {"enabled": True}
        rules["gpu"] = {"enabled": True, "temperatureCelsius": 83, "powerPercent": 95}
    return rules


def start_request():
    """provider_start's request: the agent simulator's normal run (a task every 4 s)."""
    return {"request": {
        "args": ["start", "--api-key", API_KEY, "--model", "qwen3.8:27b", "--api-format", "unsloth",
                 "--state-path", "state.json", "--supervisor-control-path", CONTROL],
        "env": {"AGENT_SIM_SCENARIO": "normal"},
        "cwd": None,
        "controlPath": CONTROL}}


def stop_request():
    return {"request": {"controlPath": CONTROL, "reason": "gui_stop"}}


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else float("nan")


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


class VirtualDisplay:
    """An Xvfb server of this run's own, so nothing but xdotool ever gives it input, with openbox
    on it: the full screen rule reads the window manager's record of the active window, and
    without a manager that source has no answer."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.manager = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(self.managed, timeout=15):
            self.close()
            raise RuntimeError("openbox did not take the display")

    def managed(self):
        found = subprocess.run(["wmctrl", "-m"], capture_output=True, env=dict(os.environ, DISPLAY=self.name))
        return found.returncode == 0

    def running(self):
        return [process.pid for process in (self.manager, self.process) if process.poll() is None]

    def move_pointer(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True,
                       env=dict(os.environ, DISPLAY=self.name))

    def close(self):
        for process in (getattr(self, "manager", None), self.process):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                LEFT_RUNNING.append(process.pid)
                process.kill()
                process.wait()


class Host:
    """native-host with its own user folders: requests in, replies and events out, read by a
    thread so the host never waits on its output."""

    def __init__(self, bin_dir, env):
        self.folders = UserFolders(prefix="vediz-lending-bench-")
        self.data = os.path.join(self.folders.env["XDG_CONFIG_HOME"], "com.brindle.vediz")
        self.control = os.path.join(self.data, CONTROL)
        self.process = subprocess.Popen([os.path.join(bin_dir, "native-host")], env=dict(self.folders.env, **env),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")
        HOSTS.append(self.process.pid)
        self.condition = threading.Condition()
        self.replies = {}
        self.events = []
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            with self.condition:
                if "event" in message:
                    self.events.append((time.monotonic(), message["payload"]))
                else:
                    self.replies[message["id"]] = message
                self.condition.notify_all()

    def call(self, command, args=None, timeout=30):
        with self.condition:
            self.next_id += 1
            ident = self.next_id
        self.process.stdin.write(json.dumps({"id": ident, "cmd": command, "args": args or {}}) + "\n")
        self.process.stdin.flush()
        with self.condition:
            if not self.condition.wait_for(lambda: ident in self.replies, timeout):
                raise RuntimeError(f"no reply to {command} within {timeout} s")
            reply = self.replies.pop(ident)
        if not reply["ok"]:
            raise RuntimeError(f"{command}: {reply['error']}")
        return reply["value"]

    def wait_for_event(self, predicate, timeout, after=0):
        """The first event (of those from index `after` on) that `predicate` accepts, with its
        index."""
        def found():
            return next(((index, event) for index, (_, event) in enumerate(self.events)
                         if index >= after and predicate(event)), None)
        with self.condition:
            hit = self.condition.wait_for(found, timeout)
        if hit is None:
            raise RuntimeError(f"no such event within {timeout} s")
        return hit

    def lending_events(self, after=0):
        with self.condition:
            return [event for _, event in self.events[after:] if event.get("type") == "lending"]

    def event_count(self):
        with self.condition:
            return len(self.events)

    def start_lending(self):
        """Starts lending and waits until the rules have let the agent start and it is ready:
        its pid."""
        self.call("provider_start", start_request())
        _, started = self.wait_for_event(lambda e: e.get("type") == "started", LENDING_WAIT)
        self.wait_until_ready(started["pid"])
        return started["pid"]

    def wait_until_ready(self, pid, timeout=30):
        # The agent clears its control file as it starts: a stop is only heard once it is ready.
        self.wait_for_event(lambda e: e.get("type") == "runtimeState" and e.get("pid") == pid
                            and e["snapshot"]["status"] == "ready", timeout)

    def agent_pid(self):
        pid = self.call("provider_process_snapshot").get("pid")
        return pid if pid and not pid_ended(pid) else None

    def close(self):
        """Ends lending (the agent through its control file), then the host through the end of
        its input; whatever will not go is killed and noted."""
        try:
            agent = self.agent_pid()
            self.call("provider_stop", stop_request())
            if agent and not wait_until(lambda: pid_ended(agent), timeout=20):
                if not stop_agent_through_control(agent, self.control):
                    print(f"  the agent {agent} ignored its stop request and was killed", file=sys.stderr)
        except Exception:  # a host that no longer answers is still ended below
            print(f"  ending lending failed:\n{traceback.format_exc()}", file=sys.stderr)
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            LEFT_RUNNING.append(self.process.pid)
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        self.folders.remove()


def host_environment(display, nvml_folder, gpu_file):
    """The same for every run: the display, the stand-in GPU library and a fixed time zone."""
    return {"DISPLAY": display.name, "WAYLAND_DISPLAY": "", "TZ": "UTC",
            "LD_LIBRARY_PATH": nvml_folder + os.pathsep + os.environ.get("LD_LIBRARY_PATH", ""),
            "VEDIZ_NVML_SIM_FILE": gpu_file, "VEDIZ_LENDING_RESUME_HOLD_SECONDS": "0"}


# ---------------------------------------------------------------------------------------------
# Engine cost


def lending_cpu(bin_dir, env, rules, seconds, settle):
    """The host's CPU seconds over `seconds` of lending under `rules`, the agent's beside it, how
    long lending took to start, whether it paused meanwhile, and the readings at the end."""
    host = Host(bin_dir, env)
    try:
        host.call("lending_rules_save", {"rules": rules})
        asked = time.monotonic()
        agent = host.start_lending()
        waited = time.monotonic() - asked
        time.sleep(settle)
        mark = host.event_count()
        host_before, agent_before = cpu_seconds(host.process.pid), cpu_seconds(agent)
        began = time.monotonic()
        time.sleep(seconds)
        host_used, agent_used = cpu_seconds(host.process.pid) - host_before, cpu_seconds(agent) - agent_before
        elapsed = time.monotonic() - began
        changes = host.lending_events(mark)
        snapshot = host.call("lending_snapshot")
        return {"host": host_used, "agent": agent_used, "seconds": elapsed, "waited": waited,
                "changes": changes, "snapshot": snapshot}
    finally:
        host.close()


def describe_readings(snapshot):
    readings = snapshot["readings"]
    idle = readings.get("idle")
    power = readings.get("power")
    gpus = readings.get("gpus") or []
    parts = [f"idle {idle['seconds']} s ({idle['source']})" if idle else "idle: no source",
             f"programs running {readings.get('programs')}",
             f"full screen {readings.get('fullScreen')}",
             f"on battery {power['onBattery']}" if power else "power: no source",
             ", ".join(f"{g['name']} {g['temperatureCelsius']} °C {g['powerPercent']} %" for g in gpus) or "no GPU"]
    return "; ".join(parts)


def report_cost(without, with_rules, table):
    print(f"\nEngine cost: the host process's CPU time (utime + stime) while lending, the host alone")
    rows = (("no rules", without), ("every rule on", with_rules))
    for title, run in rows:
        share = run["host"] / run["seconds"] * 100
        print(f"  {title:14} {run['host']:7.2f} s over {run['seconds']:.0f} s: {run['host'] / run['seconds'] * 60:.3f} s "
              f"per minute, {share:.3f} % of one core  (agent beside it: {run['agent']:.2f} s; lending "
              f"started {run['waited']:.0f} s after the start)")
        for change in run["changes"]:
            print(f"      lending changed during the reading: {change['phase']} "
                  f"{[reason['code'] for reason in change.get('reasons', [])]}")
        snapshot = run["snapshot"]
        print(f"      at the end: phase {snapshot['phase']}; {describe_readings(snapshot)}")
        notes = [note["code"] for note in snapshot.get("unanswered", []) + snapshot.get("warnings", [])]
        if notes:
            print(f"      notes: {', '.join(notes)}")
    per_minute = [run["host"] / run["seconds"] * 60 for _, run in rows]
    shares = [run["host"] / run["seconds"] * 100 for _, run in rows]
    difference = shares[1] - shares[0]
    print(f"  difference: {per_minute[1] - per_minute[0]:+.3f} s per minute, {difference:+.3f} % of one core "
          f"(goal: under 0.1 %)")
    if with_rules["changes"]:
        print("  note: lending changed during the run with every rule on, so the figure mixes lending and paused")
    table.add("host CPU while lending, no rules", per_minute[0], "s/min")
    table.add("host CPU while lending, every rule on", per_minute[1], "s/min")
    table.add("host CPU while lending, no rules", shares[0], "% of a core")
    table.add("host CPU while lending, every rule on", shares[1], "% of a core")
    table.add("engine cost: every rule on − no rules", difference, "% of a core", "< 0.1 % of a core",
              difference < 0.1)


# ---------------------------------------------------------------------------------------------
# Input to stop


def control_text(path):
    try:
        with open(path, encoding="utf-8") as control:
            return control.read()
    except FileNotFoundError:
        return None


def wait_for_stop_command(path, timeout):
    """Seconds until the control file holds the idle rule's stop, polled every millisecond."""
    began = time.monotonic()
    last = None
    while time.monotonic() - began < timeout:
        try:
            stamp = os.stat(path).st_mtime_ns
        except FileNotFoundError:
            stamp = None
        if stamp != last:
            last = stamp
            if control_text(path) == IDLE_STOP:
                return time.monotonic()
        time.sleep(0.001)
    return None


def input_to_stop(bin_dir, env, display, samples):
    """[(seconds from the move to the stop command, seconds xdotool itself took)], and how long
    each sample waited for lending to start."""
    host = Host(bin_dir, env)
    delays, waits = [], []
    try:
        host.call("lending_rules_save", {"rules": rules_document(False, idle_only=True)})
        asked = time.monotonic()
        agent = host.start_lending()
        for sample in range(samples):
            waits.append(time.monotonic() - asked)
            if control_text(host.control) == IDLE_STOP:
                raise RuntimeError("the control file held the stop before the move")
            # The agent gets ready a fixed time after a reading started it: a move right then
            # would always fall at the same point of the idle source's one-second cadence.
            time.sleep(random.uniform(0, 1))
            mark = host.event_count()
            moved = time.monotonic()
            display.move_pointer(100 + 40 * sample, 100 + 30 * (sample % 2))
            returned = time.monotonic()
            stopped = wait_for_stop_command(host.control, timeout=15)
            if stopped is None:
                raise RuntimeError("no stop command within 15 s of the move")
            delays.append((stopped - moved, returned - moved))
            host.wait_for_event(lambda e: e.get("type") == "exited", 30, after=mark)
            if sample + 1 < samples:
                # The next minute without input brings the agent back.
                asked = time.monotonic()
                _, started = host.wait_for_event(lambda e: e.get("type") == "started", LENDING_WAIT, after=mark)
                agent = started["pid"]
                host.wait_until_ready(agent)
        return delays, waits
    finally:
        host.close()


def report_stop(delays, waits, table):
    print("\nInput to stop: `xdotool mousemove` under the idle rule (1 minute) until the control file "
          "holds the stop \"lending_rule:idle_input\"")
    for (delay, move), wait in zip(delays, waits):
        print(f"  {delay * 1000:7.0f} ms  (xdotool itself {move * 1000:.0f} ms; lending had started "
              f"{wait:.0f} s after it was asked)")
    values = [delay for delay, _ in delays]
    if values:
        print(f"  median {statistics.median(values) * 1000:.0f} ms, slowest {max(values) * 1000:.0f} ms "
              f"of {len(values)} (goal: under 2 s)")
        table.add("input to stop command, median", statistics.median(values) * 1000, "ms")
        table.add("input to stop command, slowest", max(values) * 1000, "ms", "< 2,000 ms", max(values) < 2)


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "ci", "bin"),
                        help="folder with native-host and ferrule")
    parser.add_argument("--nvml-sim", help="folder of the stand-in NVIDIA library (default: <bin>/../nvml-sim)")
    parser.add_argument("--seconds", type=int, default=600, help="seconds of each CPU reading")
    parser.add_argument("--settle", type=int, default=5, help="seconds after the agent is ready before reading")
    parser.add_argument("--samples", type=int, default=5, help="input-to-stop samples")
    parser.add_argument("--only", choices=("cost", "stop"), action="append", help="run only these parts")
    parser.add_argument("--figures", help="write the figures as JSON to this file (for scripts/bench)")
    options = parser.parse_args()
    table = Figures()
    try:
        return run(options, table)
    finally:
        table.write(options.figures)


def run(options, table):
    parts = options.only or ["cost", "stop"]
    bin_dir = os.path.abspath(options.bin)
    nvml_folder = os.path.abspath(options.nvml_sim or os.path.join(bin_dir, "..", "nvml-sim"))
    if not os.path.exists(os.path.join(nvml_folder, "libnvidia-ml.so.1")):
        raise SystemExit(f"no stand-in NVIDIA library in {nvml_folder}")
    print(f"Lending benchmarks: {bin_dir}/native-host with the agent simulator, GPU readings from {nvml_folder}")
    print(f"  {os.cpu_count()} CPUs, {platform.machine()}, load average at start {load_average()}")
    failed = []
    with tempfile.TemporaryDirectory(prefix="vediz-lending-bench-gpu-") as gpu_folder:
        gpu_file = os.path.join(gpu_folder, "gpus.tsv")
        with open(gpu_file, "w", encoding="utf-8") as gpus:
            gpus.write(GPU_LINE)
        display = VirtualDisplay()
        try:
            env = host_environment(display, nvml_folder, gpu_file)
            print(f"  display {display.name} (Xvfb and openbox, nothing else connects), TZ=UTC, resume hold 0 s")

            def part(name, body):
                if name not in parts:
                    return
                try:
                    body()
                except Exception:  # one part failing still leaves the other's figures
                    failed.append(name)
                    print(f"\n{name}: did not complete\n{traceback.format_exc()}", file=sys.stderr)

            def cost():
                # The run without rules first: meanwhile the display's idle time grows towards the
                # minute the other run waits for.
                without = lending_cpu(bin_dir, env, rules_document(False), options.seconds, options.settle)
                with_rules = lending_cpu(bin_dir, env, rules_document(True), options.seconds, options.settle)
                report_cost(without, with_rules, table)

            def stop():
                delays, waits = input_to_stop(bin_dir, env, display, options.samples)
                report_stop(delays, waits, table)

            part("cost", cost)
            part("stop", stop)
        finally:
            display.close()
    print(f"\n  load average at the end {load_average()}")
    left = subprocess.run(["pgrep", "-f", f"start --api-key {API_KEY}"], capture_output=True, text=True).stdout.split()
    if left:
        print(f"agents left running: {' '.join(left)}", file=sys.stderr)
    hosts = [pid for pid in HOSTS if not pid_ended(pid)]
    if hosts or LEFT_RUNNING:
        print(f"hosts, Xvfb or openbox left running or killed: {' '.join(map(str, hosts + LEFT_RUNNING))}",
              file=sys.stderr)
    if display.running():
        print(f"Xvfb or openbox left running: {' '.join(map(str, display.running()))}", file=sys.stderr)
    return 1 if failed or left or hosts or LEFT_RUNNING or display.running() else 0


if __name__ == "__main__":
    sys.exit(main())
