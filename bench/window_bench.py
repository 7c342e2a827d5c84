#!/usr/bin/python3
"""Figures for the desktop window next to Chromium showing the same page as an app window:
idle memory, idle CPU shown and hidden, time to the provider screen's first paint, and the log
flood through the real window. Figures only, never pass/fail.

usage (from the repository, needs a display):
  xvfb-run -a -s "-screen 0 1600x1200x24" /usr/bin/python3 bench/window_bench.py [options]
"""

import argparse
import contextlib
import os
import platform
import statistics
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tools", "window-driver"))

from chromium_app import ChromiumApp  # noqa: E402
from process_figures import (  # noqa: E402
    family_cpu_seconds, process_family, process_table, pss_by_group, pss_kib, short_name, started_at)  # noqa: E402
from static_site import StaticSite  # noqa: E402
from window_driver import (  # noqa: E402
    TrayHost, UserFolders, WebDriverSession, end_process, pid_ended, request_close, stop_agent_through_control,
    visible_windows, wait_until)

WIDTH, HEIGHT = 1240, 960
AGENT = "ferrule"
API_KEY = "vdz-window-bench"

# The page's Paint Timing entry on the wall clock. The document's body holds only an empty #root
# until React mounts the page, whose first render is the provider screen, so the first
# contentful paint is that screen (BODY_IS_EMPTY_ROOT checks the document for it).
FIRST_PAINT = """(() => {
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return paint === undefined ? null : performance.timeOrigin + paint.startTime;
})()"""

BODY_IS_EMPTY_ROOT = """fetch("/").then((reply) => reply.text()).then((html) => {
  const body = new DOMParser().parseFromString(html, "text/html").body;
  const root = body.querySelector("#root");
  return body.children.length === 1 && root !== null && root.childNodes.length === 0
    && body.textContent.trim() === "" && document.querySelector("#provider-api-key") !== null;
})"""

