#!/usr/bin/env bash
# The explorer's paste (copy mode) of a 1 GiB mixed tree (10,000 small files and four big ones)
# against `cp -r`, and its delete of a 10,000-file tree against `rm -rf`, alternated A/B in one
# run, each timed with its peak memory.
# With a second build (BEFORE_BUILD, e.g. one of an earlier commit) its paste runs in the same
# rounds as "before", so a change to the copy path is measured against the same tree and cache.
# Also times the start-up sweep for leftover temporaries over the tree (file_ops_tool sweep).
# Usage: [BEFORE_BUILD=dir] bench/file_ops.sh [build dir] [work folder] [repeats]
#   (defaults build/host-release, a fresh folder under build/, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host-release}
work=${2:-$(mktemp -d "$PWD/build/file-ops-bench.XXXXXX")}
repeats=${3:-3}
tool=$(realpath "$build/bench/file_ops_tool")
before_tool=${BEFORE_BUILD:+$(realpath "$BEFORE_BUILD/bench/file_ops_tool")}
copiers=(cp lumo)
[[ -n $before_tool ]] && copiers=(cp before lumo)
trap 'rm -rf "$work"' EXIT

src=$work/tree
echo "building the tree in $src" >&2
/usr/bin/python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
for i in range(10000):
    folder = os.path.join(root, "small", "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.sav" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 40 * 1024)))
big = os.path.join(root, "big")
os.makedirs(big, exist_ok=True)
block = rnd.randbytes(1 << 20)
for i in range(4):
    with open(os.path.join(big, "game%d.iso" % i), "wb") as f:
        for _ in range(210):
            f.write(block)
PY
bytes=$(du -sb "$src" | cut -f1)
echo "tree: $(find "$src" -type f | wc -l) files, $bytes bytes" >&2

# Prints "<seconds> <peak KiB>" for one run of the command.
measure() {
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}

results=$work/results.txt
: >"$results"
for ((i = 1; i <= repeats; i++)); do
  for who in "${copiers[@]}"; do
    rm -rf "$work/out"; mkdir "$work/out"
    if [[ $who == cp ]]; then
      echo "copy cp $(measure cp -r "$src" "$work/out/")" >>"$results"
    elif [[ $who == before ]]; then
      echo "copy before $(measure "$before_tool" copy "$src" "$work/out")" >>"$results"
    else
      echo "copy lumo $(measure "$tool" copy "$src" "$work/out")" >>"$results"
    fi
    diff -r "$src" "$work/out/tree" >/dev/null || { echo "copy by $who differs" >&2; exit 1; }
  done
done
rm -rf "$work/out"

for ((i = 1; i <= repeats; i++)); do
  echo "sweep lumo $(measure "$tool" sweep "$src")" >>"$results"
done

small=$work/small
for ((i = 1; i <= repeats; i++)); do
  for who in rm lumo; do
    rm -rf "$small"; cp -r "$src/small" "$small"
    if [[ $who == rm ]]; then
      echo "delete rm $(measure rm -rf "$small")" >>"$results"
    else
      echo "delete lumo $(measure "$tool" delete "$small")" >>"$results"
    fi
    [[ ! -e $small ]] || { echo "delete by $who left files" >&2; exit 1; }
  done
done

/usr/bin/python3 - "$results" "$bytes" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
size = int(sys.argv[2])
def stats(task, who):
    secs = [float(r[2]) for r in rows if r[0] == task and r[1] == who]
    peak = max(int(r[3]) for r in rows if r[0] == task and r[1] == who)
    return min(secs), statistics.median(secs), peak
for task, ref in (("copy", "cp"), ("delete", "rm")):
    for who in (ref, "before", "lumo"):
        if not any(r[0] == task and r[1] == who for r in rows):
            continue
        lo, med, peak = stats(task, who)
        extra = "  %.0f MiB/s (median)" % (size / med / 2**20) if task == "copy" else ""
        print("%-6s %-4s min %.2f s  median %.2f s  peak RSS %.1f MiB%s" % (task, who, lo, med, peak / 1024, extra))
    for who in ("before", "lumo"):
        if any(r[0] == task and r[1] == who for r in rows):
            print("%-6s %s/%s time ratio (median): %.2f" % (task, who, ref, stats(task, who)[1] / stats(task, ref)[1]))
lo, med, peak = stats("sweep", "lumo")
print("sweep  lumo min %.2f s  median %.2f s  peak RSS %.1f MiB (leftover temporaries, whole tree)" % (lo, med, peak / 1024))
PY
