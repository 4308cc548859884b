"""A pull or a cache keeps a sound local archive with no call to the remote, and fetches a
damaged one again, replacing it (and saying which it replaced) only by a copy that loads: a
damaged copy pulled from a remote heals once the remote is repaired, a copy damaged here heals
from the remote, and a load names the archive it cannot read."""

import io
import json
import logging
import os
import zipfile

import numpy as np
import pytest
import yaml

from catalog_helpers import DirRemote
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
from tsmodels.blocks.forecast.drift import DriftForecaster


def _rezipped(data, replace):
    """The archive bytes `data` with the members named in `replace` given new content."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, replace.get(info.filename, src.read(info)))
    return out.getvalue()


def _flipped(data, seed):
    rng = np.random.default_rng(seed)
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        info = archive.infolist()[rng.integers(len(archive.infolist()))]
    start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
    out = bytearray(data)
    out[start + rng.integers(max(info.compress_size - 1, 1))] ^= 0xFF
    return bytes(out)


DAMAGES = {
    "garbage state": lambda data: _rezipped(data, {"artifacts/state.json": b"{not json"}),
    "broken config": lambda data: _rezipped(data, {"config.yml": b"block_id: [1, 2\n  state: {"}),
    "cut short": lambda data: data[: len(data) // 2],
    "flipped byte 0": lambda data: _flipped(data, 0),
    "flipped byte 1": lambda data: _flipped(data, 1),
}


# The reader's error of the damaged files
READERS = {"garbage state": json.JSONDecodeError, "broken config": yaml.YAMLError}


@pytest.fixture
def pair(tmp_path, registry):
    """(remote, archive path on the remote, its sound bytes, the index of another machine and
    the path of its local copy)."""
    remote = DirRemote(tmp_path / "remote")
    mine = Repository(str(tmp_path / "mine"), remote, nickname="mine", default_repository=True)
    saved = CommitIndex([mine]).save(DriftForecaster.fit([0.0, 1.0, 2.0, 3.0]), None, model_name="d")
    mine.push()
    on_remote = tmp_path / "remote" / saved.repo_path
    theirs = Repository(str(tmp_path / "theirs"), remote, nickname="theirs", default_repository=True)
    return remote, on_remote, on_remote.read_bytes(), CommitIndex([theirs]), tmp_path / "theirs" / saved.repo_path


def _names(path, caplog, text):
    return any(str(path) in r.getMessage() and text in r.getMessage() for r in caplog.records
               if r.levelno == logging.WARNING)


@pytest.mark.parametrize("damage", sorted(DAMAGES))
def test_a_damaged_remote_copy_heals_once_the_remote_is_repaired(pair, caplog, damage):
    caplog.set_level(logging.INFO)
    remote, on_remote, sound, index, local = pair
    on_remote.write_bytes(DAMAGES[damage](sound))
    for _ in range(2):  # the same named error each time, never a bare reader's error
        with pytest.raises(ValueError) as info:
            index.load("d")
        assert str(local) in str(info.value)
        if damage in READERS:  # a file that cannot be read back: caught as its reader's error too
            assert isinstance(info.value, READERS[damage]) and isinstance(info.value.__cause__, READERS[damage])
    on_remote.write_bytes(sound)
    caplog.clear()
    assert index.load("d").run(1) == [4.0]
    assert local.read_bytes() == sound and _names(local, caplog, "Replaced the local archive")
    # the same bytes on both sides: kept untouched, nothing said
    caplog.clear()
    kept = os.stat(local)
    index.repositories[0].pull(index.repositories[0].commits[next(iter(index.repositories[0].commits))])
    assert os.stat(local).st_ino == kept.st_ino and not caplog.records


@pytest.mark.parametrize("damage", sorted(DAMAGES))
def test_a_local_copy_damaged_here_heals_from_the_remote(pair, caplog, damage):
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    local.write_bytes(DAMAGES[damage](sound))
    repo = index.repositories[0]
    repo.pull(next(iter(repo.commits.values())))
    assert local.read_bytes() == sound and _names(local, caplog, "Replaced the local archive")
    assert sorted(p.name for p in local.parent.iterdir()) == [local.name]


def _downloads(remote):
    return [call for call in remote.calls if call[0] == "download"]


def _pulled(index, how):
    """Pulls the one model of `index` as `how` says: the repository's pull, or the index's
    cache by name or by commit."""
    repo = index.repositories[0]
    commit = next(iter(repo.commits.values()))
    if how == "pull":
        repo.pull(commit)
    else:
        index.cache("d" if how == "cache by name" else commit.uuid)


WAYS = ["pull", "cache by name", "cache by commit"]


@pytest.mark.parametrize("how", WAYS)
@pytest.mark.parametrize("remote_state", ["sound"] + ["damaged: " + d for d in sorted(DAMAGES)] + ["gone", "offline"])
def test_a_sound_local_archive_is_kept_with_no_call_to_the_remote(pair, caplog, how, remote_state):
    # whatever the remote holds: a sound archive here is what a pull or a cache keeps, unasked
    caplog.set_level(logging.INFO)
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    if remote_state.startswith("damaged: "):
        on_remote.write_bytes(DAMAGES[remote_state[len("damaged: "):]](sound))
    elif remote_state == "gone":
        on_remote.unlink()
    elif remote_state == "offline":
        def offline(*args):
            raise ConnectionError("no route to host")

        remote.download = offline
    kept = os.stat(local)
    remote.calls.clear()
    caplog.clear()
    _pulled(index, how)
    assert _downloads(remote) == []
    if how != "cache by name":  # a name is found through the records' listing, never the archive
        assert remote.calls == []
    assert local.read_bytes() == sound and os.stat(local).st_ino == kept.st_ino
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
    assert index.load("d").run(1) == [4.0]


@pytest.mark.parametrize("how", WAYS)
@pytest.mark.parametrize("damage", sorted(DAMAGES))
def test_a_damaged_local_archive_is_fetched_again_and_named(pair, caplog, how, damage):
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    local.write_bytes(DAMAGES[damage](sound))
    remote.calls.clear()
    _pulled(index, how)
    assert [key for _, key in _downloads(remote)] == [os.path.relpath(on_remote, remote.root)]
    assert local.read_bytes() == sound and _names(local, caplog, "Replaced the local archive")
    assert sorted(p.name for p in local.parent.iterdir()) == [local.name]


@pytest.mark.parametrize("how", WAYS)
@pytest.mark.parametrize("remote_damage", sorted(DAMAGES))
@pytest.mark.parametrize("local_damage", sorted(DAMAGES))
def test_a_remote_copy_replaces_one_here_only_where_it_loads(pair, caplog, how, local_damage, remote_damage):
    # a well-formed zip whose module cannot be read back (its checksums pass) is no better
    # than the damaged copy here: it replaces nothing, and the pull says so
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    here, there = DAMAGES[local_damage](sound), DAMAGES[remote_damage](sound)
    local.write_bytes(here)
    on_remote.write_bytes(there)
    _pulled(index, how)
    assert local.read_bytes() == here
    if here != there:
        assert _names(local, caplog, "the remote's copy is damaged too")
    assert sorted(p.name for p in local.parent.iterdir()) == [local.name]
    on_remote.write_bytes(sound)  # repaired: the next pull heals the copy here
    _pulled(index, how)
    assert local.read_bytes() == sound and index.load("d").run(1) == [4.0]


@pytest.mark.parametrize("damage", sorted(DAMAGES))
def test_a_load_calls_the_remote_only_for_a_damaged_cached_archive(pair, caplog, damage):
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    uuid = next(iter(index.repositories[0].commits))

    def downloads():
        return [call for call in remote.calls if call[0] == "download"]

    remote.calls.clear()
    # a sound cached archive: by its commit no remote call at all, by name only the records'
    # listing that finds the latest version, never the archive (offline, or a slow store)
    assert index.load(uuid).run(1) == [4.0] and remote.calls == []
    assert index.load("d").run(1) == [4.0] and downloads() == []
    local.write_bytes(DAMAGES[damage](sound))
    assert index.load("d").run(1) == [4.0]
    assert local.read_bytes() == sound and _names(local, caplog, "Replaced the local archive")
    assert sorted(p.name for p in local.parent.iterdir()) == [local.name]
    remote.calls.clear()
    assert index.load(uuid).run(1) == [4.0] and remote.calls == []


def test_a_sound_archive_of_a_class_this_process_cannot_load_is_kept_unread(pair, caplog, monkeypatch):
    # the judgement loads only what this process can load: an archive of a class it does not
    # know (its package not installed here) is kept as it is, nothing reported
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    from quilta_ts_libs.deps.belcar_core import load_coordinator

    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {})
    monkeypatch.setattr(load_coordinator, "import_module_home", lambda module_id: False)
    remote.calls.clear()
    caplog.clear()
    index.repositories[0].pull(next(iter(index.repositories[0].commits.values())))
    assert remote.calls == [] and local.read_bytes() == sound
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


def _settings(data, change):
    """The archive bytes `data` with its config.yml's settings changed by `change` (a mapping
    in, any YAML value out)."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        config = yaml.safe_load(archive.read("config.yml"))
    return _rezipped(data, {"config.yml": yaml.safe_dump(change(config)).encode()})


