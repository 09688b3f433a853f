"""What the runner's file API benchmark runs against: the data tree (a mixed ~1 GiB tree, 20,000
small files, incompressible files, a 10,000-file folder, one 1 GiB file) and the servers (the
runner and, when installed, nginx), all on 127.0.0.1."""

import os
import random
import shutil
import signal
import subprocess
import time

from bench_measure import GiB, MiB, free_port, http_get



def make_data(root):
    rnd = random.Random(42)
    words = [("%x" % rnd.getrandbits(rnd.choice([8, 16, 24, 32]))) for _ in range(5000)]
    text = " ".join(rnd.choice(words) for _ in range(1200000)).encode()[: 4 * MiB]
    noise = os.urandom(4 * MiB)

    def write(path, size, kind):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                n = min(left, 4 * MiB)
                if kind == "text":
                    off = rnd.randrange(0, len(text) - n + 1)
                    f.write(text[off:off + n])
                elif kind == "rand":
                    f.write(os.urandom(n))
                else:  # half noise, half text, like ROM images
                    f.write(noise[: n // 2])
                    f.write(text[: n - n // 2])
                left -= n

    # ~1 GiB mixed tree: media, ROM-like files, logs and many saves in nested folders.
    tree = os.path.join(root, "mixed")
    total = 0
    for i in range(3):
        write(os.path.join(tree, "Videos", "clip%d.mp4" % i), 100 * MiB, "rand")
        total += 100 * MiB
    for i in range(8):
        write(os.path.join(tree, "Roms", "GBA", "game%02d.gba" % i), 32 * MiB, "mixed")
        total += 32 * MiB
    for i in range(4):
        write(os.path.join(tree, "Logs", "log%d.txt" % i), 64 * MiB, "text")
        total += 64 * MiB
    n = 0
    while total < GiB:
        d = os.path.join(tree, "Saves", "sys%02d" % (n % 40), "sub%d" % (n % 7))
        size = rnd.choice([512, 4096, 16384, 65536, 262144])
        write(os.path.join(d, "save%05d.sav" % n), size, rnd.choice(["text", "rand", "mixed"]))
        total += size
        n += 1
    # 20,000 small text files of 1-8 KiB in 50 folders.
    for i in range(20000):
        n = rnd.randint(1024, 8192)
        off = rnd.randrange(0, len(text) - n)
        path = os.path.join(root, "small", "d%02d" % (i % 50), "f%05d.txt" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text[off:off + n])
    # 4 x 256 MiB of noise.
    for i in range(4):
        write(os.path.join(root, "noise", "n%d.bin" % i), 256 * MiB, "rand")
    # 10,000 files in one folder for listings.
    many = os.path.join(root, "many")
    os.makedirs(many, exist_ok=True)
    for i in range(10000):
        with open(os.path.join(many, "File %05d.bin" % i), "wb") as f:
            f.write(b"x" * (i % 977))
    write(os.path.join(root, "big.bin"), GiB, "rand")


def tree_bytes(path):
    total = 0
    for base, _, files in os.walk(path):
        for name in files:
            total += os.path.getsize(os.path.join(base, name))
    return total


def warm(root):
    for base, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                while f.read(4 * MiB):
                    pass



class Server:
    def __init__(self, name, argv, port, env=None):
        self.name = name
        self.port = port
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env)
        for _ in range(200):
            try:
                http_get(port, "/health", 1.0)
                break
            except OSError:
                time.sleep(0.05)

    @property
    def pid(self):
        return self.proc.pid

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_runner(name, binary, root):
    port = free_port()
    env = dict(os.environ)
    env["LUMO_SDCARD_ROOT"] = os.path.join(root, "no-card")
    return Server(name, [binary, "-p", str(port), "--storage-root", root], port, env)


def start_nginx(work, root, listed=("many",)):
    """nginx serving `root`, with JSON autoindex listings of the folders in `listed`."""
    if shutil.which("nginx") is None:
        print("nginx: not installed (apt-get install -y nginx-light); nginx columns left out")
        return None
    port = free_port()
    conf_dir = os.path.join(work, "nginx")
    os.makedirs(conf_dir, exist_ok=True)
    temp = "client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0}; " \
           "uwsgi_temp_path {0}; scgi_temp_path {0};".format(conf_dir)
    with open(os.path.join(conf_dir, "nginx.conf"), "w") as f:
        f.write("""daemon off; master_process off; worker_processes 1;
error_log %s/error.log; pid %s/nginx.pid;
events { worker_connections 1024; }
http { access_log off; sendfile on; tcp_nopush on; %s
  server { listen 127.0.0.1:%d; root %s;
    location = /health { return 200 "OK"; }
    %s } }
""" % (conf_dir, conf_dir, temp, port, root, " ".join(
            "location /%s/ { autoindex on; autoindex_format json; }" % name for name in listed)))
    return Server("nginx", ["nginx", "-c", os.path.join(conf_dir, "nginx.conf"), "-p", conf_dir],
                  port)
