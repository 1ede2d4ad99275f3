#!/usr/bin/env python3
"""How long an honest client waits while others hold the server up, tolvex beside nginx.

Each scenario runs against tolvex at sleep 5 and sleep 0 (maximum clients 30, time-out 30 s) and
against nginx with one worker, all on loopback, while an honest client asks for a small file
every 50 ms and times each whole exchange, from its connect to the answer's last byte:
  flood      4 processes that connect and close at once, as fast as they can or at the rate
             asked for (the rate reached is shown)
  slow       30 clients reading a 64 MiB file at 16 KiB/s and 30 sending a page's body, 4 KiB
             and then a byte a second
  pipelined  300 connections that each send 2,000 GETs for a 4 KiB file and never read
The table gives, per server and scenario, the honest exchanges answered out of those tried
within the run, their median and 90th percentile in milliseconds, and the flood's connections a
second. Run by hand (never by the tests):
    python3 bench/slow_clients.py [--build build] [--seconds 10] [--flood-rate N]
Needs nginx (nginx-light). Traffic goes to 127.0.0.1 only.
"""

import argparse
import multiprocessing
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run  # noqa: E402  (the servers and their start, shared with the main benchmark)

HONEST_REQUEST = b"GET /small.txt HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n"


def honest_exchange(port, limit=5.0):
    """Milliseconds of one exchange, or None when it took longer than the limit or failed."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            s.sendall(HONEST_REQUEST)
            received = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
    except OSError:
        return None
    took = time.monotonic() - started
    return took * 1000 if received.endswith(b"fine") and took < limit else None


def flood_process(port, stop, counter, rate):
    """Connects and closes at once, at most rate times a second (0: as fast as it can)."""
    started, made = time.monotonic(), 0
    while not stop.is_set():
        if rate and made > rate * (time.monotonic() - started):
            time.sleep(0.001)
            continue
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            made += 1
            with counter.get_lock():
                counter.value += 1
        except OSError:
            pass


class Flood:
    rate = 0  # connections a second over the four processes; 0: as fast as they can

    def __init__(self, port):
        self.stop = multiprocessing.Event()
        self.counter = multiprocessing.Value("q", 0)
        self.processes = [multiprocessing.Process(target=flood_process,
                                                  args=(port, self.stop, self.counter,
                                                        Flood.rate / 4))
                          for _ in range(4)]

    def __enter__(self):
        for p in self.processes:
            p.start()
        self.started = time.monotonic()
        return self

    def made(self):
        return self.counter.value / (time.monotonic() - self.started)

    def __exit__(self, *exc):
        self.stop.set()
        for p in self.processes:
            p.join()


class SlowClients:
    """30 slow readers and 30 slow bodies, driven by one thread."""

    def __init__(self, port):
        self.port, self.done, self.sockets = port, threading.Event(), []

    def __enter__(self):
        for _ in range(30):
            reader = socket.socket()
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            reader.connect(("127.0.0.1", self.port))
            reader.sendall(b"GET /big.bin HTTP/1.1\r\nHost: bench\r\n\r\n")
            reader.setblocking(False)
            sender = socket.create_connection(("127.0.0.1", self.port))
            sender.sendall(b"POST /form.php HTTP/1.1\r\nHost: bench\r\nContent-Length: 1000000"
                           b"\r\n\r\n" + b"a" * 4096)
            self.sockets.append((reader, sender))
        self.thread = threading.Thread(target=self.drive)
        self.thread.start()
        return self

    def drive(self):
        tick = 0
        while not self.done.wait(0.1):
            tick += 1
            for reader, sender in self.sockets:
                try:
                    reader.recv(1638)
                except OSError:
                    pass
                if tick % 10 == 0:
                    try:
                        sender.send(b"a")
                    except OSError:
                        pass

    def made(self):
        return None

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()
        for pair in self.sockets:
            for s in pair:
                s.close()


class Pipelined:
    def __init__(self, port):
        self.port, self.sockets = port, []

    def __enter__(self):
        requests = b"GET /page.txt HTTP/1.1\r\nHost: bench\r\n\r\n" * 2000
        for _ in range(300):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            s.connect(("127.0.0.1", self.port))
            s.setblocking(False)
            try:
                s.send(requests)
            except OSError:
                pass
            self.sockets.append(s)
        return self

    def made(self):
        return None

    def __exit__(self, *exc):
        for s in self.sockets:
            s.close()


def measure(server, scenario, seconds):
    times, tried = [], 0
    with scenario(server.port) as load:
        time.sleep(1.0)  # the load in place before the first honest client
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            tried += 1
            took = honest_exchange(server.port)
            if took is not None:
                times.append(took)
            time.sleep(0.05)
        rate = load.made()
    return tried, times, rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(run.ROOT / "build"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--flood-rate", type=float, default=0,
                        help="the flood's connections a second (default: as fast as it goes)")
    args = parser.parse_args()
    Flood.rate = args.flood_rate
    build = Path(args.build).resolve()
    if not (build / "tolvex").exists():
        sys.exit(f"{build}/tolvex not found: build first (make build)")
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        work.chmod(0o755)  # nginx's workers run as another user and must read the folder
        docroot = work / "www"
        docroot.mkdir()
        (docroot / "small.txt").write_bytes(b"fine")
        (docroot / "page.txt").write_bytes(b"p" * 4096)
        (docroot / "form.php").write_bytes(b"<?php echo 'ran'; ?>")
        with open(docroot / "big.bin", "wb") as big:
            big.truncate(64 << 20)
        servers = [lambda: run.tolvex_server("tolvex sleep 5", build, work, docroot, 5,
                                             max_clients=30, timeout=30),
                   lambda: run.tolvex_server("tolvex sleep 0", build, work, docroot, 0,
                                             max_clients=30, timeout=30),
                   lambda: run.nginx_server(work, docroot)]
        scenarios = [("flood", Flood), ("slow", SlowClients), ("pipelined", Pipelined)]
        print(f"{'server':<16} {'scenario':<10} {'answered':>10} {'median ms':>10} "
              f"{'p90 ms':>8} {'flood/s':>8}")
        for make in servers:
            server = make()
            for name, scenario in scenarios:
                server.start()
                try:
                    tried, times, rate = measure(server, scenario, args.seconds)
                finally:
                    server.stop()
                ordered = sorted(times)
                median = f"{statistics.median(ordered):.1f}" if ordered else "-"
                p90 = f"{ordered[int(len(ordered) * 0.9)]:.1f}" if ordered else "-"
                flood = f"{rate:.0f}" if rate is not None else ""
                print(f"{server.name:<16} {name:<10} {len(times):>4} / {tried:<4}"
                      f"{median:>10} {p90:>8} {flood:>8}", flush=True)


if __name__ == "__main__":
    main()
