#!/usr/bin/python3
"""Folder archives and listing memory of two runner builds side by side (the one under test and
--baseline), A/B alternated, every case repeated (--repeats, at least 3) with min and median:

  1. folder archives of 20,000 files of 1-8 KiB and of a mixed tree (--mixed-mib, default 256)
     against `zip -r -6`, both pinned (taskset) to --cores (default 4 CPUs), then to --one-core:
     wall time, the runner's CPU time, the archive's size and the runner's peak RSS during it;
     each starts with the folder in the page cache, or with --cold out of it;
  2. idle RSS after one 300,000-entry listing, after four concurrent 100,000-entry listings and
     after 8 parallel folder downloads, and the peak RSS of the 300,000-entry listing above idle
     against the reply's size;
  3. idle RSS after one folder download and after 8 parallel ones, and the peak of the 8, each on
     a fresh runner (--only downloads makes only the small tree);
  4. listing CPU time per entry at 10,000 and at 300,000 entries (pinned to --one-core), beside
     nginx's JSON autoindex of the same folders and a plain read with a stat per entry
     (bench/stat_floor_tool, --stat-floor; by default beside the runner's build).

Each runner case starts a fresh runner, so peaks and idle figures belong to that case alone.
Everything runs on 127.0.0.1 in a temporary folder (--work), removed at the end unless --keep.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

from bench_measure import MiB, http_get, load, proc_cpu, proc_status
from file_api_fixture import start_nginx, start_runner

# The runner's threads when idle: main, listener and four workers.
IDLE_THREADS = 6

WORDS = [b"save ", b"rom ", b"cartridge ", b"level ", b"boss ", b"x", b"\n", b"config=1 "]


def text_bytes(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS)
        if rng.random() < 0.05:
            out += str(rng.random()).encode()
    return bytes(out[:size])


def make_small(root, rng):
    small = os.path.join(root, "small")
    for i in range(20000):
        d = os.path.join(small, "d%02d" % (i % 40))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
            f.write(text_bytes(rng, rng.randint(1024, 8192)))


def make_listings(root):
    for count in (10000, 100000, 300000):
        d = os.path.join(root, "list%d" % count)
        os.makedirs(d, exist_ok=True)
        for j in range(count):
            with open(os.path.join(d, "Entry Name %07d.gba" % j), "wb"):
                pass


def make_data(root, mixed_mib):
    rng = random.Random(7)
    make_small(root, rng)
    mixed = os.path.join(root, "mixed")
    os.makedirs(os.path.join(mixed, "videos"), exist_ok=True)
    os.makedirs(os.path.join(mixed, "roms"), exist_ok=True)
    os.makedirs(os.path.join(mixed, "logs"), exist_ok=True)
    budget = mixed_mib * MiB
    # A third incompressible (videos), a third big compressible logs, a third ROM-sized files.
    for i in range(max(1, budget // 3 // (40 * MiB))):
        with open(os.path.join(mixed, "videos", "v%d.mp4" % i), "wb") as f:
            f.write(os.urandom(40 * MiB))
    for i in range(max(1, budget // 3 // (16 * MiB))):
        with open(os.path.join(mixed, "logs", "l%d.log" % i), "wb") as f:
            f.write(text_bytes(rng, 16 * MiB))
    used = 0
    i = 0
    while used < budget // 3:
        size = rng.randint(64 * 1024, 4 * MiB)
        data = bytearray(text_bytes(rng, size // 2)) + os.urandom(size - size // 2)
        with open(os.path.join(mixed, "roms", "g%04d.gba" % i), "wb") as f:
            f.write(data)
        used += size
        i += 1
    make_listings(root)


def warm(path):
    """Reads the files into the page cache. Run before every archive: pages left alone for a while
    may be reclaimed, and the first archive after that would read them from the disk."""
    subprocess.run(["find", path, "-type", "f", "-size", "-64M", "-exec", "cat", "{}", "+"],
                   stdout=subprocess.DEVNULL)


def drop_cached(path):
    """Drops the files' pages from the page cache (theirs alone), so that the archive reads them
    from the disk as a device reads a card it has not read since it started."""
    for base, _, files in os.walk(path):
        for name in files:
            fd = os.open(os.path.join(base, name), os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


# What each archive case starts from: the folder's files in the page cache (warm) or not (--cold).
before_archive = warm


def settle(server):
    """Waits until the runner's start is over: it walks the whole card once for leftover
    temporary files on a thread of its own, and on a card with the 300,000-entry folder that walk
    alone peaks at ~35 MiB. Then clears the peak RSS so that it tells of the case alone."""
    for _ in range(100):
        if proc_status(server.pid, "Threads") <= IDLE_THREADS:
            break
        time.sleep(0.1)
    time.sleep(0.2)
    reset_peak(server.pid)


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def rss_kib(pid):
    return proc_status(pid, "VmRSS")


def peak_kib(pid):
    return proc_status(pid, "VmHWM")


def mib(kib):
    return kib / 1024.0


def summary(values, fmt):
    return ("min " + fmt + "  median " + fmt) % (min(values), statistics.median(values))


def runner_archive(binary, root, folder, cpus):
    """(seconds, CPU seconds, archive bytes, peak RSS KiB above the start) of one archive, the
    runner pinned to `cpus` (taskset's list form; None: not pinned). The client reads on the other
    CPUs, so that it takes none of the runner's; zip writes its archive itself."""
    server = start_runner("runner", binary, root)
    mine = os.sched_getaffinity(0)
    try:
        if cpus:
            subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(server.pid)],
                           stdout=subprocess.DEVNULL, check=True)
            others = mine - cpu_set(cpus)
            if others:
                os.sched_setaffinity(0, others)
        settle(server)
        before_archive(os.path.join(root, folder))
        cpu0 = sum(proc_cpu(server.pid))
        seconds, status, size = http_get(server.port, "/api/v1/download?path=" + folder, 600)
        cpu = sum(proc_cpu(server.pid)) - cpu0
        assert status == 200, status
        return seconds, cpu, size, peak_kib(server.pid)
    finally:
        os.sched_setaffinity(0, mine)
        server.stop()


