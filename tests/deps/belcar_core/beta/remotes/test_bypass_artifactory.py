"""The bypass store, and the Artifactory store against a real artifact server on 127.0.0.1."""

import gzip
import os
import tracemalloc

import pytest
import requests

from quilta_ts_libs.deps.belcar_core.beta.remotes import RemoteClient
from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote
from quilta_ts_libs.deps.belcar_core.beta.remotes.bypass import BypassRemote

USER, PASSWORD = "ann", "s3cret:pw"


def test_bypass_keeps_nothing(tmp_path):
    remote = BypassRemote()
    assert isinstance(remote, RemoteClient)
    first = remote.list()
    first.append("x")
    assert remote.list() == [] and remote.list("commits/", recursive=True) == []
    assert remote.upload(str(tmp_path / "missing"), "a/b") is None
    target = tmp_path / "kept.txt"
    target.write_text("before")
    assert remote.download("a/b", str(target)) is None and target.read_text() == "before"
    assert remote.download("a/b", str(tmp_path / "new")) is None and not (tmp_path / "new").exists()


def test_base_needs_all_three_operations():
    class Partial(RemoteClient):
        def list(self, prefix):
            return []
    with pytest.raises(TypeError):
        Partial()


@pytest.fixture
def remote(artifact_server):
    return ArtifactoryRemote(artifact_server.url, "repo", USER, PASSWORD)


@pytest.mark.parametrize("suffix", ["", "/"])
def test_base_urls(suffix):
    r = ArtifactoryRemote("https://h.example" + suffix, "r", None, None)
    assert (r.api_base_url, r.file_io_base_url) == ("https://h.example/artifactory/api/storage/r",
                                                   "https://h.example/artifactory/r")


def test_listing(remote, artifact_server, capsys):
    srv = artifact_server
    assert remote.list("nothing") == [] and capsys.readouterr().out == ""
    srv.put_file("repo/d/a.zip", b"1")
    srv.put_file("repo/d/sub/b.zip", b"2")
    assert remote.list("d") == ["a.zip", "sub"]
    assert srv.requests[-1][1] == "/artifactory/api/storage/repo/d/?list"


def test_listing_strips_every_leading_slash(monkeypatch, remote):
    class Reply:
        status_code = 200

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

        def raise_for_status(self):
            pass

        def json(self):
            return {"files": [{"uri": "/a"}, {"uri": "//b"}]}

    monkeypatch.setattr(requests, "get", lambda *a, **k: Reply())
    assert remote.list("d") == ["a", "b"]


@pytest.mark.parametrize("op, status, line", [
    ("list", 500, "Failed to list files in d"),
    ("upload", 403, "Failed to upload file {src}"),
    ("download", 404, "Failed to download file d/f.bin"),
    ("download", 500, "Failed to download file d/f.bin"),
])
def test_failed_statuses_print_log_and_raise(remote, artifact_server, tmp_path, capsys, caplog, op, status, line):
    src = tmp_path / "src.bin"
    src.write_bytes(b"abc")
    dest = tmp_path / "dest.bin"
    prefix = {"list": "/artifactory/api/storage/repo/d", "upload": "/artifactory/repo/d",
              "download": "/artifactory/repo/d"}[op]
    artifact_server.fail[prefix] = status
    call = {"list": lambda: remote.list("d"), "upload": lambda: remote.upload(str(src), "d/f.bin"),
            "download": lambda: remote.download("d/f.bin", str(dest))}[op]
    with pytest.raises(requests.HTTPError) as info:
        call()
    assert info.value.response.status_code == status
    expected = line.format(src=src)
    assert capsys.readouterr().out == expected + "\n" and expected in caplog.messages
    assert not dest.exists()
    assert all(PASSWORD not in m for m in caplog.messages) and PASSWORD not in str(info.value)


@pytest.mark.parametrize("size", [0, 2500000])
def test_round_trip_in_bounded_reads(remote, artifact_server, tmp_path, monkeypatch, size):
    data = os.urandom(size)
    src = tmp_path / "src.bin"
    src.write_bytes(data)
    remote.upload(str(src), "blocks/x/test.zip")
    assert open(os.path.join(artifact_server.root, "repo/blocks/x/test.zip"), "rb").read() == data
    reads = []
    real = ArtifactoryRemote._download_chunks

    def spy(response, destination_path, chunk_size=1000000):
        raw_read = response.raw.read

        def read(amt=None, **kw):
            out = raw_read(amt, **kw)
            reads.append(len(out))
            return out
        response.raw.read = read
        return real(response, destination_path, chunk_size)

    monkeypatch.setattr(ArtifactoryRemote, "_download_chunks", staticmethod(spy))
    dest = tmp_path / "dest.bin"
    remote.download("blocks/x/test.zip", str(dest))
    assert dest.read_bytes() == data and max(reads) <= 1000000 and reads[-1] == 0
    assert sorted(os.listdir(tmp_path)) == ["dest.bin", "served", "src.bin"]


