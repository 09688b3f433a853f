#!/usr/bin/python3
"""Whole-program benchmark of the runner's file API, each figure side by side with a reference
tool in the same run, A/B alternated, every case repeated (--repeats, at least 3) with min and
median reported:

  1. folder archives against `zip -r -6` (Info-ZIP's own deflate, not zlib; both write a file):
     20,000 files of 1-8 KiB, a ~1 GiB mixed tree, and 4 x 256 MiB incompressible files;
  2. a 10,000-file listing: /api/v1/files against nginx's JSON autoindex and
     `find -maxdepth 1 -printf` (one stat per file, like the runner);
  3. a 1 GiB download against nginx: wall time and the server's user and system CPU per GiB
     (on loopback the kernel's TCP work hides differences in user space);
  4. /health latency while 4 and 8 long downloads run (runner and nginx);
  5. idle RSS: fresh, and after the big listing reached every worker;
  6. 500 idle connections: threads and RSS, and /health latency with 4 stalled downloads (clients
     that never read) on top.

--baseline runs the cases of 4-6 on a second runner build as well (for before/after figures).
Everything runs on 127.0.0.1 in a temporary folder (--work), removed at the end unless --keep.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time

from bench_measure import (MiB, health_latencies, http_get, idle_rss, latency_text, load,
                           proc_cpu, stalled_client, summary)
from file_api_fixture import make_data, start_nginx, start_runner, tree_bytes, warm


def archive_case(runner, root, work, folder, repeats):
    size = tree_bytes(os.path.join(root, folder))
    print("\n== folder archive of %s: %.1f MiB  (%s)" % (folder, size / MiB, load()))
    out = os.path.join(work, "out.zip")
    runs = {"runner": [], "zip -r -6": []}
    valid = None

    def run_runner():
        cmd = ["curl", "-s", "-o", out, "-w", "%{time_total}",
               "http://127.0.0.1:%d/api/v1/download?path=%s" % (runner.port, folder)]
        t = float(subprocess.run(cmd, capture_output=True, text=True).stdout)
        nonlocal valid
        if valid is None:
            valid = subprocess.run(["unzip", "-tq", out], capture_output=True).returncode == 0
        os.remove(out)
        runs["runner"].append(t)

    def run_zip():
        start = time.perf_counter()
        subprocess.run(["zip", "-r", "-6", "-q", out, "."], cwd=os.path.join(root, folder),
                       check=True)
        runs["zip -r -6"].append(time.perf_counter() - start)
        os.remove(out)

    for i in range(repeats):
        for step in ((run_runner, run_zip) if i % 2 == 0 else (run_zip, run_runner)):
            step()
    for name, times in runs.items():
        print("  %-10s wall s: %s   MiB/s (at median): %.1f" %
              (name, summary(times), size / MiB / statistics.median(times)))
    print("  runner throughput / zip: %.2fx at the medians, %.2fx at the minimums  (archive %s)"
          % (statistics.median(runs["zip -r -6"]) / statistics.median(runs["runner"]),
             min(runs["zip -r -6"]) / min(runs["runner"]), "valid" if valid else "INVALID"))


def listing_case(runner, nginx, root, repeats):
    print("\n== listing 10,000 files, seconds per listing, 20 per sample  (%s)" % load())
    cases = [("runner /api/v1/files", lambda: http_get(runner.port, "/api/v1/files?path=many"))]
    if nginx:
        cases.append(("nginx JSON autoindex", lambda: http_get(nginx.port, "/many/")))
    many = os.path.join(root, "many")
    cases.append(("find -printf", lambda: subprocess.run(
        ["find", many, "-maxdepth", "1", "-printf", "%y %s %f\n"], stdout=subprocess.DEVNULL)))
    runs = {name: [] for name, _ in cases}
    for i in range(repeats):
        order = cases if i % 2 == 0 else list(reversed(cases))
        for name, fn in order:
            start = time.perf_counter()
            for _ in range(20):
                fn()
            runs[name].append((time.perf_counter() - start) / 20)
    for name, times in runs.items():
        print("  %-22s %s" % (name, summary(times, "%.4f")))
    if nginx:
        r = statistics.median(runs["runner /api/v1/files"])
        n = statistics.median(runs["nginx JSON autoindex"])
        print("  runner time / nginx time: %.2fx at the medians" % (r / n))


def download_case(runner, nginx, repeats):
    print("\n== 1 GiB download with curl, per GiB  (%s)" % load())
    servers = [(runner, "/api/v1/download?path=big.bin")]
    if nginx:
        servers.append((nginx, "/big.bin"))
    runs = {s.name: {"wall": [], "user": [], "sys": []} for s, _ in servers}
    for i in range(repeats):
        for server, path in (servers if i % 2 == 0 else list(reversed(servers))):
            u0, s0 = proc_cpu(server.pid)
            cmd = ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}",
                   "http://127.0.0.1:%d%s" % (server.port, path)]
            wall = float(subprocess.run(cmd, capture_output=True, text=True).stdout)
            u1, s1 = proc_cpu(server.pid)
            runs[server.name]["wall"].append(wall)
            runs[server.name]["user"].append(u1 - u0)
            runs[server.name]["sys"].append(s1 - s0)
    for name, r in runs.items():
        print("  %-7s wall s: %s   user CPU s: %s   system CPU s: %s"
              % (name, summary(r["wall"]), summary(r["user"], "%.2f"), summary(r["sys"], "%.2f")))


def health_under_downloads(servers, repeats):
    print("\n== /health latency while long downloads run (curl at 20 MB/s each)  (%s)" % load())
    for n in (4, 8):
        for i in range(repeats):
            for server, path in (servers if i % 2 == 0 else list(reversed(servers))):
                downloads = [subprocess.Popen(
                    ["curl", "-s", "-o", "/dev/null", "--limit-rate", "20M",
                     "http://127.0.0.1:%d%s" % (server.port, path)]) for _ in range(n)]
                time.sleep(0.5)
                values = health_latencies(server.port, 10)
                for d in downloads:
                    d.kill()
                    d.wait()
                print("  %d downloads, %-8s run %d: %s" % (n, server.name, i + 1,
                                                           latency_text(values)))
                time.sleep(0.3)


def listing_memory(server):
    # Eight listings at once, three times, so every worker has built one.
    for _ in range(3):
        threads = [threading.Thread(target=http_get, args=(server.port, "/api/v1/files?path=many"))
                   for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    idle_rss(server, "idle after listings on every worker:")


def idle_connections_case(server, path):
    print("  -- %s, pid %d" % (server.name, server.pid))
    idle_rss(server, "before:")
    idle = []
    for _ in range(500):
        s = socket.socket()
        s.connect(("127.0.0.1", server.port))
        idle.append(s)
    idle_rss(server, "500 idle connections:")
    stalled = [stalled_client(server.port, path) for _ in range(4)]
    time.sleep(1)
    values = health_latencies(server.port, 20)
    print("  /health with 4 stalled + 500 idle: %s" % latency_text(values))
    for s in idle + stalled:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--baseline", help="a second runner build for before/after figures")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--skip-large", action="store_true", help="leave out the 1 GiB archives")
    args = ap.parse_args()
    repeats = max(3, args.repeats)
    work = args.work or tempfile.mkdtemp(prefix="lumo-bench-")
    root = os.path.join(work, "root")
    servers = []
    try:
        if not os.path.exists(os.path.join(root, "big.bin")):
            print("== preparing data in %s" % work)
            make_data(root)
        warm(root)
        print("== %s, %d repeats, %s" % (time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
                                         repeats, load()))
        runner = start_runner("runner", args.runner, root)
        servers.append(runner)
        time.sleep(0.5)
        print("\n== memory")
        idle_rss(runner, "fresh runner:")
        listing_memory(runner)
        nginx = start_nginx(work, root)
        if nginx:
            servers.append(nginx)

        archive_case(runner, root, work, "small", repeats)
        if not args.skip_large:
            archive_case(runner, root, work, "mixed", repeats)
            archive_case(runner, root, work, "noise", repeats)
        listing_case(runner, nginx, root, repeats)
        download_case(runner, nginx, repeats)
        pairs = [(runner, "/api/v1/download?path=big.bin")]
        if nginx:
            pairs.append((nginx, "/big.bin"))
        baseline = None
        if args.baseline:
            baseline = start_runner("baseline", args.baseline, root)
            servers.append(baseline)
            pairs.append((baseline, "/api/v1/download?path=big.bin"))
        health_under_downloads(pairs, repeats)
        print("\n== memory after the whole run")
        idle_rss(runner, "runner, idle:")

        print("\n== 500 idle connections  (%s)" % load())
        idle_connections_case(runner, "/api/v1/download?path=big.bin")
        if baseline:
            listing_memory(baseline)
            idle_connections_case(baseline, "/api/v1/download?path=big.bin")
        print("\n== done, %s" % load())
    finally:
        for s in servers:
            s.stop()
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
