#!/usr/bin/env python3
"""WordPress served by the program, driven with plain HTTP from install to cron.

    tests/wordpress/wordpress_test.py PROGRAM

Starts a private MariaDB (its own data folder and socket under a temporary folder, no network,
no password for its administrator: the socket's owner logs in), copies Debian's WordPress into a
served folder with a wp-config.php of its own, starts PROGRAM headless on a free port with
"fallback page /index.php", then installs WordPress, logs in, turns on "Post name" permalinks,
creates a post through the REST API (cookie and the wp_rest nonce the admin pages print), reads
it back at its pretty link and through /index.php/wp-json/ (PATH_INFO), and has wp-cron.php
publish a post scheduled a few seconds ahead.

Exit code 0 when every check holds, 77 when a package it needs is missing, 1 otherwise.
Everything it starts and makes is gone when it ends.
"""

import getpass
import html
import http.cookiejar
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

WORDPRESS = "/usr/share/wordpress"
THEME = WORDPRESS + "/wp-content/themes/twentytwentythree"
SKIPPED = 77

# How long the database and the program may take to accept their first connection, and a
# scheduled post to turn published once wp-cron.php has answered (its events run after the
# answer is sent): bounds on a wait, never a speed being judged.
START_PATIENCE = 60
CRON_PATIENCE = 60


