#!/usr/bin/env python3
"""Side-by-side benchmark of tolvex against the servers a user would pick instead.

Starts, on loopback, tolvex (the real program with -restore and a config.ini of its own),
python3 -m http.server, lighttpd, nginx with one worker and nginx with a worker per processor
(worker_processes auto), all serving the same folder, and prints one table: small-file requests
per second at concurrency 1, 16, 64 and 256, both with one request per connection (wrk,
"Connection: close") and over kept connections (wrk's default, keep-alive), for tolvex also at
sleep 5 and with a blacklist of 100,000 addresses; one and eight concurrent downloads of a 256 MiB
file; server CPU seconds per GiB sent; resident memory with 64 idle connections held open; and
with 1,000 idle connections held open, the server's CPU use over 10 s (percent of one processor)
and its resident memory. Each cell is the median of
the rounds with their spread, min-max (a round's one-download figure is itself the median of five
transfers); all servers are measured in one round before the next, so the ratios hold on a noisy
machine, and servers and clients run on disjoint halves of the processors.

PHP pages get a table of their own: a phpinfo() page and a heavier one (a loop that builds some
300 KB of HTML, about what a blog's front page costs) at 4 and 16 clients over kept
connections, time per page and requests per second, for tolvex with its pool of php-cgi workers
beside nginx with php-fpm (a static pool of as many processes, the same PHP), and for tolvex with one php-cgi per request (a php-cgi that does not speak
FastCGI, the pool standing aside) to show what the pool gains.

Run by hand (never by the tests):
    python3 bench/run.py [--build build] [--rounds 3] [--quick] [--php-only] [--php-workers N]
--quick is a smoke check: one round of short runs; --php-only runs the PHP table alone. Needs:
wrk, lighttpd, nginx (nginx-light), curl, php-cgi and php-fpm (php8.2-fpm), all in
scripts/install-deps.sh's test list. Traffic goes to 127.0.0.1 only.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Servers and load generators run on disjoint halves of the processors, so that neither steals
# the other's processor and every server meets the same placement: without it, figures at one
# client moved by a third from run to run with where the scheduler happened to put each side.
_CPUS = sorted(os.sched_getaffinity(0))
SERVER_CPUS = set(_CPUS[:len(_CPUS) // 2]) if len(_CPUS) >= 4 else set(_CPUS)
CLIENT_CPUS = set(_CPUS[len(_CPUS) // 2:]) if len(_CPUS) >= 4 else set(_CPUS)


def on_cpus(cpus):
    """A preexec_fn that confines the child process (and its threads) to cpus."""
    return lambda: os.sched_setaffinity(0, cpus)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def process_tree(pid):
    """The pid and all its descendants (nginx and lighttpd may fork workers)."""
    pids = [pid]
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) in pids and int(entry.name) not in pids:
            pids.append(int(entry.name))
    return pids


def cpu_seconds(pid):
    total = 0
    for p in process_tree(pid):
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime + stime, clock ticks
    return total / CLOCK_TICKS


def resident_kib(pid):
    total = 0
    for p in process_tree(pid):
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


class Server:
    def __init__(self, name, argv, port, cwd, env=None):
        self.name, self.argv, self.port, self.cwd, self.env = name, argv, port, cwd, env
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True,
                                     preexec_fn=on_cpus(SERVER_CPUS))
        if not wait_for_port(self.port):
            self.stop()
            raise RuntimeError(f"{self.name} did not start on port {self.port}")
        time.sleep(0.3)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def long_blacklist(lines=100_000):
    """A list of that many addresses, none of them the loopback client's."""
    return "".join(f"10.{n >> 16}.{(n >> 8) & 255}.{n & 255}\n" for n in range(lines))


def tolvex_server(name, build, work, docroot, sleep_ms, blacklist="", max_clients=2000,
                  timeout=60):
    port = free_port()
    folder = work / name
    folder.mkdir()
    # By default the time-out outlasts the idle measure, and there is room for every idle
    # connection.
    config = (f"timeout {timeout}\nsommeil {sleep_ms}\ndefaud path {docroot}\nport {port}\n"
              f"max clients {max_clients}\nlist forbidden false\nscripts false\nlanguage EN\n")
    (folder / "config.ini").write_text(config)
    (folder / "blacklist.txt").write_text(blacklist)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return Server(name, [str(build / "tolvex"), "-restore"], port, folder, env)


