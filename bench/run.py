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

The load generator is measured too: wrk runs one thread per load processor (never more than its
connections), and in every cell its processes' user and system time over the cell's wall time,
against the processors it may use, is its share; a cell where that share passed 90% in a round
is marked G (the generator, not the server, set it) and counts for no target. A second table
gives the shares.

PHP pages get a table of their own: a phpinfo() page and a heavier one (a loop that builds some
300 KB of HTML, about what a blog's front page costs) at 4 and 16 clients over kept
connections, time per page and requests per second, for tolvex with its pool of php-cgi workers
beside nginx with php-fpm (a static pool of as many processes, the same PHP), and for tolvex
with one php-cgi per request (a php-cgi that does not speak FastCGI, the pool standing aside) to
show what the pool gains.

Run by hand (never by the tests):
    python3 bench/run.py [--build build] [--rounds 3] [--quick] [--php-only] [--php-workers N]
                         [--cells PATTERN...] [--servers PATTERN...] [--machine KIND]
--quick is a smoke check: one round of short runs; --php-only runs the PHP table alone;
--cells runs only the columns that match one of the patterns (shell patterns: 'close c64',
'keep*', 'heavy*'; a column measured with others, such as the downloads' three, brings them);
--servers only the servers whose names match. Needs: wrk, lighttpd, nginx (nginx-light),
curl, php-cgi and php-fpm (php8.2-fpm), all in scripts/install-deps.sh's test list. Traffic goes
to 127.0.0.1 only.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import (LOAD_CPUS, PHP_CGI, PHP_FPM, GeneratorRun, NginxPhpFpm, Server,
                    add_common_arguments, cpu_seconds, free_port, machine_line, matching, median,
                    nginx_server, prepare, print_generator_shares, print_table, resident_kib,
                    run_generator, run_rounds, tolvex_server, wrk_threads)


def long_blacklist(lines=100_000):
    """A list of that many addresses, none of them the loopback client's."""
    return "".join(f"10.{n >> 16}.{(n >> 8) & 255}.{n & 255}\n" for n in range(lines))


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


def cgi_only_php(work):
    """php-cgi behind a wrapper that ends at once when started as a FastCGI worker (its standard
    input a socket), so tolvex's pool stands aside and runs one php-cgi per request."""
    wrapper = work / "php-cgi-per-request"
    wrapper.write_text(f"#!/bin/sh\n[ -S /dev/stdin ] && exit 1\nexec {PHP_CGI} \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


def wrk(port, path, connections, seconds, keep_alive=True, socket_errors_fail=False,
        scheme="http"):
    """wrk on a path, one request per connection or over kept connections (wrk's default):
    (requests per second, wrk's processor share). A server that answers errors (or, with
    socket_errors_fail, drops connections) ends the run."""
    close = [] if keep_alive else ["-H", "Connection: close"]
    out, share = run_generator(["wrk", "-t", str(wrk_threads(connections)), "-c",
                                str(connections), "-d", f"{seconds}s", *close,
                                f"{scheme}://127.0.0.1:{port}/{path}"],
                               wrk_threads(connections), timeout=seconds + 60)
    if "Non-2xx" in out or (socket_errors_fail and "Socket errors" in out):
        raise RuntimeError(f"port {port} answered errors on {path} under wrk:\n{out}")
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    return (float(match.group(1)) if match else 0.0), share


class Group:
    """Columns measured together by one measure(server, figures) step, for the servers where
    applies(server name) holds."""

    def __init__(self, columns, measure, applies=lambda name: True):
        self.columns, self.measure, self.applies = columns, measure, applies


def selected(groups, patterns):
    """The groups with a column that matches one of the patterns (all without patterns)."""
    return [g for g in groups if matching(g.columns, patterns, str)] if patterns else groups


def run_groups(servers, groups, rounds, label=""):
    def measure(server, figures):
        for group in groups:
            if group.applies(server.name):
                group.measure(server, figures)
    return run_rounds([s for s in servers if any(g.applies(s.name) for g in groups)], rounds,
                      measure, label)


def print_targets(table, results, checks):
    """The targets whose cells were measured: (label, (server, column), (server, column) or a
    number, bound, at_least); bound None asks for the figure within 2% of 1. A target over a
    generator-bound cell has no verdict."""
    rows = []
    for label, mine, theirs, bound, at_least in checks:
        cells = [mine] + ([theirs] if isinstance(theirs, tuple) else [])
        if any(s not in table or c not in table[s] for s, c in cells):
            continue
        denominator = table[theirs[0]][theirs[1]] if isinstance(theirs, tuple) else theirs
        figure = table[mine[0]][mine[1]] / denominator
        if any(results[s].generator_bound(c) for s, c in cells):
            met = "no verdict (G)"
        elif bound is None:
            met = "yes" if abs(figure - 1.0) <= 0.02 else "no"
        else:
            met = "yes" if (figure >= bound if at_least else figure <= bound) else "no"
        rows.append(f"| {label} | {figure:.2f} | {met} |")
    if rows:
        print("| target | figure | met |")
        print("|---|---|---|")
        print("\n".join(rows))
        print()


def medians(results):
    return {name: {c: r.median(c) for c in r.values} for name, r in results.items()}


def php_table(build, work, docroot, workers, rounds, seconds, cell_patterns, server_patterns):
    """The PHP pages' table, and the pool's targets against nginx + php-fpm."""
    write_php_pages(docroot)
    pool = f"tolvex ({workers} php-cgi workers)"
    fpm = f"nginx + php-fpm ({workers} workers)"
    servers = [tolvex_server(pool, build, work, docroot, 0, php_workers=workers),
               NginxPhpFpm(work, docroot, workers),
               tolvex_server("tolvex (php-cgi per request)", build, work, docroot, 0,
                             php_workers=workers, php_interpreter=cgi_only_php(work))]
    servers = matching(servers, server_patterns)

    def page_group(page, path, c):
        def measure(server, r):
            # The first pages compile the scripts and warm every worker.
            wrk(server.port, path, max(PHP_CONCURRENCIES), 1, socket_errors_fail=True)
            rate, share = wrk(server.port, path, c, seconds, socket_errors_fail=True)
            r.add(f"{page} c{c} req/s", rate, share)
            # Each connection has one page on its way at a time, so the mean time per page is
            # the connections over the rate; wrk's own mean leaves out the pages it cut at its
            # end.
            r.add(f"{page} c{c} ms", 1000.0 * c / rate if rate > 0 else float("nan"), share)
        return Group([f"{page} c{c} req/s", f"{page} c{c} ms"], measure)

    groups = selected([page_group(page, path, c) for page, path in PHP_PAGES.items()
                       for c in PHP_CONCURRENCIES], cell_patterns)
    if not groups or not servers:
        return
    results = run_groups(servers, groups, rounds, "PHP ")
    columns = [c for g in groups for c in g.columns]
    print(f"PHP pages over kept connections (phpinfo(); heavy: some 300 KB of HTML), requests "
          f"per second and mean time per page in ms; each cell the median of {rounds} round(s),"
          f" min-max in brackets.")
    print()
    print_table(results, columns, lambda c: 0 if c.endswith("req/s") else 2)
    print()
    # A page's rate and its time come from the same wrk run, hence the same share.
    print_generator_shares(results, [c for c in columns if c.endswith("req/s")])
    print_targets(medians(results), results, [
        (f"{page} c{c}: time per page within 1.5x of nginx + php-fpm", (pool, f"{page} c{c} ms"),
         (fpm, f"{page} c{c} ms"), 1.5, False)
        for page in PHP_PAGES for c in PHP_CONCURRENCIES])


def download_rate(server, parallel, size):
    """MB/s of `parallel` simultaneous downloads of big.bin (their bytes over the wall time from
    the first start to the last end), the server's CPU seconds spent on them, the bytes received
    and curl's processor share (one processor per curl, at most the load's)."""
    cpu_before = cpu_seconds(server.proc.pid)
    start = time.time()
    runs = [GeneratorRun(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}",
                          f"http://127.0.0.1:{server.port}/big.bin"], timeout=300)
            for _ in range(parallel)]
    finished = [run.finish() for run in runs]
    elapsed = time.time() - start
    cpu = cpu_seconds(server.proc.pid) - cpu_before
    received = sum(int(out or 0) for out, _, _ in finished)
    share = sum(c for _, c, _ in finished) / (elapsed * min(parallel, len(LOAD_CPUS)))
    if received < parallel * size:
        return 0.0, float("nan"), received, share
    return received / elapsed / 1e6, cpu, received, share


def single_download_rate(server, size, transfers=5):
    """Median MB/s of `transfers` downloads of big.bin one after the other, each timed by curl
    from its connect to its last byte, with the server's CPU seconds, the bytes received and
    curl's processor share over the transfers.

    One 256 MiB transfer on loopback lasts a tenth of a second or so, and its rate falls into
    distinct levels with where the two processes and the kernel's work land: a single transfer
    per run made this figure a draw between those levels for every server."""
    cpu_before = cpu_seconds(server.proc.pid)
    rates, received, curl_cpu, curl_wall = [], 0, 0.0, 0.0
    for _ in range(transfers):
        run = GeneratorRun(["curl", "-s", "-o", "/dev/null", "-w",
                            "%{size_download} %{speed_download}",
                            f"http://127.0.0.1:{server.port}/big.bin"], timeout=300)
        out, cpu, wall = run.finish()
        out = out.split()
        curl_cpu, curl_wall = curl_cpu + cpu, curl_wall + wall
        got = int(out[0]) if out else 0
        received += got
        rates.append(float(out[1]) / 1e6 if got >= size else 0.0)
    cpu = cpu_seconds(server.proc.pid) - cpu_before
    return median(rates), cpu, received, curl_cpu / max(curl_wall, 1e-3)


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


CONCURRENCIES = (1, 16, 64, 256)
IDLE_CONNECTIONS = 1000
RATE_COLUMNS = [f"{kind} c{c}" for c in CONCURRENCIES for kind in ("close", "keep")]
IDLE_CPU, IDLE_RSS = f"idle{IDLE_CONNECTIONS} CPU %", f"idle{IDLE_CONNECTIONS} RSS MiB"


def static_groups(seconds, idle_seconds, big_size):
    """The small-file table's columns, in the table's order, by what measures them together."""
    def full_server(name):
        return "sleep 5" not in name and "blacklist" not in name

    def rate_group(c, keep_alive):
        column = f"{'keep' if keep_alive else 'close'} c{c}"

        def measure(server, r):
            rate, share = wrk(server.port, "1k.bin", c, seconds, keep_alive)
            r.add(column, rate, share)
        return Group([column], measure)

    def downloads(server, r):
        rate, cpu, sent, share = single_download_rate(server, big_size)
        r.add("1 dl MB/s", rate, share)
        rate8, cpu8, sent8, share8 = download_rate(server, 8, big_size)
        r.add("8 dl MB/s", rate8, share8)
        # Over all thirteen downloads: the kernel counts CPU time in 10 ms ticks, and one
        # 256 MiB download takes only a handful of them. The server's cost per byte, which the
        # client's pace does not set: no generator's share.
        r.add("CPU s/GiB", (cpu + cpu8) / ((sent + sent8) / 2**30))

    def idle64(server, r):
        r.add("RSS MiB idle64", idle_connections(server, 64, 0)[1])

    def idle_many(server, r):
        percent, rss = idle_connections(server, IDLE_CONNECTIONS, idle_seconds)
        r.add(IDLE_CPU, percent)
        r.add(IDLE_RSS, rss)

    return ([rate_group(c, keep_alive) for c in CONCURRENCIES for keep_alive in (False, True)]
            + [Group(["1 dl MB/s", "8 dl MB/s", "CPU s/GiB"], downloads, full_server),
               Group(["RSS MiB idle64"], idle64),
               Group([IDLE_CPU, IDLE_RSS], idle_many, full_server)])


def static_checks():
    fast, light = "tolvex (sleep 0)", "lighttpd"
    nginx, slow = "nginx (auto workers)", "tolvex (sleep 5)"
    listed = "tolvex (sleep 0, 100k-line blacklist)"
    checks = [(f"close c{c} >= nginx (auto)", (fast, f"close c{c}"), (nginx, f"close c{c}"), 1.0,
               True) for c in CONCURRENCIES[1:]]
    checks.append(("close c1 >= lighttpd", (fast, "close c1"), (light, "close c1"), 1.0, True))
    for c in CONCURRENCIES:
        checks.append((f"keep c{c} >= lighttpd", (fast, f"keep c{c}"), (light, f"keep c{c}"),
                       1.0, True))
        checks.append((f"keep c{c} >= half of nginx (auto)", (fast, f"keep c{c}"),
                       (nginx, f"keep c{c}"), 0.5, True))
    return checks + [
        (f"{IDLE_CONNECTIONS} idle connections < 1% of a processor", (fast, IDLE_CPU), 1, 1.0,
         False),
        (f"{IDLE_CONNECTIONS} idle connections < 40 MiB", (fast, IDLE_RSS), 1, 40, False),
        ("one download >= nginx (auto)", (fast, "1 dl MB/s"), (nginx, "1 dl MB/s"), 1.0, True),
        ("CPU per GiB <= nginx (auto)", (fast, "CPU s/GiB"), (nginx, "CPU s/GiB"), 1.0, False),
        # A lone client that connects again after each answer is admitted once a pass; many
        # clients at once are not held to the period.
        ("sleep 5, one client: one admission a pass, within 2% of 200/s", (slow, "close c1"), 200,
         None, None),
        ("sleep 5 kept connections >= 90% of sleep 0", (slow, "keep c16"), (fast, "keep c16"),
         0.9, True),
        ("100k-line blacklist c16 >= 90% empty one", (listed, "close c16"), (fast, "close c16"),
         0.9, True),
        ("RSS with 64 idle connections < 32 MiB", (fast, "RSS MiB idle64"), 1, 32, False),
    ]


def static_table(build, work, docroot, rounds, seconds, idle_seconds, big_size, cell_patterns,
                 server_patterns):
    groups = selected(static_groups(seconds, idle_seconds, big_size), cell_patterns)
    servers = [tolvex_server("tolvex (sleep 0)", build, work, docroot, 0),
               tolvex_server("tolvex (sleep 5)", build, work, docroot, 5),
               tolvex_server("tolvex (sleep 0, 100k-line blacklist)", build, work, docroot, 0,
                             long_blacklist()),
               python_server(work, docroot), lighttpd_server(work, docroot),
               nginx_server(work, docroot), nginx_server(work, docroot, "auto")]
    servers = matching(servers, server_patterns)
    if not groups or not servers:
        return
    (docroot / "1k.bin").write_bytes(os.urandom(1024))
    with open(docroot / "big.bin", "wb") as f:
        chunk = os.urandom(2**20)
        for _ in range(big_size // 2**20):
            f.write(chunk)
    results = run_groups(servers, groups, rounds)
    columns = [c for g in groups for c in g.columns]
    print(f"Requests per second of 1k.bin (close: one request per connection; keep: kept "
          f"connections); each cell the median of {rounds} round(s), min-max in brackets; G: "
          f"the load generator passed 90% of its processors in a round (the cell counts for no "
          f"target).")
    print()
    print_table(results, columns, lambda c: 0 if c in RATE_COLUMNS else 2)
    print()
    print("tolvex logs every request (to pelmora.log and to its window's list, here standard "
          "output) while nginx runs with access_log off: we measure against the harder anchor.")
    print()
    print_generator_shares(results, columns)
    print_targets(medians(results), results, static_checks())


COMPRESSED_COLUMN = "gzip 76k.js keep c16"


def compressed_text_table(build, work, docroot, rounds, seconds, cell_patterns, server_patterns):
    """A 76 KB script asked for in gzip over 16 kept connections: tolvex compresses it once and
    answers from its cache of compressed bodies (compressing it costs some 2 ms, a hit some
    0.05 us); nginx with gzip on at the same level compresses it for every answer."""

    from common import nginx_config
    if cell_patterns and not matching([COMPRESSED_COLUMN], cell_patterns, str):
        return
    script = "".join(f"function step{n}(v) {{ return v * {n % 97} + 'x{n * 7919 % 1000}'; }}\n"
                     for n in range(1600))
    (docroot / "76k.js").write_text(script[:76 * 1024])
    nginx_prefix = work / "nginx-gzip"
    (nginx_prefix / "logs").mkdir(parents=True)
    conf = nginx_prefix / "nginx.conf"
    conf.write_text(nginx_config(nginx_prefix, free_port(), docroot, "auto", http=(
        "types { application/javascript js; } gzip on; gzip_comp_level 6; "
        "gzip_min_length 1024; gzip_types application/javascript;")))
    port = int(re.search(r"listen 127.0.0.1:(\d+);", conf.read_text()).group(1))
    servers = matching([tolvex_server("tolvex (sleep 0, compressed)", build, work, docroot, 0),
                        Server("nginx (auto workers, gzip on)",
                               ["nginx", "-p", str(nginx_prefix), "-c", str(conf)], port, work)],
                       server_patterns)
    if not servers:
        return

    def measure(server, r):
        head = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "-H",
                               "Accept-Encoding: gzip", f"http://127.0.0.1:{server.port}/76k.js"],
                              capture_output=True, text=True).stdout
        if "content-encoding: gzip" not in head.lower():
            raise RuntimeError(f"{server.name} sent 76k.js without gzip:\n{head}")
        out, share = run_generator(["wrk", "-t", str(wrk_threads(16)), "-c", "16", "-d",
                                    f"{seconds}s", "-H", "Accept-Encoding: gzip",
                                    f"http://127.0.0.1:{server.port}/76k.js"],
                                   wrk_threads(16), timeout=seconds + 60)
        match = re.search(r"Requests/sec:\s+([\d.]+)", out)
        r.add(COMPRESSED_COLUMN, float(match.group(1)) if match else 0.0, share)

    results = run_rounds(servers, rounds, measure, "compressed text: ")
    print(f"Requests per second of a 76 KB script in gzip over 16 kept connections; each cell "
          f"the median of {rounds} round(s).")
    print()
    print_table(results, [COMPRESSED_COLUMN], lambda c: 0)
    print()
