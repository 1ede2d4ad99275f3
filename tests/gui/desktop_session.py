#!/usr/bin/env python3
"""The whole program on a real X display: Xvfb with a window manager (openbox) and a
notification area (trayer). The window appears with its title and its client size; minimising it
puts its icon in the notification area (the grey globe while stopped, the coloured one after
the Start button has started the server), a right click on the icon changes nothing, and a left click
brings the window back and removes the icon; SIGTERM ends the program as a confirmed quit.

Usage: desktop_session.py PROGRAM. Exits 0 when all holds, 77 when a tool is missing, 1 otherwise.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TITLE = "HTTP Server 2.6 - Quarnel"
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "import"]
SKIP = 77


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x_session import (SHOWN_FILES, coloured_pixels, fail, run,  # noqa: E402
                       start_display, wait_for)



def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def window_state(env, window):
    match = re.search(r"Map State: (\w+)", run(env, "xwininfo", "-id", window))
    return match.group(1) if match else ""


def tray_icons(env, panel):
    """The windows of the program embedded in the notification area's panel."""
    tree = run(env, "xwininfo", "-tree", "-id", panel)
    return re.findall(r"^\s*(0x[0-9a-f]+) \"[^\"]*\": \(\"tolvex\" ", tree, re.MULTILINE)


def hide_and_bring_back(env, window, panel):
    """Minimises the window, checks that it went to the notification area, clicks the icon
    back; returns the number of coloured pixels the icon showed."""
    run(env, "xdotool", "windowminimize", window)
    wait_for("the window to hide", lambda: window_state(env, window) == "IsUnMapped")
    icon = wait_for("the icon in the notification area", lambda: tray_icons(env, panel))[0]
    time.sleep(1.0)  # the panel maps and paints the icon after embedding it
    colour = coloured_pixels(env, icon)

    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
    time.sleep(1.0)
    if window_state(env, window) != "IsUnMapped":
        fail("a right click on the icon showed the window")

    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "1")
    wait_for("the window to show again", lambda: window_state(env, window) == "IsViewable")
    wait_for("the icon to leave", lambda: not tray_icons(env, panel))
    return colour


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("missing: " + " ".join(missing), flush=True)
        return SKIP

    processes = []
    work = tempfile.mkdtemp(prefix="tolvex-desktop-")
    try:
        served = os.path.join(work, "www")
        os.makedirs(served)
        port = free_port()
        with open(os.path.join(work, "config.ini"), "w") as config:
            config.write("timeout 5\nsommeil 5\ndefaud path %s\nport %d\nmax clients 30\n"
                         "list forbidden false\nscripts false\nlanguage EN\n" % (served, port))

        display = start_display(processes)
        env = {key: value for key, value in os.environ.items()
               if key not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["DISPLAY"] = display
        # No session bus: the icon must go to the X notification area that trayer holds, not
        # to a desktop's status-notifier service.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-bus")
        env["XDG_RUNTIME_DIR"] = work
        # Qt's X11 plugin calls strndup on a reply that holds exactly n bytes and no terminator,
        # which strndup allows but AddressSanitizer's strict string checks report; the rest of
        # the sanitizer's checks stay on for the program.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] = ":".join(
                option for option in env["ASAN_OPTIONS"].split(":")
                if not option.startswith("strict_string_checks"))

        processes.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        wait_for("the window manager",
                 lambda: "window id" in run(env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        processes.append(subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
             "120", "--height", "32", "--SetDockType", "true"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        panel = wait_for("the notification area",
                         lambda: run(env, "xdotool", "search", "--name", "^panel$").split())[0]

        SHOWN_FILES.extend([os.path.join(work, "output.txt"), os.path.join(work, "pelmora.log")])
        output = open(SHOWN_FILES[0], "w")
        tolvex = subprocess.Popen([program], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT)
        processes.append(tolvex)
        window = wait_for("the window", lambda: run(
            env, "xdotool", "search", "--onlyvisible", "--name",
            "^" + re.escape(TITLE) + "$").split())[0]
        geometry = run(env, "xwininfo", "-id", window)
        if "Width: 434" not in geometry or "Height: 216" not in geometry:
            fail("client area is not 434 x 216:\n" + geometry)
        if tray_icons(env, panel):
            fail("an icon is in the notification area while the window shows")

        stopped_colour = hide_and_bring_back(env, window, panel)
        if stopped_colour > 0:
            fail("the icon of a stopped server should be grey, %d pixels are coloured"
                 % stopped_colour)

        # A real click on the Start button (11, 11, 113 x 23); the served folder and the port
        # come from config.ini.
        run(env, "xdotool", "mousemove", "--window", window, "60", "22", "click", "1")
        wait_for("the server to listen", lambda: listening(port))
        running_colour = hide_and_bring_back(env, window, panel)
        if running_colour < 50:
            fail("the icon of a running server should be in colour, only %d pixels are"
                 % running_colour)

        tolvex.send_signal(signal.SIGTERM)
        code = tolvex.wait(timeout=20)
        if code != 1:
            fail("SIGTERM should end the program as a confirmed quit (exit 1), got %d" % code)
        print("desktop session: window, tray icon and click all as expected (icon pixels in "
              "colour: %d stopped, %d running)" % (stopped_colour, running_colour), flush=True)
        return 0
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
