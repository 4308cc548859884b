"""Saves to a path that names a device, a FIFO or a socket (or a link to one) are refused before
anything is written, the node left as it was, on every road that replaces one file at a path its
caller names; and a ".." after a link in a save's path is taken from where the link leads, as the
kernel takes it, so that the path whose links were checked is the path written (a link planted by
another user in a sticky world-writable folder is neither followed nor reached by cutting the
text before a "..")."""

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
from shared_folders import PLANTER, need_root, open_folder  # noqa: E402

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


# ------------------------------------------------------------------ ".." after a link on the path

def _plant_up(top, rng):
    """A sticky world-writable folder `shared` (root's) holding a link of root's own, `hop`, to a
    folder `dest` of root's elsewhere, and a link `private` planted by another user naming root's
    private folder. Returns (the shared folder, a save's path below it as text, the folder the
    kernel takes that path to, root's private folder)."""
    shared, private, base = os.path.join(top, "shared"), os.path.join(top, "private"), os.path.join(top, "elsewhere")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    os.mkdir(private, 0o700)
    dest = os.path.join(base, "dest")
    subs = ["sub%d" % i for i in range(rng.randint(0, 2))]
    os.makedirs(os.path.join(dest, *subs))
    os.mkdir(os.path.join(base, "private"))  # where the kernel takes the path
    planted = os.path.join(shared, "private")
    os.symlink(private, planted)
    os.lchown(planted, PLANTER, PLANTER)
    form = rng.choice(["absolute", "relative", "chained"])
    if form == "absolute":
        os.symlink(dest, os.path.join(shared, "hop"))
    elif form == "relative":
        os.symlink(os.path.relpath(dest, shared), os.path.join(shared, "hop"))
    else:
        os.symlink(dest, os.path.join(shared, "hop2"))
        os.symlink("hop2", os.path.join(shared, "hop"))
    # Down the folders below `dest`, up as many times and once more: the text cut before each
    # ".." names the planted link, the kernel the folder beside `dest`.
    ups = [".."] * len(subs) + [rng.choice(["..", "./..", "..//"])]
    relative = "/".join(["hop"] + subs + ups) + "/private/p.bin"
    return shared, relative, os.path.join(base, "private"), private


UP_CASES = [(road, seed) for road in save_roads.ROADS for seed in range(4)]


@pytest.mark.parametrize("road,seed", UP_CASES)
def test_a_dotdot_after_a_link_is_taken_from_where_the_link_leads(monkeypatch, road, seed):
    need_root()
    rng = random.Random(seed)
    with open_folder() as top:
        shared, relative, reached, private = _plant_up(top, rng)
        if rng.random() < 0.5:
            path = os.path.join(shared, relative)
        else:
            monkeypatch.chdir(shared)
            path = relative
        assert save_roads.save(road, path, "new") in (None, True)
        # Written where the kernel takes the path, read back there and through the path as given;
        # root's private folder, behind the planted link, is untouched.
        assert os.listdir(reached) == ["p.bin"]
        assert save_roads.load(road, os.path.join(reached, "p.bin")) == ("new", True)
        assert save_roads.load(road, path) == ("new", True)
        assert os.listdir(private) == []
        assert os.readlink(os.path.join(shared, "private")) == private


@pytest.mark.parametrize("seed", range(3))
def test_a_module_save_through_a_planted_link_is_refused_with_a_dotdot_after_it(seed):
    # A link of another user in a sticky world-writable folder, followed by "..": refused, naming
    # it, as without the "..", and nothing written where the text cut before the ".." leads.
    need_root()
    rng = random.Random(seed)
    with open_folder() as top:
        shared, relative, reached, private = _plant_up(top, rng)
        theirs = os.path.join(shared, "theirs")
        os.symlink(os.readlink(os.path.join(shared, "hop")), theirs)
        os.lchown(theirs, PLANTER, PLANTER)
        path = os.path.join(shared, "theirs" + relative[len("hop"):].replace("/private/p.bin", "/q"))
        listed = sorted(os.listdir(shared))
        with pytest.raises(ValueError, match="will not follow the link '{}'".format(theirs)):
            save_roads.save("block", path, "new")
        assert sorted(os.listdir(shared)) == listed and os.listdir(private) == []
        assert sorted(os.listdir(os.path.dirname(reached))) == ["dest", "private"]