def python_server(work, docroot):
    port = free_port()
    return Server("python3 http.server",
                  [sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                   "--directory", str(docroot)], port, work)


def lighttpd_server(work, docroot):
    port = free_port()
    conf = work / "lighttpd.conf"
    conf.write_text(f'server.document-root = "{docroot}"\nserver.port = {port}\n'
                    'server.bind = "127.0.0.1"\nserver.max-connections = 4096\n'
                    'server.max-fds = 8192\nserver.network-backend = "sendfile"\n'
                    'server.max-keep-alive-requests = 1000000\n'
                    f'server.errorlog = "{work}/lighttpd-error.log"\n')
    return Server("lighttpd", ["lighttpd", "-D", "-f", str(conf)], port, work)


def nginx_config(prefix, port, docroot, workers, http="", location=""):
    """nginx.conf for a server on port over docroot with that many worker processes ("auto": one
    per processor it may use), its files under prefix; http and location add lines to the http
    block and a location block to the server."""
    return f"""
daemon off;
worker_processes {workers};
worker_rlimit_nofile 8192;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    {http}
    server {{ listen 127.0.0.1:{port}; root {docroot}; {location} }}
}}
"""


def nginx_server(work, docroot, workers="1"):
    """nginx with that many worker processes ("auto": one per processor it may use)."""
    port = free_port()
    prefix = work / f"nginx-{workers}"
    (prefix / "logs").mkdir(parents=True)
    conf = prefix / "nginx.conf"
    conf.write_text(nginx_config(prefix, port, docroot, workers))
    name = "nginx" if workers == "1" else f"nginx ({workers} workers)"
    return Server(name, ["nginx", "-p", str(prefix), "-c", str(conf)], port, work)


PHP_CGI = "/usr/bin/php-cgi"
PHP_FPM = "/usr/sbin/php-fpm8.2"

# The heavier page: some 300 KB of HTML, 800 posts each escaped, formatted and given sorted
# comments, which costs PHP about what a blog's front page does once its scripts are compiled
# (some 25 ms of one processor here).
HEAVY_PAGE = r"""<?php
$posts = [];
for ($i = 0; $i < 800; $i++) {
    $title = htmlspecialchars('Post number ' . $i . ': <notes> & "quotes"', ENT_QUOTES);
    $words = str_repeat('lorem ipsum dolor sit amet ', 2 + $i % 4);
    $words = preg_replace_callback('/\b(\w)(\w*)\b/', fn($m) => strtoupper($m[1]) . $m[2], $words);
    $comments = [];
    for ($j = 0; $j < 20; $j++) {
        $comments[] = ['author' => "reader $j", 'hash' => md5("$i-$j"), 'at' => 1700000000 + $j];
    }
    $comments = json_decode(json_encode($comments), true);
    usort($comments, fn($a, $b) => strcmp($a['hash'], $b['hash']));
    $tags = implode(', ', array_map(fn($t) => sprintf('<a href="/tag/%d">#%d</a>', $t, $t),
        range($i % 5, $i % 5 + 3)));
    $posts[] = sprintf('<article id="post-%d" class="post %s"><h2><a href="/?p=%d">%s</a></h2>'
        . '<p>%s</p><footer>%s, %s, %d comments, first by %s</footer></article>', $i,
        $i % 2 ? 'odd' : 'even', $i, $title, $words, $tags,
        date('Y-m-d', 1700000000 + $i * 86400), count($comments), $comments[0]['author']);
}
usort($posts, fn($a, $b) => strcmp($b, $a));
echo '<!DOCTYPE html><html><head><title>Blog</title></head><body>', implode(PHP_EOL, $posts),
    '</body></html>';
"""

PHP_PAGES = {"phpinfo": "info.php", "heavy": "heavy.php"}
PHP_CONCURRENCIES = (4, 16)


def write_php_pages(docroot):
    (docroot / "info.php").write_text("<?php phpinfo();")
    (docroot / "heavy.php").write_text(HEAVY_PAGE)


def tolvex_php_server(name, build, work, docroot, workers, interpreter=PHP_CGI):
    """tolvex at sleep 0 with php/php-cgi in its folder: the system's php-cgi (the pool of
    `workers`), or another program in its place."""
    server = tolvex_server(name, build, work, docroot, 0)
    (server.cwd / "php").mkdir()
    (server.cwd / "php" / "php-cgi").symlink_to(interpreter)
    with open(server.cwd / "config.ini", "a") as config:
        config.write(f"php workers {workers}\n")
    return server


