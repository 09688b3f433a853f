#!/usr/bin/python3
"""A local stand-in for the catalog server, for tests.

Serves over HTTPS (and the same routes over plain HTTP, as a target for redirects to http://):
  /catalog.json                -> <root>/catalog.json
  /api/v1/apps                 -> <root>/apps.json
  /downloads/<id>.zip          -> <root>/packages/<id>.zip
  /api/v1/apps/<id>/download   -> <root>/packages/<id>.zip

<root>/rules.json (read at every request, optional) maps a request path to how it is answered:
  {"status": 500, "body": "text"}   an error page (or any status) with that body
  {"redirect": "http://..."}       302 to that location (status via "status" too)
  {"delay": 2.5}                   wait this many seconds before answering at all
  {"slow": 3.0}                    send the body in small pieces spread over this many seconds
  {"short": 1000}                  announce the full length, send only this many bytes and close
  {"body": "text"}                 answer 200 with this body instead of the file
  {"close": true}                  close the connection without answering
Every answer carries "Access-Control-Allow-Origin: *", as a catalog that phone browsers read
directly must; the rule {"cors": false} leaves it out for that path.
Every request is appended to <root>/requests.log as "METHOD PATH SCHEME".
When both listeners are up, <ready> gets {"https_port": n, "http_port": m}.
"""

import argparse
import json
import os
import re
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = "."
LOG_LOCK = threading.Lock()


def route_file(path):
    if path == "/catalog.json":
        return os.path.join(ROOT, "catalog.json")
    if path == "/api/v1/apps":
        return os.path.join(ROOT, "apps.json")
    m = re.fullmatch(r"/downloads/([A-Za-z0-9._-]+)\.zip", path)
    if m is None:
        m = re.fullmatch(r"/api/v1/apps/([A-Za-z0-9._-]+)/download", path)
    if m is not None and m.group(1) not in (".", ".."):
        return os.path.join(ROOT, "packages", m.group(1) + ".zip")
    return None


def load_rules():
    try:
        with open(os.path.join(ROOT, "rules.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "https"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def record(self):
        with LOG_LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a", encoding="utf-8") as f:
                f.write("%s %s %s\n" % (self.command, self.path, self.scheme))

    def start_answer(self, status, rule):
        self.send_response(status)
        if rule.get("cors", True):
            self.send_header("Access-Control-Allow-Origin", "*")

    def send_body(self, status, body, content_type, rule):
        short = rule.get("short")
        slow = float(rule.get("slow", 0))
        self.start_answer(status, rule)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        if short is not None:
            body = body[: int(short)]
        pieces = 20 if slow > 0 else 1
        step = max(1, (len(body) + pieces - 1) // pieces)
        for start in range(0, max(len(body), 1), step):
            self.wfile.write(body[start : start + step])
            self.wfile.flush()
            if slow > 0:
                time.sleep(slow / pieces)
        self.close_connection = True

    def answer(self):
        path = self.path.split("?", 1)[0]
        self.record()
        rule = load_rules().get(path, {})
        delay = float(rule.get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        if rule.get("close"):
            self.close_connection = True
            return
        if "redirect" in rule:
            self.start_answer(int(rule.get("status", 302)), rule)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        if "body" in rule:
            self.send_body(int(rule.get("status", 200)), rule["body"].encode("utf-8"),
                           "text/html; charset=utf-8", rule)
            return
        if "status" in rule:
            self.send_body(int(rule["status"]), b"", "text/plain", rule)
            return
        file_path = route_file(path)
        try:
            with open(file_path, "rb") as f:
                body = f.read()
        except (OSError, TypeError):
            self.send_body(404, b"Not Found", "text/plain", {"cors": rule.get("cors", True)})
            return
        kind = "application/json" if file_path.endswith(".json") else "application/zip"
        self.send_body(200, body, kind, rule)

    do_GET = answer
    do_HEAD = answer


class PlainHandler(Handler):
    scheme = "http"


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    ROOT = args.root

    try:
        https = Server((args.address, args.https_port), Handler)
    except OSError:
        if args.https_port == 0:
            raise
        # Not allowed to take the port (not root): any free one; the caller maps to it.
        https = Server((args.address, 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs on the request's own thread, so one stalled client holds up nobody else.
    https.socket = context.wrap_socket(https.socket, server_side=True,
                                       do_handshake_on_connect=False)
    http = Server((args.address, 0), PlainHandler)

    for server in (https, http):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ready = {"https_port": https.server_address[1], "http_port": http.server_address[1]}
    tmp = args.ready + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.rename(tmp, args.ready)
    # Runs until the test ends it.
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
