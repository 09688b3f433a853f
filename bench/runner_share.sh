#!/usr/bin/env bash
# Whole-program benchmark of share links, each figure side by side with its reference in one run,
# A/B alternated, REPEATS rounds (default 5), min and median reported:
#   1. the share page of a folder with 100,000 entries against `ls -f | wc -l` of the same folder
#      (both timed as whole processes: curl for the page);
#   2. the share download of a ~1 GiB folder (archive written to the temporary folder, then sent
#      with its length) against the streamed archive of /api/v1/download of the same folder: time
#      to the last byte, and the runner's resident memory before and at its peak during each one.
# Uses the host-release build (built when missing). Everything runs on 127.0.0.1 and in a temporary
# folder (BENCH_DIR, default a fresh folder under /tmp), removed at the end.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
repeats="${REPEATS:-5}"

work="${BENCH_DIR:-$(mktemp -d /tmp/lumo-share-bench-XXXXXX)}"
mkdir -p "$work/root" "$work/tmp"
runner_pid=""
cleanup() {
  [ -n "$runner_pid" ] && kill "$runner_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== preparing data in $work"
/usr/bin/python3 - "$work/root" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(42)
many = os.path.join(root, "many")
os.makedirs(many)
for i in range(100000):
    with open(os.path.join(many, "file%06d.bin" % i), "wb") as f:
        f.write(b"x" * (i % 977))
words = [("%x" % rnd.getrandbits(rnd.choice([8, 16, 24, 32]))).encode() for _ in range(5000)]
text = b" ".join(rnd.choice(words) for _ in range(900000))[: 4 << 20]
tree = os.path.join(root, "tree")
total = 0
for i in range(16):  # ROM-like: half noise, half text
    d = os.path.join(tree, "Roms", "sys%d" % (i % 4))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "game%02d.bin" % i), "wb") as f:
        for _ in range(8):
            f.write(os.urandom(2 << 20))
            f.write(text[: 2 << 20])
    total += 32 << 20
for i in range(8):  # media-like: noise
    d = os.path.join(tree, "Videos")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "clip%d.mp4" % i), "wb") as f:
        for _ in range(16):
            f.write(os.urandom(4 << 20))
    total += 64 << 20
n = 0
while total < (1 << 30):  # saves and small files
    d = os.path.join(tree, "Saves", "s%02d" % (n % 30))
    os.makedirs(d, exist_ok=True)
    size = rnd.choice([512, 8192, 65536, 262144])
    with open(os.path.join(d, "save%05d.sav" % n), "wb") as f:
        f.write(text[:size] if n % 2 else os.urandom(size))
    total += size
    n += 1
print("tree: %.1f MiB in %d files; many: 100000 files" % (total / 1048576, 24 + n))
PY
cat $(find "$work/root/tree" -type f) >/dev/null  # warm the page cache

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
LUMO_TMP_DIR="$work/tmp" LUMO_HOTSPOT_MARKER="$work/no-hotspot" \
  "$runner" -p "$port" --storage-root "$work/root" >"$work/runner.log" 2>&1 &
runner_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done

/usr/bin/python3 - "$port" "$runner_pid" "$work" "$repeats" <<'PY'
import statistics, subprocess, sys, threading, time
port, pid, work, repeats = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
base = "http://127.0.0.1:%s" % port

def wall(argv, shell=False):
    t = time.perf_counter()
    subprocess.run(argv, shell=shell, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t

def rss_kib():
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def download(url):
    """Time to the last byte (curl's own clock) and the peak RSS seen every 10 ms meanwhile."""
    peak = [rss_kib()]
    done = threading.Event()
    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib())
            time.sleep(0.01)
    sampler = threading.Thread(target=sample)
    sampler.start()
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                          url], capture_output=True, text=True, check=True).stdout.split()
    done.set()
    sampler.join()
    return float(out[0]), int(out[1]), peak[0]

def report(name, values, unit="s"):
    print("  %-34s min %8.3f %s  median %8.3f %s  (%s)" % (
        name, min(values), unit, statistics.median(values), unit,
        ", ".join("%.3f" % v for v in values)))

print("== 1. share page of a folder with 100,000 entries, %d rounds" % repeats)
ls_cmd = "ls -f '%s/root/many' | wc -l" % work
page_url = base + "/share?path=many"
wall(["curl", "-s", "-o", "/dev/null", page_url]); wall(ls_cmd, shell=True)  # warm
pages, lists = [], []
for _ in range(repeats):
    pages.append(wall(["curl", "-s", "-o", "/dev/null", page_url]))
    lists.append(wall(ls_cmd, shell=True))
report("share page (curl)", pages)
report("ls -f | wc -l", lists)
print("  page/ls: min %.2fx, median %.2fx (goal <= 3x)" % (
    min(pages) / min(lists), statistics.median(pages) / statistics.median(lists)))

print("== 2. ~1 GiB folder archive, time to last byte, %d rounds" % repeats)
share_url = base + "/share?path=tree&dl"
stream_url = base + "/api/v1/download?path=tree"
shares, streams = [], []
print("  runner RSS before: %.1f MiB" % (rss_kib() / 1024))
for _ in range(repeats):
    before = rss_kib()
    t, size, peak = download(share_url)
    shares.append(t)
    print("  share  : %7.2f s  %7.1f MiB  RSS %.1f -> peak %.1f MiB" % (
        t, size / 1048576, before / 1024, peak / 1024))
    before = rss_kib()
    t, size, peak = download(stream_url)
    streams.append(t)
    print("  stream : %7.2f s  %7.1f MiB  RSS %.1f -> peak %.1f MiB" % (
        t, size / 1048576, before / 1024, peak / 1024))
report("share download (temporary archive)", shares)
report("/api/v1/download (streamed)", streams)
print("  share/stream: min %.2fx, median %.2fx (goal <= 1.3x)" % (
    min(shares) / min(streams), statistics.median(shares) / statistics.median(streams)))
PY
left=$(ls "$work/tmp" | wc -l)
echo "temporary archives left behind: $left"
