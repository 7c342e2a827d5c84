"""The Windows tray in Wine's notification area, docked into trayer on an X display.

The probe puts up the app's tray (icon, tooltip, menu) and prints each event the tray reports;
this script finds the docked icon in trayer's panel and clicks it with xdotool, opens the menu and
picks its items with the keyboard, and takes the notification area away and back.

It runs on an X display of its own, with the Wine desktop prefix of wine_desktop.py restarted on
that display, so the project's shared prefix never stays bound to a display that is gone.
"""

import argparse
import os
import queue
import re
import subprocess
import sys
import threading
import time

from wine_desktop import VirtualDisplay, WineDesktop

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(REPOSITORY, "scripts", "wine-run")
TITLE = "霁川 Vediz 桌面端"

def wait_until(predicate, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()

class Trayer:
    """trayer as the notification area. Its panel sits at the screen's top-left corner: Wine 8
    places a docked icon correctly for pointer input only when the panel's own position is the
    origin (elsewhere its clicks land on Wine's stand-in for the panel and are dropped)."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "64",
             "--heighttype", "pixel", "--height", "32"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.panel = wait_until(self._panel)
        assert self.panel, "the tray panel never appeared"

    @staticmethod
    def _panel():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^panel$"],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def docked_area(self):
        """(x, y, width, height) on screen of the one icon docked in the panel, or None."""
        tree = subprocess.run(["xwininfo", "-children", "-id", self.panel],
                              capture_output=True, text=True).stdout
        for width, height, x, y in re.findall(r"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", tree):
            if int(width) > 1 and int(height) > 1:
                return int(x), int(y), int(width), int(height)
        return None

    def docked_icon(self):
        """The centre of the one icon docked in the panel, or None."""
        area = self.docked_area()
        return (area[0] + area[2] // 2, area[1] + area[3] // 2) if area else None

    def close(self):
        self.process.kill()
        self.process.wait()
        # The X server frees the tray selection once it has seen the connection close.
        wait_until(lambda: not self._panel(), timeout=10)

def colours_in(area):
    """The distinct colours on screen in (x, y, width, height)."""
    x, y, width, height = area
    pixels = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                             "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return {pixels[i:i + 3] for i in range(0, len(pixels) - 2, 3)}

class Probe:
    def __init__(self, bin_folder):
        self.bin_folder = bin_folder
        self.process = subprocess.Popen([WINE_RUN, os.path.join(bin_folder, "tray_probe.exe")],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        encoding="utf-8")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\r\n"))

    def expect(self, wanted, timeout=20.0):
        """Waits for the line `wanted`; returns the lines that came before it."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {wanted!r} from the probe; it printed {seen}") from None
            if line == wanted:
                return seen
            seen.append(line)

    def act(self, mode):
        """Runs the probe once more in one of its modes that act on the running one."""
        done = subprocess.run([WINE_RUN, os.path.join(self.bin_folder, "tray_probe.exe"), mode],
                              timeout=60, capture_output=True, encoding="utf-8")
        assert done.returncode == 0, f"tray_probe {mode}: {done.stdout}"
        return done.stdout.strip()

def click(position, button):
    subprocess.run(["xdotool", "mousemove", str(position[0]), str(position[1]), "click", str(button)],
                   check=True)

def probe_windows():
    """The probe's own visible X windows (its menu when open)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "tray_probe.exe"],
                           capture_output=True, text=True).stdout.split()
    return set(found)

def explorer_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "explorer.exe"],
                           capture_output=True, text=True).stdout.split()
    return set(found)

def choose_from_menu(tray, probe, downs):
    icon = wait_until(tray.docked_icon)
    before = probe_windows()
    click(icon, 3)
    probe.expect("icon right released")
    assert wait_until(lambda: probe_windows() - before, timeout=10), "the tray menu did not open"
    time.sleep(0.3)
    subprocess.run(["xdotool", "key"] + ["Down"] * downs + ["Return"], check=True)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    bin_folder = parser.parse_args().bin

    display = VirtualDisplay(1280, 1024)
    desktop = WineDesktop(bin_folder, display)
    # Every program below, trayer and xdotool included, runs on that display and prefix.
    os.environ.update(desktop.environment())
    tray = Trayer()
    probe = Probe(bin_folder)
    try:
        probe.expect("ready", timeout=60)
        icon = wait_until(tray.docked_icon)
        assert icon, "the icon never docked in the tray"
        # The application's image shows: its shape and shading over the panel, not one flat colour.
        assert wait_until(lambda: len(colours_in(tray.docked_area())) >= 8, timeout=10), \
            f"the docked icon shows {len(colours_in(tray.docked_area()))} colours"

        # A left click reports its press and then its release, which is what shows the window.
        click(icon, 1)
        assert probe.expect("icon left released") == ["icon left pressed"]

        # Resting the pointer on the icon brings up the notification area's tooltip, which reads
        # the application's name.
        before = explorer_windows()
        subprocess.run(["xdotool", "mousemove", str(icon[0] + 1), str(icon[1] + 1)], check=True)
        assert wait_until(lambda: explorer_windows() - before, timeout=10), "no tooltip appeared"
        assert probe.act("--tooltip") == "tooltip " + TITLE

        # The right button opens the menu; its items come back by their identifiers, in order.
        choose_from_menu(tray, probe, 1)
        probe.expect("menu show-main-window")

        # The notification area goes away and comes back: Wine docks the icon into the new panel.
        tray.close()
        tray = Trayer()
        icon = wait_until(tray.docked_icon)
        assert icon, "the icon did not come back into the restarted tray"
        click(icon, 1)
        probe.expect("icon left released")

        # A notification area that lost the icon (as Explorer does when it restarts) announces
        # itself with TaskbarCreated, and the tray puts its icon back.
        probe.act("--forget")
        assert wait_until(lambda: tray.docked_icon() is None, timeout=10), "the icon stayed"
        probe.act("--announce")
        icon = wait_until(tray.docked_icon)
        assert icon, "TaskbarCreated did not bring the icon back"
        click(icon, 1)
        probe.expect("icon left released")

        # Any program may broadcast TaskbarCreated while the icon is in place: the tray keeps it,
        # and still knows to take it down at the end.
        probe.act("--announce")
        click(wait_until(tray.docked_icon), 1)
        probe.expect("icon left released")

        # "退出" ends the probe, which first takes its icon down.
        choose_from_menu(tray, probe, 2)
        probe.expect("menu quit-app")
        probe.expect("removed")
        assert probe.process.wait(timeout=30) == 0
        assert wait_until(lambda: tray.docked_icon() is None, timeout=10), "the icon outlived the tray"
    finally:
        if probe.process.poll() is None:
            probe.process.kill()
            probe.process.wait()
        tray.close()
        desktop.close()
        display.close()
    print("tray under Wine: clicks, tooltip, menu, tray restart and TaskbarCreated all behave")
    return 0

if __name__ == "__main__":
    sys.exit(main())