def cgi_only_php(work):
    """php-cgi behind a wrapper that ends at once when started as a FastCGI worker (its standard
    input a socket), so tolvex's pool stands aside and runs one php-cgi per request."""
    wrapper = work / "php-cgi-per-request"
    wrapper.write_text(f"#!/bin/sh\n[ -S /dev/stdin ] && exit 1\nexec {PHP_CGI} \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


class NginxPhpFpm(Server):
    """nginx (a worker per processor) passing .php pages to php-fpm on a Unix socket, a
    connection per page as Debian sets it up: kept FastCGI connections (fastcgi_keep_conn with an
    upstream keepalive) tie a php-fpm process to each nginx worker's idle connection, and with
    more nginx workers than php-fpm processes pages then stall for seconds. php-fpm is a static
    pool of `workers` processes."""

    def __init__(self, work, docroot, workers):
        port = free_port()
        prefix = work / f"nginx-fpm-{workers}"
        (prefix / "logs").mkdir(parents=True)
        socket_path = prefix / "php-fpm.sock"
        (prefix / "php-fpm.conf").write_text(f"""
[global]
pid = {prefix}/php-fpm.pid
error_log = {prefix}/logs/php-fpm.log
daemonize = no
[bench]
user = root
listen = {socket_path}
listen.mode = 0666
pm = static
pm.max_children = {workers}
""")
        # Room for the heavy page in memory: past its buffers nginx spools a page to a file.
        (prefix / "nginx.conf").write_text(nginx_config(
            prefix, port, docroot, "auto", "fastcgi_buffer_size 32k; fastcgi_buffers 64 16k;",
            "location ~ \\.php$ { include /etc/nginx/fastcgi_params; fastcgi_param "
            f"SCRIPT_FILENAME $document_root$fastcgi_script_name; fastcgi_pass unix:{socket_path}; }}"))
        super().__init__(f"nginx + php-fpm ({workers} workers)",
                         ["nginx", "-p", str(prefix), "-c", str(prefix / "nginx.conf")], port, work)
        self.fpm_argv = [PHP_FPM, "-R", "-F", "-y", str(prefix / "php-fpm.conf")]
        self.socket_path = socket_path
        self.fpm = None

    def start(self):
        self.fpm = subprocess.Popen(self.fpm_argv, cwd=self.cwd, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True, preexec_fn=on_cpus(SERVER_CPUS))
        deadline = time.time() + 10
        while not self.socket_path.exists() and time.time() < deadline:
            time.sleep(0.05)
        super().start()

    def stop(self):
        super().stop()
        if self.fpm and self.fpm.poll() is None:
            os.killpg(self.fpm.pid, signal.SIGTERM)
            try:
                self.fpm.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.fpm.pid, signal.SIGKILL)
                self.fpm.wait()


def wrk_page(port, path, connections, seconds):
    """Requests per second and the mean time per page (ms) of wrk on a page over kept
    connections. Each connection has one page on its way at a time, so the mean time per page is
    the connections over the rate; wrk's own mean leaves out the pages it cut at its end."""
    out = subprocess.run(["wrk", "-t", str(min(connections, 4)), "-c", str(connections),
                          "-d", f"{seconds}s", f"http://127.0.0.1:{port}/{path}"],
                         capture_output=True, text=True, timeout=seconds + 60,
                         preexec_fn=on_cpus(CLIENT_CPUS)).stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError(f"port {port} answered errors on {path} under wrk:\n{out}")
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    rate = float(match.group(1)) if match else 0.0
    return rate, (1000.0 * connections / rate if rate > 0 else float("nan"))


