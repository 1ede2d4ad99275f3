#!/usr/bin/env python3
"""The Windows program under Wine, as a client on the network sees it.

tolvex.exe serves a folder from the Linux side's point of view: curl asks for files, folders,
names that Windows opens for another entry, a PHP page answered by the php-cgi.exe stand-in, and
a batch file run through Wine's cmd with every character cmd acts on in its query. Then the
program is made to fault from outside and must come back serving, and a quit must save
config.ini over the one that exists.

Arguments: tolvex.exe, the php-cgi.exe stand-in, the fault injector. The caller sets WINEPREFIX
(and keeps a wineserver running, or every start costs seconds).
"""

import glob
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile

PROGRAM, PHP_STAND_IN, FAULT_INJECTOR = sys.argv[1:4]
# The release's sample batch page, written for cmd.
SAMPLE_BATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                            "windows", "echo.bat")
del sys.argv[1:4]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def windows_path(path):
    """The path as Wine's programs see it: Wine maps the Linux root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def eventually(check, seconds=30):
    """True once check() is, false when it never was within the (hang-catching) bound."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.2)
    return False


def wine(*arguments, **options):
    return subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60,
                          **options)


class ProgramUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tolvex-wine-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        # An executable name of this test's own, so that ending it ends no other test's copy.
        self.name = "tolvex-%d.exe" % os.getpid()
        shutil.copy(PROGRAM, os.path.join(self.folder, self.name))
        os.makedirs(os.path.join(self.folder, "php"))
        shutil.copy(PHP_STAND_IN, os.path.join(self.folder, "php", "php-cgi.exe"))
        www = os.path.join(self.folder, "www")
        os.makedirs(os.path.join(www, "sub"))
        self.write("www/index.html", "<html>index page</html>")
        self.write("www/page.txt", "plain text")
        self.write("www/a.php", "<?php echo 'the page ran'; ?>")
        self.write("www/echo.bat", "@echo off\r\necho [%1]\r\n")
        shutil.copy(SAMPLE_BATCH, os.path.join(www, "sample.bat"))
        self.port = free_port()
        self.config = ("timeout 5\r\nsommeil 1\r\ndefaud path %s\r\nport %d\r\nmax clients 30\r\n"
                       "list forbidden false\r\nscripts true\r\nlanguage EN\r\n"
                       % (windows_path(www), self.port))
        self.write("config.ini", self.config)
        self.output = open(os.path.join(self.folder, "stdout.txt"), "wb")
        self.addCleanup(self.output.close)
        self.program = subprocess.Popen(["wine", self.name, "-restore"], cwd=self.folder,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_program)
        self.assertTrue(eventually(lambda: self.fetch("/page.txt")[0] == 200),
                        "tolvex.exe never served; its output: " + self.read("stdout.txt"))

    def end_program(self):
        wine(FAULT_INJECTOR, "--end", self.name)
        try:
            self.program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.program.kill()
            self.program.wait()

    def write(self, name, content):
        with open(os.path.join(self.folder, name), "w", newline="") as out:
            out.write(content)

    def read(self, name):
        try:
            with open(os.path.join(self.folder, name), "rb") as source:
                return source.read().decode("cp1252")
        except FileNotFoundError:
            return ""

    def fetch(self, target, data=None):
        """(status, body) of one request, (0, "") when nothing answered."""
        command = ["curl", "-s", "--path-as-is", "-g", "--max-time", "20", "-o", "-",
                   "-w", "\n%{http_code}", "http://127.0.0.1:%d%s" % (self.port, target)]
        if data is not None:
            command[1:1] = ["--data-binary", data]
        result = subprocess.run(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        body, _, status = result.stdout.decode("cp1252").rpartition("\n")
        return int(status or 0), body

    def test_files_folders_and_names_of_another_entry(self):
        cases = [
            ("the served folder", "/", 200, "index page"),
            ("a folder asked for with its separator", "/sub/", 200, ""),
            ("a file", "/page.txt", 200, "plain text"),
            ("a missing file", "/missing.txt", 404, ""),
            ("a trailing dot", "/a.php.", 403, ""),
            ("a trailing blank", "/a.php%20", 403, ""),
            ("the data stream", "/a.php::$DATA", 403, ""),
            ("a folder with a trailing dot", "/sub./page.txt", 403, ""),
            ("a device", "/nul", 403, ""),
            ("a device with an extension", "/con.txt", 403, ""),
        ]
        for name, target, status, part in cases:
            with self.subTest(name):
                got, body = self.fetch(target)
                self.assertEqual(got, status, body)
                self.assertIn(part, body)
                self.assertNotIn("the page ran", body)
        self.assertTrue(eventually(
            lambda: "Name that would open another file refused" in self.read("pelmora.log")))

    def test_the_programs_own_files_are_served_by_no_name(self):
        # The working folder served: its own files are there under every case of their names.
        self.end_program()
        self.write("config.ini", self.config.replace(
            windows_path(os.path.join(self.folder, "www")), windows_path(self.folder)))
        self.write("config.ini.tmp", "secret copy")
        self.program = subprocess.Popen(["wine", self.name, "-restore"], cwd=self.folder,
                                        stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.DEVNULL)
        self.assertTrue(eventually(lambda: self.fetch("/www/page.txt")[0] == 200))
        # A hard link to the settings as they stand while served.
        os.link(os.path.join(self.folder, "config.ini"), os.path.join(self.folder, "www", "c.txt"))
        for target in ["/config.ini", "/CONFIG.INI", "/Config.Ini", "/pelmora.log",
                       "/PELMORA.LOG", "/blacklist.txt", "/BlackList.TXT", "/config.ini.tmp",
                       "/CONFIG.INI.TMP", "/php/php-cgi.exe", "/PHP/PHP-CGI.EXE", "/Php/",
                       "/www/c.txt", "/CONFIG.INI.", "/config.ini::$DATA"]:
            with self.subTest(target):
                status, body = self.fetch(target)
                self.assertEqual(status, 403, body)
                self.assertNotIn("defaud path", body)
                self.assertNotIn("secret", body)
        status, listing = self.fetch("/")
        self.assertEqual(status, 200, listing)
        self.assertIn(">www<", listing)
        for name in ["config.ini", "pelmora.log", "blacklist.txt", "config.ini.tmp", "php"]:
            self.assertNotIn(">%s<" % name, listing)
        self.assertTrue(eventually(
            lambda: "File of the program refused" in self.read("pelmora.log")))

    def test_a_kept_connection_is_served_again_after_waiting_idle(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as client:
            for pause in (0, 1.5, 0):
                # Idle between two requests, the connection waits in the poller of idle
                # connections, which must hand it back to a worker when the next one comes.
                time.sleep(pause)
                client.sendall(b"GET /page.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = b""
                while not answer.endswith(b"plain text"):
                    chunk = client.recv(4096)
                    self.assertTrue(chunk, answer)
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)

    def test_php_page_through_the_stand_in(self):
        status, body = self.fetch("/a.php?x=1&y=%C3%A9")
        self.assertEqual(status, 200, body)
        self.assertIn("environment REQUEST_METHOD=GET", body)
        self.assertIn("environment QUERY_STRING=x=1&y=%C3%A9", body)
        self.assertIn("environment GATEWAY_INTERFACE=CGI/1.1", body)
        status, body = self.fetch("/a.php", data="name=value&other=2")
        self.assertEqual(status, 200, body)
        self.assertIn("environment REQUEST_METHOD=POST", body)
        self.assertIn("input=name=value&other=2", body)

    def test_php_pages_run_on_long_lived_workers(self):
        # The pool started the stand-in as php-cgi.exe's FastCGI mode on a loopback port of its
        # own; one worker serves page after page.
        processes = set()
        for _ in range(6):
            status, body = self.fetch("/a.php")
            self.assertEqual(status, 200, body)
            self.assertRegex(body, r"argument \d+=-b\nargument \d+=127\.0\.0\.1:\d+\n")
            processes.add(re.search(r"process=(\d+)", body).group(1))
        self.assertLess(len(processes), 6, processes)

    def test_batch_queries_never_run_a_command(self):
        made = os.path.join(self.folder, "www", "made.txt")
        cases = [
            ("ampersand", "a%26echo%20made%3Emade.txt", 200, '"a&echo made>made.txt"'),
            ("pipe", "a%7Cecho%20made%3Emade.txt", 200, '"a|echo made>made.txt"'),
            ("redirection", "a%3Emade.txt", 200, '"a>made.txt"'),
            ("less-than", "a%3Cecho.bat", 200, '"a<echo.bat"'),
            ("caret", "a%5E%26echo%20made%3Emade.txt", 200, '"a^&echo made>made.txt"'),
            ("double quote", "a%22%26echo%20made%3Emade.txt%26%22", 200,
             '"a""&echo made>made.txt&"""'),
            # The query is decoded twice on its way (the request path, then the batch runner).
            ("percent", "%2525PATH%2525", 400, ""),
            ("lone percent", "100%25", 400, ""),
            ("line end", "a%0D%0Aecho%20made%3Emade.txt", 400, ""),
            ("line feed", "a%0Aecho%20made%3Emade.txt", 400, ""),
            # Decoded on the way, a zero byte would cut the query short unseen.
            ("zero byte", "a%00echo%20made%3Emade.txt", 400, ""),
            ("zero byte decoded twice", "a%2500b", 400, ""),
        ]
        for name, query, status, part in cases:
            with self.subTest(name):
                got, body = self.fetch("/echo.bat?" + query)
                self.assertEqual(got, status, body)
                self.assertIn(part, body)
                self.assertFalse(os.path.exists(made), body)
        self.assertIn("Query that cannot be passed to the batch file refused",
                      self.read("pelmora.log"))

    def test_a_script_that_takes_its_argument_unquoted_gets_no_command(self):
        self.write("www/unquoted.bat", "@echo off\r\necho [%~1]\r\n")
        made = os.path.join(self.folder, "www", "made.txt")
        status, body = self.fetch("/unquoted.bat?a%26echo%20made%3Emade.txt")
        self.assertEqual(status, 400, body)
        self.assertFalse(os.path.exists(made))
        status, body = self.fetch("/unquoted.bat?word")
        self.assertEqual(status, 200, body)
        self.assertIn("[word]", body)

    def test_the_sample_batch_page_shows_its_argument_as_text(self):
        cases = [
            ("plain", "word", "<plaintext>\r\nword\r\n"),
            ("none", "", "<plaintext>\r\n\"\"\r\n"),
            ("markup and commands", "%3Cb%3E%26echo%20made%3Emade.txt",
             '<plaintext>\r\n"<b>&echo made>made.txt"\r\n'),
        ]
        for name, query, part in cases:
            with self.subTest(name):
                status, body = self.fetch("/sample.bat?" + query)
                self.assertEqual(status, 200, body)
                self.assertTrue(body.endswith(part), body)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "www", "made.txt")))

    def test_a_fault_restarts_the_program_which_serves_again(self):
        injected = wine(FAULT_INJECTOR, self.name)
        self.assertEqual(injected.returncode, 0, injected.stdout)
        crash_line = "the software will try to restore itself"
        self.assertTrue(eventually(lambda: crash_line in self.read("stdout.txt")),
                        self.read("stdout.txt"))
        # The copy started with -restore opens the port again and serves.
        self.assertTrue(eventually(lambda: self.fetch("/page.txt")[0] == 200),
                        self.read("stdout.txt"))

    def test_a_stack_overflow_restarts_the_program_which_serves_again(self):
        injected = wine(FAULT_INJECTOR, "--overflow", self.name)
        self.assertEqual(injected.returncode, 0, injected.stdout)
        crash_line = "the software will try to restore itself"
        self.assertTrue(eventually(lambda: crash_line in self.read("stdout.txt")),
                        self.read("stdout.txt"))
        self.assertTrue(eventually(lambda: crash_line in self.read("pelmora.log")))
        self.assertTrue(eventually(lambda: self.read("stdout.txt").count("Server was started") >= 2),
                        self.read("stdout.txt"))
        self.assertTrue(eventually(lambda: self.fetch("/page.txt")[0] == 200),
                        self.read("stdout.txt"))

    def test_a_quit_saves_config_ini_over_the_one_that_exists(self):
        self.write("config.ini", self.config.replace("timeout 5", "timeout 7"))
        # Wine hands SIGINT to the console program as Ctrl+C; the quit saves the settings in
        # force (timeout 5), replacing the file.
        self.program.send_signal(signal.SIGINT)
        self.program.wait(timeout=60)
        saved = self.read("config.ini")
        self.assertIn("timeout 5", saved)
        self.assertNotIn("timeout 7", saved)


