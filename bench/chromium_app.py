"""Debian's Chromium showing a page as an app window (--app), with a fresh profile, and
optionally its DevTools protocol on a pipe (--remote-debugging-pipe: requests on descriptor 3,
replies on 4, each JSON message ended by a NUL byte) to read the page."""

import fcntl
import json
import os
import select
import subprocess
import time

from process_figures import process_table
from window_driver import end_process

CHROMIUM = "/usr/bin/chromium"


class ChromiumApp:
    """`folders` is a window_driver.UserFolders: the profile goes inside it, and Chromium's own
    helpers (its crash handler keeps its database under XDG_CONFIG_HOME) name it."""

    def __init__(self, url, folders, width, height, devtools=False):
        self.marker = folders.root
        env = folders.env
        profile = os.path.join(folders.root, "chromium-profile")
        arguments = [
            f"--app={url}", f"--user-data-dir={profile}", f"--window-size={width},{height}",
            "--no-first-run", "--no-default-browser-check",
        ]
        if os.geteuid() == 0:
            # Chromium refuses to start as root with its sandbox.
            arguments.append("--no-sandbox")
        self._next_id = 0
        self._buffer = b""
        self._session = None
        if not devtools:
            self.process = subprocess.Popen([CHROMIUM, *arguments], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return
        to_chromium_read, self._to_chromium = os.pipe()
        self._from_chromium, from_chromium_write = os.pipe()
        # Above 4, so that placing them on 3 and 4 overwrites neither.
        to_chromium_read = self._above_four(to_chromium_read)
        from_chromium_write = self._above_four(from_chromium_write)
        # The shell puts the pipe ends on 3 and 4, then becomes Chromium (same process, same start).
        launcher = f'exec "$0" "$@" 3<&{to_chromium_read} 4>&{from_chromium_write} {to_chromium_read}<&- {from_chromium_write}>&-'
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", launcher, CHROMIUM, *arguments, "--remote-debugging-pipe"], env=env,
            pass_fds=(to_chromium_read, from_chromium_write),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chromium_read)
        os.close(from_chromium_write)

    @staticmethod
    def _above_four(descriptor):
        moved = fcntl.fcntl(descriptor, fcntl.F_DUPFD_CLOEXEC, 5)
        os.close(descriptor)
        return moved

    def _send(self, method, params=None, session=None):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_chromium, json.dumps(message).encode() + b"\0")
        return self._reply(self._next_id)

    def _reply(self, wanted, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("id") == wanted:
                    if "error" in message:
                        raise RuntimeError(f"DevTools: {message['error']}")
                    return message["result"]
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_chromium], [], [], left)[0]:
                raise TimeoutError("Chromium did not answer on its DevTools pipe")
            chunk = os.read(self._from_chromium, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self._buffer += chunk

    def _page_session(self):
        if self._session is None:
            targets = self._send("Target.getTargets")["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            self._session = self._send("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        return self._session

    def evaluate(self, expression):
        """The expression's value in the app's page (promises are awaited)."""
        result = self._send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                            session=self._page_session())
        if "exceptionDetails" in result:
            raise RuntimeError(f"page script failed: {result['exceptionDetails'].get('text')}")
        return result["result"].get("value")

    def close(self):
        end_process(self.process)
        # Helpers that left the process tree end with the browser's folder, not with the browser.
        for pid, (_, line) in process_table().items():
            if self.marker in line:
                subprocess.run(["kill", str(pid)], check=False, stderr=subprocess.DEVNULL)
        for descriptor in ("_to_chromium", "_from_chromium"):
            if hasattr(self, descriptor):
                os.close(getattr(self, descriptor))
                delattr(self, descriptor)
