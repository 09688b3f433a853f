#!/usr/bin/python3
"""Portal page weight, and the time Chromium takes from navigation to the rendered rows of a
10,000-entry folder: the portal page against the real runner, side by side with nginx's autoindex
page of the same folder (a plain static listing served by Python when nginx is missing), A/B
alternated in one browser, min and median of the repeats.

    bench/portal_render.py [--repeats N] [--entries N] [--build build/host-release]

Everything runs on 127.0.0.1 in a temporary folder that is removed at the end.
"""

import argparse
import gzip
import html
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runner", "tests", "browser"))

from portal_browser import Browser, Runner, free_port  # noqa: E402

# Waits for the condition, then forces the layout of the rows, and reports the time since the
# navigation started. (Headless Chromium does not run animation frames for a page nobody looks at,
# so the wait polls with timers.)
WAIT_ROWS = """
const [selector, count, done] = arguments;
function check() {
  if (document.readyState !== 'loading' && document.querySelectorAll(selector).length >= count) {
    void document.body.getBoundingClientRect();
    done(performance.now());
  } else {
    setTimeout(check, 2);
  }
}
check();
"""


def make_folder(folder, entries):
    os.makedirs(folder)
    for i in range(entries):
        name = "game_%05d.%s" % (i, ("gba", "txt", "zip", "mp3")[i % 4])
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"x" * (i % 5000))


def answers(url):
    """Waits up to about ten seconds for `url` to answer."""
    for _ in range(200):
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def start_nginx(work, root):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        return None, None
    port = free_port()
    prefix = os.path.join(work, "nginx")
    os.makedirs(os.path.join(prefix, "logs"))
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off;
worker_processes 1;
pid %(p)s/nginx.pid;
error_log %(p)s/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path %(p)s/body; proxy_temp_path %(p)s/proxy;
  fastcgi_temp_path %(p)s/fcgi; uwsgi_temp_path %(p)s/uwsgi; scgi_temp_path %(p)s/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(root)s;
    location / { autoindex on; }
  }
}
""" % {"p": prefix, "port": port, "root": root})
    process = subprocess.Popen([nginx, "-p", prefix, "-c", conf], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d/" % port
    if answers(url):
        return process, url
    process.kill()
    return None, None


def start_static_listing(work, root):
    """A plain HTML listing of the folder served by Python, when nginx is not installed."""
    site = os.path.join(work, "static")
    os.makedirs(site)
    rows = "".join('<a href="%s">%s</a>\n' % (html.escape(n), html.escape(n))
                   for n in sorted(os.listdir(root)))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<html><body><pre>%s</pre></body></html>" % rows)
    port = free_port()
    process = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", str(port), "--bind",
                                "127.0.0.1", "--directory", site], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d/" % port
    if answers(url):
        return process, url
    raise RuntimeError("static listing server did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--entries", type=int, default=10000)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "host-release"))
    args = parser.parse_args()
    os.environ["LUMO_BIN_DIR"] = os.path.join(os.path.abspath(args.build), "bin")

    work = tempfile.mkdtemp(prefix="lumo-bench-portal-")
    os.chmod(work, 0o755)  # nginx's workers run as another user when started by root
    processes = []
    browser = None
    try:
        folder = os.path.join(work, "card")
        make_folder(folder, args.entries)
        runner = Runner(folder, work)
        processes.append(runner)

        page = urllib.request.urlopen(runner.url("/")).read()
        print("page weight: %d bytes, %d bytes gzip -9" % (len(page), len(gzip.compress(page, 9))))

        server, ref_url = start_nginx(work, folder)
        ref_name = "nginx autoindex"
        if server is None:
            server, ref_url = start_static_listing(work, folder)
            ref_name = "static HTML listing (python http.server)"
        processes.append(server)

        browser = Browser(work, size=(1280, 900))
        runs = {"portal": [], "reference": []}
        cases = [("portal", runner.url("/?tab=files"), "#fileList .file-row"),
                 ("reference", ref_url, "pre a")]
        for _ in range(args.repeats + 1):  # the first round warms both up and is not counted
            for key, url, selector in cases:
                browser.open("about:blank")
                browser.open(url)
                ms = browser.driver.execute_async_script(WAIT_ROWS, selector, args.entries)
                runs[key].append(ms)
            cases.reverse()  # A/B, then B/A
        # Only the portal's own errors count (nginx's page asks for a favicon it does not have).
        errors = [e for e in browser.take_console() if e["level"] == "SEVERE"
                  and e["message"].startswith(runner.url("/"))]

        print("time from navigation to %d rendered rows (ms), %d repeats after one warm-up:"
              % (args.entries, args.repeats))
        for key, label in (("portal", "portal page + /api/v1/files"), ("reference", ref_name)):
            counted = runs[key][1:]
            print("  %-42s min %7.1f  median %7.1f" % (label, min(counted),
                                                       statistics.median(counted)))
        ratio = statistics.median(runs["portal"][1:]) / statistics.median(runs["reference"][1:])
        print("  ratio of medians (portal / reference): %.2f" % ratio)
        print("console errors: %d" % len(errors))
        for e in errors:
            print("  " + e["message"])
    finally:
        if browser:
            browser.close()
        for p in processes:
            if isinstance(p, Runner):
                p.close()
            elif p is not None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
