"""A pull never keeps a local archive that differs from the remote's (and says which it
replaced): a damaged copy pulled from a remote heals once the remote is repaired, a copy
damaged here heals from the remote, and a load names the archive it cannot read."""

import io
import logging
import os
import zipfile

import numpy as np
import pytest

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


def test_a_sound_local_copy_stays_when_the_remote_is_broken_or_gone(pair, caplog):
    remote, on_remote, sound, index, local = pair
    assert index.load("d").run(1) == [4.0]
    repo = index.repositories[0]
    commit = next(iter(repo.commits.values()))
    on_remote.write_bytes(sound[: len(sound) // 2])
    repo.pull(commit)
    assert local.read_bytes() == sound and _names(local, caplog, "the remote's copy differs and is damaged")
    on_remote.unlink()

    def offline(*args):
        raise ConnectionError("no route to host")

    remote.download = offline
    repo.pull(commit)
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
