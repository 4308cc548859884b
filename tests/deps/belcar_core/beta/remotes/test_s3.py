"""The S3 store against moto's S3 server running in a child process on 127.0.0.1."""

import logging
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

import optional_stacks

boto3 = optional_stacks.need("test", "boto3")
optional_stacks.need("test", "moto.server")

from quilta_ts_libs.deps.belcar_core.beta.remotes.s3 import ProgressPercentage, S3Remote  # noqa: E402

KEY_ID, SECRET = "AKIDTESTING", "wJalrXUtnFEMI-very-secret-key"
LINE = re.compile(r"File transfer progress: (\S+) (\d+) / ([\d.]+)  ([\d.]+)$")


@pytest.fixture(scope="module")
def endpoint():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:{}".format(port)
    try:
        deadline = time.monotonic() + 60  # a guard against a hang, not a speed limit
        while True:
            try:
                urllib.request.urlopen(url + "/moto-api/", timeout=2).close()
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    pytest.fail("moto server did not start")
                time.sleep(0.1)
        yield url
    finally:
        proc.terminate()
        proc.wait(10)


@pytest.fixture
def store(endpoint, request):
    bucket = "b-" + re.sub(r"[^a-z0-9]", "-", request.node.name.lower())[:50]
    remote = S3Remote(bucket, KEY_ID, SECRET, endpoint)
    remote.client.create_bucket(Bucket=bucket)
    return remote


def put(store, *keys, body=b"x"):
    for key in keys:
        store.client.put_object(Bucket=store.bucket, Key=key, Body=body)


@pytest.mark.parametrize("kwargs, code", [
    (dict(bucket=1), "<COR00859207E>"),
    (dict(access_key_id=None), "<COR67757676E>"),
    (dict(secret_access_key=b"s"), "<COR38256218E>"),
    (dict(endpoints=None), "<COR02124016E>"),
    (dict(read_timeout=30.5), "<COR36997701E>"),
    (dict(connect_timeout="10"), "<COR17541074E>"),
    (dict(max_attempts=None), "<COR98188577E>"),
    (dict(endpoints=None, read_timeout=30.5), "<COR02124016E>"),
])
def test_constructor_checks_in_order(coded_lines, kwargs, code):
    args = dict(bucket="b", access_key_id=KEY_ID, secret_access_key=SECRET, endpoints="http://127.0.0.1:1")
    args.update(kwargs)
    with pytest.raises(TypeError) as info:
        S3Remote(**args)
    assert [c for c, _ in coded_lines()] == [code] and SECRET not in str(info.value)


@pytest.mark.parametrize("call, code", [
    (lambda r: r.list(None), "<COR11286273E>"),
    (lambda r: r.upload(1, "k"), "<COR84770267E>"),
    (lambda r: r.upload("f", 1), "<COR67235207E>"),
    (lambda r: r.download(1, "f"), "<COR35880262E>"),
    (lambda r: r.download("k", None), "<COR75081224E>"),
])
def test_argument_checks(coded_lines, call, code):
    remote = S3Remote("b", KEY_ID, SECRET, "http://127.0.0.1:1")
    with pytest.raises(TypeError):
        call(remote)
    assert [c for c, _ in coded_lines()] == [code]


def test_listing_is_the_folder_across_pages(store):
    assert store.list("models/") == []
    put(store, "models/", "models/a.json", "models/sub/b.json", "models-old/c.json", ".models-old/d.json", "models/ab/e.json")
    assert store.list("models/") == ["a.json"] and store.list("models") == ["a.json"]
    # every page of the listing is read (pages of two keys stand in for the store's 1 000)
    keys = ["commits/{:02d}".format(i) for i in range(7)]
    put(store, *keys)
    real = store.client.get_paginator
    pages = []

    def small_pages(name):
        paginator = real(name)
        paginate = paginator.paginate

        def paged(**kwargs):
            for page in paginate(PaginationConfig={"PageSize": 2}, **kwargs):
                pages.append(page)
                yield page
        paginator.paginate = paged
        return paginator

    store.client.get_paginator = small_pages
    assert store.list("commits") == [k.split("/")[1] for k in keys] and len(pages) == 4


def test_round_trip_with_progress(store, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.S3REMOTE")
    src = tmp_path / "ten.bin"
    src.write_bytes(b"0123456789")
    store.upload(str(src), "models/ten.bin")
    store.download("models/ten.bin", str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == b"0123456789"
    lines = [LINE.search(m).groups() for m in caplog.messages if LINE.search(m)]
    assert lines == [(str(src), "10", "10.0", "100.00"), ("models/ten.bin", "10", "10", "100.00")]
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    store.upload(str(empty), "models/empty.bin")
    store.download("models/empty.bin", str(tmp_path / "empty-back.bin"))
    assert (tmp_path / "empty-back.bin").read_bytes() == b""
    assert all(SECRET not in r.getMessage() for r in caplog.records)


def test_multipart_transfers_count_every_byte(store, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.S3REMOTE")
    size = 20 * 1000 * 1000
    data = os.urandom(size)
    src = tmp_path / "big.bin"
    src.write_bytes(data)
    store.upload(str(src), "big/big.bin")
    store.download("big/big.bin", str(tmp_path / "back.bin"))
    assert (tmp_path / "back.bin").read_bytes() == data
    for name in (str(src), "big/big.bin"):
        seen = [int(LINE.search(m).group(2)) for m in caplog.messages if LINE.search(m) and LINE.search(m).group(1) == name]
        assert seen == sorted(seen) and len(set(seen)) == len(seen) and seen[-1] == size
    threads = {r.thread for r in caplog.records if LINE.search(r.getMessage())}
    assert threading.get_ident() not in threads  # reported from the transfer's worker threads


def test_missing_key_and_missing_file(store, tmp_path, coded_lines):
    with pytest.raises(Exception, match=r"Failed to download file nope/x\.") as info:
        store.download("nope/x", str(tmp_path / "x"))
    assert type(info.value) is Exception and type(info.value.__cause__).__name__ == "ClientError"
    assert not (tmp_path / "x").exists()
    with pytest.raises(FileNotFoundError):
        store.upload(str(tmp_path / "missing"), "k")
    assert [c for c, _ in coded_lines()] == ["<COR32359221E>", "<COR32359221E>"]  # exception, then cause


def test_progress_from_several_threads(caplog):
    caplog.set_level(logging.INFO, logger="quilta_ts_libs.belcar.S3REMOTE")

    class Client:
        def head_object(self, Bucket, Key):
            return {"ContentLength": 300 * 50}

    progress = ProgressPercentage(Client(), "b", "k", True)
    barrier = threading.Barrier(3)

    def report():
        barrier.wait()
        for _ in range(50):
            progress(100)
    pool = [threading.Thread(target=report) for _ in range(3)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert progress._seen_so_far == 15000
    seen = [int(LINE.search(m).group(2)) for m in caplog.messages]
    assert seen == list(range(100, 15001, 100)) and caplog.messages[-1].endswith("15000 / 15000  100.00")
    half = ProgressPercentage(Client(), "b", "k", True)
    half(7500)
    assert caplog.messages[-1].endswith("7500 / 15000  50.00")
