#!/usr/bin/env bash
# Built-in ZIP extraction against `unzip -o` of the same archive, in one run: A/B alternated,
# REPEATS times (default 3), wall time min and median, CPU time, and the peak RSS of each.
# SCENARIOS picks the archives (default "many big"):
#   many   70,000 small entries (0.2-2 KiB) in 700 folders
#   huge   the same with 300,000 entries (memory must not grow with the count)
#   vast   the same with 1,000,000 entries
#   folders 100,000 folders with one small file each (memory must not grow with the folders)
#   big    one entry of BIG_MIB MiB (default 1536), stored with ZIP64 records
#   mixed  ~1 GiB of mixed small and large files, as zip -6 writes them
# BEFORE_TOOL names a zip_extract_tool of an older build to run beside the two ("before").
# Uses the host-release build (built when missing). Works in a temporary folder (BENCH_DIR,
# default a fresh folder under /tmp), removed at the end.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
bench_tool zip_extract_tool
repeats="${REPEATS:-3}"
scenarios="${SCENARIOS:-many big}"
before="${BEFORE_TOOL:-}"
bench_workdir lumo-zip-bench

prepare() {
  case "$1" in
    many|huge|vast|folders)
      local count
      case "$1" in
        many) count=70000 ;;
        huge) count=300000 ;;
        vast) count=1000000 ;;
        folders) count=100000 ;;
      esac
      /usr/bin/python3 - "$work/$1.zip" "$count" "$1" <<'PY'
import os, random, sys, zipfile
rnd = random.Random(11)
text = bytes(b % 64 + 32 for b in os.urandom(4 << 20))
folders = sys.argv[3] == "folders"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(int(sys.argv[2])):
        size = rnd.randint(200, 2048)
        start = rnd.randrange(0, len(text) - size)
        if folders:
            # a folder entry of its own, then its one file
            z.writestr(f"games/g{i // 1000}/{i}/", b"")
            z.writestr(f"games/g{i // 1000}/{i}/save.txt", text[start:start + size])
        else:
            z.writestr(f"saves/{i % 700}/state{i}.txt", text[start:start + size])
PY
      ;;
    big)
      /usr/bin/python3 - "$work/big.zip" "${BIG_MIB:-1536}" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
block = os.urandom(1 << 20)
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("game.iso", "w", force_zip64=True) as f:
        for i in range(mib):
            # half noise, half text-like, so inflating does real work
            f.write(block if i % 2 else bytes((b % 16) + 65 for b in block))
PY
      ;;
    mixed)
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
PY
      (cd "$work/tree" && zip -r -6 -q "$work/mixed.zip" .)
      rm -rf "$work/tree"
      ;;
    *) echo "unknown scenario $1" >&2; exit 2 ;;
  esac
  echo "archive $1: $(du -m "$work/$1.zip" | cut -f1) MiB, $(unzip -Z1 "$work/$1.zip" | wc -l) entries"
}

# One timed run: prints "wall user sys maxrss_kib".
run() {
  local who="$1" zip="$2" dest="$work/out"
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  local t
  case "$who" in
    unzip) t=$( { /usr/bin/time -f "%e %U %S %M" unzip -o -q "$zip" -d "$dest" >/dev/null; } 2>&1 ) ;;
    builtin) t=$( { /usr/bin/time -f "%e %U %S %M" "$tool" "$zip" "$dest"; } 2>&1 ) ;;
    before) t=$( { /usr/bin/time -f "%e %U %S %M" "$before" "$zip" "$dest"; } 2>&1 ) ;;
  esac
  echo "$t" | tail -1
}

summary() {
  /usr/bin/python3 - "$1" "$2" "$3" "$4" "$5" <<'PY'
import statistics, sys
scenario, who, walls, cpu, rss = sys.argv[1], sys.argv[2], *[list(map(float, a.split())) for a in sys.argv[3:]]
print(f"{scenario:6s} {who:8s} wall min {min(walls):.2f}s median {statistics.median(walls):.2f}s | "
      f"cpu min {min(cpu):.2f}s median {statistics.median(cpu):.2f}s | "
      f"peak RSS {max(rss) / 1024:.1f} MiB")
PY
}

contenders="unzip builtin"
[ -n "$before" ] && contenders="$contenders before"
for scenario in $scenarios; do
  echo "== preparing $scenario in $work"
  prepare "$scenario"
  declare -A walls=() rss=() cpu=()
  for r in $(seq 1 "$repeats"); do
    # Each round starts with a different contender.
    order=$(echo $contenders | tr ' ' '\n' | awk -v r="$r" '{a[NR]=$0} END {for (i = 0; i < NR; i++) print a[(i + r - 1) % NR + 1]}')
    for who in $order; do
      read -r wall user sys maxrss < <(run "$who" "$work/$scenario.zip")
      echo "run $r $who: ${wall}s wall, ${user}s user, ${sys}s sys, $((maxrss / 1024)) MiB RSS"
      walls[$who]+="$wall "
      cpu[$who]+="$(echo "$user + $sys" | bc) "
      rss[$who]+="$maxrss "
    done
  done
  echo "== summary $scenario (${repeats} repeats, order rotated)"
  for who in $contenders; do summary "$scenario" "$who" "${walls[$who]}" "${cpu[$who]}" "${rss[$who]}"; done
  rm -f "$work/$scenario.zip"
  rm -rf "$work/out"
done
