"""A desktop for Windows programs under Wine, shared by the tests under tests/wine: a virtual X
display (Xvfb), an X11 notification area (trayer) Wine docks tray icons into, the Windows
programs of the build started through scripts/wine-run, and window lookups made from inside Wine
with window-probe.exe (FindWindow, IsWindowVisible, PostMessage), which sees what a Windows user's
shell sees rather than what Wine shows X11.

Wine binds its desktop (screen size, notification area) to the X display of the first program
that draws, for as long as the prefix's server runs. So a desktop gets a prefix of its own
(build/wine-desktop-prefix, or $VEDIZ_WINE_DESKTOP_PREFIX) whose server it restarts on its
display, persistent and detached from the test's output pipes, and stops at the end. Tests that
use it must not run at the same time (CTest: RESOURCE_LOCK wine_desktop)."""

import os
import re
import subprocess
import time

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINE_RUN = os.path.join(REPOSITORY, "scripts", "wine-run")


def windows_path(path):
    """The path a Windows program under Wine sees for a Unix one (Wine maps / to drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_until(predicate, timeout=30.0, interval=0.2):
    """The predicate's first true value within the timeout, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class VirtualDisplay:
    """An Xvfb server on a free display number; `environment` points programs at it."""

    def __init__(self, width=1920, height=1200):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        # Wine reads command lines and titles in the locale's encoding; the app's are Chinese.
        self.environment = dict(os.environ, DISPLAY=self.name, LC_ALL="C.UTF-8")

    def close(self):
        self.process.terminate()
        self.process.wait()


class NotificationArea:
    """trayer as the notification area, one icon wide. Its panel sits at the screen's top-left
    corner: Wine 8 places a docked icon right for pointer input only when the panel's own
    position is the origin (elsewhere clicks land on Wine's stand-in for the panel and are
    dropped)."""

    def __init__(self, display):
        self.environment = display.environment
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "64",
             "--heighttype", "pixel", "--height", "32"],
            env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        panels = wait_until(self._panels, timeout=20)
        if not panels:
            self.close()
            raise RuntimeError("the tray panel never appeared")
        self.panel = panels[0]

    def _xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment, capture_output=True,
                              text=True).stdout

    def _panels(self):
        return self._xdotool("search", "--onlyvisible", "--name", "^panel$").split()

    def docked_icon(self):
        """The screen position of the centre of the icon docked in the panel (a window below it
        larger than trayer's own 1 x 1 placeholder), or None."""
        tree = subprocess.run(["xwininfo", "-tree", "-id", self.panel], env=self.environment,
                              capture_output=True, text=True).stdout
        for width, height, x, y in re.findall(r"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", tree):
            if int(width) > 1 and int(height) > 1:
                return int(x) + int(width) // 2, int(y) + int(height) // 2
        return None

    def icon_docked(self):
        return self.docked_icon() is not None

    def click(self, button=1):
        x, y = wait_until(self.docked_icon, timeout=20) or (None, None)
        if x is None:
            raise AssertionError("no icon in the tray")
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], env=self.environment,
                       check=True)

    def _windows_of(self, program):
        return set(self._xdotool("search", "--onlyvisible", "--class", program).split())

    def choose_menu_item(self, position, program):
        """Opens the icon's menu with a right click and picks the item at `position` (1-based);
        `program` is the executable's name, which Wine gives its menu windows as class."""
        before = self._windows_of(program)
        self.click(3)
        if not wait_until(lambda: self._windows_of(program) - before, timeout=10):
            raise AssertionError("the tray menu did not open")
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", *(["Down"] * position), "Return"], env=self.environment, check=True)

    def close(self):
        self.process.kill()
        self.process.wait()
        # The X server frees the tray selection once it has seen the connection close; a tray
        # started before that finds the selection taken and never shows its panel.
        wait_until(lambda: not self._panels(), timeout=10)


class WineDesktop:
    """Runs the build's Windows programs on one virtual display and looks at their windows."""

    def __init__(self, bin_folder, display, prefix=None):
        self.bin = bin_folder
        self.display = display
        self.prefix = prefix or os.environ.get("VEDIZ_WINE_DESKTOP_PREFIX") or os.path.join(
            REPOSITORY, "build", "wine-desktop-prefix")
        os.makedirs(self.prefix, exist_ok=True)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        self._wineserver("-k", **quiet)
        self._wineserver("-w", **quiet)
        self._wineserver("-p", **quiet)
        subprocess.run(["wineboot"], env=self.environment(), check=True, **quiet)
        # The first window lookup starts Wine's desktop process, which inherits the standard
        # streams of whoever made it need one and keeps them open for good: made here, it holds
        # nothing a test reads to its end.
        subprocess.run([WINE_RUN, os.path.join(self.bin, "window-probe.exe"), "find", "-"],
                       env=self.environment(), check=False, **quiet)

    def _wineserver(self, option, **streams):
        subprocess.run(["wineserver", option], env=self.environment(), check=False, **streams)

    def close(self):
        """Ends every program of the desktop's prefix and its server."""
        self._wineserver("-k", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wineserver("-w", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def environment(self, extra=None):
        environment = dict(self.display.environment, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                           WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        environment.update(extra or {})
        return environment

    def screen_size(self):
        """(width, height) of the primary screen as Windows programs see it."""
        width, height = self._probe("screen", "-")[1].split("x")
        return int(width), int(height)

    def start(self, program, arguments=(), extra_environment=None, **popen_arguments):
        """A Windows program of the build, started through scripts/wine-run; a Popen."""
        return subprocess.Popen([WINE_RUN, os.path.join(self.bin, program), *arguments],
                                env=self.environment(extra_environment), **popen_arguments)

    def _probe(self, action, *arguments):
        done = subprocess.run([WINE_RUN, os.path.join(self.bin, "window-probe.exe"), action, *arguments],
                              env=self.environment(), capture_output=True)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def find_window(self, title):
        """The app window with that exact title (message boxes excluded) as a dict: visible,
        iconic (0/1), client width and height, dpi, and its outer rectangle and its monitor's work
        area as (left, top, right, bottom); None when there is none."""
        code, output = self._probe("find", title)
        if code != 0:
            return None
        fields = dict(part.split("=", 1) for part in output.split())
        width, height = fields["client"].split("x")
        return {"visible": fields["visible"] == "1", "iconic": fields["iconic"] == "1",
                "width": int(width), "height": int(height), "dpi": int(fields["dpi"]),
                "outer": tuple(int(v) for v in fields["window"].split(",")),
                "work_area": tuple(int(v) for v in fields["work"].split(","))}

    def close_window(self, title):
        """Posts WM_CLOSE, as the title bar's close button does; false when no such window."""
        return self._probe("close", title)[0] == 0

    def dismiss_message_box(self, title):
        """The text of the message box with that title, which is then answered with OK; None
        when no such box is open."""
        code, output = self._probe("message-box", title)
        return output if code == 0 else None

    def resize_window(self, title, width, height):
        """Asks the window for that outer size, as dragging its border does."""
        return self._probe("resize", title, f"{width}x{height}")[0] == 0

    def move_window(self, title, x, y):
        """Moves the window's top-left corner to (x, y), as dragging its title bar does."""
        return self._probe("move", title, f"{x},{y}")[0] == 0

    def process_state(self, pid):
        """"running", "ended <code>", or None when the prefix has no such process."""
        code, output = self._probe("process", str(pid))
        return output.strip() if code == 0 else None
