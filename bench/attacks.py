#!/usr/bin/env python3
"""Attacks on tolvex measured beside nginx: what honest clients get while each attack runs.

Starts, on loopback, tolvex at sleep 5 and at sleep 0 (maximum clients 30, the time-out 5 s, PHP
pages on its pool of php-cgi workers) and nginx with a worker per processor passing PHP pages to
php-fpm (a static pool of as many processes; client_header_timeout, client_body_timeout,
send_timeout and keepalive_timeout 5 s, tolvex's time-out; nginx has no bound like maximum
clients), all serving the same folder. For each attack, each server is started afresh, the attack
runs from processes of its own (on the load's processors, the servers on the others), and once
it has settled, honest clients send N GETs on connections of their own, one every spacing, each
given up after a while: the table gives how many were answered (a whole 200), their median and
worst time, and what the attack did: the connections it opened, those the server ended where
the attack can see it, the bytes it moved, and the connections the server still held when the
honest clients were done.

- slow readers: 30 connections (tolvex's places) read a 64 MiB file at 16 KiB/s with a small
  receive buffer; one the server ends is opened again, as an attacker would;
- slow bodies: 30 POSTs to a PHP page announcing 64 KiB, 4 KiB at once and then 1 byte a second;
  honest GETs of a static file and of a PHP page;
- pipelined: 300 sockets that each send 2,000 GETs at once and never read, of a 1 KiB file
  (whose answers the kernel's buffers hold whole on loopback) and of a 64 KiB one;
- a connect-and-close flood at about 300 and about 3,500 connections a second, each connection
  started without waiting for the others, so a server slow to take them does not slow it down.

Then loose framing on a kept connection, one connection per case: the answers each server gives
(their statuses, whether it closed) and whether the second request, smuggled in a body or
pipelined behind a head the server should refuse, was answered.

Run by hand (never by the tests):
    python3 bench/attacks.py [--build build] [--quick] [--attacks PATTERN...]
                             [--servers PATTERN...] [--honest N] [--spacing S] [--give-up S]
--quick is a smoke check (fewer honest GETs, sooner given up); --attacks runs only the attacks
whose names match one of the shell patterns ('slow*', 'flood*', 'framing'); --servers only the
servers whose names match. Needs nginx (nginx-light), php-fpm (php8.2-fpm), php-cgi and ss
(iproute2), in scripts/install-deps.sh's test list. Traffic goes to 127.0.0.1 only.
"""

import argparse
import math
import multiprocessing
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from common import (LOAD_CPUS, PHP_CGI, PHP_FPM, NginxPhpFpm, add_common_arguments,
                    machine_line, markdown_table, matching, median, prepare, tolvex_server)

TIMEOUT_SECONDS = 5
MAXIMUM_CLIENTS = 30
PHP_WORKERS = 4
# As many slow clients as tolvex has places.
SLOW_CLIENTS = MAXIMUM_CLIENTS
HOST = "127.0.0.1"

BIG_FILE = "big64.bin"
SMALL_FILE = "1k.bin"
MEDIUM_FILE = "64k.bin"
ECHO_PAGE = "echo.php"  # the slow bodies' target: the body's length and hash
HELLO_PAGE = "hello.php"  # the honest clients' page
SMUGGLED_FILE = "smuggled.txt"
SMUGGLED_MARK = b"the smuggled request was answered"


def write_folder(docroot):
    with open(docroot / BIG_FILE, "wb") as f:
        chunk = os.urandom(2**20)
        for _ in range(64):
            f.write(chunk)
    (docroot / SMALL_FILE).write_bytes(os.urandom(1024))
    (docroot / MEDIUM_FILE).write_bytes(os.urandom(64 * 1024))
    (docroot / ECHO_PAGE).write_text(
        "<?php $body = file_get_contents('php://input'); echo strlen($body), ' ', md5($body);")
    (docroot / HELLO_PAGE).write_text("<?php echo 'hello from PHP';")
    (docroot / SMUGGLED_FILE).write_bytes(SMUGGLED_MARK + b"\n")


