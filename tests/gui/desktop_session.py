#!/usr/bin/env python3
"""The whole program on a real X display: Xvfb with a window manager (openbox) and a
notification area (trayer). The window appears with its title and its client size; minimising it
puts its icon in the notification area (the grey globe while stopped, the coloured one once the
server runs), a right click on the icon opens its menu and changes nothing else, and a left click
brings the window back and removes the icon. The tray menu, driven from the keyboard as a person
could: Start serves (the globe turns coloured in place), Copy address puts the address the
server logged first in the clipboard (xclip reads it), Stop stops, Options opens the options
dialog, where French is chosen and saved at once, Show brings the window back, and Quit asks the
quit question (No leaves the program in the tray, Yes ends it with exit code 1). In the window:
the address button copies, the QR code's dialog shows a code that zbarimg reads as the address.
A second launch in the same folder brings the hidden window back and ends with exit code 3;
SIGTERM ends the program as a confirmed quit.

Usage: desktop_session.py PROGRAM [--screenshots FOLDER]. Exits 0 when all holds, 77 when a tool
is missing, 1 otherwise. With --screenshots it leaves window-en.png and window-fr.png (serving)
and qr-code.png there.
"""
import argparse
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
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "import", "zbarimg", "xclip"]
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


def program_windows(env):
    """The visible windows of the program (the main window, its dialogs and menus)."""
    return set(run(env, "xdotool", "search", "--onlyvisible", "--class", "tolvex").split())


def hide(env, window, panel):
    """Minimises the window and waits for its icon; the icon's window."""
    run(env, "xdotool", "windowminimize", window)
    wait_for("the window to hide", lambda: window_state(env, window) == "IsUnMapped")
    icon = wait_for("the icon in the notification area", lambda: tray_icons(env, panel))[0]
    time.sleep(1.0)  # the panel maps and paints the icon after embedding it
    return icon


def bring_back(env, window, icon, panel):
    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "1")
    wait_for("the window to show again", lambda: window_state(env, window) == "IsViewable")
    wait_for("the icon to leave", lambda: not tray_icons(env, panel))


def open_tray_menu(env, icon):
    """A right click on the icon; waits for the menu to show."""
    before = program_windows(env)
    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
    wait_for("the tray menu", lambda: program_windows(env) - before)
    time.sleep(0.3)


def choose_from_tray(env, icon, entry):
    """Opens the tray menu and chooses its entry by position (0: Show ... 4: Quit) with the
    arrow keys and Enter, as a person at the keyboard would; disabled entries are passed over
    by the arrows, as the menu passes over them."""
    open_tray_menu(env, icon)
    if entry == "last":
        run(env, "xdotool", "key", "Up", "Return")
    else:
        run(env, "xdotool", "key", *(["Down"] * (entry + 1)), "Return")
    time.sleep(0.5)


def clipboard(env):
    return run(env, "xclip", "-o", "-selection", "clipboard", seconds=5)


def logged_address(log_path, port):
    """The first address the server logged for clients other than this machine's own, or the
    loopback one where it logged no other."""
    with open(log_path, errors="replace") as log:
        found = re.findall(r"(?:Address for clients: |Adresse pour les clients : )(\S+)",
                           log.read())
    others = [url for url in found if "127.0.0.1" not in url and url.endswith(":%d/" % port)]
    return others[0] if others else "http://127.0.0.1:%d/" % port


def screenshot(env, window, path):
    frame = re.search(r"Parent window id: (0x[0-9a-f]+)",
                      run(env, "xwininfo", "-children", "-id", window))
    subprocess.run(["import", "-window", frame.group(1) if frame else window, path], env=env,
                   check=True, timeout=20)


def dialog_named(env, title):
    return wait_for("the dialog " + title, lambda: run(
        env, "xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$").split()
    )[0]


class Session:
    def __init__(self, program, work, env, panel):
        self.program, self.work, self.env, self.panel = program, work, env, panel
        self.process = None

    def start(self):
        output = open(os.path.join(self.work, "output.txt"), "a")
        self.process = subprocess.Popen([self.program], cwd=self.work, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=output,
                                        stderr=subprocess.STDOUT)
        return wait_for("the window", lambda: run(
            self.env, "xdotool", "search", "--onlyvisible", "--name",
            "^" + re.escape(TITLE) + "$").split())[0]


