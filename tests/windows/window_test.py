#!/usr/bin/env python3
"""The Windows program's own window under Wine, on a real X display: Xvfb with a window manager
(openbox) and a notification area (trayer), looked at from outside by window_probe.exe, a
program on the same desktop that reads the window's controls as any other program could.

First start, without config.ini: the language question comes before the window shows; Enter
answers Yes (French). The window has its title, its outer size, the client area its frame
leaves, and the window's first sixteen controls and the four beside them (the address, its
list, its QR code, the options) of their classes, styles, places, identifiers and French
captions, the list box and the status line laid out for that client area; every label's text
and every check box's caption and square whole, read from the screen's pixels (Tahoma, from
fonts-wine, as on real Windows; a caption too wide has grown into the room beside it); the
globe on the title bar in both sizes. Minimising puts the grey globe in
the notification area; a right click on it opens its menu and changes nothing else (Esc closes
the menu), a left click brings the window back and removes the icon. The tray's host restarts
without the icon: TaskbarCreated brings it back, and a click on it the window. Esc prints the read-me
into the list box. Checking the scripts box shows the French warning (its accented letters
shown right); Esc cancels it and clears the box. Closing asks "Quitter ?" in a box the window
owns; Enter (Yes) quits and saves config.ini.

Second start, config.ini in English with a folder and a port: six captions are English; the
folder button opens the common item dialog as a folder picker with its title, and Esc cancels
it without change; a folder named in Japanese and Russian, typed into the picker, is picked as
it is, and the served one again; Tab and Shift+Tab move between the tab stops; Enter in a field starts the server (it
answers on the port; the settings lock, the address's controls unlock and the second button
becomes Stop), minimising now shows the coloured globe. The address button shows the address
for clients and copies it (the probe reads the clipboard), the QR code's dialog shows a code
that zbarimg reads as the address; the tray menu, its entries chosen with the arrow keys and
Enter, copies the address, stops and starts the server (the globe changes in place) and shows
the window. Esc stops the server; the tray menu's Options opens the options dialog, where the
arrow key chooses French and Enter accepts: the captions turn French at once and config.ini
keeps it. Resized by the window manager, the window shows its status line only from a client
area of 350 x 215. What Wine cannot show: the tray icon's tip (its notification area shows
none), and a menu takes the keys only once its own X window is given the focus, which the test
does as a person's click on it would.

Third start, the screen at 150% (Wine's LogPixels at 144): the window's outer size and every
control's place grow by half, as the manifest's per-monitor scale asks, and every caption and
check box is still whole on the screen's pixels; the QR code's dialog, drawn at that scale,
shows a code zbarimg reads as the address.

Then the program without its window, with -headless on the desktop and where there is no
display: it serves, its event lines go to standard output, it makes no window.

Usage: window_test.py TOLVEX_EXE PROBE_EXE [--screenshot PNG] [--french-screenshot PNG] (the
serving window in English, the first start's in French). Exits 0 when all holds, 77 when a tool
is missing, 1 otherwise.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TITLE = "HTTP Server 2.6 - Quarnel"
BOX_CAPTION = "tolvex HTTP Server"
# Where fonts-wine puts Wine's own Tahoma.
TAHOMA_FOLDER = "/usr/share/wine/fonts"
TOOLS = ["wine", "wineboot", "wineserver", "Xvfb", "openbox", "trayer", "xdotool", "xwininfo",
         "xprop", "import", "identify", "convert", "zbarimg"]
SKIP = 77

# Styles, with the values of the classic window system.
CHILD, VISIBLE, BORDER, VSCROLL, GROUP, TABSTOP = (0x40000000, 0x10000000, 0x00800000,
                                                   0x00200000, 0x00020000, 0x00010000)
LABEL = CHILD | VISIBLE | GROUP
PUSH = CHILD | VISIBLE | TABSTOP
PUSH_LEFT = PUSH | 0x0100
FIELD = CHILD | VISIBLE | BORDER | TABSTOP | 0x2000 | 0x0080
CHECK = CHILD | VISIBLE | TABSTOP | 0x0003 | 0x0020
LIST = CHILD | VISIBLE | BORDER | VSCROLL | 0x0100
TRANSPARENT = 0x20
# Style bits a control manages itself once created: an edit control takes WS_BORDER off and
# draws its border itself; a list box shows its vertical scroll bar, and sets WS_VSCROLL, only
# while its lines overflow.
CONTROL_OWN_BITS = {"Edit": BORDER, "ListBox": VSCROLL}

# The sixteen controls in creation order: name, class, French caption, English caption (None:
# the same), style, extended style, place at creation, command id.
CONTROLS = [
    ("start button", "Button", "Lancer", "Start", PUSH, 0, (11, 11, 113, 23), 1),
    ("second button", "Button", "A Lire", "ReadMe", PUSH, 0, (129, 11, 51, 23), 2),
    ("path label", "Static", "Chemin :", "Path:", LABEL, 0, (16, 42, 45, 13), 0),
    ("folder button", "Button", "c:\\", None, PUSH_LEFT, 0, (68, 37, 113, 23), 12),
    ("max-clients label", "Static", "Max.Client:", None, LABEL, 0, (16, 68, 68, 13), 0),
    ("max-clients field", "Edit", "30", None, FIELD, 0, (91, 62, 90, 23), 0),
    ("time-out field", "Edit", "5", None, FIELD, 0, (91, 86, 90, 23), 0),
    ("time-out label", "Static", "TimeOut (s):", None, LABEL, 0, (16, 91, 68, 13), 0),
    ("sleep label", "Static", "Sommeil (ms):", "Sleep (ms):", LABEL, 0, (16, 117, 68, 13), 0),
    ("sleep field", "Edit", "5", None, FIELD, 0, (91, 111, 90, 23), 0),
    ("port field", "Edit", "80", None, FIELD, 0, (115, 135, 66, 23), 0),
    ("port label", "Static", "Port:", None, LABEL, 0, (18, 141, 90, 13), 0),
    ("listing box", "Button", "Interdire le listage des dossiers", "Folder Listing forbidden",
     CHECK, TRANSPARENT, (15, 164, 166, 16), 4),
    ("event list", "ListBox", "", None, LIST, 0, None, 0),
    ("status line", "Static", None, None, LABEL, 0, None, 0),
    ("scripts box", "Button", "Executer les scripts .bat", "Execute .bat scripts", CHECK,
     TRANSPARENT, (15, 184, 166, 16), 3),
    # Beside the first sixteen: the address for clients, its list, its QR code, the options.
    ("address button", "Button", "Adresse : après Lancer", "Address: after Start", PUSH_LEFT, 0,
     (11, 205, 146, 23), 13),
    ("other addresses button", "Button", "...", None, PUSH, 0, (160, 205, 21, 23), 14),
    ("QR code button", "Button", "Code QR", "QR code", PUSH, 0, (11, 231, 83, 23), 15),
    ("options button", "Button", "Options...", None, PUSH, 0, (98, 231, 83, 23), 16),
]

# The widths the labels and check boxes may grow to: up to the control beside them (the fields,
# the folder button, the event list) less two pixels.
ROOM = {"path label": 50, "max-clients label": 73, "time-out label": 73, "sleep label": 73,
        "port label": 95, "listing box": 173, "scripts box": 173}

# The controls that edit a setting, locked while the server runs, and those that work on the
# address, locked while it is stopped.
SETTING_CONTROLS = [row[0] for row in CONTROLS[2:13]] + ["scripts box", "options button"]
ADDRESS_CONTROLS = ["address button", "other addresses button", "QR code button"]

SCRIPTS_WARNING_FR = (
    "Vous avez choisis d'activer l'exécution des scripts \".bat\" à distance.\n"
    "Cette fonction doit être utilise seulement si vous savez exactement ce que vous êtes "
    "entrain de faire.\n"
    "   Continuer?")

def control(shown, name):
    """A control of the probe's account of the window, by its name in CONTROLS."""
    names = [row[0] for row in CONTROLS]
    return shown["controls"][names.index(name)]


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x_session import (SHOWN_FILES, coloured_pixels, fail, run,  # noqa: E402
                       start_display, wait_for)



