# Shared start of the benchmark scripts; source it after `set -euo pipefail`.
#   bench_here / bench_build  the checkout and its host-release build
#   bench_need PATH TARGET    builds TARGET in host-release when PATH is not there yet (or when
#                             REBUILD is set)
#   bench_tool NAME           sets `tool` to the benchmark command NAME of that build (bench_need)
#   bench_runner              sets `runner` to lumo-file-runner of that build (bench_need)
#   bench_workdir PREFIX      sets `work` to BENCH_DIR or a fresh folder /tmp/PREFIX-XXXXXX, removed
#                             at exit after calling bench_cleanup (define it to stop servers)

bench_here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_build="$bench_here/build/host-release"

bench_need() {
  if [ ! -x "$1" ] || [ -n "${REBUILD:-}" ]; then
    cmake --preset host-release -S "$bench_here" >/dev/null
    cmake --build --preset host-release -j6 --target "$2" >/dev/null
  fi
}

bench_tool() {
  tool="$bench_build/bench/$1"
  bench_need "$tool" "$1"
}

bench_runner() {
  runner="$bench_build/bin/lumo-file-runner"
  bench_need "$runner" lumo_runner_program
}

bench_exit() {
  if declare -F bench_cleanup >/dev/null; then bench_cleanup || true; fi
  rm -rf "$work"
}

bench_workdir() {
  work="${BENCH_DIR:-$(mktemp -d "/tmp/$1-XXXXXX")}"
  mkdir -p "$work"
  trap bench_exit EXIT
}