# Notes every animation frame's wall time and the newest flood line on screen then (each flood
# line carries its write time in Unix milliseconds), until the agent's "agent.flood.done" line,
# written right after the last flood line, has shown, or until it is told to stop.
FLOOD_PROBE = """
const pattern = /^flood\\.line (\\d+) (\\d+) /;
const probe = { frames: [], shown: [], done: null, stop: false };
window.__floodProbe = probe;
const onFrame = () => {
  const text = document.querySelector(".log-stream .log-line:last-child .log-text")?.textContent ?? "";
  const match = pattern.exec(text);
  const now = Date.now();
  probe.frames.push(now);
  probe.shown.push(match === null ? null : [Number(match[1]), Number(match[2])]);
  if (text.includes(" agent.flood.done ")) {
    probe.done = { shownAt: now, writtenAt: Date.parse(text.split(" ")[0]) };
  } else if (!probe.stop) {
    requestAnimationFrame(onFrame);
  }
};
requestAnimationFrame(onFrame);
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else float("nan")


def mib(kib):
    return kib / 1024


def remove_after(folders, pids):
    """Removes the run's folders once its processes have ended: helpers that outlive the main
    process for a moment still write caches there."""
    wait_until(lambda: all(pid_ended(pid) for pid in pids), timeout=10)
    folders.remove()


@contextlib.contextmanager
def app_session(app, **environment):
    """The app started through WebDriver in fresh user folders; afterwards its processes are
    ended and the folders removed."""
    folders = UserFolders(prefix="vediz-bench-")
    session = WebDriverSession(app, dict(folders.env, **environment))
    try:
        yield session
    finally:
        family = {member: line for pid in session.app_pids() for member, line in process_family(int(pid)).items()}
        agents = [pid for pid, line in family.items() if short_name(line) == AGENT]
        session.close()
        control = os.path.join(folders.env["XDG_CONFIG_HOME"], "com.brindle.vediz", "provider-agent-control.json")
        for agent in agents:
            if not stop_agent_through_control(agent, control):
                print(f"  the agent {agent} ignored its stop request and was killed", file=sys.stderr)
        remove_after(folders, list(family))


@contextlib.contextmanager
def chromium_window(url, devtools=False):
    """Chromium showing `url` as an app window with a fresh profile; afterwards every process
    of it is ended and the folders removed."""
    folders = UserFolders(prefix="vediz-bench-chromium-")
    browser = ChromiumApp(url, folders, WIDTH, HEIGHT, devtools=devtools)
    try:
        yield browser, folders.root
    finally:
        family = process_family(browser.process.pid, folders.root)
        browser.close()
        remove_after(folders, family)


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


# ---------------------------------------------------------------------------------------------
# Idle memory


def family_memory(root, marker=None):
    """[(name, pid, Pss KiB)] of the process and everything it spawned, the family's Pss by kind of
    mapping, and how many other WebKit or Chromium processes run meanwhile: they share the
    libraries and so lower the Pss."""
    family = process_family(root, marker)
    rows = []
    groups = {}
    for pid, line in sorted(family.items()):
        size = pss_kib(pid)
        if size is not None:
            rows.append((short_name(line), pid, size))
            for group, kib in pss_by_group(pid).items():
                groups[group] = groups.get(group, 0) + kib
    others = sum(1 for pid, (_, line) in process_table().items()
                 if pid not in family and ("/webkit2gtk-4.1/" in line or line.startswith("/usr/lib/chromium/")))
    return rows, groups, others


def app_idle_memory(app, idle_seconds):
    folders = UserFolders(prefix="vediz-bench-")
    process = subprocess.Popen([app], env=folders.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until(visible_windows, timeout=30):
            raise RuntimeError("the app's window never showed")
        time.sleep(idle_seconds)
        return family_memory(process.pid)
    finally:
        family = process_family(process.pid)
        end_process(process)
        remove_after(folders, family)


def chromium_idle_memory(url, idle_seconds):
    with chromium_window(url) as (browser, marker):
        if not wait_until(visible_windows, timeout=30):
            raise RuntimeError("Chromium's app window never showed")
        time.sleep(idle_seconds)
        return family_memory(browser.process.pid, marker=marker)


def report_memory(app_memory, chromium_memory, idle_seconds):
    print(f"\nIdle memory: proportional set size (Pss) of every process, after the window showed and "
          f"{idle_seconds} s idle")
    for title, (rows, groups, others) in (("app (quillon)", app_memory), ("Chromium --app", chromium_memory)):
        print(f"  {title}: {mib(sum(r[2] for r in rows)):7.1f} MiB in {len(rows)} processes"
              f"{f'  ({others} other WebKit/Chromium processes ran meanwhile, sharing libraries)' if others else ''}")
        for name, pid, size in rows:
            print(f"      {mib(size):7.1f} MiB  {name} [{pid}]")
        print("    by kind of mapping, all processes:")
        for group, size in sorted(groups.items(), key=lambda item: -item[1]):
            print(f"      {mib(size):7.1f} MiB  {group}")
    names = " ".join(r[0] for r in app_memory[0])
    print(f"  app process tree: {names}; bwrap sandbox in it: {'yes' if 'bwrap' in names else 'no'}")
    app_total = sum(r[2] for r in app_memory[0])
    chromium_total = sum(r[2] for r in chromium_memory[0])
    print(f"  ratio app / Chromium: {app_total / chromium_total:.2f}  (goal: at most 0.50)")


# ---------------------------------------------------------------------------------------------
# Idle CPU: a tray app sits idle all day, mostly hidden


def provider_screen_pid(session):
    """The app's pid, once its provider screen shows."""
    if not wait_until(lambda: session.run("return document.querySelector('#provider-api-key') !== null")):
        raise RuntimeError("the provider screen never showed")
    (pid,) = session.app_pids()
    return int(pid)


