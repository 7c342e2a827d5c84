#!/usr/bin/python3
"""Figures for the desktop window next to Chromium showing the same page as an app window:
idle memory, idle CPU shown and hidden, time to the provider screen's first paint, and the log
flood through the real window; and, for the shown window with an agent, Chromium doing the same
work through the headless server. Figures only, never pass/fail.

usage (from the repository, needs a display):
  xvfb-run -a -s "-screen 0 1600x1200x24" /usr/bin/python3 bench/window_bench.py [options]
(--figures FILE writes the figures for scripts/bench's results table, each beside its goal)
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
sys.path.insert(0, os.path.join(REPO, "tests", "server"))

from chromium_app import ChromiumApp  # noqa: E402
from figures import Figures  # noqa: E402
from process_figures import (  # noqa: E402
    families_cpu_by_kind, families_cpu_seconds, family_cpu_seconds, process_family, process_table, pss_by_group, pss_kib, short_name,
    started_at)
from server_process import ServerProcess  # noqa: E402
from static_site import StaticSite  # noqa: E402
from window_driver import (  # noqa: E402
    TrayHost, UserFolders, WebDriverSession, end_process, pid_ended, request_close, stop_agent_through_control,
    visible_windows, wait_until)

WIDTH, HEIGHT = 1240, 960
AGENT = "ferrule"
API_KEY = "vdz-window-bench"
# The agent simulator's settings wherever the benchmark has it serve tasks: its normal run, a task
# every 4 s (each settled 2 s later), start-up phases at their usual pace.
AGENT_TASKS = {"AGENT_SIM_SCENARIO": "normal", "AGENT_SIM_STEP_MS": "150", "AGENT_SIM_TASK_INTERVAL_MS": "4000"}
# Processes of the benchmark still running after it ended them.
LEFT_RUNNING = []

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

# The page driven through Chromium's DevTools pipe, as WebDriver drives the app's (window_driver).
ON_PROVIDER_SCREEN = "document.querySelector('#provider-api-key') !== null"
FILL_API_KEY = f"""(() => {{
  const field = document.querySelector("#provider-api-key");
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value").set;
  setter.call(field, "{API_KEY}");
  field.dispatchEvent(new Event("input", {{ bubbles: true }}));
  field.dispatchEvent(new Event("change", {{ bubbles: true }}));
  return true;
}})()"""
CLICK_BUTTON = """((name) => {
  const button = [...document.querySelectorAll("button")].find((e) => e.innerText.trim() === name && !e.disabled);
  if (!button) return false;
  button.click();
  return true;
})"""
CLICK_START = CLICK_BUTTON + '("启动")'
CLICK_STOP = CLICK_BUTTON + '("停止")'
AGENT_WAITING = """[...document.querySelectorAll("button")].some((e) => e.innerText.trim() === "Token等单中")"""
# The number of the newest task whose line the log view shows (the view follows the newest line),
# 0 before any: the difference over a reading says the page kept receiving the agent's lines.
NEWEST_TASK = """Math.max(0, ...[...document.querySelectorAll(".log-stream .log-text")].map((e) => {
  const match = /task-(\\d+)/.exec(e.textContent);
  return match === null ? 0 : Number(match[1]);
}))"""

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
    # The agent's settings are the benchmark's, never ones left in the caller's environment.
    env = {name: value for name, value in folders.env.items() if not name.startswith("AGENT_SIM_")}
    session = WebDriverSession(app, dict(env, **environment))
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


def report_memory(app_memory, chromium_memory, idle_seconds, table):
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
    table.add("idle memory (Pss), app", mib(app_total), "MiB")
    table.add("idle memory (Pss), Chromium --app", mib(chromium_total), "MiB")
    table.at_most("idle memory, app / Chromium", app_total / chromium_total, "", 0.50, "≤ 0.50")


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


def agent_of(root):
    """The pid of the agent the app or the server started, or None."""
    return next((pid for pid, line in process_family(root).items() if short_name(line) == AGENT), None)


def app_idle_cpu(app, seconds, settle, with_agent):
    """CPU seconds of the app's process tree over `seconds` with the window shown, then hidden
    through its close button, after `settle` seconds each; with or without an agent running. With
    an agent the shown window is read twice in a row: the first 30 s after a start cost the web
    process and the app more than the next (a compiler thread is not what differs), and the second
    reading is what a window left open costs. The agent is in the tree; its own share is read
    beside it, and so is the newest task the page showed before and after the readings."""
    with app_session(app, **(AGENT_TASKS if with_agent else {})) as session:
        pid = provider_screen_pid(session)
        agent = None
        if with_agent:
            press_start(session)
            wait_for_waiting_agent(session)
            agent = agent_of(pid)
            if agent is None:
                raise RuntimeError("the app shows Token等单中 but runs no agent")
        time.sleep(settle)
        first_task = session.run("return " + NEWEST_TASK)
        families = {"tree": (pid, None), **({"agent": (agent, None)} if agent else {})}
        shown = [families_cpu_seconds(families, seconds) for _ in range(2 if with_agent else 1)]
        tasks = session.run("return " + NEWEST_TASK) - first_task
        (window,) = wait_until(visible_windows, timeout=10)
        request_close(window)
        if not wait_until(lambda: not visible_windows(), timeout=10):
            raise RuntimeError("the window did not hide")
        time.sleep(settle)
        hidden = family_cpu_seconds(pid, seconds)
        if with_agent:
            session.click_button("停止")
        return {"shown": [reading["tree"] for reading in shown], "hidden": hidden,
                "agent": [reading["agent"] for reading in shown] if agent else None, "tasks": tasks}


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
        return {"shown": shown, "hidden": hidden}


def server_chromium_idle_cpu(bin_dir, seconds, settle):
    """The app's shown window with an agent, done by Chromium instead: the same page through the
    headless server on loopback, signed in through its sign-in address, the same agent settings
    started from the screen, and the same two readings after the same settling. Chromium's figure
    is its whole process family; the server (the native side the app's tree holds) and the agent
    are read over the same seconds, each apart."""
    server = ServerProcess(bin_dir, env=AGENT_TASKS).started()
    chromium_marker = None
    try:
        with chromium_window(server.sign_in_url, devtools=True) as (browser, marker):
            chromium_marker = marker
            families = {"chromium": (browser.process.pid, marker)}

            def page(expression):
                try:
                    return browser.evaluate(expression)
                except (StopIteration, RuntimeError):
                    return None  # no page target yet, or the page is still being replaced

            if not wait_until(visible_windows, timeout=30):
                raise RuntimeError("Chromium's app window never showed")
            if not wait_until(lambda: page(f"{ON_PROVIDER_SCREEN} && location.pathname === '/'"), timeout=30):
                raise RuntimeError("the provider screen never showed in Chromium after signing in")
            page(FILL_API_KEY)
            if not wait_until(lambda: page(CLICK_START), timeout=10):
                raise RuntimeError("no enabled 启动 button in Chromium")
            if not wait_until(lambda: page(AGENT_WAITING), timeout=30):
                raise RuntimeError("the agent never reached Token等单中 in Chromium")
            agent = agent_of(server.process.pid)
            if agent is None:
                raise RuntimeError("the page shows Token等单中 but the server runs no agent")
            families.update(server=(server.process.pid, None), agent=(agent, None))
            time.sleep(settle)
            first_task = page(NEWEST_TASK)
            by_kind = [families_cpu_by_kind(families, seconds) for _ in range(2)]
            readings = [{name: sum(kinds.values()) for name, kinds in reading.items()} for reading in by_kind]
            tasks = page(NEWEST_TASK) - first_task
            page(CLICK_STOP)
            wait_until(lambda: pid_ended(agent), timeout=15)
        return {"chromium": [reading["chromium"] for reading in readings],
                "server": [reading["server"] - reading["agent"] for reading in readings],
                "agent": [reading["agent"] for reading in readings], "tasks": tasks,
                "chromium kinds": [reading["chromium"] for reading in by_kind]}
    finally:
        end_server(server, chromium_marker)


def end_server(server, chromium_marker):
    """Stops the server (it asks a running agent to stop through its control file), stops an
    agent still running the same way, and notes whatever the pair started that is still running:
    the server, its processes, and Chromium's (ended already, with its window)."""
    family = process_family(server.process.pid)
    agent = agent_of(server.process.pid)
    control = agent and agent_control_path(agent)
    server.terminate()
    if agent and not pid_ended(agent):
        if not control or not stop_agent_through_control(agent, control):
            subprocess.run(["kill", str(agent)], check=False, stderr=subprocess.DEVNULL)
            print(f"  the server's agent {agent} did not stop through its control file and was killed",
                  file=sys.stderr)
    server.close()
    left = [pid for pid in family if not wait_until(lambda: pid_ended(pid), timeout=10)]
    if chromium_marker:
        left += [pid for pid, (_, line) in process_table().items() if chromium_marker in line]
    LEFT_RUNNING.extend(left)


def agent_control_path(agent):
    """The control file the agent watches, from its command line."""
    with open(f"/proc/{agent}/cmdline", "rb") as cmdline:
        words = cmdline.read().decode(errors="replace").split("\0")
    return next((words[i + 1] for i, word in enumerate(words[:-1]) if word == "--supervisor-control-path"), None)


def report_idle_cpu(rows, seconds, table):
    print(f"\nIdle CPU: user + system time of the whole process tree over {seconds} s, window shown, "
          f"then hidden")
    for title, key, reading in rows:
        shown, hidden = reading["shown"], reading["hidden"]
        readings = ", then ".join(f"{value * 1000:.0f} ms" for value in shown)
        print(f"  {title:38} shown {readings:>20}   hidden {hidden * 1000:6.0f} ms")
        if reading.get("agent"):
            print(f"  {'  of which the agent (ferrule)':38}       "
                  f"{', then '.join(f'{value * 1000:.0f} ms' for value in reading['agent']):>20}")
        unit = f"ms per {seconds} s"
        if len(shown) == 2:
            table.add(f"idle CPU shown, {key}, first {seconds} s after the start", shown[0] * 1000, unit)
            table.add(f"idle CPU shown, {key}, next {seconds} s", shown[1] * 1000, unit)
        else:
            table.add(f"idle CPU shown, {key}", shown[0] * 1000, unit)
        # A tray app sits hidden all day: next to nothing is the goal, with no figure set for it.
        table.add(f"idle CPU hidden, {key}", hidden * 1000, unit, "next to nothing" if key.startswith("app") else None)


def report_same_work(app_reading, pair, seconds, settle, table):
    """The app's shown window with an agent beside Chromium doing the same work on the server."""
    app, agent = app_reading["shown"], app_reading["agent"]
    chromium, server, server_agent = pair["chromium"], pair["server"], pair["agent"]
    whole = [c + s + a for c, s, a in zip(chromium, server, server_agent)]
    print(f"\nIdle CPU with the same work: window shown, the agent simulator serving a task every 4 s "
          f"({' '.join(f'{k}={v}' for k, v in AGENT_TASKS.items())}), log stream visible; two {seconds} s "
          f"readings in a row, {settle} s after the agent reached Token等单中")

    def row(title, values, note=""):
        print(f"  {title:58} {values[0] * 1000:8.0f} ms {values[1] * 1000:8.0f} ms{note}")

    print(f"  {'':58} {'first':>11} {'next':>11}")
    row("app (quillon): its whole tree, the agent in it", app)
    row("  the agent (ferrule) alone", agent)
    row("Chromium --app on quillon-server: Chromium's processes", chromium,
        "   (the server's CPU is not in this figure)")
    kinds = pair["chromium kinds"]
    for kind in sorted(kinds[1], key=lambda k: -kinds[1][k])[:3]:
        row(f"  {kind}", [reading.get(kind, 0.0) for reading in kinds])
    row("  quillon-server itself, read apart", server)
    row("  the agent (ferrule) under the server", server_agent)
    row("Chromium + server + agent (the work the app's tree does)", whole)
    print(f"  tasks the page showed during the readings: app {app_reading['tasks']}, Chromium {pair['tasks']}")
    if whole[1] > 0:
        print(f"  app / (Chromium + server + agent), next {seconds} s: {app[1] / whole[1]:.2f}")
    unit = f"ms per {seconds} s"
    for index, when in enumerate((f"first {seconds} s after the start", f"next {seconds} s")):
        table.add(f"idle CPU shown, Chromium on quillon-server, agent, task every 4 s, {when} "
                  f"(Chromium's processes)", chromium[index] * 1000, unit)
        table.add(f"idle CPU, quillon-server beside it, {when}", server[index] * 1000, unit)
        table.add(f"idle CPU, Chromium + server + agent, {when}", whole[index] * 1000, unit)
    table.add(f"idle CPU, the agent under the app, next {seconds} s", agent[1] * 1000, unit)
    table.add(f"idle CPU, the agent under the server, next {seconds} s", server_agent[1] * 1000, unit)
    table.add("tasks the page showed during the readings, app", app_reading["tasks"], "")
    table.add("tasks the page showed during the readings, Chromium on the server", pair["tasks"], "")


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


def report_first_paint(app_times, chromium_times, checks, table):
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
    table.add("first paint, app median", statistics.median(app_times), "ms")
    table.add("first paint, Chromium --app median", statistics.median(chromium_times), "ms")
    table.at_most("first paint, app / Chromium medians",
                  statistics.median(app_times) / statistics.median(chromium_times), "", 1.00, "≤ 1.00 (no slower)")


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


def report_flood(probe, began, rate, seconds, catch_up_seconds, table):
    per_second, ages, newest = flood_figures(probe, began, seconds)
    table.at_least("flood: frames per second", sum(per_second) / seconds, "fps", 30, "≥ 30 fps")
    table.add("flood: frames in the slowest second", min(per_second), "")
    if ages:
        table.at_most("flood: newest line on screen, median", percentile(ages, 0.5), "ms", 250)
        table.add("flood: newest line on screen, p95", percentile(ages, 0.95), "ms")
        table.add("flood: newest line on screen, max", max(ages), "ms")
    else:
        table.add("flood: newest line on screen, median", None, "ms", "≤ 250 ms")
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
    table.add("flood: the line after the last, shown after it was written",
              done["shownAt"] - done["writtenAt"] if done else None, "ms")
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
    parser.add_argument("--figures", help="write the figures as JSON to this file (for scripts/bench)")
    options = parser.parse_args()
    table = Figures()
    try:
        return run(options, table)
    finally:
        table.write(options.figures)


def run(options, table):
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
                      options.idle, table)

    def idle_cpu():
        seconds, settle = options.idle_cpu, options.settle
        without_agent = app_idle_cpu(app, seconds, settle, with_agent=False)
        with_agent = app_idle_cpu(app, seconds, settle, with_agent=True)
        report_idle_cpu([
            ("app (quillon), no agent", "app, no agent", without_agent),
            ("app (quillon), agent, task every 4 s", "app, agent, task every 4 s", with_agent),
            ("Chromium --app (hidden: unmapped)", "Chromium --app, static page",
             chromium_idle_cpu(site.url, seconds, settle)),
        ], seconds, table)
        # The fair pair for the shown window with an agent: Chromium doing the same work.
        report_same_work(with_agent, server_chromium_idle_cpu(os.path.abspath(options.bin), seconds, settle),
                         seconds, settle, table)

    def paint():
        app_times, chromium_times, checks = [], [], []
        for _ in range(options.runs):
            for measure, times in ((lambda: app_first_paint(app), app_times),
                                   (lambda: chromium_first_paint(site.url), chromium_times)):
                elapsed, checked = measure()
                times.append(elapsed)
                checks.append(checked)
        report_first_paint(app_times, chromium_times, checks, table)

    def flood():
        probe, began = app_flood(app, options.flood_rate, options.flood_seconds, options.catch_up)
        report_flood(probe, began, options.flood_rate, options.flood_seconds, options.catch_up, table)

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
    if LEFT_RUNNING:
        print(f"processes of the server and Chromium pair left running: {' '.join(map(str, LEFT_RUNNING))}",
              file=sys.stderr)
    return 1 if failed or left or LEFT_RUNNING else 0


if __name__ == "__main__":
    sys.exit(main())
