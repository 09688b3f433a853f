#!/usr/bin/env bash
# Whole-program benchmark of the store list, GET /api/v1/apps, against a local HTTPS catalog
# server (the tests' stand-in, common/tests/support/catalog_standin.py) serving 500 apps:
#   1. curl's own fetch of the catalog (the very command the runner runs, as a process started
#      and waited for) against the whole GET /api/v1/apps on the runner, A/B alternated, REPEATS
#      samples each (default 7), min and median; the runner's time beyond curl's fetch is the
#      difference;
#      with the runner's own CPU time per request (its children, the curl runs, not counted), which
#      a loaded machine does not inflate;
#   2. the same request while the server accepts but never answers: how long the worker is held.
# Uses the host-release build (built when missing). Everything runs on loopback addresses and in a
# temporary folder (BENCH_DIR, default a fresh folder under /tmp), removed at the end.
set -euo pipefail

source "$(dirname "$0")/lib_bench.sh"
here="$bench_here"
bench_runner
repeats="${REPEATS:-7}"

work="${BENCH_DIR:-$(mktemp -d /tmp/lumo-bench-XXXXXX)}"
mkdir -p "$work/site/packages" "$work/curl" "$work/root/Apps"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

host=catalog.lumo.test
address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250)).$((RANDOM % 250 + 2))

# A test CA and a server certificate for the host and the address.
ossl() { openssl "$@" >/dev/null 2>&1; }
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=Bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  -keyout "$work/ca.key" -out "$work/ca.pem"
ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$host" \
  -keyout "$work/server.key" -out "$work/server.csr"
printf 'subjectAltName=DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\n' "$host" "$address" >"$work/ext"
ossl x509 -req -days 1 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -extfile "$work/ext" -out "$work/server.pem"

# 500 apps, each with every key the store reads.
/usr/bin/python3 - "$work/site/apps.json" <<'PY'
import json, sys
apps = [{"id": "bench-app-%03d" % i, "name": "Bench App %d" % i,
         "tagline": "Ứng dụng thử số %d cho máy cầm tay" % i, "badge": "Mới",
         "accentColor": "#%06X" % (i * 7919 % 0xFFFFFF), "version": "1.%d.%d" % (i % 10, i),
         "iconUrl": "https://cdn.example/icons/%d.png" % i,
         "downloadUrl": "https://cdn.example/packages/bench-app-%03d.zip" % i,
         "size": "%d.%d MB" % (i % 50, i % 10)} for i in range(500)]
open(sys.argv[1], "w").write(json.dumps({"apps": apps}, ensure_ascii=False))
PY
cp "$work/site/apps.json" "$work/site/catalog.json"
# Twenty of them installed, so the cards look up version files too.
for i in $(seq 0 25 475); do
  id=$(printf 'bench-app-%03d' "$i")
  mkdir -p "$work/root/Apps/$id"
  printf '{"id":"%s","version":"1.0.%d"}' "$id" "$i" >"$work/root/Apps/$id/version.json"
done

/usr/bin/python3 "$here/common/tests/support/catalog_standin.py" --root "$work/site" \
  --address "$address" --https-port 443 --cert "$work/server.pem" --key "$work/server.key" \
  --ready "$work/ready.json" >"$work/standin.log" 2>&1 &
pids+=("$!")
for _ in $(seq 200); do [ -f "$work/ready.json" ] && break; sleep 0.05; done
https_port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https_port"])' "$work/ready.json")
{
  echo "cacert = \"$work/ca.pem\""
  [ "$https_port" = 443 ] || echo "connect-to = \"$host:443:$address:$https_port\""
} >"$work/curl/.curlrc"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
CURL_HOME="$work/curl" LUMO_CATALOG_HOST="$host" LUMO_CATALOG_PINNED_ADDRESS="$address" \
  LUMO_SDCARD_ROOT="$work/none" LUMO_TMP_DIR="$work" LUMO_HOTSPOT_MARKER="$work/none" \
  LUMO_ETC_HOSTS="$work/hosts" LUMO_RESOLV_CONF="$work/resolv.conf" \
  "$runner" -p "$port" --storage-root "$work/root" >"$work/runner.log" 2>&1 &
runner_pid=$!
pids+=("$runner_pid")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/health" && break; sleep 0.1; done

CURL_HOME="$work/curl" /usr/bin/python3 - "$host" "$address" "$port" "$repeats" "$work/site" \
  "$runner_pid" <<'PY'
import json, os, statistics, subprocess, sys, time, urllib.request
host, address, port, repeats, site = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
runner_pid = sys.argv[6]

def runner_cpu_seconds():  # user + system time of the runner itself, children excluded
    fields = open("/proc/%s/stat" % runner_pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
fetch = ["curl", "--proto", "=https", "--globoff", "--resolve", "%s:443:%s" % (host, address), "-4",
         "-s", "--connect-timeout", "2", "-m", "4", "https://%s/api/v1/apps" % host]
url = "http://127.0.0.1:%s/api/v1/apps" % port

def curl_fetch():
    start = time.perf_counter()
    out = subprocess.run(fetch, capture_output=True, check=True).stdout
    took = time.perf_counter() - start
    assert len(json.loads(out)["apps"]) == 500
    return took

def store_list():
    start = time.perf_counter()
    with urllib.request.urlopen(url, timeout=30) as reply:
        body = reply.read()
    took = time.perf_counter() - start
    cards = json.loads(body)
    assert len(cards) == 500 and cards[0]["id"] == "bench-app-000", body[:200]
    return took, len(body)

curl_fetch(); store_list()  # warm both paths once
a, b = [], []
cpu = 0.0
for _ in range(repeats):
    a.append(curl_fetch())
    before = runner_cpu_seconds()
    took, size = store_list()
    cpu += runner_cpu_seconds() - before
    b.append(took)
ms = lambda xs: "min %.1f ms, median %.1f ms" % (min(xs) * 1e3, statistics.median(xs) * 1e3)
catalog = os.path.getsize(os.path.join(site, "apps.json"))
print("catalog: 500 apps, %d bytes; store list reply %d bytes; %d samples each, A/B alternated"
      % (catalog, size, repeats))
print("A  curl's own fetch of the catalog:  " + ms(a))
print("B  GET /api/v1/apps on the runner:   " + ms(b))
print("B - A (runner beyond curl's fetch):  min %.1f ms, median %.1f ms"
      % ((min(b) - min(a)) * 1e3, (statistics.median(b) - statistics.median(a)) * 1e3))
print("runner's own CPU time per GET /api/v1/apps (curl excluded): %.1f ms (mean of %d)"
      % (cpu / repeats * 1e3, repeats))

# A server that takes the connection and never answers: both catalog URLs time out.
rules = {"/api/v1/apps": {"delay": 60}, "/catalog.json": {"delay": 60}}
tmp = os.path.join(site, "rules.json.part")
open(tmp, "w").write(json.dumps(rules))
os.rename(tmp, os.path.join(site, "rules.json"))
held = []
for _ in range(min(repeats, 3)):
    start = time.perf_counter()
    with urllib.request.urlopen(url, timeout=60) as reply:
        cards = json.loads(reply.read())
    held.append(time.perf_counter() - start)
    assert len(cards) == 500  # from the cache the first fetch wrote
print("never-answering server, 2 URLs: worker held min %.2f s, median %.2f s (%.2f s per URL)"
      % (min(held), statistics.median(held), statistics.median(held) / 2))
PY