def tls_certificate(work):
    """An ECDSA P-256 certificate and its key, the kind tolvex makes, for nginx."""
    key, cert = work / "nginx-tls.key", work / "nginx-tls.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "30", "-subj", "/CN=localhost",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def tls_servers(build, work, docroot):
    """tolvex serving HTTPS alone (its certificate made at Start) and nginx with one worker
    and a worker per processor over the same kind of certificate."""
    tolvex = tolvex_server("tolvex HTTPS (sleep 0)", build, work, docroot, 0)
    https_port = free_port()
    with open(tolvex.cwd / "config.ini", "a") as config:
        config.write(f"https on true\nhttps port {https_port}\nplain http false\n")
    tolvex.port = https_port
    cert, key = tls_certificate(work)
    servers = [tolvex]
    for workers in ("1", "auto"):
        nginx = nginx_server(work, docroot, workers)
        conf = Path(nginx.argv[-1])
        conf.write_text(conf.read_text().replace(
            f"listen 127.0.0.1:{nginx.port};",
            f"listen 127.0.0.1:{nginx.port} ssl; ssl_certificate {cert}; "
            f"ssl_certificate_key {key}; ssl_protocols TLSv1.2 TLSv1.3;"))
        nginx.name = nginx.name.replace("nginx", "nginx HTTPS", 1)
        servers.append(nginx)
    return servers


