#!/usr/bin/env bash
# Server CPU time per /health request, the runner against nginx, with servers and clients pinned
# to separate cores: see bench/runner_health.py. Uses the host-release build (built when missing).
# Arguments go to the Python driver, e.g.
#   bench/runner_health.sh --repeats 5 --baseline /path/to/older/lumo-file-runner
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
exec /usr/bin/python3 "$here/bench/runner_health.py" --runner "$runner" "$@"