def pe_resources(path):
    """The resources of a PE file: {(type, id): bytes} for every numbered type and id (the
    first language of each), read from its .rsrc section."""
    with open(path, "rb") as program:
        data = program.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, header + 6)[0], \
        struct.unpack_from("<H", data, header + 20)[0]
    table = header + 24 + optional_size
    for index in range(sections):
        name, _, address, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + index * 40)
        if name.rstrip(b"\0") == b".rsrc":
            break
    else:
        return {}

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, raw_at + offset + 12)
        for at in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, raw_at + offset + 16 + at * 8)
            yield ident, target

    found = {}
    for kind, kinds in entries(0):
        for ident, idents in entries(kinds & 0x7FFFFFFF):
            language = next(entries(idents & 0x7FFFFFFF))[1]
            where, size = struct.unpack_from("<II", data, raw_at + language)
            found[(kind, ident)] = data[raw_at + where - address:raw_at + where - address + size]
    return found


class TheProgramFile(unittest.TestCase):
    """What the system reads of tolvex.exe before it runs it: a window program, the manifest,
    the version and the globe."""

    def test_a_window_program_with_its_manifest_version_and_icon(self):
        headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", PROGRAM],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertRegex(headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")
        resources = pe_resources(PROGRAM)
        manifest = resources[(24, 1)].decode("utf-8")
        for part in ("Microsoft.Windows.Common-Controls", "PerMonitorV2",
                     "<longPathAware", ">true</longPathAware>", 'level="asInvoker"'):
            self.assertIn(part, manifest)
        self.assertNotIn("activeCodePage", manifest)
        version = resources[(16, 1)].decode("utf-16-le", "replace")
        for part in ("ProductName", "tolvex HTTP Server", "CompanyName", "FileVersion", "2.6"):
            self.assertIn(part, version)
        # The program's own icon, the first group: the globe at 16, 24, 32, 48 and 256.
        group = resources[(14, 1)]
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = sorted(struct.unpack_from("<B", group, 6 + 14 * at)[0] or 256
                       for at in range(count))
        self.assertEqual(sizes, [16, 24, 32, 48, 256])
        self.assertLess(min(ident for kind, ident in resources if kind == 14), 6339)