def check_tray_and_window(session, window, port, shots):
    env, panel, log_path = session.env, session.panel, os.path.join(session.work, "pelmora.log")
    if tray_icons(env, panel):
        fail("an icon is in the notification area while the window shows")

    icon = hide(env, window, panel)
    stopped_colour = coloured_pixels(env, icon)
    if stopped_colour > 0:
        fail("the icon of a stopped server should be grey, %d pixels are coloured"
             % stopped_colour)
    open_tray_menu(env, icon)
    run(env, "xdotool", "key", "Escape")
    time.sleep(1.0)
    if window_state(env, window) != "IsUnMapped":
        fail("a right click on the icon showed the window")
    bring_back(env, window, icon, panel)

    # A real click on the Start button (11, 11, 113 x 23); the served folder and the port come
    # from config.ini.
    run(env, "xdotool", "mousemove", "--window", window, "60", "22", "click", "1")
    wait_for("the server to listen", lambda: listening(port))
    icon = hide(env, window, panel)
    running_colour = coloured_pixels(env, icon)
    if running_colour < 50:
        fail("the icon of a running server should be in colour, only %d pixels are"
             % running_colour)
    address = logged_address(log_path, port)
    choose_from_tray(env, icon, 2)  # Copy address
    wait_for("the address in the clipboard", lambda: clipboard(env) == address)
    choose_from_tray(env, icon, 1)  # Stop
    wait_for("the server to stop", lambda: not listening(port))
    wait_for("the grey globe in place", lambda: coloured_pixels(env, icon) == 0)
    choose_from_tray(env, icon, 1)  # Start
    wait_for("the server to listen again", lambda: listening(port))
    wait_for("the coloured globe in place", lambda: coloured_pixels(env, icon) >= 50)
    if window_state(env, window) != "IsUnMapped":
        fail("the tray menu's Start showed the window")
    choose_from_tray(env, icon, 1)  # Stop
    wait_for("the server to stop", lambda: not listening(port))

    # Options (Copy address is off while stopped: the arrows pass over it): French, saved.
    choose_from_tray(env, icon, 2)
    options = dialog_named(env, "Options")
    run(env, "xdotool", "windowactivate", "--sync", options)
    run(env, "xdotool", "key", "Up", "Return")
    wait_for("the options dialog to close", lambda: options not in program_windows(env))
    with open(os.path.join(session.work, "config.ini")) as config:
        if "language FR" not in config.read():
            fail("the options dialog did not save French")

    # Quit asks the quit question; No (Esc) leaves the program hidden in the tray.
    choose_from_tray(env, icon, "last")
    box = dialog_named(env, "tolvex HTTP Server")
    run(env, "xdotool", "windowactivate", "--sync", box)
    run(env, "xdotool", "key", "Escape")
    wait_for("the quit question to close", lambda: box not in program_windows(env))
    time.sleep(0.5)
    if session.process.poll() is not None or window_state(env, window) != "IsUnMapped":
        fail("answering No to the tray's Quit should leave the program in the tray")

    choose_from_tray(env, icon, 0)  # Afficher
    wait_for("the window to show again", lambda: window_state(env, window) == "IsViewable")
    wait_for("the icon to leave", lambda: not tray_icons(env, panel))

    # In the window: Lancer, the address button copies, the QR code reads as the address.
    run(env, "xdotool", "mousemove", "--window", window, "60", "22", "click", "1")
    wait_for("the server to listen", lambda: listening(port))
    subprocess.run(["xclip", "-selection", "clipboard"], input=b"", env=env, timeout=5)
    run(env, "xdotool", "mousemove", "--window", window, "80", "216", "click", "1")
    wait_for("the address button's copy", lambda: clipboard(env) == address)
    if shots:
        time.sleep(0.5)
        screenshot(env, window, os.path.join(shots, "window-fr.png"))
    run(env, "xdotool", "mousemove", "--window", window, "50", "242", "click", "1")
    qr = dialog_named(env, "Code QR de l'adresse")
    time.sleep(0.5)
    picture = os.path.join(session.work, "qr.png")
    subprocess.run(["import", "-window", qr, picture], env=env, check=True, timeout=20)
    read = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True, text=True,
                          timeout=30).stdout.strip()
    if read != address:
        fail("the QR code reads %r, not the address %r" % (read, address))
    if shots:
        shutil.copy(picture, os.path.join(shots, "qr-code.png"))
    run(env, "xdotool", "windowactivate", "--sync", qr)
    run(env, "xdotool", "key", "Escape")
    wait_for("the QR code's dialog to close", lambda: qr not in program_windows(env))
    return stopped_colour, running_colour


