#!/usr/bin/env bash
# Built-in ZIP extraction against `unzip -o` of the same ~1 GiB archive of mixed small and large
# entries, in one run: A/B alternated, REPEATS times (default 3), wall time min and median, CPU
# time, and the peak RSS of each. Uses the host-release build (built when missing). Works in a
# temporary folder (BENCH_DIR, default a fresh folder under /tmp), removed at the end.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
bench_tool zip_extract_tool
repeats="${REPEATS:-3}"
bench_workdir lumo-zip-bench

echo "== preparing a ~1 GiB mixed tree and its archive in $work"
/usr/bin/python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = ["%x" % rnd.getrandbits(rnd.choice([8, 16, 24, 32])) for _ in range(5000)]
text = " ".join(rnd.choice(words) for _ in range(800000)).encode()
noise = os.urandom(8 << 20)
def blob(n, kind):
    src = text if kind == "text" else noise
    out = bytearray()
    while len(out) < n:
        start = rnd.randrange(0, len(src) - 1)
        out += src[start:start + min(n - len(out), len(src) - start)]
    return bytes(out)
total = 0
def put(path, data):
    global total
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    total += len(data)
for i in range(3000):   # saves, configs, small images: 1-64 KiB
    put(f"{root}/small/{i % 30}/f{i}.{rnd.choice(['txt', 'sav', 'png'])}",
        blob(rnd.randint(1024, 64 << 10), rnd.choice(["text", "noise"])))
for i in range(150):    # ROMs and art: 1-4 MiB
    put(f"{root}/medium/m{i}.bin", blob(rnd.randint(1 << 20, 4 << 20), rnd.choice(["text", "noise"])))
while total < (1 << 30):  # large ISOs: 64-160 MiB
    put(f"{root}/large/l{total}.iso", blob(rnd.randint(64 << 20, 160 << 20), rnd.choice(["text", "noise"])))
print(f"tree: {total / (1 << 20):.0f} MiB")
PY
(cd "$work/tree" && zip -r -6 -q "$work/mixed.zip" .)
echo "archive: $(du -m "$work/mixed.zip" | cut -f1) MiB, $(unzip -Z1 "$work/mixed.zip" | wc -l) entries"

# One timed run: prints "wall user sys maxrss_kib".
run() {
  local dest="$work/out"
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  local t
  if [ "$1" = unzip ]; then
    t=$( { /usr/bin/time -f "%e %U %S %M" unzip -o -q "$work/mixed.zip" -d "$dest" >/dev/null; } 2>&1 )
  else
    t=$( { /usr/bin/time -f "%e %U %S %M" "$tool" "$work/mixed.zip" "$dest"; } 2>&1 )
  fi
  echo "$t" | tail -1
}

declare -A walls rss cpu
for r in $(seq 1 "$repeats"); do
  if [ $((r % 2)) -eq 1 ]; then order="unzip builtin"; else order="builtin unzip"; fi
  for who in $order; do
    read -r wall user sys maxrss < <(run "$who")
    echo "run $r $who: ${wall}s wall, ${user}s user, ${sys}s sys, $((maxrss / 1024)) MiB RSS"
    walls[$who]+="$wall "
    cpu[$who]+="$(echo "$user + $sys" | bc) "
    rss[$who]+="$maxrss "
  done
done

summary() {
  /usr/bin/python3 - "$1" "${walls[$1]}" "${cpu[$1]}" "${rss[$1]}" <<'PY'
import statistics, sys
who, walls, cpu, rss = sys.argv[1], *[list(map(float, a.split())) for a in sys.argv[2:]]
gib = 1.0
print(f"{who:8s} wall min {min(walls):.2f}s median {statistics.median(walls):.2f}s | "
      f"cpu min {min(cpu):.2f}s median {statistics.median(cpu):.2f}s | "
      f"peak RSS {max(rss) / 1024:.1f} MiB")
PY
}
echo "== summary (${repeats} repeats, A/B alternated)"
summary unzip
summary builtin