class StartedProgram:
    """tolvex.exe (under the given executable name, so that ending it ends no other test's copy)
    started under Wine in its folder with these arguments, ended when the test ends; what it
    prints goes to output.txt beside it, and its pages are fetched by UTF-8 URL."""

    def __init__(self, test, folder, name, arguments, port, environment=None):
        self.folder, self.port = folder, port
        output = open(os.path.join(folder, "output.txt"), "wb")
        test.addCleanup(output.close)
        process = subprocess.Popen(["wine", name, *arguments], cwd=folder, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.DEVNULL)

        def end():
            wine(FAULT_INJECTOR, "--end", name)
            process.wait(timeout=30)
        test.addCleanup(end)

    def fetch(self, target):
        """(status, body as UTF-8) of one request, (0, "") when nothing answered."""
        result = subprocess.run(["curl", "-s", "--max-time", "20", "-o", "-", "-w",
                                 "\n%{http_code}", "http://127.0.0.1:%d%s" % (self.port, target)],
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        body, _, status = result.stdout.rpartition(b"\n")
        return int(status or 0), body.decode("utf-8", "replace")

    def output(self):
        with open(os.path.join(self.folder, "output.txt"), "rb") as printed:
            return printed.read().decode("utf-8", "replace")


class TheRelease(unittest.TestCase):
    """The zip as a Windows user gets it: unpacked anywhere, the program's first start (no
    config.ini yet) serves the sample folder beside it, and the read-me beside it is the one
    for Windows, in both languages."""

    def test_a_first_start_from_the_unpacked_zip_serves_the_sample_folder(self):
        [release] = glob.glob(os.path.join(os.path.dirname(PROGRAM), "tolvex-*-windows.zip"))
        folder = tempfile.mkdtemp(prefix="tolvex-release-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        with zipfile.ZipFile(release) as archive:
            archive.extractall(folder)
        [unpacked] = os.listdir(folder)
        home = os.path.join(folder, unpacked)
        with open(os.path.join(home, "README.txt"), "rb") as read_me:
            text = read_me.read()
        self.assertTrue(text.startswith(b"\xef\xbb\xbf"), "Notepad's UTF-8 mark")
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "CR LF line ends")
        text = text.decode("utf-8")
        for part in ("for Windows", "tolvex.exe", "Firewall", "config.ini", "pelmora.log",
                     "En français", "Pare-feu"):
            self.assertIn(part, text)
        for part in ("apt-get", "Debian", ".deb", " sh "):
            self.assertNotIn(part, text)
        with open(os.path.join(home, "www", "echo.bat"), "rb") as batch:
            self.assertIn(b"echo.%1", batch.read(), "the cmd sample, not the sh one")

        name = "tolvex-release-%d.exe" % os.getpid()
        os.rename(os.path.join(home, "tolvex.exe"), os.path.join(home, name))
        port = free_port()
        program = StartedProgram(self, home, name, ["-headless", "--port", str(port)], port)
        fetch = program.fetch
        self.assertTrue(eventually(lambda: fetch("/")[0] == 200), program.output())
        self.assertIn("<title>tolvex HTTP Server sample</title>", fetch("/")[1])
        status, notes = fetch("/files/notes.txt")
        self.assertEqual(status, 200, notes)
        self.assertIn("A plain text file", notes)


# Names of every script, each from a code page of its own or of none, and the fullwidth letters
# that best-fit conversion would make "page.txt" of.
NAMES = [("e acute", "café.txt"), ("euro", "€uro.txt"), ("L stroke", "Łódź.txt"),
         ("Japanese", "日本語.txt"), ("Russian", "Привет.txt"), ("emoji", "😀.txt"),
         ("fullwidth", "ｐａｇｅ.txt")]
# The system code pages, as Wine takes them from the locale of its process: Western European,
# Central European, Cyrillic, Japanese, and UTF-8 itself (Hindi has no code page of its own:
# the system's code page is then UTF-8, as on a Windows set to "Beta: UTF-8").
CODE_PAGES = [("1252", "en_US.UTF-8"), ("1250", "pl_PL.UTF-8"), ("1251", "ru_RU.UTF-8"),
              ("932", "ja_JP.UTF-8"), ("65001", "hi_IN.UTF-8")]


class NamesOnEveryCodePage(unittest.TestCase):
    """Each name is listed by its text, linked and fetched by its UTF-8 URL, whatever the code
    page; the program itself stored and started in a folder so named, which its settings name
    as UTF-8, comes back after a fault and serves the same names."""

    def test_every_name_on_every_code_page(self):
        for code_page, locale in CODE_PAGES:
            with self.subTest(code_page=code_page):
                self.serve_names(code_page, locale)

    def serve_names(self, code_page, locale):
        base = tempfile.mkdtemp(prefix="tolvex-names-")
        self.addCleanup(shutil.rmtree, base, ignore_errors=True)
        folder = os.path.join(base, "run " + "".join(name[:-4] for _, name in NAMES))
        www = os.path.join(folder, "www")
        os.makedirs(www)
        name = "tolvex-%d.exe" % os.getpid()
        shutil.copy(PROGRAM, os.path.join(folder, name))
        for _, entry in NAMES:
            with open(os.path.join(www, entry), "w", encoding="utf-8") as out:
                out.write("content of " + entry)
        with open(os.path.join(www, "page.txt"), "w") as out:
            out.write("the plain page")
        port = free_port()
        with open(os.path.join(folder, "config.ini"), "wb") as out:
            out.write(("timeout 5\r\nsommeil 1\r\ndefaud path %s\r\nport %d\r\n"
                       "max clients 30\r\nlist forbidden false\r\nscripts false\r\n"
                       "language EN\r\n" % (windows_path(www), port)).encode("utf-8"))
        environment = dict(os.environ, LANG=locale, LC_ALL=locale)
        # The locale reaches Wine's processes as this system code page, or the table tests
        # nothing: a locale the system lacks would leave every run on 1252.
        given = wine(PHP_STAND_IN, env=environment).stdout.decode("cp1252")
        self.assertIn("code pages=%s " % code_page, given)
        program = StartedProgram(self, folder, name, ["-restore"], port, environment)
        fetch, log = program.fetch, program.output
        self.assertTrue(eventually(lambda: fetch("/page.txt")[0] == 200), log())
        for served in ("first start", "after a fault"):
            status, listing = fetch("/")
            self.assertEqual(status, 200, listing)
            for case, entry in NAMES:
                link = urllib.parse.quote(entry)
                self.assertIn('<a href="%s">%s</a>' % (link, entry), listing,
                              "%s, %s" % (case, served))
                status, body = fetch("/" + link)
                self.assertEqual((status, body), (200, "content of " + entry),
                                 "%s, %s" % (case, served))
            # The plain page stays itself, never reached through a look-alike.
            self.assertEqual(fetch("/page.txt"), (200, "the plain page"))
            if served == "first start":
                self.assertEqual(wine(FAULT_INJECTOR, name).returncode, 0)
                self.assertTrue(eventually(
                    lambda: "the software will try to restore itself" in log()), log())
                # The copy is started by its wide path, from the folder so named.
                self.assertTrue(eventually(lambda: log().count("Server was started") >= 2),
                                log())
                self.assertTrue(eventually(lambda: fetch("/page.txt")[0] == 200), log())
        with open(os.path.join(folder, "pelmora.log"), "rb") as written:
            self.assertIn(b"the software will try to restore itself", written.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
