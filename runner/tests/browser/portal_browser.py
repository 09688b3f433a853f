"""Shared parts of the portal's browser tests: headless Chromium driven by Selenium, and the test
case that starts a fresh card and runner for each test (the processes are in portal_processes).

Everything stays on loopback: Chromium reaches the catalog's host name only through a
host-resolver rule that maps it to the stand-in, every other name resolves to nothing, and the
stand-in's certificate is trusted through this test's own Chromium flags.

Environment (set by CTest):
  LUMO_BIN_DIR      folder of the built programs (lumo-file-runner)
  LUMO_STANDIN      path of common/tests/support/catalog_standin.py
  LUMO_SHOT_DIR     folder for screenshots (under build/, never committed)
"""

import json
import os
import random
import shutil
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from portal_processes import (CATALOG_HOST, CatalogStandIn, Runner, TempFolder, free_port, read,
                              write, zip_bytes)

# The test modules import the process helpers from here too.
__all__ = ["CATALOG_HOST", "CHROMIUM", "CHROMEDRIVER", "DESKTOP", "PHONE", "Browser",
           "CatalogStandIn", "PortalCase", "Runner", "TempFolder", "free_port", "read", "write",
           "zip_bytes"]

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PHONE = (390, 844)
DESKTOP = (1280, 900)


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

    def runner_error(self, method, path):
        """The "error" text the runner answers to this failing request."""
        request = urllib.request.Request(self.runner.url(path), method=method,
                                         data=b"" if method == "POST" else None)
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(request, timeout=10)
        return json.loads(caught.exception.read().decode("utf-8"))["error"]

    def assert_no_console_errors(self, allowed=()):
        errors = self.browser.console_errors(allowed)
        self.assertEqual(errors, [], "console errors")

    def assert_no_alert(self):
        self.assertFalse(self.browser.alert_open(), "an alert opened")
