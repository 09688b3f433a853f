#!/usr/bin/env python3
"""Prepares the demo's own catalog server (served by common/tests/support/catalog_standin.py on a
loopback address): a test certificate authority and a server certificate for the catalog host
name, a catalog of a few small sample apps with their packages, and, once the server runs, the
.curlrc that makes the programs' curl trust it and reach it on its port.

  demo_catalog.py prepare DIR HOST ADDRESS APP_VERSION
  demo_catalog.py curlrc DIR HOST ADDRESS          (after DIR/ready.json appeared)

The sample apps are made up here; the catalog also offers the file app itself one version above
APP_VERSION, so the explorer's update badge shows.
"""

import io
import json
import os
import subprocess
import sys
import zipfile

SAMPLE_APPS = [
    {"id": "lumo-notes", "name": "Lumo Notes", "tagline": "Ghi chú nhanh trên máy", "version": "1.4.0",
     "accentColor": "#F59E0B", "payload": 3 * 1024 * 1024},
    {"id": "lumo-clock", "name": "Lumo Clock", "tagline": "A clock and a timer", "version": "2.1.0",
     "accentColor": "#10B981", "payload": 256 * 1024},
    {"id": "lumo-tiles", "name": "Lumo Tiles", "tagline": "A small puzzle game", "version": "0.9.2",
     "accentColor": "#3B82F6", "payload": 512 * 1024},
]
# Downloads of this app are sent slowly, so the install progress can be watched.
SLOW_APP = "lumo-notes"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.rename(tmp, path)


def package(app):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr(app["id"] + "/launch.sh", "#!/bin/sh\necho '%s demo app'\n" % app["name"])
        z.writestr(app["id"] + "/version.json",
                   json.dumps({"id": app["id"], "version": app["version"]}))
        # Filler that does not compress, so the download takes a moment.
        z.writestr(app["id"] + "/data.bin", os.urandom(app["payload"]))
    return out.getvalue()


def next_version(version):
    parts = [int(p) for p in version.split(".")]
    parts[1] += 1
    return ".".join(str(p) for p in parts[:2]) + ".0"


def make_certificates(d, host, address):
    def run(argv):
        subprocess.run(argv, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + [
        "-days", "30", "-subj", "/CN=Lumo-File Demo CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.pem")])
    run(["openssl", "req"] + ec + ["-subj", "/CN=" + host,
                                   "-keyout", os.path.join(d, "server.key"),
                                   "-out", os.path.join(d, "server.csr")])
    write(os.path.join(d, "server.ext"),
          "subjectAltName=DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
          % (host, address))
    run(["openssl", "x509", "-req", "-days", "30", "-in", os.path.join(d, "server.csr"),
         "-CA", os.path.join(d, "ca.pem"), "-CAkey", os.path.join(d, "ca.key"),
         "-CAcreateserial", "-extfile", os.path.join(d, "server.ext"),
         "-out", os.path.join(d, "server.pem")])


def prepare(d, host, address, app_version):
    root = os.path.join(d, "root")
    os.makedirs(os.path.join(root, "packages"), exist_ok=True)
    os.makedirs(os.path.join(d, "curl"), exist_ok=True)
    for stale in ("ready.json", "requests.log"):
        path = os.path.join(d if stale == "ready.json" else root, stale)
        if os.path.exists(path):
            os.remove(path)
    make_certificates(d, host, address)

    apps = []
    for app in SAMPLE_APPS:
        data = package(app)
        write(os.path.join(root, "packages", app["id"] + ".zip"), data)
        entry = {k: v for k, v in app.items() if k != "payload"}
        entry["size"] = "%.1f MB" % (len(data) / 1e6)
        entry["downloadUrl"] = "https://%s/downloads/%s.zip" % (host, app["id"])
        apps.append(entry)
    apps.append({"id": "lumo-file", "name": "Lumo-File", "tagline": "This file explorer",
                 "version": next_version(app_version),
                 "description": "A demo update offered by the demo's own catalog"})
    text = json.dumps({"apps": apps}, ensure_ascii=False, indent=1)
    write(os.path.join(root, "catalog.json"), text)
    write(os.path.join(root, "apps.json"), text)
    slow = {"slow": 6}
    write(os.path.join(root, "rules.json"),
          json.dumps({"/downloads/%s.zip" % SLOW_APP: slow,
                      "/api/v1/apps/%s/download" % SLOW_APP: slow}))


def curlrc(d, host, address):
    with open(os.path.join(d, "ready.json"), encoding="utf-8") as f:
        port = json.load(f)["https_port"]
    write(os.path.join(d, "curl", ".curlrc"),
          'cacert = "%s"\nresolve = "%s:443:%s"\nconnect-to = "%s:443:%s:%d"\n'
          % (os.path.join(d, "ca.pem"), host, address, host, address, port))


def main(argv):
    if len(argv) == 6 and argv[1] == "prepare":
        prepare(argv[2], argv[3], argv[4], argv[5])
    elif len(argv) == 5 and argv[1] == "curlrc":
        curlrc(argv[2], argv[3], argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