class Session:
    """The X display, its window manager and notification area, and a Wine prefix."""

    def __init__(self, work):
        self.work = work
        self.processes = []
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("WAYLAND_DISPLAY", "WINEDEBUG")}
        self.env["WINEDEBUG"] = "-all"
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no installer dialogs for .NET, Gecko
        self.env["WINEPREFIX"] = os.path.join(work, "prefix")

    def start(self):
        self.env["DISPLAY"] = start_display(self.processes)
        self.spawn(["openbox"])
        wait_for("the window manager",
                 lambda: "window id" in run(self.env, "xprop", "-root",
                                            "_NET_SUPPORTING_WM_CHECK"))
        self.start_tray()
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineboot", "--init"], env=self.env, timeout=120, **quiet)
        subprocess.run(["wineserver", "--wait"], env=self.env, timeout=120, **quiet)
        # The dialog font is Tahoma on every Windows since XP: Debian's Wine finds fonts-wine's
        # copy only in the prefix's own font folder.
        fonts = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        for face in ("tahoma.ttf", "tahomabd.ttf"):
            if not os.path.exists(os.path.join(TAHOMA_FOLDER, face)):
                fail("missing %s: install fonts-wine (scripts/install-deps.sh windows)" % face)
            shutil.copy(os.path.join(TAHOMA_FOLDER, face), fonts)

    def start_tray(self):
        self.tray = self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                "pixel", "--width", "120", "--height", "32", "--SetDockType",
                                "true"])
        self.panel = wait_for("the notification area", lambda: run(
            self.env, "xdotool", "search", "--name", "^panel$").split())[0]

    def restart_tray(self):
        """The notification area's host ends, and a new one takes its place."""
        self.tray.kill()
        self.tray.wait()
        self.processes.remove(self.tray)
        gone = self.panel
        wait_for("the old notification area to go", lambda: gone not in run(
            self.env, "xdotool", "search", "--name", "^panel$").split())
        self.start_tray()

    def spawn(self, command, **options):
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def stop(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, capture_output=True, timeout=30)
        for process in reversed(self.processes):
            process.kill()
            process.wait()


