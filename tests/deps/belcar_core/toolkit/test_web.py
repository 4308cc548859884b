"""Web client against a real HTTP server on 127.0.0.1 that challenges for Basic credentials,
serves bodies with and without a length, redirects, and breaks off mid-body."""

import base64
import http.client
import http.server
import os
import threading
import urllib.error
import urllib.request

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit import web
from quilta_ts_libs.deps.belcar_core.toolkit.web import WebClient

USER, PASSWORD = "ann", "s3cret:pw"
GOOD = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
BODY = bytes(range(256)) * 40  # 10240 bytes


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.seen.append((self.command, self.path, dict(self.headers)))
        path = self.path
        if path == "/open":
            return self.reply(b"open")
        auth = self.headers.get("Authorization")
        if auth != GOOD:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="store"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/moved/files/data")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.endswith("/files/data"):
            self.reply(BODY)
        elif path == "/files/empty":
            self.reply(b"")
        elif path == "/files/nolength":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(BODY)  # ends when the connection closes (HTTP/1.0)
        elif path == "/files/broken":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY[:3000])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send_error(404)

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        body = b""
        if self.headers.get("Transfer-Encoding") == "chunked":
            while True:
                size = int(self.rfile.readline().strip(), 16)
                body += self.rfile.read(size)
                self.rfile.readline()
                if size == 0:
                    return body
        return body

    def do_PUT(self):
        body = self.read_body()
        if self.headers.get("Authorization") != GOOD:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="store"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.server.seen.append((self.command, self.path, dict(self.headers), body))
        self.reply(b"stored %d" % len(body))

    def reply(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture(scope="module")
def server():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.seen = []
    thread = threading.Thread(target=srv.serve_forever, daemon=True)
    thread.start()
    yield srv
    srv.shutdown()
    srv.server_close()


@pytest.fixture
def base(server):
    server.seen.clear()
    return f"http://127.0.0.1:{server.server_address[1]}"


def auth_headers(server):
    return [entry[2].get("Authorization") for entry in server.seen]


def test_credentials_only_after_the_challenge_and_never_left_behind(server, base):
    response, body_file = WebClient.request(base + "/files/data", USER, PASSWORD)
    with response:
        assert response.status == 200 and response.read() == BODY
    assert body_file is None
    assert auth_headers(server) == [None, GOOD]
    with urllib.request.urlopen(base + "/open", timeout=30) as plain:
        assert plain.read() == b"open"
    assert auth_headers(server)[-1] is None


def test_redirects_are_followed(server, base):
    response, _ = WebClient.request(base + "/moved", USER, PASSWORD, timeout=30)
    with response:
        assert response.url == base + "/moved/files/data" and response.read() == BODY


def test_refused_credentials_raise_the_client_error(base):
    with pytest.raises(urllib.error.HTTPError) as info:
        WebClient.request(base + "/files/data", USER, "wrong", timeout=30)
    assert info.value.code == 401
    info.value.close()


@pytest.mark.parametrize("username, password", [(None, None), (USER, None), (None, PASSWORD)])
def test_missing_credentials_send_nothing(server, base, coded_lines, username, password):
    with pytest.raises(ValueError, match=r"^Please provide username & password\.$"):
        WebClient.request(base + "/files/data", username, password)
    assert server.seen == [] and [c for c, _ in coded_lines()] == ["<COR07530365E>"]


def test_clear_text_credentials_to_another_host_are_refused(coded_lines, caplog):
    with pytest.raises(ValueError, match="plain http"):
        WebClient.request("http://example.invalid/x", USER, PASSWORD)
    assert [c for c, _ in coded_lines()] == ["<COR07530366E>"]
    assert PASSWORD not in caplog.text and USER not in caplog.text
    manager = web._PasswordManager()
    manager.add_password(None, "https://store.example/models/", USER, PASSWORD)
    assert manager.find_user_password("r", "https://store.example/models/a.zip") == (USER, PASSWORD)
    assert manager.find_user_password("r", "http://store.example/models/a.zip") == (None, None)


def test_empty_credentials_are_used(server, base):
    with pytest.raises(urllib.error.HTTPError) as info:
        WebClient.request(base + "/files/data", "", "", timeout=30)
    info.value.close()
    assert auth_headers(server) == [None, "Basic " + base64.b64encode(b":").decode()]


def test_headers_replace_the_defaults(server, base):
    for headers, expect_agent in (({}, False), (None, True), ([("X-A", "1")], True), ({"X-A": "1"}, False)):
        server.seen.clear()
        response, _ = WebClient.request(base + "/files/data", USER, PASSWORD, headers=headers, timeout=30)
        response.close()
        sent = server.seen[0][2]
        assert ("User-Agent" in sent) is expect_agent
        assert (sent.get("X-A") == "1") is (isinstance(headers, dict) and bool(headers))


def test_body_file_is_sent_and_returned_open(server, base, tmp_path):
    payload = tmp_path / "payload.bin"
    payload.write_bytes(b"model bytes")
    response, body_file = WebClient.request(base + "/files/up", USER, PASSWORD, filename=str(payload),
                                            timeout=30, method="PUT")
    with response, body_file:
        assert response.read() == b"stored 11" and not body_file.closed
    assert server.seen[-1][3] == b"model bytes"
    response, body_file = WebClient.request(base + "/files/data", USER, PASSWORD, filename=payload, timeout=30)
    response.close()
    assert body_file is None


def test_call_logging_writes_no_secrets(base, caplog):
    caplog.set_level(1, logger="quilta_ts_libs.belcar")
    response, _ = WebClient.request(base + "/files/data", USER, PASSWORD, timeout=30)
    response.close()
    assert any("request" in m for m in caplog.messages)
    assert PASSWORD not in caplog.text and USER not in caplog.text


class SizeSpy:
    """Records the size of every write to a file that the web module opens for writing."""

    def __init__(self, monkeypatch):
        self.sizes = []

        def spy_open(path, mode="r", *args, **kwargs):
            f = open(path, mode, *args, **kwargs)
            if "w" in mode or "x" in mode:
                write = f.write

                def counted(data):
                    self.sizes.append(len(data))
                    return write(data)

                f.write = counted
            return f

        monkeypatch.setattr(web, "open", spy_open, raising=False)


@pytest.mark.parametrize("path", ["/files/data", "/files/nolength", "/files/empty"])
@pytest.mark.parametrize("bar", [False, True])
def test_download_writes_the_body_in_bounded_chunks(base, tmp_path, monkeypatch, path, bar):
    spy = SizeSpy(monkeypatch)
    target = os.path.join(str(tmp_path), "model.zip")
    assert WebClient.request_chunks(base + path, USER, PASSWORD, target, 4000, show_progress_bar=bar) == target
    expected = b"" if path.endswith("empty") else BODY
    with open(target, "rb") as f:
        assert f.read() == expected
    assert sum(spy.sizes) == len(expected) and all(0 < n <= 4000 for n in spy.sizes)
    assert os.listdir(tmp_path) == ["model.zip"]


def test_relative_target_is_returned_as_given(base, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert WebClient.request_chunks(base + "/files/data", USER, PASSWORD, "m.zip") == "m.zip"
    assert (tmp_path / "m.zip").read_bytes() == BODY


def test_broken_off_download_leaves_no_file(base, tmp_path):
    target = tmp_path / "model.zip"
    with pytest.raises(http.client.IncompleteRead):
        WebClient.request_chunks(base + "/files/broken", USER, PASSWORD, str(target), 1000)
    assert os.listdir(tmp_path) == []
    target.write_bytes(b"older complete archive")
    with pytest.raises(urllib.error.HTTPError) as info:
        WebClient.request_chunks(base + "/files/missing", USER, PASSWORD, str(target))
    info.value.close()
    assert target.read_bytes() == b"older complete archive" and os.listdir(tmp_path) == ["model.zip"]
