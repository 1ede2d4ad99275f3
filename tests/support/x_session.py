"""What the tests that drive a real window on a virtual X display share: failing with the
program's own files shown, waiting for a condition, and running an X tool quietly."""

import os
import subprocess
import time

# The program's output and log files, shown when a test fails; the test fills it in.
SHOWN_FILES = []


def fail(message):
    print("FAILED: " + message, flush=True)
    for path in SHOWN_FILES:
        if os.path.exists(path):
            with open(path, errors="replace") as shown:
                print("%s:\n%s" % (os.path.basename(path), shown.read()[-4000:]), flush=True)
    raise SystemExit(1)


def wait_for(what, condition, seconds=60.0):
    """The condition's first true result; the test fails when none comes within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def run(env, *command, seconds=30):
    """A tool's standard output, or "" when it failed."""
    completed = subprocess.run(command, env=env, capture_output=True, text=True, timeout=seconds)
    return completed.stdout if completed.returncode == 0 else ""