def _state(data, change):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        state = json.loads(archive.read("artifacts/state.json"))
    return _rezipped(data, {"artifacts/state.json": json.dumps(change(state)).encode()})


def _unknown_id(seed):
    return "tsmodels-" + "".join(np.random.default_rng(seed).choice(list("abcdefghij"), 8))


# Files that read back (valid YAML, valid JSON) but that the module's loading refuses
REFUSED = {
    "config a list": lambda data: _rezipped(data, {"config.yml": b"- 1\n- 2\n"}),
    "config a number": lambda data: _rezipped(data, {"config.yml": b"7\n"}),
    "config an empty mapping": lambda data: _rezipped(data, {"config.yml": b"{}\n"}),
    "config without its id": lambda data: _settings(data, lambda c: {k: v for k, v in c.items() if k != "block_id"}),
    "config with a null id": lambda data: _settings(data, lambda c: dict(c, block_id=None)),
    "config with a numeric id": lambda data: _settings(data, lambda c: dict(c, block_id=12)),
    "state an empty object": lambda data: _state(data, lambda s: {}),
    "state a list": lambda data: _state(data, lambda s: list(s)),
    "state without last": lambda data: _state(data, lambda s: {k: v for k, v in s.items() if k != "last"}),
    "state without step": lambda data: _state(data, lambda s: {k: v for k, v in s.items() if k != "step"}),
}
REFUSED.update({"config with the unknown id {}".format(seed): (
    lambda data, seed=seed: _settings(data, lambda c: dict(c, block_id=_unknown_id(seed)))) for seed in range(3)})


