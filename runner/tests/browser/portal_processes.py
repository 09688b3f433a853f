"""The processes the portal's browser tests run: the real runner over a fixture card with every
device path moved into a scratch folder, and the HTTPS catalog stand-in on a loopback address of
its own; with the small file helpers the tests share."""

import base64
import hashlib
import io
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zipfile

CATALOG_HOST = "catalog.lumo.test"


def bin_dir():
    return os.environ.get("LUMO_BIN_DIR", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, **kwargs)


class TempFolder:
    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_bytes(entries):
    """A deflated ZIP of {name: data}."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    return out.getvalue()


class Runner:
    """lumo-file-runner on a free loopback port over `root`, with every device path moved into
    `scratch` and the catalog settings pointing at `catalog` (a CatalogStandIn or None)."""

    def __init__(self, root, scratch, catalog=None):
        self.root = root
        program = os.path.join(bin_dir(), "lumo-file-runner")
        etc = os.path.join(scratch, "etc")
        write(os.path.join(etc, "hosts"), "127.0.0.1 localhost\n")
        write(os.path.join(etc, "resolv.conf"), "nameserver 127.0.0.1\n")
        env = dict(os.environ)
        env.update({
            "LUMO_SDCARD_ROOT": os.path.join(scratch, "no-card"),
            "LUMO_HOTSPOT_MARKER": os.path.join(scratch, "no-hotspot"),
            "LUMO_TMP_DIR": scratch,
            "LUMO_ETC_HOSTS": os.path.join(etc, "hosts"),
            "LUMO_RESOLV_CONF": os.path.join(etc, "resolv.conf"),
            "LUMO_CATALOG_HOST": CATALOG_HOST,
            "LUMO_CATALOG_PINNED_ADDRESS": catalog.address if catalog else "127.0.0.1",
        })
        if catalog:
            env["CURL_HOME"] = catalog.curl_home
            # Package downloads run curl -q, which reads no .curlrc.
            env["CURL_CA_BUNDLE"] = os.path.join(catalog.dir, "ca.pem")
            env["LUMO_CATALOG_PORT"] = str(catalog.https_port)
        self.log = open(os.path.join(scratch, "runner.log"), "wb")
        self._program, self._env, self._scratch = program, env, scratch
        for _ in range(20):
            self.port = free_port()
            if self._start():
                return
        raise RuntimeError("runner did not start")

    def _start(self):
        self.process = subprocess.Popen(
            [self._program, "-p", str(self.port), "--storage-root", self.root],
            stdout=self.log, stderr=subprocess.STDOUT, env=self._env, cwd=self._scratch)
        if self._wait_ready():
            return True
        self.process.kill()
        self.process.wait()
        return False

    def stop(self):
        """Ends the runner as a power cut would; `restart` brings it back on the same port."""
        self.process.kill()
        self.process.wait()

    def restart(self):
        for _ in range(50):
            if self._start():
                return
            time.sleep(0.2)  # the old listener's port is not free yet
        raise RuntimeError("runner did not start again on port %d" % self.port)

    def _wait_ready(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.process.poll() is not None:
                return False  # a parallel test took the port first
            try:
                with urllib.request.urlopen(self.url("/health"), timeout=2) as r:
                    if r.status == 200:
                        return True
            except (urllib.error.URLError, OSError):
                time.sleep(0.05)
        return False

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def status_of(self, method, path, body=None):
        req = urllib.request.Request(self.url(path), data=body, method=method)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def close(self):
        self.process.kill()
        self.process.wait()
        self.log.close()


class CatalogStandIn:
    """The HTTPS catalog stand-in on a loopback address of its own, with a fresh certificate for
    the catalog host name."""

    def __init__(self, scratch):
        self.dir = os.path.join(scratch, "catalog")
        self.root = os.path.join(self.dir, "root")
        self.curl_home = os.path.join(self.dir, "curl")
        os.makedirs(os.path.join(self.root, "packages"))
        os.makedirs(self.curl_home)
        self.address = "127.%d.%d.%d" % (random.randint(1, 250), random.randint(0, 255),
                                         random.randint(2, 250))
        self._make_certificates()
        ready = os.path.join(self.dir, "ready.json")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.environ["LUMO_STANDIN"], "--root", self.root,
             "--address", self.address, "--https-port", "0",
             "--cert", os.path.join(self.dir, "server.pem"),
             "--key", os.path.join(self.dir, "server.key"), "--ready", ready],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.time() > deadline:
                raise RuntimeError("catalog stand-in did not start")
            time.sleep(0.01)
        ports = json.loads(read(ready))
        self.https_port = ports["https_port"]
        # curl in the runner: trust the test CA, pin the name, and reach the port it really uses.
        write(os.path.join(self.curl_home, ".curlrc"),
              'cacert = "%s"\nresolve = "%s:443:%s"\nconnect-to = "%s:443:%s:%d"\n'
              % (os.path.join(self.dir, "ca.pem"), CATALOG_HOST, self.address, CATALOG_HOST,
                 self.address, self.https_port))

    def _make_certificates(self):
        d = self.dir
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509"] + ec + [
            "-days", "2", "-subj", "/CN=Lumo Browser Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.pem")])
        run(["openssl", "req"] + ec + ["-subj", "/CN=" + CATALOG_HOST,
                                       "-keyout", os.path.join(d, "server.key"),
                                       "-out", os.path.join(d, "server.csr")])
        write(os.path.join(d, "server.ext"),
              "subjectAltName=DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\n"
              "basicConstraints=CA:FALSE\n" % (CATALOG_HOST, self.address))
        run(["openssl", "x509", "-req", "-days", "2", "-in", os.path.join(d, "server.csr"),
             "-CA", os.path.join(d, "ca.pem"), "-CAkey", os.path.join(d, "ca.key"),
             "-CAcreateserial", "-extfile", os.path.join(d, "server.ext"),
             "-out", os.path.join(d, "server.pem")])

    def spki_hash(self):
        """Base64 SHA-256 of the server certificate's public key, for Chromium's trust flag."""
        pub = run(["openssl", "x509", "-in", os.path.join(self.dir, "server.pem"), "-pubkey",
                   "-noout"]).stdout
        der = run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub).stdout
        return base64.b64encode(hashlib.sha256(der).digest()).decode()

    def set_file(self, rel, data):
        path = os.path.join(self.root, rel)
        write(path + ".part", data)
        os.rename(path + ".part", path)

    def set_rules(self, rules):
        self.set_file("rules.json", json.dumps(rules))

    def requests(self):
        try:
            return read(os.path.join(self.root, "requests.log")).decode().splitlines()
        except OSError:
            return []

    def close(self):
        self.process.kill()
        self.process.wait()