def probe(env, probe_path, *arguments):
    """What window_probe.exe tells, as a dictionary ({"found": False} for nothing)."""
    # Its answer goes through a file: a pipe would stay open as long as any process that Wine
    # starts on the way (its desktop process) lives.
    with tempfile.TemporaryFile(mode="w+") as answer:
        subprocess.run(["wine", probe_path, *arguments], env=env, stdout=answer,
                       stderr=subprocess.DEVNULL, timeout=30)
        answer.seek(0)
        text = answer.read()
    try:
        return json.loads(text) if text.strip() else {"found": False}
    except ValueError:
        fail("the probe printed no JSON:\n" + text)


class Program:
    """tolvex.exe under Wine in its working folder, and the probe that looks at its window."""

    def __init__(self, session, program, probe, folder):
        self.session = session
        self.env = session.env
        self.probe_path = probe
        output_path = os.path.join(folder, "output.txt")
        SHOWN_FILES[:] = [output_path, os.path.join(folder, "pelmora.log")]
        self.output = open(output_path, "w")
        self.process = subprocess.Popen(["wine", program], cwd=folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT)

    def probe(self, *arguments):
        return probe(self.env, self.probe_path, *arguments)

    def dialog(self, *arguments):
        """The probe's account of a dialog on screen, None while there is none."""
        shown = self.probe(*arguments)
        return shown if shown.get("found") else None

    def main_window(self):
        """The X window of the main window, once it shows."""
        found = run(self.env, "xdotool", "search", "--onlyvisible", "--name",
                    "^" + re.escape(TITLE) + "$").split()
        return found[0] if found else None

    def press(self, window, key):
        """A real key press on the window once it has the focus."""
        run(self.env, "xdotool", "windowactivate", "--sync", window)
        run(self.env, "xdotool", "key", key)

    def answer_box(self, key, caption=BOX_CAPTION):
        """Answers the dialog on screen with a key (Enter: its default button)."""
        box = wait_for("the dialog's window", lambda: run(
            self.env, "xdotool", "search", "--onlyvisible", "--name",
            "^" + re.escape(caption) + "$").split())[0]
        self.press(box, key)
        wait_for("the dialog to close", lambda: not self.probe("box", caption).get("found"))

    def click(self, window, x, y):
        """A real left click at a point of the window's client area."""
        run(self.env, "xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def ended(self):
        return self.process.poll() is not None


def map_state(env, window):
    match = re.search(r"Map State: (\w+)", run(env, "xwininfo", "-id", window))
    return match.group(1) if match else ""


def tray_icons(env, panel):
    """The icons of Wine's programs docked in the notification area's panel."""
    tree = run(env, "xwininfo", "-tree", "-id", panel)
    return re.findall(r"^\s*(0x[0-9a-f]+) \(has no name\): \(\"explorer\.exe\" ", tree,
                      re.MULTILINE)


def check_window(program, french, status_french, loaded=None):
    """The window's title, sizes and controls as another program on the desktop sees them;
    status_french: the language of the status line's last refresh; loaded: the texts that
    config.ini gave some controls, by name."""
    shown = program.probe("window")
    if not shown.get("found") or not shown["visible"]:
        fail("no visible window of class classeF: %s" % shown)
    if shown["title"] != TITLE:
        fail("title is %r" % shown["title"])
    outer = shown["outer"][2:]
    if outer != [450, 309]:
        fail("outer size is %s, not 450 x 309" % outer)
    width, height = shown["client"]
    if [450 - shown["frame"][0], 309 - shown["frame"][1]] != [width, height]:
        fail("client area %s is not what the frame %s leaves" % (shown["client"], shown["frame"]))
    controls = shown["controls"]
    if len(controls) != len(CONTROLS):
        fail("%d controls instead of %d: %s" % (len(controls), len(CONTROLS), controls))
    layout = {"event list": (190, 11, width - 197, height - 25),
              "status line": (11, height - 13, 500, height - 23)}
    for seen, (name, kind, caption, english, style, extended, place, command) in zip(
            controls, CONTROLS):
        text = caption if french or english is None else english
        text = (loaded or {}).get(name, text)
        problems = []
        if seen["class"].lower() != kind.lower():
            problems.append("class " + seen["class"])
        wanted = style & ~CONTROL_OWN_BITS.get(kind, 0)
        if seen["style"] & wanted != wanted or seen["exstyle"] & extended != extended:
            problems.append("style %#x / %#x" % (seen["style"], seen["exstyle"]))
        laid_out = place or layout[name]
        # A caption too wide for its control in Tahoma gets the room beside it (whole_captions
        # then checks that the caption is whole).
        widest = ROOM.get(name, laid_out[2])
        if tuple(seen["rect"][:2] + seen["rect"][3:]) != laid_out[:2] + laid_out[3:] or \
                not laid_out[2] <= seen["rect"][2] <= widest:
            problems.append("place %s" % seen["rect"])
        if seen["id"] != command:
            problems.append("id %d" % seen["id"])
        if text is not None and seen["text"] != text:
            problems.append("text %r" % seen["text"])
        if problems:
            fail("%s: %s" % (name, ", ".join(problems)))
    status = control(shown, "status line")["text"]
    expected = " RAM: \\d+% utilisé   -   Serveur Arrêté" if status_french else \
        " RAM: \\d+% used   -   Server Stopped"
    if not re.fullmatch(expected, status):
        fail("status line reads %r" % status)
    return shown


def window_icons(env, window):
    """The icons the window shows on its title bar and taskbar, as Wine hands them to the
    window manager (_NET_WM_ICON): {(width, height): coloured pixels}."""
    values = [int(value) for value in re.findall(r"\d+", run(
        env, "xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON").partition("=")[2])]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        values = values[2 + width * height:]
        coloured = 0
        for argb in pixels:
            red, green, blue = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
            coloured += (argb >> 24) > 128 and max(red, green, blue) - min(red, green, blue) > 40
        icons[(width, height)] = coloured
    return icons


def hide_and_bring_back(program, window):
    """Minimises the window the window manager's way, checks that it went to the notification
    area, clicks the icon back; returns the number of coloured pixels the icon showed."""
    env, panel = program.env, program.session.panel
    run(env, "xdotool", "windowminimize", window)
    wait_for("the window to hide", lambda: not program.probe("window").get("visible", True))
    icon = wait_for("the icon in the notification area", lambda: tray_icons(env, panel))[0]
    time.sleep(0.5)  # the panel maps and paints the icon after docking it
    colour = coloured_pixels(env, icon)

    # A right click opens the icon's menu, and nothing else; Esc closes it.
    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
    wait_for("the tray menu", lambda: program.probe("menu").get("found"))
    if program.probe("window").get("visible"):
        fail("a right click on the icon showed the window")
    focus_tray_menu(program)
    run(env, "xdotool", "key", "Escape")
    wait_for("the tray menu to close", lambda: not program.probe("menu").get("found"))

    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "1")
    wait_for("the window to show again", lambda: program.probe("window").get("visible"))
    wait_for("the icon to leave", lambda: not tray_icons(env, panel))
    wait_for("the window to be mapped", lambda: map_state(env, window) == "IsViewable")
    return colour


