#!/usr/bin/env bash
# /health and listing latency of the runner while slow uploads, dribbling bodies or a slow-head
# flood hold connections, against nginx in the same situation: see bench/runner_slow_clients.py.
# Uses the host-release build (built when missing). Arguments go to the Python driver, e.g.
#   bench/runner_slow_clients.sh --repeats 5 --baseline /path/to/older/lumo-file-runner
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
ulimit -n 4096 2>/dev/null || true
exec nice -n 10 /usr/bin/python3 "$here/bench/runner_slow_clients.py" --runner "$runner" "$@"