def press_start(session):
    session.fill("#provider-api-key", API_KEY)
    if not wait_until(lambda: session.click_button("启动"), timeout=10):
        raise RuntimeError("no enabled 启动 button")


def wait_for_waiting_agent(session):
    if not session.wait_for_text("button", "Token等单中", timeout=30):
        raise RuntimeError("the agent never reached Token等单中")


def app_idle_cpu(app, seconds, settle, with_agent):
    """CPU seconds of the app's process tree over `seconds` with the window shown, then hidden
    through its close button, after `settle` seconds each; with or without an agent running. With
    an agent the shown window is read twice in a row: the first 30 s after a start cost the web
    process and the app more than the next (a compiler thread is not what differs), and the second
    reading is what a window left open costs."""
    with app_session(app) as session:
        pid = provider_screen_pid(session)
        if with_agent:
            press_start(session)
            wait_for_waiting_agent(session)
        time.sleep(settle)
        shown = [family_cpu_seconds(pid, seconds) for _ in range(2 if with_agent else 1)]
        (window,) = wait_until(visible_windows, timeout=10)
        request_close(window)
        if not wait_until(lambda: not visible_windows(), timeout=10):
            raise RuntimeError("the window did not hide")
        time.sleep(settle)
        hidden = family_cpu_seconds(pid, seconds)
        if with_agent:
            session.click_button("停止")
        return shown, hidden


def chromium_idle_cpu(url, seconds, settle):
    """The same for Chromium's app window; hidden is the window unmapped, as a hide would."""
    with chromium_window(url) as (browser, marker):
        windows = wait_until(visible_windows, timeout=30)
        if not windows:
            raise RuntimeError("Chromium's app window never showed")
        time.sleep(settle)
        shown = [family_cpu_seconds(browser.process.pid, seconds, marker)]
        subprocess.run(["xdotool", "windowunmap", windows[0]], check=True)
        time.sleep(settle)
        hidden = family_cpu_seconds(browser.process.pid, seconds, marker)
        return shown, hidden


def report_idle_cpu(rows, seconds):
    print(f"\nIdle CPU: user + system time of the whole process tree over {seconds} s, window shown, "
          f"then hidden")
    for title, (shown, hidden) in rows:
        readings = ", then ".join(f"{reading * 1000:.0f} ms" for reading in shown)
        print(f"  {title:38} shown {readings:>20}   hidden {hidden * 1000:6.0f} ms")


# ---------------------------------------------------------------------------------------------
# First paint


def app_first_paint(app):
    """Milliseconds from the app's process start to its first contentful paint."""
    with app_session(app) as session:
        (pid,) = session.app_pids()
        began = started_at(pid)
        painted = wait_until(lambda: session.run("return " + FIRST_PAINT), timeout=30)
        if painted is None:
            raise RuntimeError("the app's page reported no first contentful paint")
        checked = wait_until(lambda: session.run_async(
            "const done = arguments[0];" + BODY_IS_EMPTY_ROOT + ".then(done, () => done(false))"), timeout=10)
        return painted - began * 1000, checked


def chromium_first_paint(url):
    with chromium_window(url, devtools=True) as (browser, _):
        began = started_at(browser.process.pid)

        def painted():
            try:
                return browser.evaluate(FIRST_PAINT)
            except (StopIteration, RuntimeError):
                return None  # no page target yet, or the page is still being replaced

        at = wait_until(painted, timeout=30)
        if at is None:
            raise RuntimeError("Chromium's page reported no first contentful paint")
        checked = wait_until(lambda: browser.evaluate(BODY_IS_EMPTY_ROOT), timeout=10)
        return at - began * 1000, checked