def zip_archive(root, work, folder, cpus):
    out = os.path.join(work, "out.zip")
    if os.path.exists(out):
        os.remove(out)
    argv = ["zip", "-r", "-6", "-q", out, "."]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    before_archive(os.path.join(root, folder))
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, cwd=os.path.join(root, folder), check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return time.perf_counter() - start, cpu, os.path.getsize(out)


def archive_case(builds, root, work, folder, cpus, repeats):
    where = "CPUs %s (%d)" % (cpus, cpu_count(cpus)) if cpus else "all cores"
    cache = "cold" if before_archive is drop_cached else "warm"
    print("\n== archive of %s, %s, %s cache  (%s)" % (folder, where, cache, load()))
    runs = {name: [] for name, _ in builds}
    runs["zip -r -6"] = []
    for i in range(repeats):
        order = list(builds) + [("zip -r -6", None)]
        if i % 2:
            order.reverse()
        for name, binary in order:
            if binary is None:
                t, cpu, size = zip_archive(root, work, folder, cpus)
                runs[name].append((t, cpu, size, 0))
            else:
                runs[name].append(runner_archive(binary, root, folder, cpus))
    zip_median = statistics.median(r[0] for r in runs["zip -r -6"])
    for name, values in runs.items():
        times = [v[0] for v in values]
        line = "  %-10s wall %s s  size %d" % (name, summary(times, "%.2f"), values[0][2])
        line += "  cpu %s s" % summary([v[1] for v in values], "%.2f")
        if name != "zip -r -6":
            line += "  peak RSS %s MiB  throughput/zip %.2fx (medians)" % (
                summary([mib(v[3]) for v in values], "%.1f"), zip_median / statistics.median(times))
        print(line)
    print("  (%s)" % load())


def cpu_set(cpus):
    """The CPUs a taskset list such as "4-7" or "2,5" names."""
    out = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


def cpu_count(cpus):
    return len(cpu_set(cpus))


