"""Measuring helpers of the whole-program benchmarks: free loopback ports, the load average, a
process's CPU time and /proc status, min/median summaries, one-request timings and /health
latencies."""

import http.client
import os
import socket
import statistics
import time

MiB = 1 << 20
GiB = 1 << 30


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def proc_cpu(pid):
    """User and system CPU seconds of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    hz = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / hz, int(fields[12]) / hz


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def summary(values, fmt="%.3f"):
    return ("min " + fmt + "  median " + fmt) % (min(values), statistics.median(values))


def http_get(port, path, timeout=30.0):
    """One GET over a fresh connection; (seconds, status, body length). The body is read into one
    reused buffer and dropped: gathering a reply of hundreds of MiB and joining it took the client
    over a second after the server's last byte, which counted as the server's time."""
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        buf = bytearray(MiB)
        n = 0
        while True:
            got = resp.readinto(buf)
            if not got:
                break
            n += got
        return time.perf_counter() - start, resp.status, n
    finally:
        conn.close()


def health_latencies(port, count=20, timeout=5.0):
    out = []
    for _ in range(count):
        try:
            t, status, _ = http_get(port, "/health", timeout)
            out.append(t if status == 200 else float("inf"))
        except OSError:
            out.append(float("inf"))
        time.sleep(0.02)
    return out


def latency_text(values):
    done = [v for v in values if v != float("inf")]
    if not done:
        return "no answer within the time limit"
    text = "median %.1f ms  max %.1f ms" % (statistics.median(values) * 1000, max(done) * 1000)
    if len(done) < len(values):
        text += "  (%d of %d unanswered within 5 s)" % (len(values) - len(done), len(values))
    return text


def idle_rss(server, label):
    time.sleep(2)
    print("  %-40s RSS %.1f MiB, %d threads" % (label, proc_status(server.pid, "VmRSS") / 1024,
                                                 proc_status(server.pid, "Threads")))


def stalled_client(port, path):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: b\r\n\r\n" % path).encode())
    return s