class CheckFailed(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise CheckFailed(what + (": " + detail if detail else ""))
    print("ok:", what, flush=True)


def find_program(name, *folders):
    found = shutil.which(name)
    if found:
        return found
    for folder in folders:
        candidate = os.path.join(folder, name)
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def missing_packages():
    """The Debian packages among those the test needs that are not installed, by name."""
    missing = []
    if not os.path.isfile(WORDPRESS + "/wp-login.php"):
        missing.append("wordpress")
    if not os.path.isdir(THEME):
        missing.append("wordpress-theme-twentytwentythree")
    if not (find_program("mariadbd", "/usr/sbin") and find_program("mariadb-install-db")
            and find_program("mariadb")):
        missing.append("mariadb-server")
    php_cgi = find_program("php-cgi")
    if not php_cgi:
        missing.append("php-cgi")
    else:
        modules = subprocess.run([php_cgi, "-m"], capture_output=True, text=True).stdout
        if "mysqli" not in modules.split():
            missing.append("php8.2-mysql")
    return missing


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def file_tail(path):
    """The end of a log, for a failure's message."""
    try:
        with open(path, errors="replace") as log:
            return log.read()[-3000:]
    except OSError:
        return ""


def wait_until(condition, patience, what):
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            raise CheckFailed(what + " within %d s" % patience)
        time.sleep(0.2)


class Database:
    """A mariadbd of its own on a socket in `folder`, stopped by stop()."""

    def __init__(self, folder):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.socket = os.path.join(folder, "mariadb.sock")
        self.log = os.path.join(folder, "mariadb.log")
        self.user = getpass.getuser()
        self.process = None

    def start(self):
        # --user: mariadbd refuses to run as root unless told to; as anyone else it is a no-op.
        # The administrator is the socket's owner, logged in by unix_socket: no password made.
        install = subprocess.run(
            [find_program("mariadb-install-db"), "--no-defaults", "--user=" + self.user,
             "--datadir=" + self.data, "--auth-root-authentication-method=socket",
             "--skip-test-db"],
            capture_output=True, text=True)
        if install.returncode != 0:
            raise CheckFailed("mariadb-install-db failed", install.stderr[-2000:])
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [find_program("mariadbd", "/usr/sbin"), "--no-defaults", "--user=" + self.user,
                 "--datadir=" + self.data, "--socket=" + self.socket, "--skip-networking",
                 "--pid-file=" + os.path.join(self.folder, "mariadb.pid"),
                 "--log-error=" + self.log],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        wait_until(lambda: self.process.poll() is not None or self.answers(), START_PATIENCE,
                   "mariadbd answering on its socket")
        check(self.process.poll() is None, "mariadbd runs on its private socket " + self.socket,
              self.tail())

    def tail(self):
        return file_tail(self.log)

    def answers(self):
        return self.sql("SELECT 1").returncode == 0

    def sql(self, statements):
        # The statements go on standard input, so that no password is on a command line.
        return subprocess.run(
            [find_program("mariadb"), "--no-defaults", "--socket=" + self.socket,
             "--user=" + self.user, "--batch"],
            input=statements, capture_output=True, text=True)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Server:
    """The program headless in a working folder of its own, serving `root` on `port`."""

    def __init__(self, program, folder, root, port):
        self.program = program
        self.folder = folder
        self.root = root
        self.port = port
        self.process = None
        self.output = os.path.join(folder, "output.txt")

    def start(self):
        os.makedirs(os.path.join(self.folder, "php"))
        os.symlink(find_program("php-cgi"), os.path.join(self.folder, "php", "php-cgi"))
        # The time-out is past what a PHP page of WordPress's install may take on a loaded
        # machine before its first byte.
        with open(os.path.join(self.folder, "config.ini"), "w") as config:
            config.write("timeout 60\nsommeil 5\ndefaud path %s\nport %d\nmax clients 30\n"
                         "list forbidden false\nscripts false\nlanguage EN\n"
                         "fallback page /index.php\n" % (self.root, self.port))
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with open(self.output, "w") as output:
            self.process = subprocess.Popen(
                [self.program, "-restore"], cwd=self.folder, env=environment,
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True)

        def accepts():
            if self.process.poll() is not None:
                return True
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                return False

        wait_until(accepts, START_PATIENCE, "the program accepting on its port")
        check(self.process.poll() is None,
              "the program serves %s on port %d with fallback page /index.php"
              % (self.root, self.port), self.tail())

    def tail(self):
        return file_tail(self.output)

    def stop(self):
        """SIGTERM, as Ctrl+C; the program's exit code (1 after a quit it was asked for)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.returncode


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    """Redirects come back as answers, so that each step sees the status WordPress chose."""

    def redirect_request(self, *args, **kwargs):
        return None


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.body)


class Browser:
    """Plain HTTP with a cookie jar, as one visitor."""

    def __init__(self, base):
        self.base = base
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(self.cookies), KeepRedirects())

    def request(self, method, path, form=None, body=None, headers=None):
        data = body
        headers = dict(headers or {})
        if form is not None:
            data = urllib.parse.urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers=headers)
        try:
            with self.opener.open(request, timeout=120) as answer:
                return Answer(answer.status, answer.headers, answer.read())
        except urllib.error.HTTPError as error:
            return Answer(error.code, error.headers, error.read())

    def cookie_names(self):
        return {cookie.name for cookie in self.cookies}


def described(answer):
    return "status %d, Location %s, body %r" % (
        answer.status, answer.headers.get("Location"), answer.text()[:1500])


def write_wp_config(root, database_socket, password):
    salts = "".join(
        "define('%s', '%s');\n" % (name, secrets.token_urlsafe(48))
        for name in ("AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT",
                     "SECURE_AUTH_SALT", "LOGGED_IN_SALT", "NONCE_SALT"))
    # Cron runs only when this test asks for wp-cron.php, so that the scheduled post's
    # publication is the request's doing; outside requests are blocked (no update checks to
    # wait on), the loopback is not.
    with open(os.path.join(root, "wp-config.php"), "w") as config:
        config.write(
            "<?php\n"
            "define('DB_NAME', 'wordpress');\n"
            "define('DB_USER', 'wordpress');\n"
            "define('DB_PASSWORD', '%s');\n"
            "define('DB_HOST', 'localhost:%s');\n"
            "define('DB_CHARSET', 'utf8mb4');\n"
            "define('DB_COLLATE', '');\n"
            "%s"
            "$table_prefix = 'wp_';\n"
            "define('WP_DEBUG', false);\n"
            "define('DISABLE_WP_CRON', true);\n"
            "define('WP_HTTP_BLOCK_EXTERNAL', true);\n"
            "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
            "if (!defined('ABSPATH')) { define('ABSPATH', __DIR__ . '/'); }\n"
            "require_once ABSPATH . 'wp-settings.php';\n" % (password, database_socket, salts))


def prepare_site(root, database_socket, password):
    # Debian's copy links wp-config.php's settings and wp-content from /etc and /var/lib: the
    # served copy holds real files, and a wp-config.php of its own.
    shutil.copytree(WORDPRESS, root, symlinks=False,
                    ignore=shutil.ignore_patterns(".htaccess"))
    os.remove(os.path.join(root, "wp-config.php"))
    write_wp_config(root, database_socket, password)
    # WordPress offers "Post name" links without /index.php only where it knows the server sends
    # unknown paths to index.php; the fallback page does that here, which this one line says.
    plugins = os.path.join(root, "wp-content", "mu-plugins")
    os.makedirs(plugins, exist_ok=True)
    with open(os.path.join(plugins, "fallback-page.php"), "w") as plugin:
        plugin.write("<?php\nadd_filter('got_url_rewrite', '__return_true');\n")


def input_values(page, name):
    """The value of each <input> named `name` on the page, in order."""
    values = []
    for tag in re.findall(r"<input\b[^>]*>", page):
        if re.search(r'\bname="%s"' % re.escape(name), tag):
            value = re.search(r'\bvalue="([^"]*)"', tag)
            values.append(html.unescape(value.group(1)) if value else "")
    return values


def form_value(page, name):
    values = input_values(page, name)
    return values[0] if values else None


def install_and_log_in(browser, admin_password):
    first = browser.request("GET", "/")
    check(first.status == 302 and "wp-admin/install.php" in (first.headers.get("Location") or ""),
          "GET / before the install redirects to wp-admin/install.php", described(first))

    installed = browser.request("POST", "/wp-admin/install.php?step=2", form={
        "weblog_title": "Served site", "user_name": "admin", "admin_password": admin_password,
        "admin_password2": admin_password, "admin_email": "admin@example.com",
        "blog_public": "0", "language": "", "Submit": "Install WordPress"})
    check(installed.status == 200 and "Success!" in installed.text(),
          "POST /wp-admin/install.php?step=2 installs WordPress", described(installed))

    form = browser.request("GET", "/wp-login.php")
    check(form.status == 200 and "wordpress_test_cookie" in browser.cookie_names(),
          "GET /wp-login.php shows the form and sets its test cookie", described(form))
    login = browser.request("POST", "/wp-login.php", form={
        "log": "admin", "pwd": admin_password, "wp-submit": "Log In",
        "redirect_to": browser.base + "/wp-admin/", "testcookie": "1"})
    logged_in = any(name.startswith("wordpress_logged_in_") for name in browser.cookie_names())
    check(login.status == 302 and logged_in
          and (login.headers.get("Location") or "").endswith("/wp-admin/"),
          "POST /wp-login.php logs in: 302 to /wp-admin/ with the logged-in cookie",
          described(login))
    dashboard = browser.request("GET", "/wp-admin/")
    check(dashboard.status == 200 and "Dashboard" in dashboard.text(),
          "GET /wp-admin/ with the cookies shows the dashboard", described(dashboard))


def turn_on_post_name_links(browser):
    page = browser.request("GET", "/wp-admin/options-permalink.php")
    text = page.text()
    nonce = form_value(text, "_wpnonce")
    check(page.status == 200 and nonce, "GET /wp-admin/options-permalink.php gives its nonce",
          described(page))
    # The install has already tried a dated structure on a loopback request of its own and kept
    # it when its hello-world post came back through the fallback page.
    structure = form_value(text, "permalink_structure")
    check(structure == "/%year%/%monthnum%/%day%/%postname%/",
          "the install kept dated pretty links after its own loopback check", structure)
    offered = input_values(text, "selection")
    check("/%postname%/" in offered, 'the permalink form offers "Post name" as /%postname%/',
          " ".join(offered))
    saved = browser.request("POST", "/wp-admin/options-permalink.php", form={
        "_wpnonce": nonce, "_wp_http_referer": "/wp-admin/options-permalink.php",
        "selection": "/%postname%/", "permalink_structure": "/%postname%/",
        "category_base": "", "tag_base": "", "submit": "Save Changes"})
    check(saved.status == 302
          and "settings-updated=true" in (saved.headers.get("Location") or ""),
          "POST /wp-admin/options-permalink.php saves Post name links", described(saved))
    # The page the save redirects to is where WordPress rewrites its rules for the new links, as
    # a browser following the redirect has it do.
    location = urllib.parse.urlsplit(saved.headers["Location"])
    shown = browser.request("GET", location.path + "?" + location.query)
    check(shown.status == 200 and "Permalink structure updated." in shown.text()
          and form_value(shown.text(), "permalink_structure") == "/%postname%/",
          "GET of the redirect says the structure is updated to /%postname%/",
          described(shown))


def rest_nonce(browser):
    # The admin pages print the REST API's settings for their scripts: its root and a nonce for
    # the logged-in user's cookie.
    page = browser.request("GET", "/wp-admin/post-new.php")
    match = re.search(r'var wpApiSettings = (\{.*?\});', page.text())
    check(page.status == 200 and match, "GET /wp-admin/post-new.php prints wpApiSettings",
          described(page))
    settings = json.loads(match.group(1))
    check(settings.get("nonce"), "wpApiSettings holds the wp_rest nonce", match.group(1))
    return settings["nonce"]


def create_post(browser, nonce, fields):
    answer = browser.request("POST", "/wp-json/wp/v2/posts", body=json.dumps(fields).encode(),
                             headers={"Content-Type": "application/json", "X-WP-Nonce": nonce})
    return answer


def publish_and_read_back(browser, nonce):
    title = "Served post %s" % secrets.token_hex(4)
    created = create_post(browser, nonce, {"title": title, "status": "publish",
                                           "content": "<p>Body of the served post.</p>"})
    check(created.status == 201,
          "POST /wp-json/wp/v2/posts (through the fallback page) creates a post: 201",
          described(created))
    post = created.json()
    slug = post["slug"]
    expected_link = browser.base + "/" + slug + "/"
    check(post["link"] == expected_link, "the post's link is its pretty permalink " +
          expected_link, post["link"])

    visitor = Browser(browser.base)
    page = visitor.request("GET", "/" + slug + "/")
    check(page.status == 200 and title in page.text()
          and "Body of the served post." in page.text(),
          "GET /%s/ (no such file: the fallback page) shows the post to a visitor" % slug,
          described(page))
    missing = visitor.request("GET", "/no-such-post-%s/" % secrets.token_hex(4))
    check(missing.status == 404, "GET of a slug no post has gives WordPress's 404",
          described(missing))

    path = "/index.php/wp-json/wp/v2/posts/%d" % post["id"]
    through_path_info = visitor.request("GET", path)
    fetched = through_path_info.json() if through_path_info.status == 200 else {}
    check(fetched.get("id") == post["id"] and fetched.get("title", {}).get("rendered") == title,
          "GET %s (PATH_INFO) gives the post as JSON" % path, described(through_path_info))
    return post


def change_and_remove(browser, nonce, post):
    """PATCH and DELETE reach the REST API's page as a JSON client sends them."""
    headers = {"Content-Type": "application/json", "X-WP-Nonce": nonce}
    path = "/wp-json/wp/v2/posts/%d" % post["id"]
    title = "Renamed post %s" % secrets.token_hex(4)
    patched = browser.request("PATCH", path, body=json.dumps({"title": title}).encode(),
                              headers=headers)
    check(patched.status == 200 and patched.json()["title"]["raw"] == title,
          "PATCH %s renames the post" % path, described(patched))
    visitor = Browser(browser.base)
    page = visitor.request("GET", "/%s/" % post["slug"])
    check(page.status == 200 and title in page.text(),
          "GET /%s/ shows the new title" % post["slug"], described(page))
    deleted = browser.request("DELETE", path, headers={"X-WP-Nonce": nonce})
    check(deleted.status == 200 and deleted.json().get("status") == "trash",
          "DELETE %s moves the post to the trash" % path, described(deleted))
    gone = visitor.request("GET", "/%s/" % post["slug"])
    check(gone.status == 404, "GET /%s/ of the trashed post gives 404" % post["slug"],
          described(gone))


def long_target_and_private_files(browser):
    # A search whose request target is near the 8 KiB the server takes: WordPress searches for
    # 1,600 characters at most, and a query argument it does not know makes up the rest.
    word = "w" + secrets.token_hex(700)
    target = "/?s=%s&ref=%s" % (word, "r" * 6000)
    search = Browser(browser.base).request("GET", target)
    check(search.status == 200 and word in search.text(),
          "GET of a %d-byte target /?s=<a %d-character word>&ref=... gives the search page "
          "naming the word" % (len(target), len(word)), described(search))
    # Akismet's .htaccess denies everyone but lets its scripts and styles through, so its folder
    # is served; the file itself never is.
    akismet = "/wp-content/plugins/akismet/"
    access_file = browser.request("GET", akismet + ".htaccess")
    check(access_file.status == 403, "GET %s.htaccess is refused: 403" % akismet,
          described(access_file))
    script = browser.request("GET", akismet + "_inc/akismet.js")
    check(script.status == 200, "GET %s_inc/akismet.js, which its .htaccess lets through, "
          "is served" % akismet, described(script))


def scheduled_post_published_by_cron(browser, nonce):
    # WordPress publishes at once a post scheduled less than a minute ahead.
    when = int(time.time()) + 65
    date_gmt = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(when))
    created = create_post(browser, nonce, {"title": "Scheduled post", "status": "future",
                                           "date_gmt": date_gmt, "content": "Later."})
    check(created.status == 201 and created.json().get("status") == "future",
          "POST /wp-json/wp/v2/posts schedules a post for %s UTC" % date_gmt,
          described(created))
    post_id = created.json()["id"]

    def status():
        answer = browser.request("GET", "/wp-json/wp/v2/posts/%d?context=edit" % post_id,
                                 headers={"X-WP-Nonce": nonce})
        if answer.status != 200:
            raise CheckFailed("GET of the scheduled post", described(answer))
        return answer.json()["status"]

    # Past its time with nothing run yet: cron runs only when wp-cron.php is asked for.
    while time.time() < when + 2:
        time.sleep(0.5)
    check(status() == "future", "the post is still scheduled once its time has passed")

    cron = browser.request("GET", "/wp-cron.php")
    check(cron.status == 200, "GET /wp-cron.php answers 200", described(cron))
    print("    (the post's status when wp-cron.php had answered: %s)" % status())
    # wp-cron.php sends its answer (fastcgi_finish_request) before it runs the events.
    wait_until(lambda: status() == "publish", CRON_PATIENCE,
               "the scheduled post published by the cron event")
    check(True, "after wp-cron.php the scheduled post is published")


