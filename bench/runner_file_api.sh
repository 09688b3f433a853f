#!/usr/bin/env bash
# Whole-program benchmark of the runner's file API, each figure side by side with a reference tool
# in the same run:
#   1. folder archive of a ~1 GiB tree of mixed files: runner (streamed ZIP) against `zip -r -6`,
#      throughput and the runner's peak RSS;
#   2. download of a 1 GiB file with curl: CPU time of the runner against nginx serving the same file
#      (skipped when nginx is not installed: `apt-get install -y nginx-light`);
#   3. listing a 10,000-file folder through /api/v1/files against `ls -l` of it.
# Uses the host-release build (built when missing). Everything runs on 127.0.0.1 and in a temporary
# folder (BENCH_DIR, default a fresh folder under /tmp), removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/host-release"
runner="$build/bin/lumo-file-runner"
if [ ! -x "$runner" ]; then
  cmake --preset host-release -S "$here" >/dev/null
  cmake --build --preset host-release -j8 --target lumo_runner_program >/dev/null
fi

work="${BENCH_DIR:-$(mktemp -d /tmp/lumo-bench-XXXXXX)}"
mkdir -p "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

root="$work/root"
mkdir -p "$root"

echo "== preparing data in $work"
python3 - "$root" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(42)
tree = os.path.join(root, "tree")
os.makedirs(tree, exist_ok=True)
words = [("%x" % rnd.getrandbits(rnd.choice([8, 16, 24, 32]))) for _ in range(5000)]
def text_block(n):
    out = []
    size = 0
    while size < n:
        line = " ".join(rnd.choice(words) for _ in range(12)) + "\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]
text_chunk = text_block(4 << 20)
rand_chunk = os.urandom(4 << 20)
def write(path, size, kind):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 4 << 20)
            if kind == "text":
                off = rnd.randrange(0, len(text_chunk) - n + 1)
                f.write(text_chunk[off:off + n])
            elif kind == "rand":
                off = rnd.randrange(0, len(rand_chunk) - n + 1)
                f.write(rand_chunk[off:off + n] if n < len(rand_chunk) else os.urandom(n))
            else:  # mixed: half random, half runs and text, like ROM images
                half = n // 2
                f.write(os.urandom(half))
                f.write(text_chunk[:n - half])
            left -= n
total = 0
# Large media-like files (incompressible), ROM-like files (mixed), text and saves (compressible),
# and many small files in nested folders.
for i in range(3):
    write(os.path.join(tree, "Videos", "clip%d.mp4" % i), 100 << 20, "rand"); total += 100 << 20
for i in range(8):
    write(os.path.join(tree, "Roms", "GBA", "game%02d.gba" % i), 32 << 20, "mixed"); total += 32 << 20
for i in range(4):
    write(os.path.join(tree, "Logs", "log%d.txt" % i), 64 << 20, "text"); total += 64 << 20
n = 0
while total < (1 << 30):
    d = os.path.join(tree, "Saves", "sys%02d" % (n % 40), "sub%d" % (n % 7))
    size = rnd.choice([512, 4096, 16384, 65536, 262144])
    write(os.path.join(d, "save%05d.sav" % n), size, rnd.choice(["text", "rand", "mixed"]))
    total += size
    n += 1
print("tree: %.1f MiB, %d small files" % (total / 1048576, n))
many = os.path.join(root, "many")
os.makedirs(many, exist_ok=True)
for i in range(10000):
    with open(os.path.join(many, "file%05d.bin" % i), "wb") as f:
        f.write(b"x" * (i % 977))
with open(os.path.join(root, "big.bin"), "wb") as f:
    for _ in range(256):
        f.write(os.urandom(4 << 20))
PY
# Warm the page cache so both sides read from memory.
cat $(find "$root" -type f) >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$runner" -p "$port" --storage-root "$root" >"$work/runner.log" 2>&1 &
runner_pid=$!
pids+=("$runner_pid")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
tree_bytes=$(du -sb "$root/tree" | cut -f1)

echo "== 1. folder archive of $((tree_bytes / 1048576)) MiB (both write their archive to a file)"
zip_t=$( { cd "$root/tree" && /usr/bin/time -f "%e %U %S %M" zip -r -6 -q "$work/ref.zip" . >/dev/null; } 2>&1 | tail -1)
zip_size=$(stat -c %s "$work/ref.zip")
rm -f "$work/ref.zip"
before=$(cpu_ticks "$runner_pid")
run_s=$(curl -s -o "$work/tree.zip" -w "%{time_total}" "http://127.0.0.1:$port/api/v1/download?path=tree")
after=$(cpu_ticks "$runner_pid")
run_cpu=$(python3 -c "print(($after - $before) / $hz)")
run_size=$(stat -c %s "$work/tree.zip")
unzip -tq "$work/tree.zip" >/dev/null && ok=valid || ok=INVALID
rm -f "$work/tree.zip"
rss_kib=$(awk '/VmHWM/ {print $2}' "/proc/$runner_pid/status")
python3 - "$tree_bytes" "$zip_t" "$run_s" "$run_cpu" "$zip_size" "$run_size" "$rss_kib" "$ok" <<'PY'
import sys
b, zt, rs, rcpu, zsize, rsize, rss, ok = sys.argv[1:]
zs, zu, zsys, zrss = zt.split()
b = int(b); zs = float(zs); zcpu = float(zu) + float(zsys); rs = float(rs); rcpu = float(rcpu)
mib = b / 1048576
print("zip -r -6 : wall %6.2f s (%6.1f MiB/s)  cpu %6.2f s (%6.1f MiB/s)  out %7.1f MiB  peak RSS %5.1f MiB"
      % (zs, mib / zs, zcpu, mib / zcpu, int(zsize) / 1048576, int(zrss) / 1024))
