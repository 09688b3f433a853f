#!/usr/bin/python3
"""The explorer's first frame of a big folder, by two builds side by side (the one under test and
--baseline), against `ls -l` of the same folder, A/B alternated, every case repeated (--rounds, at
least 3) with min and median, each program pinned to the same core (--cpu, taskset):

  1. a folder of --items entries (default 100,000: ROMs with and without saves, saves, small text
     files, pictures and folders; --long-names gives them names of 40-odd bytes) as the SD card:
     wall time, CPU time and peak RSS of lumo-snapshot (the explorer's start-up, its listing of the folder,
     one frame, and the frame written as a PNG) against `ls -l`;
  2. 10,000 files of 16 KiB named .txt against the same files named .bin: the first frame's wall
     and CPU time, which must not grow with the number of text files the folder holds.

The fixed cost of the tool (start-up and the PNG of one frame, measured on an empty card) is shown
too. The load average is printed before and after, as the figures on a shared machine depend on
it. Folders are made in a temporary folder (--work), removed at the end unless --keep.

  bench/explorer_first_frame.py --new build/host-release/bin/lumo-snapshot \\
      --baseline ../base/build/host-release/bin/lumo-snapshot
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from bench_measure import MiB, load


def make_big(folder, items, long_names):
    os.makedirs(folder)
    roms = ["gba", "sfc", "nes", "zip", "gb"]
    text = b"first line\r\nsecond line\nthird\n[core]\nkey = value\n"
    for i in range(items):
        if long_names:
            stem = "Game Title Number %06d (USA, Europe) [Rev %d]" % (i, i % 3)
        else:
            stem = "Item %d" % i
        slot = i % 10
        if slot < 4:
            name, data = "%s.%s" % (stem, roms[i % 5]), b"rom"
        elif slot < 7:
            name, data = stem + (".srm" if slot == 6 else ".sav"), b"save"
        elif slot < 9:
            name, data = stem + ".txt", text
        elif i % 20 == 9:
            os.mkdir(os.path.join(folder, stem))
            continue
        else:
            name, data = stem + ".png", b"png"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def make_texts(folder, extension):
    os.makedirs(folder)
    line = b"setting_%05d = some value for the emulator core\n"
    body = b"".join(line % n for n in range(400))[: 16 * 1024]
    for i in range(10000):
        with open(os.path.join(folder, "config %05d.%s" % (i, extension)), "wb") as f:
            f.write(body)


def run(argv, cpu):
    """Wall seconds, CPU seconds (user and system) and peak RSS (bytes) of one run, pinned to
    `cpu`, output discarded."""
    start = time.perf_counter()
    proc = subprocess.Popen(["taskset", "-c", cpu] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("failed (%d): %s" % (proc.returncode, " ".join(argv)))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def snapshot_argv(tool, card, out):
    return [tool, "--root", card, "--keys", "", "--out", out]


def stats(values):
    return min(values), statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--new", required=True, help="lumo-snapshot of the build under test")
    parser.add_argument("--baseline", help="lumo-snapshot of the build to compare with")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpu", default="2", help="core(s) every run is pinned to")
    parser.add_argument("--items", type=int, default=100000)
    parser.add_argument("--long-names", action="store_true")
    parser.add_argument("--work", help="folder for the test folders (default: a temporary one)")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    rounds = max(args.rounds, 3)

    work = tempfile.mkdtemp(prefix="lumo-first-frame-", dir=args.work)
    try:
        print("making the folders in %s ..." % work, flush=True)
        big = os.path.join(work, "big")
        make_big(big, args.items, args.long_names)
        texts = {ext: os.path.join(work, ext) for ext in ("txt", "bin")}
        for ext, folder in texts.items():
            make_texts(folder, ext)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        png = os.path.join(work, "frame.png")

        builds = [("new", args.new)] + ([("baseline", args.baseline)] if args.baseline else [])
        # Every case once before measuring, so every run finds the folders in the page cache.
        for _, tool in builds:
            for card in (big, texts["txt"], texts["bin"], empty):
                run(snapshot_argv(tool, card, png), args.cpu)
        run(["ls", "-l", big], args.cpu)

        print(load(), flush=True)
        times = {}
        cpu = {}
        rss = {}

        def measure(key, argv):
            wall, used, peak = run(argv, args.cpu)
            times.setdefault(key, []).append(wall)
            cpu.setdefault(key, []).append(used)
            rss.setdefault(key, []).append(peak)

        for r in range(rounds):
            # A/B alternated: the builds swap places every round, `ls -l` between them.
            order = builds if r % 2 == 0 else builds[::-1]
            for name, tool in order:
                measure((name, "big"), snapshot_argv(tool, big, png))
                measure(("ls", "big"), ["ls", "-l", big])
            for name, tool in order:
                for ext in ("txt", "bin") if r % 2 == 0 else ("bin", "txt"):
                    measure((name, ext), snapshot_argv(tool, texts[ext], png))
                measure((name, "empty"), snapshot_argv(tool, empty, png))
        print(load(), flush=True)

        names = "long names" if args.long_names else "short names"
        print("\n== 1. first frame of a folder of %d entries (%s), %d rounds, cpu %s"
              % (args.items, names, rounds, args.cpu))
        ls_min, ls_med = stats(times[("ls", "big")])
        ls_rss = stats(rss[("ls", "big")])
        ls_cpu = stats(cpu[("ls", "big")])
        print("%-10s time min %.3f s  median %.3f s   CPU min %.3f  median %.3f s   "
              "peak RSS min %.1f  median %.1f MiB"
              % ("ls -l", ls_min, ls_med, ls_cpu[0], ls_cpu[1], ls_rss[0] / MiB, ls_rss[1] / MiB))
        for name, _ in builds:
            t_min, t_med = stats(times[(name, "big")])
            c_min, c_med = stats(cpu[(name, "big")])
            m_min, m_med = stats(rss[(name, "big")])
            print("%-10s time min %.3f s  median %.3f s   CPU min %.3f  median %.3f s   "
                  "peak RSS min %.1f  median %.1f MiB   against ls -l: time %.2fx (min) %.2fx "
                  "(median), CPU %.2fx (min) %.2fx (median)"
                  % (name, t_min, t_med, c_min, c_med, m_min / MiB, m_med / MiB,
                     t_min / ls_min, t_med / ls_med, c_min / ls_cpu[0], c_med / ls_cpu[1]))
        for name, _ in builds:
            e_min, e_med = stats(times[(name, "empty")])
            print("%-10s empty card (start-up and PNG alone): min %.3f s  median %.3f s"
                  % (name, e_min, e_med))

        print("\n== 2. 10,000 files of 16 KiB named .txt against .bin, %d rounds" % rounds)
        for name, _ in builds:
            for label, table in (("time", times), ("CPU", cpu)):
                txt = stats(table[(name, "txt")])
                binary = stats(table[(name, "bin")])
                print("%-10s %-4s .txt min %.3f median %.3f s   .bin min %.3f median %.3f s   "
                      "ratio %.2fx (min) %.2fx (median)"
                      % (name, label, txt[0], txt[1], binary[0], binary[1], txt[0] / binary[0],
                         txt[1] / binary[1]))
    finally:
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