def listing_memory_case(binary, name, root):
    # One 300,000-entry listing.
    server = start_runner(name, binary, root)
    try:
        settle(server)
        idle = rss_kib(server.pid)
        cpu0 = sum(proc_cpu(server.pid))
        _, status, size = http_get(server.port, "/api/v1/files?path=list300000", 120)
        cpu = sum(proc_cpu(server.pid)) - cpu0
        peak = peak_kib(server.pid)
        time.sleep(0.5)
        after = rss_kib(server.pid)
        print("  %-9s 300k listing: reply %.1f MiB, peak %.1f MiB above idle (%.2fx the reply), "
              "idle %.1f -> %.1f MiB, CPU %.2f s" % (name, size / MiB, mib(peak - idle),
                                                     (peak - idle) * 1024.0 / size, mib(idle),
                                                     mib(after), cpu))
    finally:
        server.stop()
    # Four concurrent 100,000-entry listings, three rounds.
    server = start_runner(name, binary, root)
    try:
        settle(server)
        for _ in range(3):
            threads = [threading.Thread(target=http_get,
                                        args=(server.port, "/api/v1/files?path=list100000", 120))
                       for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        time.sleep(0.5)
        print("  %-9s idle after 3 rounds of 4 concurrent 100k listings: %.1f MiB" %
              (name, mib(rss_kib(server.pid))))
    finally:
        server.stop()
    # Eight parallel folder downloads.
    server = start_runner(name, binary, root)
    try:
        settle(server)
        threads = [threading.Thread(target=http_get,
                                    args=(server.port, "/api/v1/download?path=small", 600))
                   for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        time.sleep(0.5)
        print("  %-9s idle after 8 parallel folder downloads: %.1f MiB  (peak %.1f MiB)" %
              (name, mib(rss_kib(server.pid)), mib(peak_kib(server.pid))))
    finally:
        server.stop()


def downloads(server, count):
    threads = [threading.Thread(target=http_get,
                                args=(server.port, "/api/v1/download?path=small", 600))
               for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.5)
    return rss_kib(server.pid), peak_kib(server.pid)


def download_memory_case(builds, root, repeats):
    """Idle RSS after one folder download and after 8 parallel ones, and the peak of the 8, each
    on a fresh runner, the builds alternated."""
    print("\n== folder download memory, %d rounds  (%s)" % (repeats, load()))
    runs = {name: [] for name, _ in builds}
    for i in range(repeats):
        order = list(builds) if i % 2 == 0 else list(reversed(builds))
        for name, binary in order:
            figures = []
            for count in (1, 8):
                server = start_runner(name, binary, root)
                try:
                    settle(server)
                    figures += downloads(server, count)
                finally:
                    server.stop()
            runs[name].append(figures)
    for name, values in runs.items():
        print("  %-9s idle after 1 download %s MiB, after 8 parallel %s MiB, peak of 8 %s MiB" % (
            name, summary([mib(v[0]) for v in values], "%.1f"),
            summary([mib(v[2]) for v in values], "%.1f"),
            summary([mib(v[3]) for v in values], "%.1f")))


# The kernel's part of any listing: a folder read and one stat per entry (bench/stat_floor_tool).
FLOOR = "stat only"


def floor_cpu(tool, folder, cpus, times):
    """CPU microseconds per entry of `times` reads of `folder` with a stat per entry, pinned."""
    out = subprocess.run(["taskset", "-c", cpus, tool, folder, str(times)],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def listing_cpu_case(builds, root, work, repeats, cpus, floor_tool):
    """Listing CPU time per entry at 10,000 and 300,000 entries, every server pinned to `cpus`,
    the servers alternated round by round. nginx's JSON autoindex of the same folders, when it is
    installed, and the folder read with a stat per entry alone (`floor_tool`) show what the
    kernel's per-entry cost does to any lister as a folder grows."""
    print("\n== listing CPU per entry, servers on CPUs %s  (%s)" % (cpus, load()))
    counts = (10000, 300000)
    servers = []  # (server, the path that lists a folder of `count` entries)
    try:
        for name, binary in builds:
            server = start_runner(name, binary, root)
            settle(server)
            servers.append((server, lambda count: "/api/v1/files?path=list%d" % count))
        nginx = start_nginx(work, root, ["list%d" % count for count in counts])
        if nginx:
            servers.append((nginx, lambda count: "/list%d/" % count))
        for server, path in servers:
            subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(server.pid)],
                           stdout=subprocess.DEVNULL, check=True)
            for count in counts:  # warms caches
                _, status, _ = http_get(server.port, path(count), 120)
                assert status == 200, (server.name, status)
        names = [s.name for s, _ in servers] + ([FLOOR] if floor_tool else [])
        per = {(name, count): [] for name in names for count in counts}
        for i in range(repeats):
            for server, path in (servers if i % 2 == 0 else list(reversed(servers))):
                for count in counts:
                    # Enough listings per sample that the CPU clock's ticks do not matter.
                    per_sample = max(1, 300000 // count)
                    cpu0 = sum(proc_cpu(server.pid))
                    for _ in range(per_sample):
                        http_get(server.port, path(count), 120)
                    per[(server.name, count)].append(
                        (sum(proc_cpu(server.pid)) - cpu0) / count / per_sample * 1e6)
            for count in counts:
                if floor_tool:
                    per[(FLOOR, count)].append(floor_cpu(floor_tool, os.path.join(
                        root, "list%d" % count), cpus, max(1, 300000 // count)))
        for name in names:
            for count in counts:
                print("  %-9s %6d entries: %s us CPU per entry" % (
                    name, count, summary(per[(name, count)], "%.2f")))
            print("  %-9s 300k / 10k: %.2fx (medians)" % (
                name, statistics.median(per[(name, 300000)]) /
                statistics.median(per[(name, 10000)])))
        print("  (%s)" % load())
    finally:
        for server, _ in servers:
            server.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--baseline", help="an older build; needed for the memory cases")
    ap.add_argument("--cores", default="4-7",
                    help="CPUs of the many-core archive case (taskset list; 'all': not pinned)")
    ap.add_argument("--one-core", default="7", help="the CPU of the one-core archive case")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--mixed-mib", type=int, default=256)
    ap.add_argument("--stat-floor", help="bench/stat_floor_tool (default: in --runner's build)")
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--only", choices=["archives", "memory", "downloads", "cpu"])
    ap.add_argument("--cold", action="store_true",
                    help="archive cases start with the folder's files out of the page cache")
    args = ap.parse_args()
    if args.cold:
        global before_archive
        before_archive = drop_cached
    repeats = max(3, args.repeats)
    work = args.work or tempfile.mkdtemp(prefix="lumo-bench-")
    root = os.path.join(work, "root")
    builds = [("runner", args.runner)]
    if args.baseline:
        builds.append(("baseline", args.baseline))
    elif args.only in (None, "memory", "downloads"):
        ap.error("--baseline is needed for the memory cases")
    try:
        if args.only == "downloads":
            if not os.path.exists(os.path.join(root, "small")):
                make_small(root, random.Random(7))
        elif args.only == "cpu":
            if not os.path.exists(os.path.join(root, "list300000")):
                make_listings(root)
        elif not os.path.exists(os.path.join(root, "mixed")):
            print("== preparing data in %s" % work)
            make_data(root, args.mixed_mib)
        warm(root)
        print("== %s, %d repeats, %d cores, %s" % (time.strftime("%Y-%m-%d %H:%M:%S UTC",
                                                                 time.gmtime()), repeats,
                                                   len(os.sched_getaffinity(0)), load()))
        if args.only in (None, "archives"):
            for folder in ("small", "mixed"):
                for cpus in (None if args.cores == "all" else args.cores, args.one_core):
                    archive_case(builds, root, work, folder, cpus, repeats)
        if args.only in (None, "memory"):
            print("\n== listing and archive memory  (%s)" % load())
            for name, binary in builds:
                listing_memory_case(binary, name, root)
        if args.only in (None, "downloads"):
            download_memory_case(builds, root, repeats)
        if args.only in (None, "cpu"):
            floor_tool = args.stat_floor or os.path.join(
                os.path.dirname(os.path.dirname(os.path.abspath(args.runner))), "bench",
                "stat_floor_tool")
            if not os.path.exists(floor_tool):
                print("stat_floor_tool not built (%s); its column is left out" % floor_tool)
                floor_tool = None
            listing_cpu_case(builds, root, work, repeats, args.one_core, floor_tool)
        print("\n== done, %s" % load())
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
