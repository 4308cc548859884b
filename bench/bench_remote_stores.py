"""Remote stores of the artifact repository on 127.0.0.1.

* `S3Remote.upload`/`download` of M MB (default 200), which report progress through
  `ProgressPercentage`, beside boto3's `upload_file`/`download_file` alone, without and with a
  no-op callback, against moto's S3 server in a child process;
* `ArtifactoryRemote.upload`/`download` (streamed) beside `requests` sending and reading whole
  bodies, against the artifact server of the tests: time and peak traced memory.

Ratios are taken within one run. Usage: python bench/bench_remote_stores.py [--mb M]
"""

import argparse
import logging
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc
import urllib.request

import requests

from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote
from _quick import parse_args

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "deps" / "belcar_core"))
from conftest import ART_PASSWORD, ART_USER, ArtifactServer  # noqa: E402


def write_file(path, size):
    with open(path, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size // len(block)):
            f.write(block)
        f.write(block[: size % len(block)])


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def traced(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def s3(work, src, size):
    try:
        import boto3  # noqa: F401
        from quilta_ts_libs.deps.belcar_core.beta.remotes.s3 import S3Remote
    except ImportError:
        print("S3: boto3 is not installed (the storage extra); skipped")
        return
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:{}".format(port)
    try:
        for _ in range(600):
            try:
                urllib.request.urlopen(url + "/moto-api/", timeout=2).close()
                break
            except OSError:
                time.sleep(0.1)
        remote = S3Remote("bench", "AKIDBENCH", "bench-secret", url)
        client = remote.client
        client.create_bucket(Bucket="bench")
        dest = os.path.join(work, "s3-back.bin")
        rows = [
            ("S3Remote (progress)", lambda: remote.upload(src, "k1"), lambda: remote.download("k1", dest)),
            ("boto3 alone", lambda: client.upload_file(src, "bench", "k2"),
             lambda: client.download_file("bench", "k2", dest)),
            ("boto3, no-op callback", lambda: client.upload_file(src, "bench", "k3", Callback=lambda n: None),
             lambda: client.download_file("bench", "k3", dest, Callback=lambda n: None)),
        ]
        times = []
        for name, up, down in rows:
            t_up, t_down = timed(up), timed(down)
            assert os.path.getsize(dest) == size
            times.append((t_up, t_down))
            print("S3 {:<24} up {:7.3f} s  down {:7.3f} s".format(name, t_up, t_down))
        print("S3Remote / boto3 alone: up {:.2f}  down {:.2f}".format(times[0][0] / times[1][0], times[0][1] / times[1][1]))
    finally:
        proc.terminate()
        proc.wait(10)


def artifactory(work, src, size):
    root = os.path.join(work, "served")
    os.makedirs(root)
    server = ArtifactServer(root)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        remote = ArtifactoryRemote(server.url, "repo", ART_USER, ART_PASSWORD)
        dest = os.path.join(work, "art-back.bin")
        file_url = remote.file_io_base_url + "/d/whole.bin"
        auth = (ART_USER, ART_PASSWORD)

        def whole_up():
            with open(src, "rb") as f:
                body = f.read()
            requests.put(file_url, data=body, auth=auth, timeout=600).raise_for_status()

        def whole_down():
            r = requests.get(file_url, auth=auth, timeout=600)
            r.raise_for_status()
            with open(dest, "wb") as f:
                f.write(r.content)

        rows = [("ArtifactoryRemote", lambda: remote.upload(src, "d/streamed.bin"),
                 lambda: remote.download("d/streamed.bin", dest)),
                ("requests, whole bodies", whole_up, whole_down)]
        results = []
        for name, up, down in rows:
            t_up, t_down = timed(up), timed(down)
            assert os.path.getsize(dest) == size
            m_up, m_down = traced(up), traced(down)
            results.append((t_up, t_down, m_up, m_down))
            print("Artifactory {:<24} up {:7.3f} s  down {:7.3f} s  peak up {:8.1f} MB  peak down {:8.1f} MB".format(
                name, t_up, t_down, m_up / 1e6, m_down / 1e6))
        a, b = results
        print("streamed / whole: time up {:.2f} down {:.2f}  peak memory up {:.3f} down {:.3f}".format(
            a[0] / b[0], a[1] / b[1], a[2] / b[2], a[3] / b[3]))
    finally:
        server.shutdown()
        server.server_close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=int, default=200)
    args = parse_args(parser, argv, mb=5)
    logging.getLogger("quilta_ts_libs.belcar").setLevel(logging.WARNING)
    size = args.mb * 1000 * 1000
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "src.bin")
        write_file(src, size)
        print("{} MB".format(args.mb))
        s3(work, src, size)
        artifactory(work, src, size)


if __name__ == "__main__":
    main()