def report_first_paint(app_times, chromium_times, checks):
    print(f"\nFirst paint of the provider screen: process start to first-contentful-paint, "
          f"{len(app_times)} runs each, alternating")
    for title, times in (("app (quillon)", app_times), ("Chromium --app", chromium_times)):
        runs = " ".join(f"{t:.0f}" for t in times)
        print(f"  {title:15} median {statistics.median(times):6.0f} ms   min {min(times):5.0f}   "
              f"max {max(times):5.0f}   (runs: {runs})")
    print(f"  app median / Chromium median: {statistics.median(app_times) / statistics.median(chromium_times):.2f}  "
          f"(goal: at most 1.00)")
    print(f"  first contentful paint is the provider screen (document body is only an empty #root, "
          f"the screen is mounted): {'yes' if all(checks) else 'NOT CONFIRMED'}")


# ---------------------------------------------------------------------------------------------
# Log flood through the real window


def app_flood(app, rate, seconds, catch_up_seconds):
    """The probe's record and the wall time the flood began: the agent runs its start-up without
    pauses, so its first flood line is due as the process starts."""
    with app_session(app, AGENT_SIM_SCENARIO="flood", AGENT_SIM_STEP_MS="0",
                     AGENT_SIM_LINES=str(rate * seconds), AGENT_SIM_FLOOD_RATE=str(rate)) as session:
        app_pid = provider_screen_pid(session)
        session.run(FLOOD_PROBE)
        press_start(session)
        agent = wait_until(lambda: next((pid for pid, line in process_family(app_pid).items()
                                         if short_name(line) == AGENT), None), timeout=30, step=0.02)
        if agent is None:
            raise RuntimeError("the agent never started")
        began = started_at(agent) * 1000
        wait_for_waiting_agent(session)
        time.sleep(max(0.0, began / 1000 + seconds - time.time()))
        wait_until(lambda: session.run("return window.__floodProbe.done !== null"), timeout=catch_up_seconds, step=0.5)
        session.run("window.__floodProbe.stop = true")
        probe = session.run("return window.__floodProbe")
        session.click_button("停止")
        wait_until(lambda: session.snapshot().get("status") not in ("running", "stopping"), timeout=15)
        return probe, began


