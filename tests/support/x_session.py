"""What the tests that drive a real window on a virtual X display share: failing with the
program's own files shown, waiting for a condition, running an X tool quietly, starting the
display, and telling whether a window shows colour."""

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


def start_display(processes):
    """Starts Xvfb on a free display, added to processes; its DISPLAY value (":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(xvfb)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        fail("Xvfb gave no display number")
    return ":" + number.decode().strip()


def coloured_pixels(env, window):
    """How many pixels of the window are clearly coloured rather than grey."""
    picture = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=env,
                             capture_output=True, timeout=20).stdout
    return sum(1 for offset in range(0, len(picture) - 2, 3)
               if max(picture[offset:offset + 3]) - min(picture[offset:offset + 3]) > 40)