def php_table(build, work, docroot, workers, rounds, seconds):
    """The PHP pages' table, and the pool's targets against nginx + php-fpm."""
    write_php_pages(docroot)
    pool = f"tolvex ({workers} php-cgi workers)"
    servers = [tolvex_php_server(pool, build, work, docroot, workers),
               NginxPhpFpm(work, docroot, workers),
               tolvex_php_server("tolvex (php-cgi per request)", build, work, docroot, workers,
                                 cgi_only_php(work))]

    def measure(server, r):
        for page, path in PHP_PAGES.items():
            # The first pages compile the scripts and warm every worker.
            wrk_page(server.port, path, max(PHP_CONCURRENCIES), 1)
            for c in PHP_CONCURRENCIES:
                rate, latency = wrk_page(server.port, path, c, seconds)
                r.setdefault(f"{page} c{c} req/s", []).append(rate)
                r.setdefault(f"{page} c{c} ms", []).append(latency)

    results = run_rounds(servers, rounds, measure, "PHP ")
    columns = [f"{page} c{c} {unit}" for page in PHP_PAGES for c in PHP_CONCURRENCIES
               for unit in ("req/s", "ms")]
    print(f"PHP pages over kept connections (phpinfo(); heavy: some 300 KB of HTML), requests "
          f"per second and mean time per page in ms; each cell the median of {rounds} round(s),"
          f" min-max in brackets.")
    print()
    print_table(results, columns, lambda c: 0 if c.endswith("req/s") else 2)
    table = {name: {k: median(v) for k, v in r.items()} for name, r in results.items()}
    ours, theirs = table[pool], table[f"nginx + php-fpm ({workers} workers)"]
    print()
    print("| target | figure | met |")
    print("|---|---|---|")
    for page in PHP_PAGES:
        for c in PHP_CONCURRENCIES:
            key = f"{page} c{c} ms"
            figure = ours[key] / theirs[key]
            print(f"| {page} c{c}: time per page within 1.5x of nginx + php-fpm | "
                  f"{figure:.2f} | {'yes' if figure <= 1.5 else 'no'} |")
    print()


def wrk_rate(port, connections, seconds, keep_alive):
    """Requests per second of wrk on 1k.bin: one request per connection, or, with keep_alive,
    as many as each kept connection carries (wrk's default)."""
    threads = min(connections, 4)
    close = [] if keep_alive else ["-H", "Connection: close"]
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                          *close, f"http://127.0.0.1:{port}/1k.bin"],
                         capture_output=True, text=True, timeout=seconds + 30,
                         preexec_fn=on_cpus(CLIENT_CPUS)).stdout
    if "Non-2xx" in out:
        raise RuntimeError(f"port {port} answered errors under wrk:\n{out}")
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return float(match.group(1)) if match else 0.0


def download_rate(server, parallel, size):
    """MB/s of `parallel` simultaneous downloads of big.bin (their bytes over the wall time from
    the first start to the last end), the server's CPU seconds spent on them and the bytes
    received."""
    cpu_before = cpu_seconds(server.proc.pid)
    start = time.time()
    procs = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}",
                               f"http://127.0.0.1:{server.port}/big.bin"],
                              stdout=subprocess.PIPE, text=True,
                              preexec_fn=on_cpus(CLIENT_CPUS)) for _ in range(parallel)]
    received = sum(int(p.communicate(timeout=300)[0] or 0) for p in procs)
    elapsed = time.time() - start
    cpu = cpu_seconds(server.proc.pid) - cpu_before
    if received < parallel * size:
        return 0.0, float("nan"), received
    return received / elapsed / 1e6, cpu, received


def single_download_rate(server, size, transfers=5):
    """Median MB/s of `transfers` downloads of big.bin one after the other, each timed by curl
    from its connect to its last byte, with the server's CPU seconds and the bytes received.

    One 256 MiB transfer on loopback lasts a tenth of a second or so, and its rate falls into
    distinct levels with where the two processes and the kernel's work land: a single transfer
    per run made this figure a draw between those levels for every server."""
    cpu_before = cpu_seconds(server.proc.pid)
    rates, received = [], 0
    for _ in range(transfers):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w",
                              "%{size_download} %{speed_download}",
                              f"http://127.0.0.1:{server.port}/big.bin"],
                             capture_output=True, text=True, timeout=300,
                             preexec_fn=on_cpus(CLIENT_CPUS)).stdout.split()
        got = int(out[0]) if out else 0
        received += got
        rates.append(float(out[1]) / 1e6 if got >= size else 0.0)
    cpu = cpu_seconds(server.proc.pid) - cpu_before
    return median(rates), cpu, received