def tray_host_restarts(program, window):
    """With the window hidden in the notification area, the tray's host goes and a new one
    comes, which knows none of the old icons (as when Explorer restarts): told so by
    TaskbarCreated, the program puts its icon there again, which brings the window back. (Wine
    itself docks the icons it knows in a new tray: the probe removes the icon first, as the
    system's shell would have lost it.)"""
    env, session = program.env, program.session
    run(env, "xdotool", "windowminimize", window)
    wait_for("the window to hide", lambda: not program.probe("window").get("visible", True))
    wait_for("the icon in the notification area", lambda: tray_icons(env, session.panel))
    session.restart_tray()
    if not program.probe("forget-tray-icon").get("found"):
        fail("the probe could not remove the tray icon")
    wait_for("the icon to be gone", lambda: not tray_icons(env, session.panel))
    if program.probe("window").get("visible"):
        fail("the window showed before the shell said it was back")
    program.probe("taskbar-created")
    icon = wait_for("the icon in the new notification area",
                    lambda: tray_icons(env, session.panel))[0]
    time.sleep(0.5)
    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "1")
    wait_for("the window to show again", lambda: program.probe("window").get("visible"))
    wait_for("the window to be mapped", lambda: map_state(env, window) == "IsViewable")


def focus_tray_menu(program):
    """Gives the menu's X window the keyboard: Wine shows the menu without taking the focus
    from the window that had it, and hands the keys to the menu from there."""
    menu = wait_for("the menu's X window", lambda: run(
        program.env, "xdotool", "search", "--onlyvisible", "--class", "tolvex.exe").split())[-1]
    run(program.env, "xdotool", "windowfocus", "--sync", menu)


def choose_from_tray(program, icon, downs):
    """Opens the tray icon's menu with a right click and chooses an entry with the arrow
    keys (which stop on a disabled entry too, as the system's menus do) and Enter."""
    env = program.env
    run(env, "xdotool", "mousemove", "--window", icon, "8", "8", "click", "3")
    wait_for("the tray menu", lambda: program.probe("menu").get("found"))
    focus_tray_menu(program)
    run(env, "xdotool", "key", *(["Down"] * downs), "Return")
    wait_for("the tray menu to close", lambda: not program.probe("menu").get("found"))


def qr_code_read(program, caption, picture):
    """What zbarimg reads in the QR code's dialog as it shows; the dialog is then closed."""
    wait_for("the QR code's dialog", lambda: program.dialog("box", caption))
    dialog = wait_for("the dialog's X window", lambda: run(
        program.env, "xdotool", "search", "--onlyvisible", "--name",
        "^" + re.escape(caption) + "$").split())[0]
    time.sleep(0.5)
    subprocess.run(["import", "-window", dialog, picture], env=program.env, check=True,
                   timeout=20)
    read = subprocess.run(["zbarimg", "--raw", "-q", picture], capture_output=True, text=True,
                          timeout=30).stdout.strip()
    program.answer_box("Escape", caption)
    return read


