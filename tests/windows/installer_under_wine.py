#!/usr/bin/env python3
"""The Windows installer under Wine: a silent install into a folder of the test's own puts the
program, the read-me, the sample folder, the php folder's note, the Start-menu entry and the
uninstaller there; the uninstaller then removes all of it but a file the user added.

Argument: the installer. The caller sets WINEPREFIX.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

INSTALLER = sys.argv.pop(1)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def eventually(check, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.2)
    return False


def wine(*arguments):
    return subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


class InstallerUnderWine(unittest.TestCase):
    def test_install_then_uninstall(self):
        folder = tempfile.mkdtemp(prefix="tolvex-setup-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        target = os.path.join(folder, "tolvex")
        # /D must come last and unquoted.
        self.assertEqual(wine(INSTALLER, "/S", "/D=" + windows_path(target)).returncode, 0)
        installed = ["tolvex.exe", "README.txt", "LICENSE.txt", "uninstall.exe",
                     os.path.join("php", "README.txt"), os.path.join("www", "index.html"),
                     os.path.join("www", "echo.bat"), os.path.join("www", "files", "notes.txt")]
        for name in installed:
            self.assertTrue(os.path.isfile(os.path.join(target, name)), name)
        with open(os.path.join(target, "www", "echo.bat"), "rb") as batch:
            self.assertIn(b"echo.%1", batch.read(), "the cmd sample, not the sh one")
        menu = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", os.environ.get(
            "USER", "root"), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
            "Programs", "tolvex")
        self.assertTrue(os.path.isfile(os.path.join(menu, "tolvex HTTP Server.lnk")), menu)

        with open(os.path.join(target, "www", "mine.html"), "w") as page:
            page.write("the user's page")
        wine(os.path.join(target, "uninstall.exe"), "/S")
        # The uninstaller runs a copy of itself and returns at once.
        self.assertTrue(eventually(lambda: not os.path.exists(os.path.join(target, "tolvex.exe"))))
        self.assertTrue(eventually(lambda: not os.path.exists(os.path.join(target, "uninstall.exe"))))
        self.assertEqual(sorted(os.listdir(target)), ["www"])
        self.assertEqual(os.listdir(os.path.join(target, "www")), ["mine.html"])
        self.assertFalse(os.path.exists(menu))


if __name__ == "__main__":
    unittest.main(verbosity=2)
