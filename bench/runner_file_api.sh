#!/usr/bin/env bash
# Whole-program benchmark of the runner's file API against zip, nginx and find, A/B alternated
# with min and median of every case: see bench/runner_file_api.py for the cases. Uses the
# host-release build (built when missing). Arguments go to the Python driver, e.g.
#   bench/runner_file_api.sh --repeats 5 --baseline /path/to/older/lumo-file-runner
# The machine may be shared: the run is niced, and each section prints the load average.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
ulimit -n 4096 2>/dev/null || true
exec nice -n 10 /usr/bin/python3 "$here/bench/runner_file_api.py" --runner "$runner" "$@"