def idle_connections(server, count, seconds):
    """Holds `count` connections open that send nothing and returns the server's CPU use over
    `seconds` (percent of one processor) and its resident MiB at the end."""
    sockets = []
    try:
        for _ in range(count):
            # A server with a short listen queue (python's is 5) refuses a burst: pace it.
            for attempt in range(50):
                try:
                    sockets.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
                    break
                except OSError:
                    if server.proc.poll() is not None:
                        raise RuntimeError(f"{server.name} ended during the benchmark")
                    time.sleep(0.02 * (attempt + 1))
        time.sleep(1.0)  # the admissions settle
        cpu_before, start = cpu_seconds(server.proc.pid), time.time()
        time.sleep(seconds)
        cpu = cpu_seconds(server.proc.pid) - cpu_before
        percent = 100 * cpu / max(time.time() - start, 1e-3)
        return percent, resident_kib(server.proc.pid) / 1024
    finally:
        for s in sockets:
            s.close()
        time.sleep(0.5)


def median(values):
    return statistics.median(values) if values else float("nan")


def cell(values, digits):
    """The median of a cell's rounds with their spread, min-max (the median alone for one)."""
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.{digits}f}"
    return f"{median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def run_rounds(servers, rounds, measure, label=""):
    """Each server's figures, by column, over the rounds: in each round every server is started
    in turn, measured (measure(server, its figures)) and stopped before the next starts."""
    results = {s.name: {} for s in servers}
    try:
        for done in range(rounds):
            for server in servers:
                server.start()
                try:
                    measure(server, results[server.name])
                finally:
                    server.stop()
            print(f"{label}round {done + 1}/{rounds} done", file=sys.stderr)
    finally:
        for server in servers:
            server.stop()
    return results


