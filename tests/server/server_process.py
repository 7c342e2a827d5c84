"""The headless server as a real child process with folders of its own, for the server suites.

The server gets a fresh home and XDG folders and no session bus, so its keys go to the
owner-only file and nothing reaches the user's own keyring or runtime folder.
"""

import http.client
import os
import queue
import re
import shutil
import ssl
import subprocess
import tempfile
import threading
import time

SIGN_IN = re.compile(r"^sign-in: (https?)://([^/]+)/\?token=([0-9a-f]{64})$")
LISTENING = re.compile(r"^listening: (.+):(\d+)$")
FOLDERS = ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR")
APPLICATION = "com.brindle.vediz"


def wait_until(check, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def pid_ended(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A child of ours that ended but is not yet reaped still answers; /proc tells.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def files_holding(root, text):
    """Every file under `root` whose bytes hold `text`: where a secret must not be."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as file:
                    if text.encode() in file.read():
                        found.append(path)
            except OSError:
                pass
    return found


def server_environment(root, extra=None):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("XDG_", "DBUS_", "AGENT_SIM_")) and name != "JOURNAL_STREAM"}
    for name in FOLDERS:
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env.update(extra or {})
    return env


class Lines:
    """Every line of one output of the child, read on a thread of its own, so a test can wait for
    a line without ever blocking on a pipe."""

    def __init__(self, stream):
        self.seen = []
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._reader.start()

    def _read(self, stream):
        for line in stream:
            self._new.put(line.rstrip("\n"))
        self._new.put(None)

    def _drain(self, timeout):
        line = self._new.get(timeout=timeout)
        if line is None:
            self._new.put(None)
            raise EOFError("the output ended")
        self.seen.append(line)
        return line

    def all(self, timeout=10.0):
        """Every line, once the output has ended (the child exited)."""
        self._reader.join(timeout)
        while True:
            try:
                self._drain(0)
            except (queue.Empty, EOFError):
                return self.seen

    def wait_for(self, pattern, timeout=20.0):
        """The first line (seen before or arriving within the timeout) matching the pattern."""
        for line in self.seen:
            if re.search(pattern, line):
                return line
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line matching {pattern!r}; saw {self.seen}")
            try:
                line = self._drain(left)
            except queue.Empty:
                continue
            if re.search(pattern, line):
                return line


class ServerProcess:
    """`quillon-server` started with the given arguments (default: loopback, a free port)."""

    def __init__(self, bin_dir, arguments=("--listen", "127.0.0.1:0"), env=None, root=None):
        self.root = root or tempfile.mkdtemp(prefix="vediz-server-")
        self.env = server_environment(self.root, env)
        self.process = subprocess.Popen([os.path.join(bin_dir, "quillon-server"), *arguments],
                                        env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.stdout = Lines(self.process.stdout)
        self.stderr = Lines(self.process.stderr)
        self.scheme = self.host = self.token = None
        self.port = None

    def started(self, timeout=20.0):
        """Waits for the sign-in and listening lines; returns self. Its output is no terminal, so
        the address with its token is only in the sign-in file."""
        self.stdout.wait_for(r"^sign-in: ", timeout)
        with open(self.sign_in_file, encoding="utf-8") as file:
            self.scheme, self.host, self.token = SIGN_IN.match("sign-in: " + file.read().strip()).groups()
        self.port = int(LISTENING.match(self.stdout.wait_for(r"^listening: ", timeout)).group(2))
        return self

    @property
    def origin(self):
        return f"{self.scheme}://{self.host}"

    @property
    def sign_in_url(self):
        return f"{self.origin}/?token={self.token}"

    @property
    def sign_in_file(self):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], APPLICATION, "server-sign-in")

    def connection(self, ssl_context=None, address="127.0.0.1"):
        if self.scheme == "https":
            return http.client.HTTPSConnection(address, self.port, timeout=10, context=ssl_context)
        return http.client.HTTPConnection(address, self.port, timeout=10)

    def request(self, method, path, headers=None, body=None, ssl_context=None):
        """One request on a fresh connection: (status, headers as a list of pairs, body)."""
        connection = self.connection(ssl_context)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            sent = {"Host": self.host}
            sent.update(headers or {})
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            reply = connection.getresponse()
            return reply.status, reply.getheaders(), reply.read()
        finally:
            connection.close()

    def sign_in(self, ssl_context=None):
        """The session cookie's `name=value` from the sign-in address, and the whole header."""
        status, headers, _ = self.request("GET", f"/?token={self.token}", ssl_context=ssl_context)
        assert status == 303, status
        header = next(value for name, value in headers if name.lower() == "set-cookie")
        return header.split(";", 1)[0], header

    def terminate(self, timeout=40.0):
        """SIGTERM, then the exit code (the server waits up to 20 s for a running agent)."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()

    def end(self):
        """Stops the server and reads its outputs to their end; its folders stay."""
        self.terminate()
        for lines, stream in ((self.stdout, self.process.stdout), (self.stderr, self.process.stderr)):
            lines.all()
            stream.close()

    def close(self):
        self.end()
        shutil.rmtree(self.root, ignore_errors=True)
