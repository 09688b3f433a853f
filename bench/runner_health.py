#!/usr/bin/python3
"""Server CPU time per /health request: the runner against nginx (and --baseline, an older runner
build), A/B alternated (the order turns every round), every case repeated (--repeats, at least 3)
with min and median over the rounds:

  1. sequential requests, each on a fresh connection (what a phone's page poll costs);
  2. sequential requests on one kept-alive connection (three times as many);
  3. the same fresh-connection requests from 4 clients at once (CPU and latency under load).

The servers run pinned to --server-cpus and the clients to --client-cpus (taskset), so the
figures do not wander between cores of a shared machine. CPU is the server process's user and
system time (all its threads) over the run, divided by the number of requests.
"""

import argparse
import multiprocessing
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from bench_measure import load, proc_cpu
from file_api_fixture import start_nginx, start_runner

REQUEST = b"GET /health HTTP/1.1\r\nHost: bench\r\n\r\n"


def read_answer(s, pending):
    """Reads one answer with Content-Length; returns the bytes after it."""
    data = pending
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            head = data[:end].decode("latin-1").lower()
            length = 0
            for line in head.split("\r\n"):
                if line.startswith("content-length:"):
                    length = int(line.split(":", 1)[1])
            if not head.startswith("http/1.1 200"):
                raise RuntimeError("unexpected answer: " + head.split("\r\n")[0])
            total = end + 4 + length
            while len(data) < total:
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("connection closed mid-answer")
                data += chunk
            return data[total:]
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the answer")
        data += chunk


def fresh_requests(port, count):
    """`count` requests on fresh connections; the latency of each in seconds."""
    out = []
    for _ in range(count):
        start = time.perf_counter()
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(REQUEST)
        read_answer(s, b"")
        s.close()
        out.append(time.perf_counter() - start)
    return out


def kept_alive_requests(port, count):
    """Requests on one connection; a new one when the server ends it (nginx does after 1,000)."""
    out = []
    s = None
    rest = b""
    for _ in range(count):
        start = time.perf_counter()
        for attempt in range(2):
            if s is None:
                s = socket.create_connection(("127.0.0.1", port))
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                rest = b""
            try:
                s.sendall(REQUEST)
                rest = read_answer(s, rest)
                break
            except (RuntimeError, OSError):
                s.close()
                s = None
                if attempt == 1:
                    raise
        out.append(time.perf_counter() - start)
    if s is not None:
        s.close()
    return out


def client_process(args):
    port, count, cpus = args
    os.sched_setaffinity(0, cpus)
    return fresh_requests(port, count)


def measure(server, mode, count, client_cpus, pool):
    """(server CPU ms per request, median latency ms, 99th percentile latency ms)."""
    before = sum(proc_cpu(server.pid))
    if mode == "fresh":
        latencies = fresh_requests(server.port, count)
    elif mode == "kept-alive":
        latencies = kept_alive_requests(server.port, count)
    else:
        parts = pool.map(client_process, [(server.port, count // 4, client_cpus)] * 4)
        latencies = [v for part in parts for v in part]
    time.sleep(0.3)  # threads that end after the last answer are counted too
    cpu = sum(proc_cpu(server.pid)) - before
    latencies.sort()
    return (cpu * 1000 / len(latencies), statistics.median(latencies) * 1000,
            latencies[int(len(latencies) * 0.99)] * 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--baseline", help="an older runner build measured alongside")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--requests", type=int, default=4000, help="requests per sample")
    parser.add_argument("--server-cpus", default="2,3")
    parser.add_argument("--client-cpus", default="4,5")
    args = parser.parse_args()
    if args.repeats < 3:
        parser.error("--repeats must be at least 3")
    client_cpus = {int(c) for c in args.client_cpus.split(",")}
    os.sched_setaffinity(0, client_cpus)

    work = tempfile.mkdtemp(prefix="runner-health-")
    servers = []
    try:
        root = os.path.join(work, "root")
        os.makedirs(root)
        servers.append(start_runner("runner", args.runner, root))
        if args.baseline:
            servers.append(start_runner("baseline", args.baseline, root))
        nginx = start_nginx(work, root)
        if nginx:
            servers.append(nginx)
        for s in servers:
            # Every thread so far; threads started later take their starter's CPUs.
            subprocess.run(["taskset", "-a", "-pc", args.server_cpus, str(s.pid)],
                           stdout=subprocess.DEVNULL, check=True)
        with multiprocessing.Pool(4) as pool:
            for mode in ("fresh", "kept-alive", "4 clients"):
                print("\n== /health, %s, %d requests per sample, servers on CPUs %s  (%s)" %
                      (mode, args.requests, args.server_cpus, load()))
                results = {s.name: [] for s in servers}
                for s in servers:  # warm up: first threads, page cache, lazy binding
                    measure(s, mode, 200, client_cpus, pool)
                for i in range(args.repeats):
                    order = servers if i % 2 == 0 else list(reversed(servers))
                    for s in order:
                        # Kept-alive requests are cheap: more of them keep the CPU clock's 10 ms
                        # ticks small against the total.
                        count = args.requests * (3 if mode == "kept-alive" else 1)
                        results[s.name].append(measure(s, mode, count, client_cpus, pool))
                for name, rows in results.items():
                    cpu = [r[0] for r in rows]
                    lat = [r[1] for r in rows]
                    p99 = [r[2] for r in rows]
                    print("  %-9s CPU ms/request: min %.3f  median %.3f   latency ms: median "
                          "%.3f (min of rounds %.3f)  p99 median %.3f" %
                          (name, min(cpu), statistics.median(cpu), statistics.median(lat),
                           min(lat), statistics.median(p99)))
                if "nginx" in results:
                    ref = statistics.median(r[0] for r in results["nginx"])
                    for name, rows in results.items():
                        if name != "nginx":
                            print("  %s / nginx CPU per request at the medians: %.2fx" %
                                  (name, statistics.median(r[0] for r in rows) / ref))
                print("  (%s)" % load())
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