def qr_module_pixels(picture):
    """The side of one module of the QR code in a picture of its dialog: the first row with ink
    crosses the top of the finder squares, whose first dark run is seven modules wide."""
    width = int(subprocess.run(["identify", "-format", "%w", picture], capture_output=True,
                               text=True, timeout=20, check=True).stdout)
    grey = subprocess.run(["convert", picture, "-depth", "8", "gray:-"], capture_output=True,
                          timeout=20, check=True).stdout
    for top in range(0, len(grey), width):
        row = grey[top:top + width]
        dark = [x for x, value in enumerate(row) if value < 128]
        if dark:
            run_end = next((x for x in range(dark[0], width) if row[x] >= 128), width)
            return (run_end - dark[0]) / 7
    return 0


def hide(program, window):
    """Minimises the window; the icon's X window once it shows in the notification area."""
    env, panel = program.env, program.session.panel
    run(env, "xdotool", "windowminimize", window)
    wait_for("the window to hide", lambda: not program.probe("window").get("visible", True))
    icon = wait_for("the icon in the notification area", lambda: tray_icons(env, panel))[0]
    time.sleep(0.5)
    return icon


def check_address(program, window, port, folder):
    """While serving: the address button shows the address for clients and copies it, the QR
    code's dialog shows it as a code zbarimg reads, and the tray menu copies it, stops and
    starts the server and shows the window again."""
    shown = program.probe("window")
    address = control(shown, "address button")["text"]
    if not re.fullmatch(r"http://[^/]+:%d/" % port, address):
        fail("the address button reads %r" % address)
    off = [name for name in ADDRESS_CONTROLS if not control(shown, name)["enabled"]]
    if off:
        fail("while serving, %s are disabled" % off)
    program.probe("clear-clipboard")
    program.click(window, 80, 216)
    wait_for("the address in the clipboard",
             lambda: program.probe("clipboard").get("text") == address)
    program.click(window, 50, 242)
    read = qr_code_read(program, "QR code of the address", os.path.join(folder, "qr.png"))
    if read != address:
        fail("the QR code reads %r, not %r" % (read, address))

    icon = hide(program, window)
    program.probe("clear-clipboard")
    choose_from_tray(program, icon, 3)  # Copy address
    wait_for("the tray's copy in the clipboard",
             lambda: program.probe("clipboard").get("text") == address)
    choose_from_tray(program, icon, 2)  # Stop
    wait_for("the server to stop", lambda: not answers(port))
    wait_for("the grey globe in place", lambda: coloured_pixels(program.env, icon) == 0)
    choose_from_tray(program, icon, 2)  # Start
    wait_for("the server to answer again", lambda: answers(port))
    wait_for("the coloured globe in place", lambda: coloured_pixels(program.env, icon) >= 20)
    choose_from_tray(program, icon, 1)  # Show
    wait_for("the window to show again", lambda: program.probe("window").get("visible"))
    wait_for("the icon to leave", lambda: not tray_icons(program.env, program.session.panel))
    wait_for("the window to be mapped", lambda: map_state(program.env, window) == "IsViewable")