# Spellings of a link's path that name the directory it leads to as the link itself does.
DIRECTORY_SPELLINGS = ("{}/", "{}/.", "{}//", "./{}/", "{}/./", "{}/.//")


@pytest.mark.parametrize("seed", range(4))
def test_a_link_spelled_as_a_directory_is_saved_through_as_the_link_is(tmp_path, monkeypatch, seed):
    """A module save of a link to a module directory (relative, absolute, chained, or dangling),
    spelled with a trailing "/" or "/.", replaces the directory the link names and keeps the link,
    as the link's own name does; a file save of a link to a directory spelled so never replaces
    the link with a file."""
    rng = random.Random(seed)
    monkeypatch.chdir(tmp_path)
    os.makedirs("v3")
    save_roads.save("block", "v3/model", "old")
    form = rng.choice(["relative", "absolute", "chained", "dangling"])
    named = os.path.abspath("v3/none") if form == "dangling" else "v3/model"
    if form == "absolute":
        named = os.path.abspath(named)
    if form == "chained":
        os.symlink(named, "first")
        named = "first"
    os.symlink(named, "latest")
    for spelling in rng.sample(DIRECTORY_SPELLINGS, 3):
        path = spelling.format("latest")
        if rng.random() < 0.5:
            path = os.path.abspath(path) + ("/" if path.endswith("/") else "")
        tag = "new %s" % spelling
        save_roads.save("block", path, tag)
        assert os.readlink("latest") == named, (form, path)
        where = "v3/none" if form == "dangling" else "v3/model"
        assert save_roads.load("block", where) == (tag, True), (form, path)
        assert save_roads.load("block", path) == (tag, True), (form, path)
    os.makedirs("folder")
    os.symlink("folder", "to_folder")
    for road in ("score", "pipeline"):
        path = rng.choice(DIRECTORY_SPELLINGS).format("to_folder")
        try:
            save_roads.save(road, path, "file")
        except OSError:
            pass  # (refused: a directory is no file)
        assert os.readlink("to_folder") == "folder" and os.listdir("folder") == [], (road, path)


def test_a_file_save_takes_a_path_of_bytes_as_before(tmp_path):
    # The walk of a path's links hands back the type it was given: a path of bytes meets what it
    # met before (Score.save says it failed, the pipeline save refuses it), and nothing is written.
    path = os.fsencode(os.path.join(tmp_path, "p.bin"))
    assert save_roads.save("score", path, "new") is False
    with pytest.raises(TypeError):
        save_roads.save("pipeline", path, "new")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("kind", list(SAID))
def test_a_pipeline_load_refuses_a_device_fifo_or_socket_at_once(tmp_path, monkeypatch, kind):
    # Refused, naming what is there, before anything opens it: a FIFO would hold the load until a
    # writer came (for ever, where a save to it is now refused), a device would be read as an
    # archive. Directly and through a link.
    import threading

    from quilta_ts_libs.deps.vorn.utils.pipeline_vault import load_pipeline

    rng, name = _node_case(kind)
    node = os.path.join(tmp_path, name)
    if kind in ("character", "block"):
        # (Devices that read as empty or fail at once: a load that read /dev/zero as an archive
        # would never end.)
        mode, device = (stat.S_IFCHR, (1, 3)) if kind == "character" else (stat.S_IFBLK, (7, rng.randrange(8)))
        os.mknod(node, 0o660 | mode, os.makedev(*device))
    else:
        _make_node(kind, node, rng, monkeypatch)
    os.symlink(name, os.path.join(tmp_path, "link"))
    for path in (node, os.path.join(tmp_path, "link")):
        seen = []
        loader = threading.Thread(target=lambda: seen.append(_raised(load_pipeline, path)), daemon=True)
        loader.start()
        loader.join(60)
        if loader.is_alive() and kind == "fifo":  # (a load blocked in the FIFO's open: let it go)
            os.close(os.open(node, os.O_WRONLY | os.O_NONBLOCK))
            loader.join(60)
        assert seen and isinstance(seen[0], ValueError), (path, seen)
        assert str(seen[0]) == "load_pipeline reads a pipeline archive, and {!r} names {}: give the path of the " \
                               "archive file".format(path, SAID[kind])


def _raised(call, *args):
    try:
        call(*args)
    except Exception as exc:  # noqa: BLE001 (what the caller sees)
        return exc
    return None
