"""Downloads from a loopback HTTP server with Basic authentication.

Serves a body of M MB (default 200) from `http.server.ThreadingHTTPServer` on 127.0.0.1 and
downloads it into a file with `WebClient.request_chunks` (1 MB chunks, with and without the
progress bar) beside `requests` streaming (`iter_content` with the same chunk size). Prints MB/s
and the ratio to `requests` within one run.

Usage: python bench/bench_web_client.py [--mb M]
"""

import argparse
import base64
import http.server
import os
import tempfile
import threading
import time

import requests

from quilta_ts_libs.deps.belcar_core.toolkit.web import WebClient
from _quick import parse_args

USER, PASSWORD = "bench", "bench-pw"
AUTH = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()


def make_handler(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.headers.get("Authorization") != AUTH:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="bench"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            view = memoryview(body)
            for start in range(0, len(body), 1 << 20):
                self.wfile.write(view[start:start + (1 << 20)])

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=200.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parse_args(parser, mb=5.0, repeat=1)
    body = os.urandom(int(args.mb * 1e6))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(body))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/model.zip"
    chunk = 1_000_000
    try:
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "model.zip")

            def ours(bar):
                return lambda: WebClient.request_chunks(url, USER, PASSWORD, target, chunk, show_progress_bar=bar)

            def with_requests():
                with requests.get(url, auth=(USER, PASSWORD), stream=True, timeout=900) as response:
                    response.raise_for_status()
                    with open(target, "wb") as f:
                        for part in response.iter_content(chunk_size=chunk):
                            f.write(part)

            rows = []
            for name, fn in (("WebClient.request_chunks", ours(False)),
                             ("WebClient.request_chunks with progress bar", ours(True)),
                             ("requests stream + iter_content", with_requests)):
                best = float("inf")
                for _ in range(args.repeat):
                    start = time.perf_counter()
                    fn()
                    best = min(best, time.perf_counter() - start)
                    assert os.path.getsize(target) == len(body)
                rows.append((name, best))
            print(f"download of {len(body) / 1e6:.1f} MB from 127.0.0.1, {chunk} byte chunks")
            for name, seconds in rows:
                print(f"  {name:<44} {len(body) / 1e6 / seconds:8.1f} MB/s  {seconds / rows[-1][1]:6.2f}x requests")
    finally:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