def print_table(results, columns, digits):
    """One row per server, a cell per column: digits(column) places after the point."""
    print("| server | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for name, r in results.items():
        cells = [cell(r.get(c, []), digits(c)) for c in columns]
        print(f"| {name} | " + " | ".join(cells) + " |")


CONCURRENCIES = (1, 16, 64, 256)
IDLE_CONNECTIONS = 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds over all servers; each cell is their median (default 3)")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke check: one round of short runs")
    parser.add_argument("--php-only", action="store_true", help="the PHP pages' table alone")
    parser.add_argument("--php-workers", type=int, default=4,
                        help="tolvex's PHP workers and php-fpm's static pool (default 4)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    if not (build / "tolvex").exists():
        sys.exit(f"{build}/tolvex not found: build first (make build)")
    for tool in ("wrk", "lighttpd", "nginx", "curl", PHP_CGI, PHP_FPM):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps.sh test installs it")
    # A thousand idle connections, and wrk's 256, on both ends: the servers inherit the limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))

    seconds = 2 if args.quick else 5
    idle_seconds = 2 if args.quick else 10
    big_size = (32 if args.quick else 256) * 2**20
    rounds = 1 if args.quick else max(1, args.rounds)

    work = Path(tempfile.mkdtemp(prefix="tolvex-bench-"))
    work.chmod(0o755)  # nginx's workers run as another user and must read the folder
    docroot = work / "www"
    docroot.mkdir()
    if args.php_only:
        try:
            php_table(build, work, docroot, args.php_workers, rounds, seconds)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    php_work = Path(tempfile.mkdtemp(prefix="tolvex-bench-php-"))
    php_work.chmod(0o755)
    (php_work / "www").mkdir()
    (docroot / "1k.bin").write_bytes(os.urandom(1024))
    with open(docroot / "big.bin", "wb") as f:
        chunk = os.urandom(2**20)
        for _ in range(big_size // 2**20):
            f.write(chunk)

    servers = [tolvex_server("tolvex (sleep 0)", build, work, docroot, 0),
               tolvex_server("tolvex (sleep 5)", build, work, docroot, 5),
               tolvex_server("tolvex (sleep 0, 100k-line blacklist)", build, work, docroot, 0,
                             long_blacklist()),
               python_server(work, docroot), lighttpd_server(work, docroot),
               nginx_server(work, docroot), nginx_server(work, docroot, "auto")]

    def measure(server, r):
        for c in CONCURRENCIES:
            for keep_alive in (False, True):
                key = f"{'keep' if keep_alive else 'close'} c{c}"
                r.setdefault(key, []).append(
                    wrk_rate(server.port, c, seconds, keep_alive))
        if "sleep 5" not in server.name and "blacklist" not in server.name:
            rate, cpu, sent = single_download_rate(server, big_size)
            r.setdefault("1 dl MB/s", []).append(rate)
            rate8, cpu8, sent8 = download_rate(server, 8, big_size)
            r.setdefault("8 dl MB/s", []).append(rate8)
            # Over all thirteen downloads: the kernel counts CPU time in 10 ms ticks,
            # and one 256 MiB download takes only a handful of them.
            gib = (sent + sent8) / 2**30
            r.setdefault("CPU s/GiB", []).append((cpu + cpu8) / gib)
        r.setdefault("RSS MiB idle64", []).append(idle_connections(server, 64, 0)[1])
        if "sleep 5" not in server.name and "blacklist" not in server.name:
            percent, rss = idle_connections(server, IDLE_CONNECTIONS, idle_seconds)
            r.setdefault(f"idle{IDLE_CONNECTIONS} CPU %", []).append(percent)
            r.setdefault(f"idle{IDLE_CONNECTIONS} RSS MiB", []).append(rss)

    try:
        results = run_rounds(servers, rounds, measure)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rates = [f"{kind} c{c}" for c in CONCURRENCIES for kind in ("close", "keep")]
    columns = rates + ["1 dl MB/s", "8 dl MB/s", "CPU s/GiB", "RSS MiB idle64",
                       f"idle{IDLE_CONNECTIONS} CPU %", f"idle{IDLE_CONNECTIONS} RSS MiB"]
    print(f"Requests per second of 1k.bin (close: one request per connection; keep: kept "
          f"connections); each cell the median of {rounds} round(s), min-max in brackets.")
    print()
    print_table(results, columns, lambda c: 0 if c in rates else 2)

    table = {name: {k: median(v) for k, v in r.items()} for name, r in results.items()}
    fast, light = table["tolvex (sleep 0)"], table["lighttpd"]
    nginx = table["nginx (auto workers)"]
    slow = table["tolvex (sleep 5)"]
    listed = table["tolvex (sleep 0, 100k-line blacklist)"]
    idle_cpu, idle_rss = f"idle{IDLE_CONNECTIONS} CPU %", f"idle{IDLE_CONNECTIONS} RSS MiB"
    print()
    print("| target | figure | met |")
    print("|---|---|---|")
    checks = []
    for c in CONCURRENCIES[1:]:
        checks.append((f"close c{c} >= nginx (auto)", fast[f"close c{c}"] / nginx[f"close c{c}"],
                       1.0, True))
    checks.append(("close c1 >= lighttpd", fast["close c1"] / light["close c1"], 1.0, True))
    for c in CONCURRENCIES:
        checks.append((f"keep c{c} >= lighttpd", fast[f"keep c{c}"] / light[f"keep c{c}"], 1.0,
                       True))
        checks.append((f"keep c{c} >= half of nginx (auto)",
                       fast[f"keep c{c}"] / nginx[f"keep c{c}"], 0.5, True))
    checks += [
        (f"{IDLE_CONNECTIONS} idle connections < 1% of a processor", fast[idle_cpu], 1.0, False),
        (f"{IDLE_CONNECTIONS} idle connections < 40 MiB", fast[idle_rss], 40, False),
        ("one download >= nginx (auto)", fast["1 dl MB/s"] / nginx["1 dl MB/s"], 1.0, True),
        ("CPU per GiB <= nginx (auto)", fast["CPU s/GiB"] / nginx["CPU s/GiB"], 1.0, False),
        ("sleep 5, one client: one admission a pass, within 2% of 200/s",
         slow["close c1"] / 200, None, None),
        ("sleep 5 kept connections >= 90% of sleep 0", slow["keep c16"] / fast["keep c16"], 0.9,
         True),
        ("100k-line blacklist c16 >= 90% empty one", listed["close c16"] / fast["close c16"],
         0.9, True),
        ("RSS with 64 idle connections < 32 MiB", fast["RSS MiB idle64"], 32, False),
    ]
    for label, figure, bound, at_least in checks:
        if bound is None:
            met = abs(figure - 1.0) <= 0.02
        else:
            met = figure >= bound if at_least else figure <= bound
        print(f"| {label} | {figure:.2f} | {'yes' if met else 'no'} |")
    print()
    try:
        php_table(build, php_work, php_work / "www", args.php_workers, rounds, seconds)
    finally:
        shutil.rmtree(php_work, ignore_errors=True)


if __name__ == "__main__":
    main()