def test_missing_local_file_sends_nothing(remote, artifact_server, tmp_path, capsys):
    with pytest.raises(FileNotFoundError):
        remote.upload(str(tmp_path / "nope"), "d/x")
    assert artifact_server.requests == [] and capsys.readouterr().out == ""


def test_gzip_reply_is_saved_decoded(remote, artifact_server, tmp_path):
    data = b"line of text\n" * 5000
    artifact_server.put_file("repo/d/t.txt", data)
    artifact_server.gzip_paths.add("/artifactory/repo/d/t.txt")
    remote.download("d/t.txt", str(tmp_path / "t.txt"))
    assert (tmp_path / "t.txt").read_bytes() == data
    assert gzip.compress(data) != data


def test_cut_body_leaves_the_old_file(remote, artifact_server, tmp_path):
    artifact_server.put_file("repo/d/big.bin", os.urandom(300000))
    artifact_server.cut["/artifactory/repo/d/big.bin"] = 1000
    dest = tmp_path / "big.bin"
    dest.write_bytes(b"previous")
    with pytest.raises(requests.RequestException):
        remote.download("d/big.bin", str(dest))
    assert dest.read_bytes() == b"previous" and sorted(os.listdir(tmp_path)) == ["big.bin", "served"]


def test_no_credentials_over_plain_http_to_another_host(monkeypatch):
    sent = []
    monkeypatch.setattr(requests, "get", lambda *a, **k: sent.append(a))
    remote = ArtifactoryRemote("http://artifacts.example", "r", USER, PASSWORD)
    with pytest.raises(ValueError, match="plain http") as info:
        remote.list("d")
    assert sent == [] and PASSWORD not in str(info.value) and PASSWORD not in repr(remote)


def test_transfers_stream_in_bounded_memory(remote, artifact_server, tmp_path):
    size = 48 * 1000 * 1000
    src = tmp_path / "big.bin"
    with open(src, "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size // len(block)):
            f.write(block)
        f.write(block[: size % len(block)])
    tracemalloc.start()
    try:
        remote.upload(str(src), "d/big.bin")
        remote.download("d/big.bin", str(tmp_path / "back.bin"))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert os.path.getsize(tmp_path / "back.bin") == size
    assert peak < size / 6


def test_a_stalled_server_times_out(monkeypatch):
    import socket
    from quilta_ts_libs.deps.belcar_core.beta.remotes import artifactory
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)  # accepts the connection, never answers
    try:
        monkeypatch.setattr(artifactory, "TIMEOUT", (5, 0.3))
        remote = ArtifactoryRemote("http://127.0.0.1:{}".format(listener.getsockname()[1]), "r", USER, PASSWORD)
        with pytest.raises(requests.Timeout):
            remote.list("d")
    finally:
        listener.close()


@pytest.mark.parametrize("folder, name", [
    ("d", "sales model #1"), ("d", "what?list"), ("d", "100%25"), ("d", "100% sure"), ("d", "prévision été"),
    ("dir #2/sub?x", "a+b&c;d=e"), ("d", "模型"),
])
def test_keys_are_sent_segment_by_segment_encoded(remote, artifact_server, tmp_path, folder, name):
    src = tmp_path / "src.bin"
    src.write_bytes(b"mine")
    artifact_server.put_file("repo/{}/{}".format(folder, name.split("#")[0].split("?")[0]), b"decoy")
    remote.upload(str(src), folder + "/" + name)
    stored = os.path.join(artifact_server.root, "repo", folder, name)
    assert open(stored, "rb").read() == b"mine"
    dest = tmp_path / "back.bin"
    remote.download(folder + "/" + name, str(dest))
    assert dest.read_bytes() == b"mine"
    assert name in remote.list(folder)
    method, path, _ = artifact_server.requests[-1]
    assert path.endswith("/?list") and path.count("?") == 1 and "#" not in path
