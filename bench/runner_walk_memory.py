#!/usr/bin/python3
"""Peak memory of the runner's folder walks over one huge folder, two runner builds side by side
(the one under test and --baseline), A/B alternated, every case repeated (--repeats, at least 3)
with min and median:

  1. the start-up sweep for leftover temporaries: a fresh runner on a card root holding one folder
     of --entries empty files (names of 20-50 bytes); the peak RSS (VmHWM) once the sweep's thread
     has ended, the idle RSS then and the runner's CPU time so far; beside it the same runner on an
     empty card root;
  2. a folder download (ZIP) of that folder: the peak RSS above the idle runner.

Everything runs on 127.0.0.1 in a temporary folder (--work), removed at the end unless --keep.
"""

import argparse
import os
import random
import shutil
import statistics
import tempfile
import time

from bench_measure import MiB, http_get, load, proc_cpu, proc_status
from file_api_fixture import start_runner

# The runner's threads when idle: main, listener and four workers.
IDLE_THREADS = 6
FOLDER = "huge"


def make_data(root, entries):
    rng = random.Random(26)
    folder = os.path.join(root, FOLDER)
    os.makedirs(folder, exist_ok=True)
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ-_0123456789"
    for i in range(entries):
        stem = "".join(rng.choice(letters) for _ in range(rng.randint(9, 39)))
        name = "%s %06d.gba" % (stem.strip() or "x", i)
        with open(os.path.join(folder, name), "wb"):
            pass


def mib(kib):
    return kib / 1024.0


def wait_for_sweep(server):
    """Waits until the runner is back to its idle threads for a few polls in a row: the sweep runs
    on a thread of its own that ends when the walk is over."""
    quiet = 0
    for _ in range(3000):
        if proc_status(server.pid, "Threads") <= IDLE_THREADS:
            quiet += 1
            if quiet >= 3:
                return
        else:
            quiet = 0
        time.sleep(0.05)
    raise RuntimeError("the start-up sweep did not end within 150 s")


def sweep_case(binary, root):
    """(peak RSS KiB, idle RSS KiB after it, CPU seconds) of a fresh runner's start-up sweep over
    `root`."""
    server = start_runner("runner", binary, root)
    try:
        wait_for_sweep(server)
        cpu = sum(proc_cpu(server.pid))
        time.sleep(0.3)
        return proc_status(server.pid, "VmHWM"), proc_status(server.pid, "VmRSS"), cpu
    finally:
        server.stop()


def archive_case(binary, root):
    """(peak RSS KiB above idle, archive bytes) of one folder download of the huge folder."""
    server = start_runner("runner", binary, root)
    try:
        wait_for_sweep(server)
        time.sleep(0.3)
        idle = proc_status(server.pid, "VmRSS")
        with open("/proc/%d/clear_refs" % server.pid, "w") as f:
            f.write("5")  # peak RSS from here on
        _, status, size = http_get(server.port, "/api/v1/download?path=" + FOLDER, 600)
        assert status == 200, status
        return proc_status(server.pid, "VmHWM") - idle, size
    finally:
        server.stop()


def summary(values, fmt):
    return ("min " + fmt + "  median " + fmt) % (min(values), statistics.median(values))


def alternated(builds, repeats, run):
    runs = {name: [] for name, _ in builds}
    for i in range(repeats):
        order = builds if i % 2 == 0 else list(reversed(builds))
        for name, binary in order:
            runs[name].append(run(binary))
    return runs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runner", default=os.path.join(here, "..", "build", "host-release", "bin",
                                                     "lumo-file-runner"))
    ap.add_argument("--baseline", help="an earlier runner build to measure beside it")
    ap.add_argument("--entries", type=int, default=300000)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--work", help="where the card roots go (default: a new temporary folder)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--no-archive", action="store_true", help="only the start-up sweep")
    args = ap.parse_args()
    repeats = max(3, args.repeats)
    builds = [("new", os.path.abspath(args.runner))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))

    work = args.work or tempfile.mkdtemp(prefix="lumo-walk-memory-")
    try:
        root = os.path.join(work, "card")
        empty = os.path.join(work, "empty-card")
        os.makedirs(empty, exist_ok=True)
        if not os.path.isdir(os.path.join(root, FOLDER)):
            print("making %d files in %s ..." % (args.entries, os.path.join(root, FOLDER)))
            make_data(root, args.entries)
        entries = len(os.listdir(os.path.join(root, FOLDER)))
        name_bytes = sum(len(n.encode()) for n in os.listdir(os.path.join(root, FOLDER)))
        print("folder of %d entries, %.1f MiB of names  (%s)" % (entries, name_bytes / MiB, load()))

        print("\n== start-up sweep, %d rounds" % repeats)
        base = alternated(builds, repeats, lambda binary: sweep_case(binary, empty))
        runs = alternated(builds, repeats, lambda binary: sweep_case(binary, root))
        for name, _ in builds:
            print("  %-9s empty card: peak %s MiB" % (
                name, summary([mib(v[0]) for v in base[name]], "%.1f")))
            print("  %-9s huge folder: peak %s MiB, idle after %s MiB, CPU %s s" % (
                name, summary([mib(v[0]) for v in runs[name]], "%.1f"),
                summary([mib(v[1]) for v in runs[name]], "%.1f"),
                summary([v[2] for v in runs[name]], "%.2f")))

        if not args.no_archive:
            print("\n== folder download of the huge folder, %d rounds  (%s)" % (repeats, load()))
            runs = alternated(builds, repeats, lambda binary: archive_case(binary, root))
            for name, _ in builds:
                print("  %-9s peak %s MiB above idle, archive %.1f MiB" % (
                    name, summary([mib(v[0]) for v in runs[name]], "%.1f"),
                    runs[name][0][1] / MiB))
        print("  (%s)" % load())
    finally:
        if args.keep or args.work:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
