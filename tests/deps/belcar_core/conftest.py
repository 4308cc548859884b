"""Helpers of the block-framework tests: the coded lines a channel wrote, checks switched off."""

import logging

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter


@pytest.fixture
def coded_lines(caplog):
    """`coded_lines()`: (code, text) of every error-level line written since the test began."""
    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar")

    def lines():
        out = []
        for record in caplog.records:
            if record.levelno == logging.ERROR and record.name.startswith("quilta_ts_libs.belcar."):
                code, _, text = record.getMessage().partition(" ")
                out.append((code, text))
        return out

    return lines


@pytest.fixture
def checks_off(monkeypatch):
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)


# ---------------------------------------------------------------------------------------------
# Artifact server on 127.0.0.1 over a temporary tree: Basic authentication, the storage
# listing `/artifactory/api/storage/<repo>/<dir>/?list`, GET and PUT of files under
# `/artifactory/<repo>/`, and switches for failing statuses, gzip replies and cut bodies.

import base64
import gzip
import http.server
import json
import os
import shutil
import threading
import urllib.parse

ART_USER, ART_PASSWORD = "ann", "s3cret:pw"


class _ArtifactHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _authorised(self):
        expected = "Basic " + base64.b64encode(f"{ART_USER}:{ART_PASSWORD}".encode()).decode()
        return self.headers.get("Authorization") == expected

    def _status(self, code):
        body = json.dumps({"errors": [{"status": code}]}).encode()
        self.send_response(code)
        if code == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="artifacts"')
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _local(self, relative):
        root = self.server.root
        path = os.path.normpath(os.path.join(root, urllib.parse.unquote(relative).lstrip("/")))
        if path != root and not path.startswith(root + os.sep):
            return None
        return path

    def _route(self):
        server = self.server
        raw_path = self.path
        server.requests.append((self.command, raw_path, self.headers.get("Authorization") is not None))
        path = raw_path.split("?", 1)[0]
        for prefix, code in server.fail.items():
            if path.startswith(prefix):
                self._status(code)
                return None
        if not self._authorised():
            self._status(401)
            return None
        return path

    def do_GET(self):
        path = self._route()
        if path is None:
            return
        storage = "/artifactory/api/storage/"
        if path.startswith(storage) and self.path.endswith("?list"):
            folder = self._local(path[len(storage):])
            if folder is None or not os.path.isdir(folder):
                return self._status(404)
            files = [{"uri": "/" + name, "folder": os.path.isdir(os.path.join(folder, name)),
                      "size": os.path.getsize(os.path.join(folder, name))}
                     for name in sorted(os.listdir(folder))]
            body = json.dumps({"uri": path, "files": files}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not path.startswith("/artifactory/"):
            return self._status(404)
        local = self._local(path[len("/artifactory/"):])
        if local is None or not os.path.isfile(local):
            return self._status(404)
        size = os.path.getsize(local)
        self.send_response(200)
        if path in self.server.gzip_paths:
            with open(local, "rb") as f:
                body = gzip.compress(f.read())
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        cut = self.server.cut.get(path)
        remaining = size if cut is None else cut
        with open(local, "rb") as f:
            while remaining > 0:
                chunk = f.read(min(1 << 20, remaining))
                if not chunk:
                    break
                self.wfile.write(chunk)
                remaining -= len(chunk)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True

    def do_PUT(self):
        path = self._route()
        if path is None:
            # drain the body so the client sees the status rather than a reset
            length = int(self.headers.get("Content-Length") or 0)
            while length > 0:
                got = self.rfile.read(min(1 << 20, length))
                if not got:
                    break
                length -= len(got)
            return
        local = self._local(path[len("/artifactory/"):]) if path.startswith("/artifactory/") else None
        if local is None:
            return self._status(404)
        os.makedirs(os.path.dirname(local), exist_ok=True)
        length = int(self.headers.get("Content-Length") or 0)
        with open(local, "wb") as f:
            while length > 0:
                got = self.rfile.read(min(1 << 20, length))
                if not got:
                    break
                f.write(got)
                length -= len(got)
        self._status(201)


class ArtifactServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root):
        super().__init__(("127.0.0.1", 0), _ArtifactHandler)
        self.root = os.path.realpath(root)
        self.requests = []
        self.fail = {}         # path prefix -> status answered before authentication
        self.cut = {}          # file path -> bytes sent before the connection is closed
        self.gzip_paths = set()

    @property
    def url(self):
        return "http://127.0.0.1:{}".format(self.server_address[1])

    def put_file(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path


@pytest.fixture
def artifact_server(tmp_path):
    """A running `ArtifactServer` over `tmp_path/"served"` (repositories are its folders)."""
    root = tmp_path / "served"
    root.mkdir()
    server = ArtifactServer(str(root))
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(10)
        shutil.rmtree(root, ignore_errors=True)
