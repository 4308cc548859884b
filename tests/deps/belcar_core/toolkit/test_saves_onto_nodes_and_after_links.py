"""Saves to a path that names a device, a FIFO or a socket (or a link to one) are refused before
anything is written, the node left as it was, on every road that replaces one file at a path its
caller names."""

import io
import logging
import os
import random
import socket
import stat
import sys

import pandas as pd
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import save_roads  # noqa: E402
from shared_folders import need_root  # noqa: E402

from quilta_ts_libs.deps.belcar_core.beta.remotes.artifactory import ArtifactoryRemote  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit.web import WebClient  # noqa: E402
from quilta_ts_libs.deps.pavi import forecasters  # noqa: E402
from quilta_ts_libs.deps.vorn.utils import extractor_batching  # noqa: E402

# ------------------------------------------------------ devices, FIFOs and sockets at the path

# Device numbers of harmless devices (the nodes are made in the test's folder, never opened).
CHARACTER_DEVICES = [(1, 3), (1, 5), (1, 7), (1, 8), (1, 9)]  # null, zero, full, random, urandom
BLOCK_DEVICES = [(7, 0), (7, 1), (7, 5), (1, 0), (1, 2)]       # loop, ram
SAID = {"character": "a character device", "block": "a block device", "fifo": "a FIFO", "socket": "a socket"}


class _Body(io.BytesIO):
    length = 0  # (all that was announced arrived)


class _Raw(io.BytesIO):
    def read(self, size=-1, decode_content=True):
        return super().read(size)


class _Extractor:
    intermediate_feature_extraction = True
    fc_params = {"a": None}

    def __init__(self, path, folder):
        self.result_file_name, self.time_file_name = path, os.path.join(folder, "times.csv")

    @extractor_batching.split_params_and_execute
    def extract(self, data, fc_params=None):
        return pd.DataFrame({"f": [1.0, 2.0]}, index=data)


def _save(road, path, monkeypatch):
    """One save on `road` to `path`: what the caller sees (True/None), or the error raised."""
    if road in save_roads.ROADS:
        return save_roads.save(road, path, "new")
    if road == "online":
        return forecasters.arima().save(path)
    if road == "download":
        monkeypatch.setattr(WebClient, "request", staticmethod(lambda *a, **k: (_Body(b"zip" * 100), None)))
        return WebClient.request_chunks("https://example.invalid/m.zip", "u", "p", path)
    if road == "artifactory":
        response = type("Response", (), {"raw": _Raw(b"body" * 100)})()
        return ArtifactoryRemote._download_chunks(response, path)
    if road == "features":
        return _Extractor(path, os.path.dirname(path)).extract([0, 1], fc_params=None)
    raise ValueError(road)


def _make_node(kind, path, rng, monkeypatch):
    if kind == "character":
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(*rng.choice(CHARACTER_DEVICES)))
    elif kind == "block":
        os.mknod(path, 0o660 | stat.S_IFBLK, os.makedev(*rng.choice(BLOCK_DEVICES)))
    elif kind == "fifo":
        os.mkfifo(path, 0o600)
    else:
        # Bound by its name alone in its own folder: a socket's path is limited to 107 bytes.
        monkeypatch.chdir(os.path.dirname(path))
        with socket.socket(socket.AF_UNIX) as sock:
            sock.bind(os.path.basename(path))


def _node_case(seed):
    """(the generator of the case's further draws, the name at the path) for `seed`."""
    rng = random.Random(seed)
    name = rng.choice(["m.bin", ".hidden", "with space.pkl", "n" * rng.randint(40, 90), "model.tar.gz"])
    return rng, name


ROADS = ("online", "score", "pipeline", "block", "download", "artifactory", "features")
NODE_CASES = [(road, kind, way) for road in ROADS for kind in SAID for way in ("at the path", "link")]


@pytest.mark.parametrize("road,kind,way", NODE_CASES)
def test_a_save_never_replaces_a_device_fifo_or_socket(tmp_path, monkeypatch, caplog, road, kind, way):
    need_root()  # (mknod of devices)
    seed = NODE_CASES.index((road, kind, way))
    rng, name = _node_case(seed)
    folder = tmp_path / "models"
    (folder / "nodes").mkdir(parents=True)
    if way == "at the path":
        node = path = str(folder / name)
    else:
        node, path = str(folder / "nodes" / name), str(folder / ("to-" + name[:80]))
    _make_node(kind, node, rng, monkeypatch)
    if way == "link":
        form = rng.choice(["absolute", "relative", "chained"])
        if form == "absolute":
            os.symlink(node, path)
        elif form == "relative":
            os.symlink(os.path.relpath(node, folder), path)
        else:
            os.symlink(node, str(folder / "hop"))
            os.symlink("hop", path)
    before = {entry: os.lstat(os.path.join(folder, entry)) for entry in os.listdir(folder)}
    node_before = os.lstat(node)
    caplog.set_level(logging.WARNING)
    if road == "score":
        assert save_roads.save(road, path, "new") is False
        said = caplog.text
    else:
        with pytest.raises(ValueError) as raised:
            _save(road, path, monkeypatch)
        said = str(raised.value)
    assert "will not replace" in said and repr(path)[1:-1] in said and SAID[kind] in said, said
    if way == "link":
        assert repr(node)[1:-1] in said, said
    # The node is the same node, and nothing else in the folder was added, changed or removed.
    after = os.lstat(node)
    assert (after.st_ino, after.st_mode, after.st_rdev) == (node_before.st_ino, node_before.st_mode,
                                                            node_before.st_rdev)
    assert sorted(os.listdir(folder)) == sorted(before)
    for entry, status in before.items():
        now = os.lstat(os.path.join(folder, entry))
        assert (now.st_ino, now.st_mode) == (status.st_ino, status.st_mode), entry
    assert os.listdir(folder / "nodes") == ([] if way == "at the path" else [name])
    # Beside the node, a new name is saved as ever.
    _save(road, str(folder / "new"), monkeypatch)
    assert os.path.isfile(folder / "new") or os.path.isdir(folder / "new")
