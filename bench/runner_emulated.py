#!/usr/bin/python3
"""The aarch64 runner under qemu-user against the x86-64 runner on the same machine, A/B
alternated, every case repeated (--repeats, at least 3) with min and median: /health on a fresh
connection (1,000 per sample), a listing of a 10,000-entry folder and a folder archive of 2,000
small text files, each as wall time seen by the client and CPU time of the server process.

This measures the cost of emulation only: qemu translates every instruction on an x86 core, so
the figures say nothing about a handheld's own speed.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

from bench_measure import free_port, http_get, load, proc_cpu
from file_api_fixture import Server


def make_data(root):
    rnd = random.Random(5)
    many = os.path.join(root, "many")
    os.makedirs(many)
    for i in range(10000):
        with open(os.path.join(many, "File %05d.bin" % i), "wb") as f:
            f.write(b"x" * (i % 977))
    words = [b"save ", b"rom ", b"level ", b"boss ", b"\n", b"config=1 "]
    for i in range(2000):
        d = os.path.join(root, "small", "d%02d" % (i % 20))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%04d.txt" % i), "wb") as f:
            f.write(b"".join(rnd.choice(words) for _ in range(rnd.randint(200, 1600))))


def start(name, argv, root, cpus):
    port = free_port()
    env = dict(os.environ)
    env["LUMO_SDCARD_ROOT"] = os.path.join(root, "no-card")
    server = Server(name, ["taskset", "-c", cpus] + argv +
                    ["-p", str(port), "--storage-root", root], port, env)
    time.sleep(1.0)  # the start's walk of the card is over
    return server


def sample(server, case):
    """(client seconds, server CPU seconds) of one sample."""
    cpu0 = sum(proc_cpu(server.pid))
    t0 = time.perf_counter()
    if case == "/health x1000":
        for _ in range(1000):
            http_get(server.port, "/health")
    elif case == "listing 10,000":
        http_get(server.port, "/api/v1/files?path=many", 120)
    else:
        _, status, _ = http_get(server.port, "/api/v1/download?path=small", 300)
        assert status == 200
    return time.perf_counter() - t0, sum(proc_cpu(server.pid)) - cpu0


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--x86", required=True, help="the host-release lumo-file-runner")
    ap.add_argument("--aarch64", required=True, help="the aarch64 build's lumo-file-runner64")
    ap.add_argument("--qemu", default="qemu-aarch64-static")
    ap.add_argument("--cpus", default="4-7", help="CPUs the servers are pinned to")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    repeats = max(3, args.repeats)
    work = tempfile.mkdtemp(prefix="lumo-emulated-")
    servers = []
    try:
        root = os.path.join(work, "root")
        make_data(root)
        servers = [start("x86-64", [args.x86], root, args.cpus),
                   start("aarch64", [args.qemu, args.aarch64], root, args.cpus)]
        print("== emulation overhead only (not a device figure), servers on CPUs %s  (%s)" %
              (args.cpus, load()))
        for case in ("/health x1000", "listing 10,000", "archive of 2,000 files"):
            for s in servers:
                sample(s, case)  # warm up
            runs = {s.name: [] for s in servers}
            for i in range(repeats):
                for s in (servers if i % 2 == 0 else list(reversed(servers))):
                    runs[s.name].append(sample(s, case))
            med = {}
            for name, values in runs.items():
                wall = [v[0] for v in values]
                cpu = [v[1] for v in values]
                med[name] = statistics.median(wall)
                print("  %-24s %-8s wall min %.3f median %.3f s   server CPU min %.2f median %.2f s"
                      % (case, name, min(wall), med[name], min(cpu), statistics.median(cpu)))
            print("  %-24s aarch64 / x86-64 wall at the medians: %.1fx  (%s)" %
                  (case, med["aarch64"] / med["x86-64"], load()))
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
