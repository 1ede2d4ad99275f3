"""What the benchmarks share (bench/run.py and bench/attacks.py): the split of the processors
between the servers and the load, the servers they start on loopback (tolvex, nginx, nginx with
php-fpm), the load generator's run with its processor share, the machine's description, and
the tables of medians with their spread."""

import fnmatch
import os
import platform
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Servers and load generators run on disjoint halves of the processors, so that neither steals
# the other's processor and every server meets the same placement: without it, figures at one
# client moved by a third from run to run with where the scheduler happened to put each side.
_CPUS = sorted(os.sched_getaffinity(0))
SERVER_CPUS = set(_CPUS[:len(_CPUS) // 2]) if len(_CPUS) >= 4 else set(_CPUS)
LOAD_CPUS = set(_CPUS[len(_CPUS) // 2:]) if len(_CPUS) >= 4 else set(_CPUS)

# Past this share of the processors it may use, the load generator, not the server, sets the
# figure: such a cell is marked and counts for no target.
GENERATOR_BOUND_SHARE = 0.90

PHP_CGI = "/usr/bin/php-cgi"
PHP_FPM = "/usr/sbin/php-fpm8.2"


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


def add_common_arguments(parser, server_examples):
    """The options every benchmark takes: the build, the servers chosen, the machine's kind."""
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--servers", nargs="+", metavar="PATTERN",
                        help="only the servers whose names match one of these shell patterns "
                             f"({server_examples})")
    parser.add_argument("--machine", default="cpp",
                        help="the machine's kind as the tables name it (default cpp)")


def prepare(args, tools):
    """The build's folder once the program and the tools are there (else the run ends, saying
    what is missing), with the descriptor limit raised: thousands of connections on both ends,
    and the servers inherit the limit."""
    build = Path(args.build).resolve()
    if not (build / "tolvex").exists():
        sys.exit(f"{build}/tolvex not found: build first (make build)")
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: scripts/install-deps.sh test installs it")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
    return build


def matching(items, patterns, name=lambda item: item.name):
    """The items whose names match one of the shell patterns (all of them without patterns)."""
    if not patterns:
        return items
    return [i for i in items if any(fnmatch.fnmatchcase(name(i), p) for p in patterns)]


def processor_ranges(cpus):
    """"0-6" for {0..6}, "0-2,5" for {0, 1, 2, 5}."""
    ranges, cpus = [], sorted(cpus)
    start = previous = cpus[0]
    for cpu in cpus[1:] + [None]:
        if cpu is not None and cpu == previous + 1:
            previous = cpu
            continue
        ranges.append(f"{start}-{previous}" if previous != start else f"{start}")
        if cpu is not None:
            start = previous = cpu
    return ",".join(ranges)


def virtualization():
    """What the machine is, as far as it tells: a Firecracker VM names itself on the kernel's
    command line; elsewhere systemd-detect-virt knows the common hypervisors."""
    try:
        if "firecracker" in Path("/proc/cmdline").read_text():
            return "a Firecracker VM"
    except OSError:
        pass
    if shutil.which("systemd-detect-virt"):
        kind = subprocess.run(["systemd-detect-virt"], capture_output=True, text=True).stdout
        kind = kind.strip()
        if kind and kind != "none":
            return f"a {kind} VM"
        if kind == "none":
            return "no VM"
    return "unknown virtualization"


def processor_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def machine_line(kind):
    """The machine kind and the processor split, for the line above every table."""
    return (f"Machine: {kind} ({virtualization()}, {processor_model()}), {len(_CPUS)} processors:"
            f" servers on {len(SERVER_CPUS)} ({processor_ranges(SERVER_CPUS)}), load on "
            f"{len(LOAD_CPUS)} ({processor_ranges(LOAD_CPUS)}); {time.strftime('%Y-%m-%d')}.")


class GeneratorRun:
    """One load generator's process (wrk, curl) on the load's processors: its output and its
    processor share, its user and system time over its wall time against the processors it
    can use (its threads, at most the load's processors)."""

    def __init__(self, argv, threads=1, timeout=None):
        self.usable = max(1, min(threads, len(LOAD_CPUS)))
        self.started = time.time()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, preexec_fn=on_cpus(LOAD_CPUS))
        self.timer = threading.Timer(timeout, self.proc.kill) if timeout else None
        if self.timer:
            self.timer.start()

    def finish(self):
        """Waits for the end; returns (standard output, processor seconds, wall seconds). The
        process is reaped with wait4, which gives its whole usage, all threads included."""
        out = self.proc.stdout.read()
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.proc.stdout.close()
        if self.timer:
            self.timer.cancel()
        return out, usage.ru_utime + usage.ru_stime, time.time() - self.started


def run_generator(argv, threads=1, timeout=None):
    """Runs one load generator to its end: (standard output, its processor share)."""
    run = GeneratorRun(argv, threads, timeout)
    out, cpu, wall = run.finish()
    return out, cpu / (max(wall, 1e-3) * run.usable)


def wrk_threads(connections):
    """One wrk thread per load processor, never more than connections: with fewer, wrk itself
    set the closed-connection figures (nginx made 36.9k closed requests a second at 64 clients
    with 4 wrk threads, 83.1k with 8)."""
    return max(1, min(connections, len(LOAD_CPUS)))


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

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        stop_process_group(self.proc)


def stop_process_group(proc):
    """SIGTERM to the group the process leads, SIGKILL after 5 s."""
    if proc and proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def tolvex_server(name, build, work, docroot, sleep_ms, blacklist="", timeout=60,
                  max_clients=2000, php_workers=None, php_interpreter=PHP_CGI):
    """tolvex (the real program with -restore and a config.ini of its own) in a working folder
    of its own under work. With php_workers, PHP pages run on a pool of that many php-cgi
    workers: php_interpreter (the system's php-cgi, or another program in its place) as
    php/php-cgi in the working folder."""
    port = free_port()
    folder = work / name
    folder.mkdir()
    config = (f"timeout {timeout}\nsommeil {sleep_ms}\ndefaud path {docroot}\nport {port}\n"
              f"max clients {max_clients}\nlist forbidden false\nscripts false\nlanguage EN\n")
    if php_workers is not None:
        config += f"php workers {php_workers}\n"
        (folder / "php").mkdir()
        (folder / "php" / "php-cgi").symlink_to(php_interpreter)
    (folder / "config.ini").write_text(config)
    (folder / "blacklist.txt").write_text(blacklist)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return Server(name, [str(build / "tolvex"), "-restore"], port, folder, env)


def nginx_config(prefix, port, docroot, workers, http="", location="", keepalive_timeout=65):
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
    keepalive_timeout {keepalive_timeout};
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


class NginxPhpFpm(Server):
    """nginx (a worker per processor) passing .php pages to php-fpm on a Unix socket, a
    connection per page as Debian sets it up: kept FastCGI connections (fastcgi_keep_conn with an
    upstream keepalive) tie a php-fpm process to each nginx worker's idle connection, and with
    more nginx workers than php-fpm processes pages then stall for seconds. php-fpm is a static
    pool of `workers` processes. http adds lines to nginx's http block, keepalive_timeout is
    nginx's."""

    def __init__(self, work, docroot, workers, name=None, http="", keepalive_timeout=65):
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
            prefix, port, docroot, "auto",
            "fastcgi_buffer_size 32k; fastcgi_buffers 64 16k; " + http,
            "location ~ \\.php$ { include /etc/nginx/fastcgi_params; fastcgi_param "
            "SCRIPT_FILENAME $document_root$fastcgi_script_name; "
            f"fastcgi_pass unix:{socket_path}; }}",
            keepalive_timeout))
        super().__init__(name or f"nginx + php-fpm ({workers} workers)",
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

    def running(self):
        return super().running() and self.fpm is not None and self.fpm.poll() is None

    def stop(self):
        super().stop()
        stop_process_group(self.fpm)


def median(values):
    return statistics.median(values) if values else float("nan")


class Figures:
    """One server's figures by column over the rounds, each with the load generator's processor
    share where a generator made the load."""

    def __init__(self):
        self.values, self.shares = {}, {}

    def add(self, column, value, share=None):
        self.values.setdefault(column, []).append(value)
        if share is not None:
            self.shares.setdefault(column, []).append(share)

    def median(self, column):
        return median(self.values.get(column, []))

    def generator_bound(self, column):
        """Whether the generator used more than its bound in any round of the column."""
        return any(s > GENERATOR_BOUND_SHARE for s in self.shares.get(column, []))

    def cell(self, column, digits):
        """The median of the column's rounds with their spread, min-max (the median alone for
        one), " G" after it when the generator was bound in a round."""
        values = self.values.get(column, [])
        if not values:
            return "-"
        if len(values) == 1:
            text = f"{values[0]:.{digits}f}"
        else:
            text = (f"{median(values):.{digits}f} ({min(values):.{digits}f}-"
                    f"{max(values):.{digits}f})")
        return text + (" G" if self.generator_bound(column) else "")

    def share_cell(self, column):
        """The generator's share in percent, median (max) over the rounds."""
        shares = self.shares.get(column, [])
        if not shares:
            return "-"
        text = f"{100 * median(shares):.0f}"
        return text if len(shares) == 1 else f"{text} ({100 * max(shares):.0f})"


def run_rounds(servers, rounds, measure, label=""):
    """Each server's Figures over the rounds: in each round every server is started in turn,
    measured (measure(server, its Figures)) and stopped before the next starts."""
    results = {s.name: Figures() for s in servers}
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


def markdown_table(header, rows):
    """A Markdown table: header's cells, then one line per row of cells."""
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def print_table(results, columns, digits):
    """One row per server, a cell per column: digits(column) places after the point."""
    print(markdown_table(["server"] + columns,
                         [[name] + [r.cell(c, digits(c)) for c in columns]
                          for name, r in results.items()]))


def print_generator_shares(results, columns):
    """The load generator's processor share per cell, where a generator made the load."""
    columns = [c for c in columns if any(r.shares.get(c) for r in results.values())]
    if not columns:
        return
    print(f"Load generator's share of the processors it may use, in percent, median (max) over "
          f"the rounds; G above marks a cell where it passed {100 * GENERATOR_BOUND_SHARE:.0f}%.")
    print()
    print(markdown_table(["server"] + columns,
                         [[name] + [r.share_cell(c) for c in columns]
                          for name, r in results.items()]))
    print()
