"""Object storage through the bearer-token layer against moto on loopback (TLS).

* upload and download of an M MB file (default 200) through `oxa_blobstore_s3_transfer_agent`
  beside plain boto3 `S3Transfer` with signed requests on a plain moto server: the layer's
  overhead;
* `csv_to_pandasdf` of a C MB CSV object (default 100) beside `get_object` plus
  `pandas.read_csv`: time and peak memory (tracemalloc, in a separate pass).

Ratios are taken within one run. Usage: python bench/bench_bucket_transfer.py [--mb M] [--csv-mb C]
"""

import argparse
import http.server
import io
import json
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import tracemalloc
import urllib.parse
import urllib.request

import numpy as np
import pandas as pd

from _quick import parse_args

HELPER = (pathlib.Path(__file__).resolve().parents[1] / "tests" / "deps" / "vorn" / "utils"
          / "_bearer_s3_server.py")
KEY, PREFIX, INSTANCE = "bench-api-key", "bench-token", "bench-instance"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, context, proc):
    deadline = time.monotonic() + 60
    while True:
        try:
            urllib.request.urlopen(url, timeout=2, context=context).close()
            return
        except OSError:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("server did not start: " + url)
            time.sleep(0.1)


def service(cert, document):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, body):
            data = json.dumps(body).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self.reply(document)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", 0))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode())
            assert form.get("apikey") == [KEY]
            self.reply({"access_token": PREFIX + "-1", "expires_in": 3600})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(context)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def peak(fn):
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--csv-mb", type=int, default=100)
    args = parse_args(parser, mb=1, csv_mb=1)
    try:
        import boto3
        import trustme
        import moto.server  # noqa: F401
    except ImportError as missing:
        print("skipped: {} is not installed".format(missing.name))
        return
    from boto3.s3.transfer import S3Transfer

    from quilta_ts_libs.deps.vorn.utils import bucket_transfer as bt

    workdir = pathlib.Path(tempfile.mkdtemp())
    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1")
    ca_file, cert_file, key_file = (str(workdir / n) for n in ("ca.pem", "c.pem", "k.pem"))
    ca.cert_pem.write_to_path(ca_file)
    cert.cert_chain_pems[0].write_to_path(cert_file)
    cert.private_key_pem.write_to_path(key_file)
    os.environ["REQUESTS_CA_BUNDLE"] = os.environ["AWS_CA_BUNDLE"] = ca_file
    bearer_port, plain_port = free_port(), free_port()
    env = dict(os.environ, BEARER_PREFIX=PREFIX, INSTANCE_ID=INSTANCE)
    procs = [
        subprocess.Popen([sys.executable, str(HELPER), str(bearer_port), cert_file, key_file],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p",
                          str(plain_port), "-c", cert_file, "-k", key_file],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
    ]
    server = None
    try:
        context = ssl.create_default_context(cafile=ca_file)
        for port, proc in zip((bearer_port, plain_port), procs):
            wait_for("https://127.0.0.1:{}/moto-api/".format(port), context, proc)
        document = {}
        server = service(cert, document)
        service_host = "127.0.0.1:{}".format(server.server_address[1])
        host = "127.0.0.1:{}".format(bearer_port)
        document.update({"identity-endpoints": {"iam-token": service_host},
                         "service-endpoints": {"cross-region": {"us": {"public": {"us-geo": host}}}}})
        record = {"ENDPOINT": "https://" + host, "OXA_API_KEY_ID": KEY, "IAM_SERVICE_ID": INSTANCE,
                  "OXA_AUTH_ENDPOINT": "https://127.0.0.1:{}/oidc/token".format(
                      server.server_address[1])}
        agent = bt.oxa_blobstore_s3_transfer_agent(record)
        agent._manager._client.create_bucket(Bucket="bench")
        plain_client = boto3.session.Session().client(
            "s3", endpoint_url="https://127.0.0.1:{}".format(plain_port), region_name="us-east-1",
            aws_access_key_id="AKIDBENCH", aws_secret_access_key="bench-secret")
        plain_client.create_bucket(Bucket="bench")
        plain = S3Transfer(plain_client)

        source = workdir / "blob"
        with open(source, "wb") as handle:
            for _ in range(args.mb):
                handle.write(os.urandom(1 << 20))
        back = str(workdir / "back")
        print("%-34s %8s %10s %10s" % ("transfer", "MB", "up s", "down s"))
        rows = {}
        for name, manager in (("transfer agent (bearer)", agent), ("boto3 S3Transfer (signed)", plain)):
            up = timed(lambda: manager.upload_file(str(source), "bench", "blob"))
            down = timed(lambda: manager.download_file("bench", "blob", back))
            rows[name] = (up, down)
            print("%-34s %8d %10.2f %10.2f" % (name, args.mb, up, down))
        (a_up, a_down), (p_up, p_down) = rows.values()
        print("agent / plain: up %.2f, down %.2f" % (a_up / p_up, a_down / p_down))

        rng = np.random.default_rng(0)
        rows_needed = max(1, args.csv_mb * (1 << 20) // 60)
        table = pd.DataFrame(rng.normal(size=(rows_needed, 3)), columns=["a", "b", "c"])
        data = table.to_csv(index=False).encode()
        client = agent._manager._client
        client.put_object(Bucket="bench", Key="t.csv", Body=data)
        credentials = {"endpoints": "https://{}/endpoints".format(service_host), "apikey": KEY,
                       "resource_instance_id": INSTANCE, "bucket": "bench"}

        def ours():
            return bt.csv_to_pandasdf(credentials, "t.csv")

        def baseline():
            body = client.get_object(Bucket="bench", Key="t.csv")["Body"].read()
            return pd.read_csv(io.BytesIO(body))

        print("\n%-34s %8s %10s %12s" % ("CSV read", "MB", "time s", "peak MiB"))
        results = {}
        for name, fn in (("csv_to_pandasdf", ours), ("get_object + read_csv", baseline)):
            seconds = timed(fn)
            memory = peak(fn) / (1 << 20)
            results[name] = (seconds, memory)
            print("%-34s %8.1f %10.2f %12.1f" % (name, len(data) / (1 << 20), seconds, memory))
        (o_t, o_m), (b_t, b_m) = results.values()
        print("ours / baseline: time %.2f, peak memory %.2f" % (o_t / b_t, o_m / b_m))
    finally:
        if server is not None:
            server.shutdown()
            server.server_close()
        for proc in procs:
            proc.terminate()
            proc.wait(10)


if __name__ == "__main__":
    main()
