#!/usr/bin/env bash
# Whole-program benchmark of uploads through POST /api/v1/upload, side by side with nginx in the
# same run:
#   1. a 1 GiB body sent by curl: CPU time of the runner per GiB against nginx receiving the same
#      body with its DAV PUT (temporary file, then renamed into place), A/B alternated, 3 samples
#      each, min and median; the runner's RSS growth over the uploads;
#   2. /health latency (curl time_total) while four 1 GiB uploads run at once, against /health with
#      nothing else running.
# Bodies are sent with `-T` (streamed from the file): curl reads a `--data-binary @file` whole into
# memory and refuses one of 1 GiB.
# nginx is needed for the comparison (`apt-get install -y nginx-light`; not part of setup or CI).
# Uses the host-release build (built when missing). Everything runs on 127.0.0.1 and in a temporary
# folder (BENCH_DIR, default a fresh folder under /tmp), removed at the end.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
command -v nginx >/dev/null || { echo "nginx is not installed (apt-get install -y nginx-light)"; exit 1; }

work="${BENCH_DIR:-$(mktemp -d /tmp/lumo-bench-XXXXXX)}"
mkdir -p "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
mkdir -p "$root" "$work/nginx/put"
body="$work/body.bin"
head -c $((1 << 30)) /dev/urandom >"$body"
cat "$body" >/dev/null  # in the page cache, so curl's reading costs the same on both sides

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

port=$(free_port)
"$runner" -p "$port" --storage-root "$root" >"$work/runner.log" 2>&1 &
runner_pid=$!
pids+=("$runner_pid")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done

nport=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $work/nginx/put;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nport;
    root $work/nginx/put;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.1; done

# One upload: prints "cpu-seconds wall-seconds status".
upload_runner() {
  local a b out
  a=$(cpu_ticks "$runner_pid")
  out=$(curl -s -o /dev/null -w "%{time_total} %{http_code}" -X POST -T "$body" \
    "http://127.0.0.1:$port/api/v1/upload?filename=big.bin")
  b=$(cpu_ticks "$runner_pid")
  echo "$(python3 -c "print(($b - $a) / $hz)") $out"
}
upload_nginx() {
  local a b out
  a=$(cpu_ticks "$nginx_pid")
  out=$(curl -s -o /dev/null -w "%{time_total} %{http_code}" -T "$body" "http://127.0.0.1:$nport/big.bin")
  b=$(cpu_ticks "$nginx_pid")
  echo "$(python3 -c "print(($b - $a) / $hz)") $out"
}

echo "== 1. 1 GiB upload, server CPU per GiB (A/B alternated, 3 samples each)"
rss_before=$(rss_kib "$runner_pid")
rss_peak=$rss_before
runs_runner=()
runs_nginx=()
for _ in 1 2 3; do
  runs_runner+=("$(upload_runner)")
  r=$(rss_kib "$runner_pid"); [ "$r" -gt "$rss_peak" ] && rss_peak=$r
  runs_nginx+=("$(upload_nginx)")
done
cmp -s "$body" "$root/big.bin" && same=identical || same=DIFFERENT
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$runner_pid/status")
python3 - "${runs_runner[@]}" "${runs_nginx[@]}" <<'PY'
import statistics, sys
vals = [v.split() for v in sys.argv[1:]]
runner, nginx = vals[:3], vals[3:]
def line(name, runs):
    cpu = [float(r[0]) for r in runs]; wall = [float(r[1]) for r in runs]
    print("%-7s cpu/GiB min %.3f s median %.3f s | wall min %.2f s median %.2f s | status %s"
          % (name, min(cpu), statistics.median(cpu), min(wall), statistics.median(wall),
             ",".join(r[2] for r in runs)))
    return min(cpu), statistics.median(cpu)
rm, rmed = line("runner", runner)
nm, nmed = line("nginx", nginx)
print("runner/nginx cpu: min %.2fx, median %.2fx" % (rm / nm, rmed / nmed))
PY
echo "stored file: $same; runner RSS before $((rss_before / 1024)) MiB, after $(( $(rss_kib "$runner_pid") / 1024 )) MiB, growth $(( (rss_peak - rss_before) / 1024 )) MiB (sampled), VmHWM $((hwm / 1024)) MiB"

echo
echo "== 2. /health latency (100 requests, 20 ms apart)"
health() {
  python3 - "$port" <<'PY'
import statistics, subprocess, sys, time
url = "http://127.0.0.1:%s/health" % sys.argv[1]
times = []
for _ in range(100):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url],
                         capture_output=True, text=True).stdout
    times.append(float(out) * 1000)
    time.sleep(0.02)
print("median %.2f ms, p90 %.2f ms, max %.2f ms"
      % (statistics.median(times), sorted(times)[89], max(times)))
PY
}
echo "idle           : $(health)"
ups=()
for i in 1 2 3 4; do
  curl -s -o /dev/null --limit-rate 200M -X POST -T "$body" \
    "http://127.0.0.1:$port/api/v1/upload?filename=par$i.bin" &
  ups+=($!)
done
sleep 0.5
echo "4 uploads busy : $(health)"
for p in "${ups[@]}"; do wait "$p"; done
echo "uploads done; RSS $(( $(rss_kib "$runner_pid") / 1024 )) MiB"
