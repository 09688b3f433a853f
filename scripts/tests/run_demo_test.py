"""scripts/run-demo from a temporary copy of the scripts it needs, with the built programs
(LUMO_BIN_DIR), on free ports: what a newcomer sees in the first minutes."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SOURCE_DIR = os.environ["LUMO_SOURCE_DIR"]
BIN_DIR = os.environ["LUMO_BIN_DIR"]
# What run-demo needs of the tree once the programs are built.
TREE_FILES = ["scripts/run-demo", "scripts/demo_catalog.py",
              "common/tests/support/catalog_standin.py", "CMakeLists.txt"]
START_TIMEOUT = 300  # sanitizer builds on a loaded machine start slowly


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def wait_for(predicate, timeout, message):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + message)


def project_version():
    for line in read(os.path.join(SOURCE_DIR, "CMakeLists.txt")).decode().splitlines():
        if line.startswith("project(lumo_file VERSION "):
            return line.split()[2]
    raise AssertionError("no project version")


class Demo:
    """One run of the copied run-demo; its output goes to a file so nothing blocks on a pipe."""

    def __init__(self, tree, name, port, key_port, prefix=()):
        self.dir = os.path.join(tree, "build", name)
        self.port = port
        self.key_port = key_port
        self.out_path = os.path.join(tree, name + ".out")
        env = dict(os.environ)
        env.update({"LUMO_DEMO_PORT": str(port), "LUMO_DEMO_KEY_PORT": str(key_port),
                    "LUMO_DEMO_DIR": self.dir, "LUMO_DEMO_BIN": BIN_DIR})
        with open(self.out_path, "wb") as out:
            self.process = subprocess.Popen(list(prefix) + [os.path.join(tree, "scripts/run-demo")],
                                            stdout=out, stderr=subprocess.STDOUT, env=env,
                                            stdin=subprocess.DEVNULL)

    def output(self):
        return read(self.out_path).decode("utf-8", "replace")

    def explorer_log(self):
        return read(os.path.join(self.dir, "explorer.log")).decode("utf-8", "replace")

    def wait_output(self, text, timeout=START_TIMEOUT):
        def seen():
            if text in self.output():
                return True
            if self.process.poll() is not None:
                raise AssertionError("run-demo ended early:\n" + self.output())
            return False
        wait_for(seen, timeout, repr(text) + " in the demo's output:\n" + self.output())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                return self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, b""


class RunDemo(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="lumo-run-demo-")
        self.addCleanup(shutil.rmtree, self.tree, True)
        for rel in TREE_FILES:
            os.makedirs(os.path.dirname(os.path.join(self.tree, rel)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE_DIR, rel), os.path.join(self.tree, rel))

    def start(self, name, port=None, key_port=None, prefix=()):
        demo = Demo(self.tree, name, port or free_port(socket.SOCK_STREAM),
                    key_port or free_port(socket.SOCK_DGRAM), prefix)
        self.addCleanup(demo.stop)
        return demo

    def wait_update_checked(self, demo):
        """The explorer's update check reached the demo's catalog: the badge's newer version."""
        major, minor = project_version().split(".")[:2]
        latest = "Latest: %s.%d.0" % (major, int(minor) + 1)
        wait_for(lambda: latest in demo.explorer_log(), START_TIMEOUT,
                 latest + " in the explorer's log:\n" + demo.explorer_log())

    def test_portal_outlives_the_explorer_and_a_second_demo_stops(self):
        demo = self.start("demo")
        demo.wait_output("Portal: http://127.0.0.1:%d/" % demo.port)
        status, _ = get("http://127.0.0.1:%d/health" % demo.port)
        self.assertEqual(status, 200)

        # The store pane's list comes from the demo's own catalog, with an update for the
        # installed sample app.
        status, body = get("http://127.0.0.1:%d/api/v1/apps" % demo.port)
        self.assertEqual(status, 200)
        cards = {c["id"]: c for c in json.loads(body)}
        self.assertTrue({"lumo-notes", "lumo-clock", "lumo-tiles"} <= set(cards), body)
        self.assertTrue(cards["lumo-clock"]["has_update"], cards["lumo-clock"])

        # A second demo on the taken port ends at once with the reason and without a URL.
        second = self.start("second", port=demo.port)
        self.assertNotEqual(second.process.wait(timeout=120), 0, second.output())
        self.assertIn("Address already in use", second.output())
        self.assertNotIn("http://", second.output())
        self.assertFalse(os.path.exists(os.path.join(second.dir, "catalog")))

        # EXIT ends the explorer only; the portal keeps answering.
        self.wait_update_checked(demo)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"EXIT", ("127.0.0.1", demo.key_port))
        demo.wait_output("Explorer ended (status 0)", timeout=120)
        self.assertIn("[Lumo-File] Clean exit.", demo.explorer_log())
        time.sleep(1)
        self.assertIsNone(demo.process.poll(), demo.output())
        status, _ = get("http://127.0.0.1:%d/health" % demo.port)
        self.assertEqual(status, 200)

        # Ctrl-C ends the demo and everything it started.
        self.assertEqual(demo.stop(), 130)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", demo.port), timeout=5).close()

    def test_frame_png_follows_key_words(self):
        demo = self.start("demo")
        demo.wait_output("Explorer screen: ")
        png = os.path.join(demo.dir, "screen.png")
        wait_for(lambda: read(png).startswith(b"\x89PNG"), START_TIMEOUT, "the first frame")
        # The update badge redraws once; the frame is steady after that.
        self.wait_update_checked(demo)

        def steady():
            before = read(png)
            time.sleep(1.0)
            return before if before == read(png) else None
        before = wait_for(steady, 60, "a steady frame")

        with open(os.path.join(demo.dir, "lumo_cmd"), "w") as f:
            f.write("DOWN")
        after = wait_for(lambda: (lambda now: now if now.startswith(b"\x89PNG") and now != before
                                  else None)(read(png)), 60, "a new frame after DOWN")
        self.assertNotEqual(after, before)

        # Key words over UDP reach it too.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"UP", ("127.0.0.1", demo.key_port))
        wait_for(lambda: read(png) not in (after, b""), 60, "a new frame after UP")

    def test_runs_offline_in_a_network_namespace_AsRoot(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a network namespace")
        if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
            self.skipTest("network namespaces are not allowed here")
        inside = ["unshare", "-n", "bash", "-c", 'ip link set lo up && exec "$@"', "netns"]
        demo = self.start("demo", prefix=inside)
        demo.wait_output("Portal: http://127.0.0.1:%d/" % demo.port)
        # Only loopback in there, and still the catalog answers the explorer and the runner.
        self.wait_update_checked(demo)
        ask = subprocess.run(["nsenter", "-t", str(demo.process.pid), "-n", "sh", "-c",
                              "ip -o link | cut -d: -f2 | tr -d ' ' | tr '\\n' ,; echo;"
                              " curl -sf http://127.0.0.1:%d/api/v1/apps"
                              % demo.port], capture_output=True, timeout=120)
        self.assertEqual(ask.returncode, 0, ask.stderr)
        links, apps = ask.stdout.decode().split("\n", 1)[0], ask.stdout.decode()
        self.assertEqual(links, "lo,")
        self.assertIn('"lumo-notes"', apps)
        self.assertEqual(demo.stop(), 130)


if __name__ == "__main__":
    unittest.main()
