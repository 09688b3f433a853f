#!/usr/bin/python3
"""/health and folder-listing latency while other clients hold requests open slowly: the runner
against nginx (and --baseline, an older runner build), A/B alternated (the order turns every
round), every case repeated (--repeats, at least 3) with min and median of the rounds' medians:

  1. 4 uploads of 8 MiB sending 512 KiB/s each (four phones on a slow network);
  2. 4 uploads sending one byte a second (dribbling bodies);
  3. a slow-head flood: one client (127.0.0.2) holding 520 unfinished request heads and opening a
     new one for each that is closed.

In each round: 5 /health requests and 3 listings of a 1,000-entry folder, each given at most 3 s
(a request not answered by then counts as unanswered). nginx answers the uploads' POST after
reading their bodies in its event loop, which is the reference for "a slow body holds nobody".
Everything runs on loopback in a temporary folder, removed at the end.
"""

import argparse
import os
import shutil
import socket
import statistics
import tempfile
import threading
import time

from bench_measure import http_get, load
from file_api_fixture import start_nginx, start_runner

LIMIT = 3.0


class Situation:
    """Clients that hold a server busy until stop()."""

    def __init__(self, port, kind):
        self.port = port
        self.kind = kind
        self.stopping = False
        self.sockets = []
        self.in_place = threading.Event()
        self.thread = threading.Thread(target=getattr(self, kind), daemon=True)
        self.thread.start()
        self.in_place.wait(60)
        time.sleep(1.0)  # the server has taken them

    def stop(self):
        self.stopping = True
        self.thread.join()
        for s in self.sockets:
            s.close()

    def connect(self, source=None):
        s = socket.socket()
        if source:
            s.bind((source, 0))
        s.settimeout(2)
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        return s

    def upload_heads(self, length):
        for i in range(4):
            s = self.connect()
            s.send(("POST /api/v1/upload?path=bench-up&filename=u%d.bin HTTP/1.1\r\nHost: b\r\n"
                    "Content-Length: %d\r\n\r\n" % (i, length)).encode())
            self.sockets.append(s)
        self.in_place.set()

    def slow_uploads(self):
        self.upload_heads(8 << 20)
        piece = b"u" * (64 << 10)
        while not self.stopping:  # 64 KiB every 125 ms: 512 KiB/s each
            for s in self.sockets:
                try:
                    s.send(piece)
                except OSError:
                    pass
            time.sleep(0.125)

    def dribbling_uploads(self):
        self.upload_heads(1 << 20)
        while not self.stopping:
            for s in self.sockets:
                try:
                    s.send(b"d")
                except OSError:
                    pass
            for _ in range(10):
                if self.stopping:
                    return
                time.sleep(0.1)

    def head_flood(self):
        open_heads = []
        while not self.stopping:
            alive = []
            for s in open_heads:
                try:
                    closed = s.recv(1) == b""
                except BlockingIOError:
                    closed = False
                except OSError:
                    closed = True
                if closed:
                    s.close()
                else:
                    alive.append(s)
            open_heads = alive
            while len(open_heads) < 520 and not self.stopping:
                try:
                    s = self.connect("127.0.0.2")
                except OSError:
                    break
                try:
                    s.send(b"GET /health HTTP/1.1\r\nHost: b\r\nX-Wait: ")
                    open_heads.append(s)
                except OSError:
                    s.close()
            self.in_place.set()
            time.sleep(0.2)
        self.sockets.extend(open_heads)


def timed(port, path):
    try:
        t, status, _ = http_get(port, path, LIMIT)
        return t if status == 200 else float("inf")
    except OSError:
        return float("inf")


def measure(server, listing_path):
    health = [timed(server.port, "/health") for _ in range(5)]
    listing = [timed(server.port, listing_path) for _ in range(3)]
    return health, listing


def text(round_medians, unanswered, total):
    done = [m for m in round_medians if m != float("inf")]
    if not done:
        return "no answer within %.0f s (%d of %d unanswered)" % (LIMIT, unanswered, total)
    out = "min %7.1f ms  median %7.1f ms" % (min(round_medians) * 1000,
                                             statistics.median(round_medians) * 1000)
    if unanswered:
        out += "  (%d of %d unanswered within %.0f s)" % (unanswered, total, LIMIT)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--baseline", help="a second runner build for before/after figures")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    repeats = max(3, args.repeats)
    work = tempfile.mkdtemp(prefix="lumo-slow-clients-")
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "many"))
    os.makedirs(os.path.join(root, "bench-up"))
    for i in range(1000):
        open(os.path.join(root, "many", "f%04d.bin" % i), "w").close()
    servers = []
    try:
        print("== %s, %d repeats, %s" % (time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
                                         repeats, load()))
        runner = start_runner("runner", args.runner, root)
        servers.append((runner, "/api/v1/files?path=many"))
        if args.baseline:
            servers.append((start_runner("baseline", args.baseline, root),
                            "/api/v1/files?path=many"))
        nginx = start_nginx(work, root)
        if nginx:
            servers.append((nginx, "/many/"))
        for kind in ("slow_uploads", "dribbling_uploads", "head_flood"):
            print("\n== %s: /health and 1,000-entry listing latency  (%s)" % (kind, load()))
            results = {s.name: {"health": [], "listing": [], "lost_h": 0, "lost_l": 0}
                       for s, _ in servers}
            for i in range(repeats):
                order = servers if i % 2 == 0 else list(reversed(servers))
                for server, listing_path in order:
                    situation = Situation(server.port, kind)
                    health, listing = measure(server, listing_path)
                    situation.stop()
                    r = results[server.name]
                    r["health"].append(statistics.median(health))
                    r["listing"].append(statistics.median(listing))
                    r["lost_h"] += sum(1 for v in health if v == float("inf"))
                    r["lost_l"] += sum(1 for v in listing if v == float("inf"))
                    shutil.rmtree(os.path.join(root, "bench-up"), ignore_errors=True)
                    os.makedirs(os.path.join(root, "bench-up"))
                    time.sleep(0.5)
            for name, r in results.items():
                print("  %-9s /health  %s" % (name, text(r["health"], r["lost_h"], 5 * repeats)))
                print("  %-9s listing  %s" % (name, text(r["listing"], r["lost_l"], 3 * repeats)))
        print("\n== done, %s" % load())
    finally:
        for s, _ in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