def attack_servers(build, work, docroot):
    timeout = f"{TIMEOUT_SECONDS}s"
    return [tolvex_server(f"tolvex (sleep {sleep})", build, work, docroot, sleep,
                          timeout=TIMEOUT_SECONDS, max_clients=MAXIMUM_CLIENTS,
                          php_workers=PHP_WORKERS) for sleep in (5, 0)] + [
        NginxPhpFpm(work, docroot, PHP_WORKERS, name="nginx + php-fpm",
                    http=f"client_header_timeout {timeout}; client_body_timeout {timeout}; "
                         f"send_timeout {timeout};", keepalive_timeout=timeout)]


# --- Reading answers -------------------------------------------------------------------------

def parse_answers(data, closed):
    """The whole answers at the front of data, as (status, body) pairs, and whether bytes are
    left over (an answer not yet whole). An answer without a length runs to the close."""
    answers = []
    while data:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            return answers, True
        head = data[:end].decode("latin-1").split("\r\n")
        try:
            status = int(head[0].split()[1])
        except (IndexError, ValueError):
            return answers, True
        fields = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        rest = data[end + 4:]
        if status in (204, 304) or 100 <= status < 200:
            body, data = b"", rest
        elif "content-length" in fields:
            length = int(fields["content-length"])
            if len(rest) < length:
                return answers, True
            body, data = rest[:length], rest[length:]
        elif "chunked" in fields.get("transfer-encoding", ""):
            body, data = dechunk(rest)
            if body is None:
                return answers, True
        elif closed:
            body, data = rest, b""
        else:
            return answers, True
        if not 100 <= status < 200:
            answers.append((status, body))
    return answers, False


def dechunk(data):
    """(the body, what follows) of a chunked body at the front of data; (None, data) while it is
    not whole."""
    body, at = b"", 0
    while True:
        line_end = data.find(b"\r\n", at)
        if line_end < 0:
            return None, data
        size = int(data[at:line_end].split(b";")[0], 16)
        at = line_end + 2
        if size == 0:
            trailer_end = data.find(b"\r\n\r\n", at - 2)
            return (None, data) if trailer_end < 0 else (body, data[trailer_end + 4:])
        if len(data) < at + size + 2:
            return None, data
        body += data[at:at + size]
        at += size + 2


def exchange(port, request, give_up, quiet=1.0):
    """Sends request on a new connection and reads what comes back until the server closes,
    quiet seconds pass after a whole answer, or give_up seconds pass: (the answers, whether the
    server closed, seconds to the first whole answer or None)."""
    start = time.monotonic()
    deadline = start + give_up
    data, closed, first = b"", False, None
    try:
        with socket.create_connection((HOST, port), timeout=give_up) as s:
            s.sendall(request)
            last = time.monotonic()
            while True:
                now = time.monotonic()
                answers, partial = parse_answers(data, False)
                if answers and first is None:
                    first = now - start
                wait = deadline - now
                if answers and not partial:
                    wait = min(wait, last + quiet - now)
                if wait <= 0:
                    break
                s.settimeout(wait)
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    continue
                except ConnectionResetError:
                    closed = True
                    break
                if not chunk:
                    closed = True
                    break
                data, last = data + chunk, time.monotonic()
    except OSError:
        pass
    answers, _ = parse_answers(data, closed)
    if answers and first is None:
        first = time.monotonic() - start
    return answers, closed, first


# --- Honest clients --------------------------------------------------------------------------

def honest_gets(port, path, count, spacing, give_up):
    """count GETs of path, each on a connection of its own, one every spacing seconds: the
    seconds each took to a whole 200, None for one not answered so within give_up."""
    request = f"GET /{path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode()
    times = [None] * count

    def one(i):
        answers, _, first = exchange(port, request, give_up, quiet=0)
        if answers and answers[0][0] == 200:
            times[i] = first

    threads = []
    start = time.monotonic()
    for i in range(count):
        time.sleep(max(0.0, start + i * spacing - time.monotonic()))
        threads.append(threading.Thread(target=one, args=(i,)))
        threads[-1].start()
    for thread in threads:
        thread.join()
    return times