def tls_table(build, work, docroot, rounds, seconds, server_patterns):
    """Kept HTTPS connections at 16 clients, and new handshakes per second (one request per
    connection, at 16 clients), against nginx over the same kind of certificate."""
    servers = matching(tls_servers(build, work, docroot), server_patterns)
    if not servers:
        return
    (docroot / "1k.bin").write_bytes(os.urandom(1024))

    def measure(server, r):
        for column, keep_alive in (("tls keep c16", True), ("tls handshakes/s c16", False)):
            rate, share = wrk(server.port, "1k.bin", 16, seconds, keep_alive, scheme="https")
            r.add(column, rate, share)
    columns = ["tls keep c16", "tls handshakes/s c16"]
    results = run_groups(servers, [Group(columns, measure)], rounds, "TLS ")
    print(f"HTTPS requests per second of 1k.bin: kept connections, and one request per "
          f"connection (a full handshake each); median of {rounds} round(s).")
    print()
    print_table(results, columns, lambda c: 0)
    print()
    print_generator_shares(results, columns)


def main():
    parser = argparse.ArgumentParser()
    add_common_arguments(parser, "'tolvex (sleep 0)', 'nginx (auto*'")
    parser.add_argument("--rounds", type=int, default=3,
                        help="rounds over all servers; each cell is their median (default 3)")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke check: one round of short runs")
    parser.add_argument("--php-only", action="store_true", help="the PHP pages' table alone")
    parser.add_argument("--php-workers", type=int, default=4,
                        help="tolvex's PHP workers and php-fpm's static pool (default 4)")
    parser.add_argument("--cells", nargs="+", metavar="PATTERN",
                        help="only the columns matching one of these shell patterns "
                             "('close c64', 'keep*', 'heavy c16*')")
    args = parser.parse_args()
    build = prepare(args, ("wrk", "lighttpd", "nginx", "curl", PHP_CGI, PHP_FPM))

    seconds = 2 if args.quick else 5
    idle_seconds = 2 if args.quick else 10
    big_size = (32 if args.quick else 256) * 2**20
    rounds = 1 if args.quick else max(1, args.rounds)
    cells = ["phpinfo*", "heavy*"] if args.php_only else args.cells

    print(machine_line(args.machine))
    print()
    work = Path(tempfile.mkdtemp(prefix="tolvex-bench-"))
    work.chmod(0o755)  # nginx's workers run as another user and must read the folder
    php_work = Path(tempfile.mkdtemp(prefix="tolvex-bench-php-"))
    php_work.chmod(0o755)
    try:
        (work / "www").mkdir()
        static_table(build, work, work / "www", rounds, seconds, idle_seconds, big_size, cells,
                     args.servers)
        compressed_text_table(build, work, work / "www", rounds, seconds, cells, args.servers)
        if not args.cells or any(p.startswith("tls") for p in args.cells):
            tls_work = work / "tls"
            (tls_work / "www").mkdir(parents=True)
            tls_table(build, tls_work, tls_work / "www", rounds, seconds, args.servers)
        (php_work / "www").mkdir()
        php_table(build, php_work, php_work / "www", args.php_workers, rounds, seconds, cells,
                  args.servers)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(php_work, ignore_errors=True)


if __name__ == "__main__":
    main()
