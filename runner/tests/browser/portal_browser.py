"""Shared parts of the portal's browser tests: the real runner over a fixture card, the HTTPS
catalog stand-in, and headless Chromium driven by Selenium.

Everything stays on loopback: Chromium reaches the catalog's host name only through a
host-resolver rule that maps it to the stand-in, every other name resolves to nothing, and the
stand-in's certificate is trusted through this test's own Chromium flags.

Environment (set by CTest):
  LUMO_BIN_DIR      folder of the built programs (lumo-file-runner)
  LUMO_STANDIN      path of common/tests/support/catalog_standin.py
  LUMO_SHOT_DIR     folder for screenshots (under build/, never committed)
"""

import base64
import hashlib
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
CATALOG_HOST = "catalog.lumo.test"
PHONE = (390, 844)
DESKTOP = (1280, 900)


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
        self.log = open(os.path.join(scratch, "runner.log"), "wb")
        for _ in range(20):
            self.port = free_port()
            self.process = subprocess.Popen(
                [program, "-p", str(self.port), "--storage-root", root],
                stdout=self.log, stderr=subprocess.STDOUT, env=env, cwd=scratch)
            if self._wait_ready():
                return
            self.process.kill()
            self.process.wait()
        raise RuntimeError("runner did not start")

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


class Browser:
    """Headless Chromium with a fresh profile. `catalog_target` is "address:port" that the catalog
    host name maps to (a stand-in, or a closed port for a catalog server that is down)."""

    def __init__(self, scratch, catalog_target=None, spki=None, size=PHONE):
        self.profile = os.path.join(scratch, "chromium-profile-%d" % random.randint(0, 1 << 30))
        self.downloads = os.path.join(scratch, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage", "--user-data-dir=" + self.profile,
                    "--window-size=%d,%d" % size]:
            options.add_argument(arg)
        rules = []
        if catalog_target:
            rules.append("MAP %s %s" % (CATALOG_HOST, catalog_target))
        # Any other name resolves to nothing: the browser never leaves loopback.
        rules.append("MAP * ~NOTFOUND")
        rules.append("EXCLUDE 127.0.0.1")
        options.add_argument("--host-resolver-rules=" + ", ".join(rules))
        if spki:
            options.add_argument("--ignore-certificate-errors-spki-list=" + spki)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_script_timeout(30)
        self.use_downloads(self.downloads)
        self.set_size(size)
        self.console = []

    def set_size(self, size):
        width, height = size
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1,
            "mobile": width < 600})

    def use_downloads(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.downloads = folder
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": folder})

    def open(self, url):
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, timeout=15, message=""):
        """Waits until `condition(driver)` (or a JS expression) is truthy and returns its value."""
        if isinstance(condition, str):
            expression = condition
            condition = lambda d: d.execute_script("return (" + expression + ");")
            message = message or expression
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(condition)
        except TimeoutException:
            raise AssertionError("timed out waiting for: " + message)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent;", element_id)

    def alert_open(self):
        try:
            self.driver.switch_to.alert
            return True
        except NoAlertPresentException:
            return False

    def take_console(self):
        """Console entries since the last call (Chromium hands each entry out once)."""
        entries = self.driver.get_log("browser")
        self.console.extend(entries)
        return entries

    def console_errors(self, allowed=()):
        """Errors in the console, leaving out network errors whose message names one of
        `allowed`."""
        self.take_console()
        return [e for e in self.console if e["level"] == "SEVERE"
                and not any(a in e["message"] for a in allowed)]

    def screenshot(self, name):
        folder = os.environ.get("LUMO_SHOT_DIR")
        if not folder:
            return None
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        self.driver.save_screenshot(path)
        return path

    def wait_download(self, name, timeout=20):
        path = os.path.join(self.downloads, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
                return path
            time.sleep(0.05)
        raise AssertionError("no download named %r; have %r" % (name, os.listdir(self.downloads)))

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


class PortalCase(unittest.TestCase):
    """A fresh card and runner per test; one browser (fresh profile) and, when asked for, one
    catalog stand-in (`with_catalog`) or a catalog server that is down (`catalog_down`) per test
    class, since Chromium takes seconds to start. Subclasses fill the card in `make_card`."""

    with_catalog = False
    catalog_down = False
    size = PHONE

    @classmethod
    def setUpClass(cls):
        cls.class_scratch = TempFolder("lumo-browser-")
        cls.catalog = None
        target = None
        spki = None
        try:
            if cls.with_catalog:
                cls.catalog = CatalogStandIn(cls.class_scratch.path)
                target = "%s:%d" % (cls.catalog.address, cls.catalog.https_port)
                spki = cls.catalog.spki_hash()
            elif cls.catalog_down:
                target = "127.0.0.1:%d" % free_port()  # nothing listens there
            cls.browser = Browser(cls.class_scratch.path, target, spki, cls.size)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.close()
            cls.browser = None
        if cls.catalog:
            cls.catalog.close()
        cls.class_scratch.close()

    def make_card(self, root):
        pass

    def setUp(self):
        self.scratch = TempFolder("lumo-browser-test-")
        self.addCleanup(self.scratch.close)
        self.root = os.path.join(self.scratch.path, "card")
        os.makedirs(self.root)
        self.make_card(self.root)
        if self.catalog:
            for name in ("rules.json", "requests.log", "catalog.json", "apps.json"):
                try:
                    os.remove(os.path.join(self.catalog.root, name))
                except OSError:
                    pass
        self.runner = Runner(self.root, self.scratch.path, self.catalog)
        self.addCleanup(self.runner.close)
        self.browser.open("about:blank")
        self.browser.set_size(self.size)
        self.browser.take_console()
        self.browser.console = []
        self.browser.use_downloads(os.path.join(self.scratch.path, "downloads"))

    def open_page(self, query=""):
        self.browser.open(self.runner.url("/" + query))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def assert_no_console_errors(self, allowed=()):
        errors = self.browser.console_errors(allowed)
        self.assertEqual(errors, [], "console errors")

    def assert_no_alert(self):
        self.assertFalse(self.browser.alert_open(), "an alert opened")