def main():
    if len(sys.argv) != 2:
        print("usage: %s PROGRAM" % sys.argv[0], file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    if not os.access(program, os.X_OK):
        print("no program at %s" % program, file=sys.stderr)
        return 1
    missing = missing_packages()
    if missing:
        print("skipped: missing packages %s (scripts/install-deps.sh wordpress installs them)"
              % " ".join(missing))
        return SKIPPED

    temporary = os.path.realpath(tempfile.mkdtemp(prefix="tolvex-wordpress-"))
    database = Database(os.path.join(temporary, "database"))
    server = None
    status = 1
    try:
        os.makedirs(database.folder)
        database.start()
        password = secrets.token_hex(16)
        created = database.sql(
            "CREATE DATABASE wordpress CHARACTER SET utf8mb4;\n"
            "CREATE USER 'wordpress'@'localhost' IDENTIFIED BY '%s';\n"
            "GRANT ALL ON wordpress.* TO 'wordpress'@'localhost';\n" % password)
        check(created.returncode == 0, "a database and its user are made", created.stderr)

        root = os.path.join(temporary, "site")
        prepare_site(root, database.socket, password)
        check(os.path.isfile(os.path.join(root, "wp-login.php")),
              "WordPress copied into " + root + " with its own wp-config.php")

        server = Server(program, os.path.join(temporary, "run"), root, free_port())
        server.start()
        browser = Browser("http://127.0.0.1:%d" % server.port)
        install_and_log_in(browser, secrets.token_urlsafe(18))
        turn_on_post_name_links(browser)
        nonce = rest_nonce(browser)
        post = publish_and_read_back(browser, nonce)
        change_and_remove(browser, nonce, post)
        long_target_and_private_files(browser)
        scheduled_post_published_by_cron(browser, nonce)
        check(server.process.poll() is None, "the program is still serving")
        stopped = server.stop()
        check(stopped == 1, "SIGTERM ends the program as a quit: exit code 1", str(stopped))
        print("all checks hold")
        status = 0
    except CheckFailed as failure:
        print("FAILED:", failure, flush=True)
        if server:
            print("--- the program's output (its end) ---\n" + server.tail())
    finally:
        if server and server.process:
            server.stop()
        database.stop()
        shutil.rmtree(temporary, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
