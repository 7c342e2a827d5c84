"""What the fleet suites share: commands run to the end with their output kept, and waiting."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import server_process  # noqa: E402


def run(*command, check=True, timeout=180, env=None):
    """The finished command; one that fails (when `check`) fails the test with its output."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                          env=env)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {done.returncode}: {done.stderr}{done.stdout}")
    return done


def podman(*arguments, check=True, timeout=120, env=None):
    return run("podman", *arguments, check=check, timeout=timeout, env=env)


def wait_until(check, timeout, step=0.25):
    """As the server suites wait, at a pace that suits checks which run a command each time."""
    return server_process.wait_until(check, timeout, step)