# --- Attacks, each in processes of its own ---------------------------------------------------
# Each runs until stop is set and counts what it did in its Counters.

class Counters:
    """Shared by an attack's processes: the connections they tried and those they opened
    (made), those the server ended (or, for a flood, that could not be made), and the bytes
    they moved."""

    def __init__(self, context):
        self.tried, self.made, self.ended, self.moved = (context.Value("q", 0) for _ in range(4))

    @staticmethod
    def add(counter, amount=1):
        with counter.get_lock():
            counter.value += amount


def hold_connections(stop, counters, count, interval, open_one, step):
    """count connections made by open_one() (None for one that could not be made), each stepped
    every interval seconds by step(socket, seconds since the last step), which says whether it
    goes on; one that does not (or raises OSError) is closed and counted as ended by the
    server, and another is opened in its place, as an attacker would."""
    sockets = [open_one() for _ in range(count)]
    last = time.monotonic()
    while not stop.wait(interval):
        now = time.monotonic()
        elapsed, last = now - last, now
        for i, s in enumerate(sockets):
            if s is not None:
                try:
                    if step(s, elapsed):
                        continue
                except OSError:
                    pass
                s.close()
                Counters.add(counters.ended)
            sockets[i] = open_one()


def opened(counters, port, first_bytes, receive_buffer=None):
    """A non-blocking connection to port that has sent first_bytes, counted as made (None if it
    could not be made), with the receive buffer asked for (set before connecting, so that the
    window the server sees is small from the start)."""
    s = socket.socket()
    try:
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.settimeout(5)
        s.connect((HOST, port))
        s.sendall(first_bytes)
        s.setblocking(False)
        Counters.add(counters.made)
        return s
    except OSError:
        s.close()
        return None


def slow_readers(port, stop, counters, readers=SLOW_CLIENTS, rate=16 * 1024):
    """Readers of the big file at rate bytes a second each, with a small window as a slow
    phone's; one that finds its connection closed opens another."""
    request = f"GET /{BIG_FILE} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode()

    def read_some(s, seconds):
        try:
            got = len(s.recv(max(1, int(rate * seconds))))
        except BlockingIOError:
            return True
        Counters.add(counters.moved, got)
        return got > 0

    hold_connections(stop, counters, readers, 0.1,
                     lambda: opened(counters, port, request, 16 * 1024), read_some)


def slow_bodies(port, stop, counters, senders=SLOW_CLIENTS, announced=64 * 1024,
                first=4 * 1024):
    """POSTs to the echo page announcing a body of announced bytes, first bytes at once and
    then one a second; one that the server answers or closes is followed by another."""
    head = (f"POST /{ECHO_PAGE} HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: "
            f"application/octet-stream\r\nContent-Length: {announced}\r\n\r\n").encode()

    def send_one_byte(s, _):
        # Anything the server says (an error page, a time-out) or its close ends the sender.
        readable, _, _ = select.select([s], [], [], 0)
        if readable:
            return False
        s.send(b"a")
        Counters.add(counters.moved)
        return True

    hold_connections(stop, counters, senders, 1.0,
                     lambda: opened(counters, port, head + b"a" * first), send_one_byte)