def check_second_launch(session, window):
    env, panel = session.env, session.panel
    hide(env, window, panel)
    with open(os.path.join(session.work, "second.txt"), "w") as output:
        second = subprocess.run([session.program], cwd=session.work, env=env,
                                stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, timeout=30)
    if second.returncode != 3:
        fail("a second launch in the folder should end with 3, not %d" % second.returncode)
    wait_for("the second launch to bring the window back",
             lambda: window_state(env, window) == "IsViewable")
    wait_for("the icon to leave", lambda: not tray_icons(env, panel))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--screenshots")
    arguments = parser.parse_args()
    program = os.path.abspath(arguments.program)
    shots = os.path.abspath(arguments.screenshots) if arguments.screenshots else None
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("missing: " + " ".join(missing), flush=True)
        return SKIP

    processes = []
    work = tempfile.mkdtemp(prefix="tolvex-desktop-")
    try:
        served = os.path.join(work, "www")
        os.makedirs(served)
        with open(os.path.join(served, "index.html"), "w") as page:
            page.write("<html><body>hello</body></html>")
        if shots and shutil.which("php-cgi"):
            # The pictures show the program as installed, PHP found.
            os.makedirs(os.path.join(work, "php"))
            os.symlink(shutil.which("php-cgi"), os.path.join(work, "php", "php-cgi"))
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
        session = Session(program, work, env, panel)
        window = session.start()
        processes.append(session.process)
        geometry = run(env, "xwininfo", "-id", window)
        if "Width: 434" not in geometry or "Height: 270" not in geometry:
            fail("client area is not 434 x 270:\n" + geometry)
        if shots:
            # English, serving, a few requests in the list, for the read-me's picture.
            run(env, "xdotool", "mousemove", "--window", window, "60", "22", "click", "1")
            wait_for("the server to listen", lambda: listening(port))
            for _ in range(3):
                with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
                    client.sendall(b"GET / HTTP/1.0\r\n\r\n")
                    client.recv(65536)
            time.sleep(1.0)
            screenshot(env, window, os.path.join(shots, "window-en.png"))
            run(env, "xdotool", "mousemove", "--window", window, "150", "22", "click", "1")
            wait_for("the server to stop", lambda: not listening(port))
        colours = check_tray_and_window(session, window, port, shots)
        check_second_launch(session, window)

        session.process.send_signal(signal.SIGTERM)
        code = session.process.wait(timeout=20)
        if code != 1:
            fail("SIGTERM should end the program as a confirmed quit (exit 1), got %d" % code)

        # The tray's Quit answered Yes ends the program as the window's Close would.
        window = session.start()
        processes.append(session.process)
        icon = hide(env, window, panel)
        choose_from_tray(env, icon, "last")
        box = dialog_named(env, "tolvex HTTP Server")
        run(env, "xdotool", "windowactivate", "--sync", box)
        run(env, "xdotool", "key", "Return")
        code = session.process.wait(timeout=20)
        if code != 1:
            fail("the tray's Quit answered Yes should end the program with 1, got %d" % code)
        print("desktop session: window, tray icon, its menu, the address, its QR code, the "
              "options and a second launch all as expected (icon pixels in colour: %d stopped, "
              "%d running)" % colours, flush=True)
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