def client_picture(program, window):
    """The window's client area as the screen shows it: (width, height, rows of RGB triples)."""
    geometry = run(program.env, "xwininfo", "-id", window)
    width = int(re.search(r"Width: (\d+)", geometry).group(1))
    height = int(re.search(r"Height: (\d+)", geometry).group(1))
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=program.env,
                         capture_output=True, timeout=20, check=True).stdout
    rows = [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def ink(pixel):
    """A pixel of text: darker than the dialog face around it (and than a square's frame)."""
    return sum(pixel) / 3 < 150


def save_picture(program, window, path):
    """A picture of the window with the frame the window manager gives it."""
    frame = re.search(r"Parent window id: (0x[0-9a-f]+)",
                      run(program.env, "xwininfo", "-children", "-id", window)).group(1)
    subprocess.run(["import", "-window", frame, path], env=program.env, check=True, timeout=20)


def whole_captions(program, window, dpi=96):
    """Every label's text and every check box, caption and square, whole inside its control,
    read from the screen's pixels: a cut text runs up to its control's right edge, and a square
    pushed out of its control shows no frame there. The window must show the server stopped
    (its texts black, not greyed); dpi: the screen's scale, which the square's size follows."""
    shown = program.probe("window")
    width, height, rows = client_picture(program, window)
    if [width, height] != shown["client"]:
        fail("the X window is %d x %d, the client area %s" % (width, height, shown["client"]))
    for (name, kind, _, _, style, _, place, _), seen in zip(CONTROLS, shown["controls"]):
        label = kind == "Static" and place is not None
        check_box = kind == "Button" and style & 0x000F == 0x0003
        if not (label or check_box):
            continue
        left, top, w, h = seen["rect"]
        columns = [[rows[y][x] for y in range(top, min(top + h, height))]
                   for x in range(left, min(left + w, width))]
        inked = [index for index, column in enumerate(columns) if any(ink(p) for p in column)]
        if not inked:
            fail("%s shows no text at %s" % (name, seen["rect"]))
        # How wide the caption's ink is, drawn whole in its own font by the probe: the control
        # shows that much, or part of the caption is cut or hidden.
        wanted = seen["textInk"]
        if wanted <= 0:
            fail("%s: the probe could not draw %r" % (name, seen["text"]))
        if label and (inked[-1] >= w - 1 or inked[-1] - inked[0] + 1 < wanted - 1):
            fail("%s (%r) is cut: %d columns of its text shown of %d, in a control %d wide" %
                 (name, seen["text"], inked[-1] - inked[0] + 1, wanted, w))
        if check_box:
            # The square, at the right (the text on its left): columns taller than any letter
            # that are not the dialog face (its frame and its white inside), and the text ends
            # before it with the face between them.
            face = max(set(p for column in columns for p in column),
                       key=lambda colour: sum(column.count(colour) for column in columns))
            frames = [index for index, column in enumerate(columns)
                      if sum(1 for p in column if max(abs(a - b) for a, b in zip(p, face)) > 24)
                      >= scaled(11, dpi)]
            if not frames or frames[-1] >= w or frames[-1] - frames[0] < scaled(8, dpi):
                fail("%s: its square is not whole in %s (frames at %s)" %
                     (name, seen["rect"], frames))
            text_end = max([index for index in inked if index < frames[0]], default=-1)
            if text_end < 0 or frames[0] - text_end < 2 or text_end - inked[0] + 1 < wanted - 1:
                fail("%s (%r): its text runs into its square (text to %d, square from %d)" %
                     (name, seen["text"], text_end, frames[0]))


def first_start(session, program_path, probe, folder, screenshot=None):
    """No config.ini: the language question, French, the tray, the quit question."""
    program = Program(session, program_path, probe, folder)
    box = wait_for("the language question", lambda: program.dialog("box", BOX_CAPTION))
    if box["ownedByMainWindow"]:
        fail("the language question is owned by the window")
    if program.probe("window").get("visible"):
        fail("the window shows before the language question is answered")
    program.answer_box("Return")  # Yes: French
    window = wait_for("the window", program.main_window)
    # The fields' change notifications refreshed the status line before the question was
    # answered, and nothing has refreshed it since.
    check_window(program, french=True, status_french=False)
    # The program's globe, in colour, on the title bar and the taskbar: both sizes the system
    # asks for (the picture of the exe's own icon, every size, is read from the file by
    # program_under_wine.py).
    icons = window_icons(program.env, window)
    for size in ((16, 16), (32, 32)):
        if icons.get(size, 0) < size[0] * size[1] // 3:
            fail("the window's icons are %s, not the globe at %s" % (icons, size))
    whole_captions(program, window)
    if screenshot:
        save_picture(program, window, screenshot)
    if hide_and_bring_back(program, window) > 0:
        fail("the icon of a stopped server should be grey")
    tray_host_restarts(program, window)

    # Esc, while stopped, is the second button's read-me: its lines reach the list box (handed
    # over to the window thread in a batch) and the first line is selected. The French text has
    # 38 lines up to its licence heading.
    program.press(window, "Escape")

    def read_me_shown():
        listed = control(program.probe("window"), "event list")
        return listed["selected"] == 0 and listed["lines"] >= 38

    wait_for("the read-me in the list box", read_me_shown)

    # A click on the scripts box: it checks itself, then the warning asks, in a box the window
    # owns; Esc answers Cancel, which clears the box again.
    program.click(window, 170, 192)
    warning = wait_for("the scripts warning", lambda: program.dialog("box", BOX_CAPTION))
    texts = [item["text"] for item in warning["controls"]]
    if not warning["ownedByMainWindow"] or SCRIPTS_WARNING_FR not in texts:
        fail("the scripts warning is %s" % warning)
    program.answer_box("Escape")
    if control(program.probe("window"), "scripts box")["checked"]:
        fail("Cancel left the scripts box checked")

    program.press(window, "alt+F4")  # the window manager's close
    question = wait_for("the quit question", lambda: program.dialog("box", BOX_CAPTION))
    texts = [item["text"] for item in question["controls"]]
    if not question["ownedByMainWindow"] or "Quitter ?" not in texts:
        fail("the quit question is %s" % question)
    program.answer_box("Return")  # Yes
    wait_for("the program to end", program.ended)
    with open(os.path.join(folder, "config.ini"), encoding="cp1252") as saved:
        settings = saved.read()
    if "language FR" not in settings or "port 80" not in settings:
        fail("config.ini saved as:\n" + settings)


def free_port():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        return taken.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as client:
            client.sendall(b"GET /hello.txt HTTP/1.0\r\n\r\n")
            return client.recv(64).startswith(b"HTTP/1.")
    except OSError:
        return False


def serving_folder(folder):
    """A working folder whose config.ini, in English, serves its www folder on a free port;
    returns the served folder and the port."""
    os.makedirs(folder)
    served = os.path.join(folder, "www")
    os.makedirs(served)
    with open(os.path.join(served, "hello.txt"), "w") as page:
        page.write("hello\n")
    port = free_port()
    with open(os.path.join(folder, "config.ini"), "w", encoding="cp1252") as config:
        config.write("timeout 5\nsommeil 5\ndefaud path Z:%s\nport %d\nmax clients 30\n"
                     "list forbidden false\nscripts false\nlanguage EN\n"
                     % (served.replace("/", "\\"), port))
    return served, port


def second_start(session, program_path, probe, folder, screenshot):
    """English from config.ini: Enter starts, the coloured globe, Esc stops."""
    served, port = serving_folder(folder)
    program = Program(session, program_path, probe, folder)
    window = wait_for("the window", program.main_window)
    folder_text = "Z:" + served.replace("/", "\\")
    check_window(program, french=False, status_french=False,
                 loaded={"folder button": folder_text, "port field": str(port)})
    whole_captions(program, window)

    # The folder button opens the shell's folder picker (the common item dialog), owned by the
    # window, with the title given; cancelled, it changes nothing. A folder named in any script
    # is picked as it is (typed into the picker's name field, as a person may), and served.
    program.click(window, 120, 48)
    picker = wait_for("the folder picker", lambda: program.dialog("owned"))
    kinds = [item["class"] for item in picker["controls"]]
    if "HTTP Server" not in picker["caption"] or "ExplorerBrowserControl" not in kinds:
        fail("the folder picker is %s" % picker)
    program.answer_box("Escape", picker["caption"])
    if control(program.probe("window"), "folder button")["text"] != folder_text:
        fail("a cancelled folder picker changed the folder button")
    named = os.path.join(os.path.dirname(served), "日本語 Привет")
    os.makedirs(named)
    with open(os.path.join(named, "hello.txt"), "w") as page:
        page.write("hello from far away\n")
    for picked in (named, served):
        program.click(window, 120, 48)
        wait_for("the folder picker", lambda: program.dialog("owned"))
        program.probe("pick", "Z:" + picked.replace("/", "\\"))
        wait_for("the picked folder on the button", lambda: control(
            program.probe("window"), "folder button")["text"] == "Z:" + picked.replace("/", "\\"))

    # Enter in a field is command 1, Start; while the server runs, the settings are locked and
    # the second button is Stop.
    program.click(window, 148, 146)  # into the port field
    # Tab and Shift+Tab move between the tab stops in creation order: from the port field past
    # its label to the listing box, and back.
    names = [row[0] for row in CONTROLS]
    for key, name in (("Tab", "listing box"), ("shift+Tab", "port field")):
        program.press(window, key)
        wait_for(key + " to reach the " + name,
                 lambda: program.probe("window")["focus"] == names.index(name))
    program.press(window, "Return")
    wait_for("the server to answer", lambda: answers(port))
    shown = program.probe("window")
    unlocked = [name for name in SETTING_CONTROLS if control(shown, name)["enabled"]]
    second = control(shown, "second button")
    if unlocked or control(shown, "start button")["enabled"] or not second["enabled"] or \
            second["text"] != "Stop":
        fail("while running: %s enabled, second button %s" % (unlocked, second))
    if hide_and_bring_back(program, window) < 20:
        fail("the icon of a running server should be the coloured globe")
    if screenshot:
        answers(port)
        time.sleep(0.5)
        save_picture(program, window, screenshot)

    check_address(program, window, port, folder)

    program.press(window, "Escape")  # Esc: command 2, Stop while running
    wait_for("the server to stop", lambda: not answers(port))
    shown = program.probe("window")
    if not control(shown, "start button")["enabled"] or control(shown, "second button")["enabled"]:
        fail("after Stop, Start should be enabled and the second button disabled")

    # The tray's Options, in a dialog the window owns: French chosen with the arrow key, Enter
    # accepts; the captions change at once and config.ini keeps it.
    icon = hide(program, window)
    choose_from_tray(program, icon, 4)
    options = wait_for("the options dialog", lambda: program.dialog("box", "Options"))
    texts = [item["text"] for item in options["controls"]]
    if not options["ownedByMainWindow"] or texts[:2] != ["Language:", "English"] or \
            "OK" not in texts or "Cancel" not in texts:
        fail("the options dialog is %s" % options)
    dialog = wait_for("the dialog's X window", lambda: run(
        program.env, "xdotool", "search", "--onlyvisible", "--name", "^Options$").split())[0]
    program.press(dialog, "Up")
    program.press(dialog, "Return")
    wait_for("the dialog to close", lambda: not program.probe("box", "Options").get("found"))
    wait_for("the French captions", lambda: control(program.probe("window"),
                                                    "start button")["text"] == "Lancer")
    with open(os.path.join(folder, "config.ini"), encoding="cp1252") as saved:
        if "language FR" not in saved.read():
            fail("the options dialog did not save French")
    choose_from_tray(program, icon, 1)  # Afficher
    wait_for("the window to show again", lambda: program.probe("window").get("visible"))
    wait_for("the window to be mapped", lambda: map_state(program.env, window) == "IsViewable")

    # The window manager resizes the client area; the status line shows only from 350 x 215.
    for name, width, height, place in RESIZE_CASES:
        run(program.env, "xdotool", "windowsize", window, str(width), str(height))
        wait_for(name, lambda: program.probe("window")["client"] == [width, height] and
                 control(program.probe("window"), "status line")["rect"] == place)


# Client sizes the window manager gives, and where the status line then stands.
RESIZE_CASES = [
    ("just wide and tall enough", 350, 215, [11, 202, 500, 192]),
    ("one pixel too narrow", 349, 215, [500, 500, 0, 0]),
    ("one pixel too short", 350, 214, [500, 500, 0, 0]),
]

# The program without its window: asked for on a desktop, or where there is no display. Each
# row: name, arguments, whether the session's display is given.
HEADLESS_CASES = [
    ("headless on a desktop", ["-headless", "-restore"], True),
    ("no display", ["-restore"], False),
]


def scaled(pixels, dpi):
    """A length of the 96-dpi layout on a screen of this many dots per inch, rounded as the
    system's MulDiv rounds it."""
    return (pixels * dpi + 48) // 96


def scaled_start(session, program_path, probe, folder, dpi=144):
    """The screen at 150%: the window, every control and the font grow with it, every caption
    and check box is still whole, and the QR code's dialog shows a code that reads."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=session.env,
                   capture_output=True, timeout=60, check=True)
    # The scale is read when the prefix's first program starts.
    subprocess.run(["wineserver", "--kill"], env=session.env, capture_output=True, timeout=30)
    try:
        port = serving_folder(folder)[1]
        program = Program(session, program_path, probe, folder)
        window = wait_for("the window at %d dpi" % dpi, program.main_window)
        shown = program.probe("window")
        outer = shown["outer"][2:]
        if outer != [scaled(450, dpi), scaled(309, dpi)]:
            fail("at %d dpi the outer size is %s" % (dpi, outer))
        for seen, (name, _, _, _, _, _, place, _) in zip(shown["controls"], CONTROLS):
            if place is None:
                continue
            left, top, width, height = (scaled(value, dpi) for value in place)
            widest = scaled(ROOM.get(name, place[2]), dpi)
            if seen["rect"][:2] != [left, top] or seen["rect"][3] != height or \
                    not width <= seen["rect"][2] <= widest:
                fail("at %d dpi %s is at %s, not %s" % (dpi, name, seen["rect"],
                                                        [left, top, width, height]))
        whole_captions(program, window, dpi)
        # The QR code's dialog at that scale: its picture drawn in the screen's pixels, each
        # module half as large again, and read back as the address.
        program.press(window, "Return")
        wait_for("the server to answer at %d dpi" % dpi, lambda: answers(port))
        address = control(program.probe("window"), "address button")["text"]
        program.click(window, scaled(50, dpi), scaled(242, dpi))
        picture = os.path.join(folder, "qr.png")
        read = qr_code_read(program, "QR code of the address", picture)
        if read != address:
            fail("at %d dpi the QR code reads %r, not %r" % (dpi, read, address))
        if qr_module_pixels(picture) != scaled(6, dpi):
            fail("at %d dpi a QR module is %s pixels, not %d" % (dpi, qr_module_pixels(picture),
                                                                 scaled(6, dpi)))
    finally:
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v",
                        "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f"], env=session.env,
                       capture_output=True, timeout=60)
        subprocess.run(["wineserver", "--kill"], env=session.env, capture_output=True,
                       timeout=30)


def headless_start(session, program_path, probe_path, folder, name, arguments, display):
    """The program restarted headless: it serves, its event lines go to standard output, and
    no window of its class exists."""
    # Whatever ran before, the windowed program among them, ends first.
    subprocess.run(["wineserver", "--kill"], env=session.env, capture_output=True, timeout=30)
    port = serving_folder(folder)[1]
    env = dict(session.env)
    if not display:
        del env["DISPLAY"]
    output_path = os.path.join(folder, "output.txt")
    SHOWN_FILES[:] = [output_path, os.path.join(folder, "pelmora.log")]
    with open(output_path, "w") as output:
        subprocess.Popen(["wine", program_path, *arguments], cwd=folder, env=env,
                         stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
    wait_for(name + ": the server to answer", lambda: answers(port))
    def echoed():
        with open(output_path, errors="replace") as output:
            return "127.0.0.1" in output.read()

    wait_for(name + ": the event lines on standard output", echoed)
    if probe(session.env, probe_path, "window").get("found"):
        fail(name + ": the headless program made a window")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("probe")
    parser.add_argument("--screenshot")
    parser.add_argument("--french-screenshot")
    arguments = parser.parse_args()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("missing: " + " ".join(missing), flush=True)
        return SKIP
    program = os.path.abspath(arguments.program)
    probe = os.path.abspath(arguments.probe)
    screenshot = os.path.abspath(arguments.screenshot) if arguments.screenshot else None

    work = tempfile.mkdtemp(prefix="tolvex-w32-")
    session = Session(work)
    try:
        session.start()
        first = os.path.join(work, "first")
        os.makedirs(first)
        first_start(session, program, probe, first,
                    os.path.abspath(arguments.french_screenshot)
                    if arguments.french_screenshot else None)
        second_start(session, program, probe, os.path.join(work, "second"), screenshot)
        scaled_start(session, program, probe, os.path.join(work, "scaled"))
        for name, arguments, display in HEADLESS_CASES:
            headless_start(session, program, probe, os.path.join(work, name.replace(" ", "-")),
                           name, arguments, display)
    finally:
        session.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("window test passed: title, sizes, 20 controls in both languages, message boxes, "
          "tray icons and their menu, the address copied and its QR code read, the options "
          "dialog, Enter and Esc, the window at 150%, headless without a window", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