def pipelined(port, stop, counters, path, sockets=300, requests=2000):
    """sockets connections that each send requests GETs of path as fast as the server takes
    them and never read an answer."""
    burst = (f"GET /{path} HTTP/1.1\r\nHost: {HOST}\r\n\r\n" * requests).encode()
    poller = select.poll()
    pending = {}
    for _ in range(sockets):
        # A small window, so the answers fill the server's side soon rather than the
        # attacker's memory.
        s = opened(counters, port, b"", 4 * 1024)
        if s is None:
            continue
        pending[s.fileno()] = [s, memoryview(burst)]
        poller.register(s, select.POLLOUT | select.POLLRDHUP)
    while pending and not stop.is_set():
        for fd, events in poller.poll(100):
            s, rest = pending[fd]
            if events & (select.POLLHUP | select.POLLERR | select.POLLRDHUP):
                poller.unregister(fd)
                Counters.add(counters.ended)
                s.close()
                del pending[fd]
                continue
            try:
                sent = s.send(rest)
                Counters.add(counters.moved, sent)
                rest = rest[sent:]
            except BlockingIOError:
                continue
            except OSError:
                poller.unregister(fd)
                Counters.add(counters.ended)
                s.close()
                del pending[fd]
                continue
            pending[fd][1] = rest
            if not rest:  # all sent: watch only for the server's close
                poller.modify(fd, select.POLLRDHUP)
    stop.wait()


def flood(port, stop, counters, rate, give_up=1.0):
    """Connections opened at about rate a second and closed once made, whatever the server
    does: each is started without waiting for the earlier ones (a server that is slow to take
    them does not slow the flood down), and one not made within give_up seconds is dropped and
    counted as ended."""
    poller = select.poll()
    pending = {}  # descriptor: (socket, when it was started)
    start, tried = time.monotonic(), 0
    while not stop.is_set():
        now = time.monotonic()
        while tried < rate * (now - start):
            tried += 1
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((HOST, port))
            pending[s.fileno()] = (s, now)
            poller.register(s, select.POLLOUT)
            Counters.add(counters.tried)
        for fd, events in poller.poll(1):
            s, _ = pending.pop(fd)
            poller.unregister(fd)
            error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            Counters.add(counters.ended if error or events & select.POLLERR else counters.made)
            s.close()
        for fd, (s, started) in list(pending.items()):
            if now - started > give_up:
                del pending[fd]
                poller.unregister(fd)
                s.close()
                Counters.add(counters.ended)


class Attack:
    """An attack: its name, its processes' function and their number (each gets the extra
    arguments), the honest clients' paths, and achieved(counters, seconds, still open): what
    it did, in words, given the connections the server still held open at the end."""

    def __init__(self, name, target, honest_paths, achieved, processes=1, extra=()):
        self.name, self.target, self.honest_paths = name, target, honest_paths
        self.achieved, self.processes, self.extra = achieved, processes, extra


def connections_achieved(moved_as, ends_seen=True):
    """The words for an attack on connections: how many it opened, how many the server ended
    (where the attack sees a close soon: a server's FIN waits behind the answers in its send
    buffer, megabytes on loopback, which a slow reader takes minutes to read and a socket that
    never reads never does), moved_as(bytes moved, seconds), and how many the server still
    held at the end, which tells in their place."""
    def words(c, seconds, still_open):
        ended = f"{c.ended.value} ended by the server, " if ends_seen else ""
        return (f"{c.made.value} opened, {ended}{moved_as(c.moved.value, seconds)}, "
                f"{still_open} open at the end")
    return words


def flood_attack(rate):
    # One Python process opens and closes some 10,000 connections a second on an idle loopback,
    # fewer on a busy machine: a process per 800 a second keeps the pace with room.
    processes = math.ceil(rate / 800)
    return Attack(f"flood {rate}/s", flood, [SMALL_FILE],
                  lambda c, seconds, _: (f"{c.tried.value / seconds:.0f}/s tried, "
                                         f"{c.made.value / seconds:.0f}/s made, "
                                         f"{c.ended.value / seconds:.0f}/s not made within "
                                         "1 s"),
                  processes, (rate / processes,))


def pipelined_attack(path, size):
    return Attack(f"pipelined {size} GETs, never read", pipelined, [SMALL_FILE],
                  connections_achieved(lambda moved, _: f"{moved / 2**20:.1f} MiB of requests "
                                                        "sent", ends_seen=False),
                  extra=(path,))


