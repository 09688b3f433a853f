#!/usr/bin/env bash
# Uploads through POST /api/v1/upload by two runner builds side by side (BEFORE_BUILD, e.g. one of
# an earlier commit, against this one), with `cp` of the same body into a folder of the same disk
# as the reference: a 512 MiB body and 2,000 bodies of 16 KiB, sent by curl on 127.0.0.1, rounds
# alternated (cp, before, after), wall time of each, min and median. The runner flushes every
# upload to the disk; the big cp is followed by a flush of its file too, the small ones are not.
# Usage: BEFORE_BUILD=dir bench/upload_ab.sh [repeats]   (this build: build/host-release)
set -euo pipefail
source "$(dirname "$0")/lib_bench.sh"
bench_runner
before_runner=$(realpath "${BEFORE_BUILD:?set BEFORE_BUILD to the earlier build}/bin/lumo-file-runner")
repeats=${1:-3}
bench_cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
pids=()
bench_workdir lumo-upload-ab

head -c $((512 << 20)) /dev/urandom >"$work/big.bin"
head -c $((16 << 10)) /dev/urandom >"$work/small.bin"
cat "$work/big.bin" >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
start() {  # program root -> port
  local port; port=$(free_port)
  mkdir -p "$2"
  LUMO_SDCARD_ROOT="$work/no-card" LUMO_TMP_DIR="$work" LUMO_HOTSPOT_MARKER="$work/no-hotspot" \
    LUMO_ETC_HOSTS="$work/hosts" LUMO_RESOLV_CONF="$work/resolv.conf" \
    "$1" -p "$port" --storage-root "$2" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done
  echo "$port"
}
before_port=$(start "$before_runner" "$work/root-before")
after_port=$(start "$runner" "$work/root-after")

now() { date +%s.%N; }
results=$work/results.txt
: >"$results"
for ((i = 1; i <= repeats; i++)); do
  for who in cp before after; do
    rm -rf "$work/root-$who"/* "$work/root-cp"; mkdir -p "$work/root-cp"
    sync
    t0=$(now)
    case $who in
      cp) cp "$work/big.bin" "$work/root-cp/big.bin" && sync -f "$work/root-cp/big.bin" ;;
      before) curl -sS -f -o /dev/null -X POST -T "$work/big.bin" "http://127.0.0.1:$before_port/api/v1/upload?filename=big.bin" ;;
      after) curl -sS -f -o /dev/null -X POST -T "$work/big.bin" "http://127.0.0.1:$after_port/api/v1/upload?filename=big.bin" ;;
    esac
    t1=$(now)
    echo "big $who $(echo "$t1 - $t0" | bc)" >>"$results"

    sync
    t0=$(now)
    case $who in
      cp) python3 -c 'import shutil, sys
for n in range(2000): shutil.copyfile(sys.argv[1], "%s/s%d" % (sys.argv[2], n))' "$work/small.bin" "$work/root-cp" ;;
      *)
        port=$([[ $who == before ]] && echo "$before_port" || echo "$after_port")
        urls=()
        for n in $(seq 2000); do urls+=(-T "$work/small.bin" "http://127.0.0.1:$port/api/v1/upload?filename=s$n"); done
        curl -sS -f -X POST "${urls[@]}" >/dev/null ;;
    esac
    t1=$(now)
    echo "small $who $(echo "$t1 - $t0" | bc)" >>"$results"
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
for task, label in (("big", "512 MiB body"), ("small", "2,000 bodies of 16 KiB")):
    med = {}
    for who in ("cp", "before", "after"):
        secs = [float(r[2]) for r in rows if r[0] == task and r[1] == who]
        med[who] = statistics.median(secs)
        print("%-24s %-6s min %.2f s  median %.2f s" % (label, who, min(secs), med[who]))
    print("%-24s after/before (median) %.2f  after/cp %.2f" % (label, med["after"] / med["before"], med["after"] / med["cp"]))
PY