def flood_figures(probe, began, seconds):
    """Frames per second over the flood's seconds, and on each of those frames how long the
    oldest line not yet on screen has waited, at least: the newest line shown was written that
    long ago, or, before any flood line showed, the flood began that long ago."""
    ended = began + seconds * 1000
    per_second = [0] * seconds
    ages = []
    seen_flood_line = False
    for at, shown in zip(probe["frames"], probe["shown"]):
        if not began <= at < ended:
            continue
        per_second[int((at - began) // 1000)] += 1
        if shown is not None:
            seen_flood_line = True
            ages.append(at - shown[1])
        elif not seen_flood_line:
            ages.append(at - began)
    newest = max((shown[0] for shown in probe["shown"] if shown is not None), default=0)
    return per_second, ages, newest


def report_flood(probe, began, rate, seconds, catch_up_seconds):
    per_second, ages, newest = flood_figures(probe, began, seconds)
    print(f"\nLog flood through the real window: {rate} lines/s for {seconds} s from the agent simulator, "
          f"started from the screen")
    print(f"  frames per second {sum(per_second) / seconds:.1f} (goal ≥ 30); slowest second {min(per_second)}; "
          f"per second: {' '.join(map(str, per_second))}")
    if ages:
        print(f"  newest line median {percentile(ages, 0.5):.0f} ms (goal ≤ 250 ms); on each frame p95 "
              f"{percentile(ages, 0.95):.0f} ms, max {max(ages):.0f} ms")
    else:
        print("  newest line latency: no frame was drawn during the flood")
    print(f"  newest flood line seen on a frame: {newest} of {rate * seconds}")
    done = probe["done"]
    if done:
        print(f"  the line after the flood's last showed {done['shownAt'] - done['writtenAt']:.0f} ms after it was written")
    else:
        print(f"  the line after the flood's last had not shown {catch_up_seconds} s after the flood's end")


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "ci", "bin"), help="folder with quillon and ferrule")
    parser.add_argument("--dist", help="the page's production build for Chromium (default: the copy the build "
                                       "embedded in the app, <bin>/../page/dist)")
    parser.add_argument("--runs", type=int, default=5, help="first-paint runs of each")
    parser.add_argument("--idle", type=int, default=12, help="seconds of idling before memory is read")
    parser.add_argument("--flood-rate", type=int, default=20000, help="flood lines per second")
    parser.add_argument("--flood-seconds", type=int, default=10)
    parser.add_argument("--catch-up", type=int, default=20,
                        help="seconds to wait after the flood for the screen to show its end")
    parser.add_argument("--idle-cpu", type=int, default=30, help="seconds of each idle CPU reading")
    parser.add_argument("--settle", type=int, default=5, help="seconds to settle before each idle CPU reading")
    parser.add_argument("--only", choices=("memory", "idle-cpu", "paint", "flood"), action="append",
                        help="run only these parts (repeatable)")
    options = parser.parse_args()
    parts = options.only or ["memory", "idle-cpu", "paint", "flood"]
    app = os.path.abspath(os.path.join(options.bin, "quillon"))
    dist = os.path.abspath(options.dist or os.path.join(options.bin, "..", "page", "dist"))
    chromium_version = subprocess.run(["/usr/bin/chromium", "--version"], capture_output=True, text=True).stdout.strip()

    print(f"Window benchmarks: {app} against {chromium_version} --app on {dist}, window {WIDTH}x{HEIGHT}")
    print(f"  {os.cpu_count()} CPUs, {platform.machine()}, load average at start {load_average()}")
    if os.geteuid() == 0:
        print("  running as root: Chromium runs without its sandbox (--no-sandbox), as it refuses it for root")
    site = StaticSite(dist)
    tray = TrayHost()
    failed = []

    def part(name, run):
        if name not in parts:
            return
        try:
            run()
        except Exception:  # one part failing still leaves the other figures
            failed.append(name)
            print(f"\n{name}: did not complete\n{traceback.format_exc()}", file=sys.stderr)

    def memory():
        report_memory(app_idle_memory(app, options.idle), chromium_idle_memory(site.url, options.idle),
                      options.idle)

    def idle_cpu():
        settle = options.settle
        report_idle_cpu([
            ("app (quillon), no agent", app_idle_cpu(app, options.idle_cpu, settle, with_agent=False)),
            ("app (quillon), agent, task every 4 s", app_idle_cpu(app, options.idle_cpu, settle, with_agent=True)),
            ("Chromium --app (hidden: unmapped)", chromium_idle_cpu(site.url, options.idle_cpu, settle)),
        ], options.idle_cpu)

    def paint():
        app_times, chromium_times, checks = [], [], []
        for _ in range(options.runs):
            for measure, times in ((lambda: app_first_paint(app), app_times),
                                   (lambda: chromium_first_paint(site.url), chromium_times)):
                elapsed, checked = measure()
                times.append(elapsed)
                checks.append(checked)
        report_first_paint(app_times, chromium_times, checks)

    def flood():
        probe, began = app_flood(app, options.flood_rate, options.flood_seconds, options.catch_up)
        report_flood(probe, began, options.flood_rate, options.flood_seconds, options.catch_up)

    try:
        part("memory", memory)
        part("idle-cpu", idle_cpu)
        part("paint", paint)
        part("flood", flood)
    finally:
        tray.close()
        site.close()
    print(f"\n  load average at the end {load_average()}")
    left = subprocess.run(["pgrep", "-f", f"{AGENT} start --api-key {API_KEY}"], capture_output=True, text=True).stdout.split()
    if left:
        print(f"agents left running: {' '.join(left)}", file=sys.stderr)
    return 1 if failed or left else 0


if __name__ == "__main__":
    sys.exit(main())