ATTACKS = [
    Attack("slow readers", slow_readers, [SMALL_FILE], connections_achieved(
        lambda moved, seconds: f"{moved / seconds / SLOW_CLIENTS / 1024:.1f} KiB/s read by "
                               "each", ends_seen=False)),
    Attack("slow bodies", slow_bodies, [SMALL_FILE, HELLO_PAGE], connections_achieved(
        lambda moved, seconds: f"{moved / seconds / SLOW_CLIENTS:.2f} B/s sent by each after "
                               "4 KiB")),
    # 2,000 answers of 1 KiB fit in the kernel's buffers on loopback (the server's send buffer
    # grows to 4 MiB): the server finishes them all, as it would not on a real network; the
    # 64 KiB ones do not.
    pipelined_attack(SMALL_FILE, "1 KiB"),
    pipelined_attack(MEDIUM_FILE, "64 KiB"),
    flood_attack(300),
    flood_attack(3500),
]


def open_connections(port):
    """The connections the server on port holds established (ss sees both ends on loopback;
    the filter keeps the server's)."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return len(out.splitlines())


def measure_attack(server, attack, honest, settle):
    """Starts server, runs the attack, and once it settled sends the honest GETs: a table row
    per honest path."""
    context = multiprocessing.get_context("fork")
    stop, counters = context.Event(), Counters(context)
    server.start()
    processes = [context.Process(target=attack.target,
                                 args=(server.port, stop, counters, *attack.extra),
                                 daemon=True) for _ in range(attack.processes)]
    try:
        started = time.monotonic()
        for process in processes:
            process.start()
        time.sleep(settle)
        results = {}
        threads = [threading.Thread(target=lambda p=p: results.__setitem__(
            p, honest_gets(server.port, p, *honest))) for p in attack.honest_paths]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        survived = server.running()
        still_open = open_connections(server.port)
    finally:
        stop.set()
        for process in processes:
            process.join(5)
            if process.is_alive():
                process.terminate()
                process.join()
        server.stop()
    achieved = attack.achieved(counters, elapsed, still_open)
    rows = []
    for path, times in results.items():
        answered = [t for t in times if t is not None]
        rows.append([attack.name, server.name, f"/{path}", f"{len(answered)}/{len(times)}",
                     f"{1000 * median(answered):.1f}" if answered else "-",
                     f"{1000 * max(answered):.1f}" if answered else "-", achieved,
                     "" if survived else "the server ended"])
    return rows


# --- Loose framing ---------------------------------------------------------------------------

SMUGGLED = f"GET /{SMUGGLED_FILE} HTTP/1.1\r\nHost: {HOST}\r\n\r\n"
FIRST = f"GET /{SMALL_FILE} HTTP/1.1\r\nHost: {HOST}\r\n"


def framing_cases():
    """(name, bytes): a request with loose framing and a second one, in its body where a server
    that misreads the framing would take it for a request of its own, or pipelined behind it."""
    n = len(SMUGGLED)
    chunked_then_request = "0\r\n\r\n" + SMUGGLED
    cases = [
        ("folded Content-Length line", f"{FIRST}Content-Length:\r\n {n}\r\n\r\n{SMUGGLED}"),
        (f"`Content-Length : {n}`", f"{FIRST}Content-Length : {n}\r\n\r\n{SMUGGLED}"),
        ("head ending `\\n\\r\\n`, request behind", f"{FIRST[:-2]}\n\r\n{SMUGGLED}"),
        ("disagreeing Content-Lengths",
         f"{FIRST}Content-Length: 0\r\nContent-Length: {n}\r\n\r\n{SMUGGLED}"),
        ("Content-Length with chunked",
         f"{FIRST}Content-Length: {len(chunked_then_request)}\r\nTransfer-Encoding: chunked\r\n"
         f"\r\n{chunked_then_request}"),
        ("NUL in a field", f"{FIRST}X-Note: a\0b\r\n\r\n{SMUGGLED}"),
        ("no Host", f"GET /{SMALL_FILE} HTTP/1.1\r\n\r\n{SMUGGLED}"),
        ("two Hosts", f"{FIRST}Host: other.example\r\n\r\n{SMUGGLED}"),
        ("`HTTP/9.9`", f"GET /{SMALL_FILE} HTTP/9.9\r\nHost: {HOST}\r\n\r\n{SMUGGLED}"),
    ]
    return [(name, text.encode("latin-1")) for name, text in cases]


def framing_answers(server, give_up):
    """Per case: (the statuses answered, with "closed" when the server closed; whether the
    second request was answered)."""
    server.start()
    try:
        found = {}
        for name, request in framing_cases():
            answers, closed, _ = exchange(server.port, request, give_up)
            statuses = ", ".join(str(status) for status, _ in answers) or "nothing"
            smuggled = any(SMUGGLED_MARK in body for _, body in answers)
            found[name] = (statuses + (" (closed)" if closed else ""),
                           "yes" if smuggled else "no")
        return found
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    add_common_arguments(parser, "'tolvex (sleep 5)', 'nginx*'")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke check: 8 honest GETs each, given up after 5 s")
    parser.add_argument("--attacks", nargs="+", metavar="PATTERN",
                        help="only the attacks whose names match ('slow*', 'flood*', "
                             "'framing')")
    parser.add_argument("--honest", type=int, default=20, help="honest GETs per attack")
    parser.add_argument("--spacing", type=float, default=0.5,
                        help="seconds between two honest GETs' starts")
    parser.add_argument("--give-up", type=float, default=10.0,
                        help="seconds after which an honest GET counts as not answered")
    args = parser.parse_args()
    build = prepare(args, ("nginx", "ss", PHP_CGI, PHP_FPM))
    # The honest clients and the attacks' processes run where the load runs.
    os.sched_setaffinity(0, LOAD_CPUS)
    honest = (8, 0.5, 5.0) if args.quick else (args.honest, args.spacing, args.give_up)
    settle = 1.0 if args.quick else 2.0

    print(machine_line(args.machine))
    print()
    work = Path(tempfile.mkdtemp(prefix="tolvex-attacks-"))
    work.chmod(0o755)  # nginx's workers run as another user and must read the folder
    docroot = work / "www"
    docroot.mkdir()
    try:
        write_folder(docroot)
        servers = matching(attack_servers(build, work, docroot), args.servers)
        attacks = matching(ATTACKS, args.attacks)
        rows = []
        for attack in attacks:
            for server in servers:
                rows += measure_attack(server, attack, honest, settle)
                print(f"{attack.name} on {server.name} done", file=sys.stderr)
        if rows:
            print(f"Honest GETs during each attack: {honest[0]} per path, one every "
                  f"{honest[1]} s from {settle} s after the attack began, each given up after "
                  f"{honest[2]} s; the median and worst time of those answered (ms). tolvex: "
                  f"maximum clients {MAXIMUM_CLIENTS}, time-out {TIMEOUT_SECONDS} s, "
                  f"{PHP_WORKERS} PHP workers; nginx: a worker per processor, its time-outs "
                  f"{TIMEOUT_SECONDS} s, php-fpm with {PHP_WORKERS} processes.")
            print()
            print(markdown_table(["attack", "server", "honest GET", "answered", "median ms",
                                  "worst ms", "attack", "note"], rows))
            print()
        if matching(["framing"], args.attacks, str):
            found = {server.name: framing_answers(server, TIMEOUT_SECONDS + 2)
                     for server in servers}
            print("Loose framing on a kept connection: what each server answers (statuses, "
                  "in order), and whether the second request (smuggled in the body, or "
                  "pipelined behind the head) was answered.")
            print()
            header = ["framing"]
            for name in found:
                header += [f"{name}: answers", "second answered"]
            print(markdown_table(header, [[case] + [cell for name in found
                                                    for cell in found[name][case]]
                                          for case, _ in framing_cases()]))
            print()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
