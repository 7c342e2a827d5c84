"""The Windows input idle source (GetLastInputInfo) with real input sent into the Wine desktop.

The probe shows a window on an X display of its own and prints the source's reading every 100 ms.
With no input the idle time grows; a pointer move and then a key press into the probe's window,
sent with xdotool through the X server as a user's input arrives, must each bring it back down.
"""

import argparse
import subprocess
import sys
import threading
import time

from wine_desktop import VirtualDisplay, WineDesktop, wait_until

TITLE = "vediz input idle probe"


class Readings:
    """The probe's lines as (time received, idle milliseconds or None, source)."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            fields = raw.decode("utf-8", "replace").split()
            reading = (time.monotonic(), None, None) if fields == ["none"] else (
                time.monotonic(), int(fields[0]), fields[1])
            with self._lock:
                self.lines.append(reading)

    def since(self, moment):
        with self._lock:
            return [line for line in self.lines if line[0] > moment]

    def latest(self):
        with self._lock:
            return self.lines[-1] if self.lines else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    arguments = parser.parse_args()

    display = VirtualDisplay()
    desktop = None
    probe = None
    try:
        desktop = WineDesktop(arguments.bin, display)
        probe = desktop.start("input_idle_probe.exe", stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        readings = Readings(probe.stdout)

        def xdotool(*words):
            return subprocess.run(["xdotool", *words], env=display.environment, check=True,
                                  capture_output=True, text=True).stdout

        def probe_window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                   env=display.environment, capture_output=True, text=True)
            return found.stdout.split()[0] if found.stdout.split() else None

        window = wait_until(probe_window, timeout=60)
        assert window, "the probe's window never appeared"
        first = wait_until(readings.latest, timeout=30)
        assert first and first[1] is not None, f"the source gave no answer: {first}"
        assert first[2] == "windows", first

        # Each input: what readies it (the keyboard's focus), then the input itself.
        inputs = [
            ("a pointer move", lambda: None,
             lambda: xdotool("mousemove", "--window", window, "60", "80")),
            ("a key press", lambda: xdotool("windowfocus", "--sync", window),
             lambda: xdotool("key", "shift")),
        ]
        for what, ready, send in inputs:
            ready()
            # Quiet first, so that a drop can only come from this input.
            quiet = wait_until(lambda: (readings.latest() or (0, 0, ""))[1] >= 1500, timeout=30)
            assert quiet, f"before {what}, the idle time never grew: {readings.latest()}"
            before = readings.latest()
            sent = time.monotonic()
            send()
            dropped = wait_until(
                lambda: [line for line in readings.since(sent) if line[1] is not None and line[1] < 1000],
                timeout=10)
            assert dropped, (f"{what} did not bring the idle time down: before {before[1]} ms, "
                             f"after {[line[1] for line in readings.since(sent)][:20]}")
            print(f"{what}: idle {before[1]} ms before, {dropped[0][1]} ms "
                  f"{dropped[0][0] - sent:.2f} s after")
        print("input idle under Wine: ok")
        return 0
    except AssertionError as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if probe:
            probe.kill()
        if desktop:
            desktop.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