print("runner    : wall %6.2f s (%6.1f MiB/s)  cpu %6.2f s (%6.1f MiB/s)  out %7.1f MiB  peak RSS %5.1f MiB"
      " (whole process since start; archive %s)"
      % (rs, mib / rs, rcpu, mib / rcpu, int(rsize) / 1048576, int(rss) / 1024, ok))
print("runner/zip throughput: wall %.2fx, cpu %.2fx" % (zs / rs, zcpu / rcpu))
PY

echo
echo "== 1b. the same, compressible part only (tree/Logs, text)"
zip_t=$( { cd "$root/tree/Logs" && /usr/bin/time -f "%e %U %S" zip -r -6 -q "$work/ref.zip" . >/dev/null; } 2>&1 | tail -1)
rm -f "$work/ref.zip"
before=$(cpu_ticks "$runner_pid")
run_s=$(curl -s -o /dev/null -w "%{time_total}" "http://127.0.0.1:$port/api/v1/download?path=tree/Logs")
after=$(cpu_ticks "$runner_pid")
python3 - "$zip_t" "$run_s" "$(((after - before)))" "$hz" <<'PY'
import sys
zs, zu, zsys = map(float, sys.argv[1].split())
rs = float(sys.argv[2]); rcpu = int(sys.argv[3]) / int(sys.argv[4])
print("zip -r -6 : wall %6.2f s  cpu %6.2f s" % (zs, zu + zsys))
print("runner    : wall %6.2f s  cpu %6.2f s" % (rs, rcpu))
print("runner/zip throughput: wall %.2fx, cpu %.2fx" % (zs / rs, (zu + zsys) / rcpu))
PY

echo
echo "== 2. 1 GiB file download, CPU time of the server per download (3 alternating samples of 5)"
nport=""
if command -v nginx >/dev/null; then
  nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nport; root $root; }
}
EOF
  nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.1; done
else
  echo "nginx: not installed (apt-get install -y nginx-light), runner only"
fi
# One sample is five downloads in a row, so the clock-tick resolution of the CPU figures stays small.
measure() {  # pid url: prints "cpu-seconds wall-seconds" per download
  local a b w total=0
  a=$(cpu_ticks "$1")
  for _ in 1 2 3 4 5; do
    w=$(curl -s -o /dev/null -w "%{time_total}" "$2")
    total=$(python3 -c "print($total + $w)")
  done
  b=$(cpu_ticks "$1")
  python3 -c "print('%.3f %.3f' % (($b - $a) / $hz / 5, $total / 5))"
}
runs_runner=()
runs_nginx=()
curl -s -o /dev/null "http://127.0.0.1:$port/api/v1/download?path=big.bin"  # warm
for _ in 1 2 3; do
  runs_runner+=("$(measure "$runner_pid" "http://127.0.0.1:$port/api/v1/download?path=big.bin")")
  if [ -n "$nport" ]; then
    runs_nginx+=("$(measure "$nginx_pid" "http://127.0.0.1:$nport/big.bin")")
  fi
done
python3 - "${#runs_runner[@]}" "${runs_runner[@]}" "${runs_nginx[@]}" <<'PY'
import statistics, sys
n = int(sys.argv[1]); vals = sys.argv[2:]
runner = [tuple(map(float, v.split())) for v in vals[:n]]
nginx = [tuple(map(float, v.split())) for v in vals[n:]]
fmt = lambda runs: ", ".join("cpu %.3f s / wall %.2f s" % r for r in runs)
print("runner : " + fmt(runner))
if nginx:
    print("nginx  : " + fmt(nginx))
    rc = statistics.median(r[0] for r in runner)
    nc = statistics.median(r[0] for r in nginx)
    print("median cpu: runner %.3f s, nginx %.3f s, runner/nginx %s"
          % (rc, nc, "%.2fx" % (rc / nc) if nc else "n/a"))
PY

echo
echo "== 3. listing 10,000 files (20 runs each)"
ls_s=$(python3 - "$root/many" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
for _ in range(20):
    subprocess.run(["ls", "-l", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
print((time.perf_counter() - t) / 20)
PY
)
api_s=$(python3 - "$port" <<'PY'
import subprocess, sys, time
url = "http://127.0.0.1:%s/api/v1/files?path=many" % sys.argv[1]
t = time.perf_counter()
for _ in range(20):
    subprocess.run(["curl", "-s", "-o", "/dev/null", url], check=True)
print((time.perf_counter() - t) / 20)
PY
)
python3 -c "l=$ls_s; a=$api_s; print('ls -l        : %.1f ms\n/api/v1/files: %.1f ms (curl included)\napi/ls: %.2fx' % (l*1000, a*1000, a/l))"
