#!/usr/bin/env bash
# Runs every libFuzzer target (runner/fuzz/*_fuzz.cpp, built by the `fuzz` preset) for SECONDS
# each (default 60) and prints the executions and findings of each. The corpus grows in
# build/fuzz/corpus/<target> (seeded from runner/fuzz/seeds/<target>); a crashing or hanging input
# is kept in build/fuzz/artifacts/ and makes the script fail.
# Usage: bench/fuzz.sh [SECONDS]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="$here/build/fuzz"
cmake --preset fuzz -S "$here" >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-8}" --target lumo_fuzz_programs >/dev/null

# The runner's facility keeps its threads and sockets to the end; leaks are not what is hunted.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
failed=0
for program in "$build"/fuzz/*_fuzz; do
  name="$(basename "$program")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$here/runner/fuzz/seeds/$name"
  log="$build/$name.log"
  status=0
  "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$corpus" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} \
    >"$log" 2>&1 || status=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  rate="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)"
  if [ "$status" -eq 0 ]; then
    echo "$name: ${runs} executions in ${seconds}s (${rate}/s), ${cov:-cov: ?}, no findings"
  else
    failed=1
    echo "$name: FAILED (exit $status) after ${runs} executions; log $log; input kept in $build/artifacts/"
    grep -m1 -E 'ERROR|SUMMARY|deadly signal|timeout' "$log" || true
  fi
done
exit $failed
