#!/usr/bin/env bash
# Smart Organize's planning of a folder of 10,000 mixed files (ROMs of every system, saves,
# pictures, junk, other files) against `ls -l` of the same folder, in one run: A/B alternated,
# REPEATS times (default 5), wall time min and median of each and their ratio. Both are whole
# processes reading a warm folder. Uses the host-release build (built when missing).
set -euo pipefail
source "$(dirname "$0")/lib_bench.sh"
bench_tool organize_plan_tool
repeats="${REPEATS:-5}"
bench_workdir lumo-organize-bench

/usr/bin/python3 - "$work/card" "$tool" "$repeats" <<'PY'
import os, random, statistics, subprocess, sys, time
card, tool, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
folder = os.path.join(card, "Downloads")
os.makedirs(folder)
rnd = random.Random(11)
kinds = ["gba", "smc", "sfc", "nes", "fds", "iso", "chd", "cue", "md", "gen", "gb", "gbc",
         "png", "jpg", "sav", "srm", "state1", "txt", "zip", "pdf", "mp3"]
for i in range(10000):
    if i % 50 == 0:
        name = "._junk%05d" % i
    else:
        name = "Game %05d.%s" % (i, rnd.choice(kinds))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"x" * rnd.randint(0, 4096))
print("folder: %d entries" % len(os.listdir(folder)))

commands = {
    "plan_organize": [tool, folder, card],
    "ls -l": ["ls", "-l", folder],
}
for argv in commands.values():  # warm the folder and the programs
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
times = {name: [] for name in commands}
for r in range(repeats):
    order = list(commands) if r % 2 == 0 else list(reversed(commands))
    for name in order:
        start = time.perf_counter()
        subprocess.run(commands[name], stdout=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
print("== %d repeats, A/B alternated" % repeats)
for name, values in times.items():
    print("%-14s min %.4fs median %.4fs" % (name, min(values), statistics.median(values)))
plan, ls = times["plan_organize"], times["ls -l"]
print("plan_organize / ls -l: %.2fx (min), %.2fx (median); goal <= 2x"
      % (min(plan) / min(ls), statistics.median(plan) / statistics.median(ls)))
PY