@pytest.mark.parametrize("how", WAYS)
@pytest.mark.parametrize("damage", sorted(REFUSED))
def test_an_archive_whose_settings_or_state_its_module_refuses_is_fetched_again(pair, caplog, how, damage):
    # a load failure that comes from the archive's own files is damage, whatever the error's
    # class (TypeError, KeyError ...): fetched once, replaced by the remote's sound copy, named
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    local.write_bytes(REFUSED[damage](sound))
    remote.calls.clear()
    _pulled(index, how)
    assert [key for _, key in _downloads(remote)] == [os.path.relpath(on_remote, remote.root)]
    assert local.read_bytes() == sound and _names(local, caplog, "Replaced the local archive")
    assert index.load("d").run(1) == [4.0]
    # and such a copy on the remote never replaces a damaged one here
    here = DAMAGES["garbage state"](sound)
    local.write_bytes(here)
    on_remote.write_bytes(REFUSED[damage](sound))
    _pulled(index, how)
    assert local.read_bytes() == here


def _unknown_classes(monkeypatch):
    from quilta_ts_libs.deps.belcar_core import load_coordinator

    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {})
    monkeypatch.setattr(load_coordinator, "import_module_home", lambda module_id: False)


@pytest.mark.parametrize("seed", range(3))
def test_an_archive_of_an_unknown_class_where_its_commit_records_none_known_is_kept(pair, caplog, monkeypatch, seed):
    # neither the class the copy here names nor the one its commit records is known here: no
    # judgement can be made, and the copy stays as it is with no call
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    edited = REFUSED["config with the unknown id {}".format(seed)](sound)
    local.write_bytes(edited)
    _unknown_classes(monkeypatch)
    remote.calls.clear()
    caplog.clear()
    index.repositories[0].pull(next(iter(index.repositories[0].commits.values())))
    assert remote.calls == [] and local.read_bytes() == edited
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


@pytest.mark.parametrize("missing", [ImportError, ModuleNotFoundError])
def test_an_archive_whose_module_needs_a_library_missing_here_is_kept(pair, caplog, monkeypatch, missing):
    # a missing library says nothing about the archive: kept with no call
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]

    def load(*args, **kwargs):
        raise missing("No module named 'a_library_not_here'")

    monkeypatch.setattr(DriftForecaster, "load", load)
    remote.calls.clear()
    caplog.clear()
    index.repositories[0].pull(next(iter(index.repositories[0].commits.values())))
    assert remote.calls == [] and local.read_bytes() == sound
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
