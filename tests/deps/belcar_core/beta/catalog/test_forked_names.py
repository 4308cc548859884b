"""One model name committed by two repositories before either pushed: the second push is
refused, and a fork that reached the remote anyway still loads, saves and deletes by name."""

import os

import pytest

from catalog_helpers import DirRemote
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
from tsmodels.blocks.forecast.drift import DriftForecaster


def _two_clients(tmp_path):
    remote = DirRemote(tmp_path / "remote")
    a = Repository(str(tmp_path / "a"), remote, nickname="a", default_repository=True)
    b = Repository(str(tmp_path / "b"), remote, nickname="b", default_repository=True)
    return remote, a, b


def test_second_history_of_a_name_is_refused_at_push(tmp_path, coded_lines):
    remote, a, b = _two_clients(tmp_path)
    first = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
    stale = b.commit(DriftForecaster.fit([1.0, 5.0]), "m", None)
    other = b.commit(DriftForecaster.fit([0.0, 1.0]), "other", None)
    a.push()
    uploads = len(remote.uploads())
    with pytest.raises(ValueError, match="^Model `m` already has another history on the remote: push refused"):
        b.push()
    assert len(remote.uploads()) == uploads  # nothing of b's went up, its other model neither
    assert [c for c, _ in coded_lines()] == ["<COR47131907E>"]
    assert b.push_one(b.commits[other.uuid]) is None and len(remote.uploads()) == uploads + 2
    assert set(os.listdir(os.path.join(remote.root, ".models"))) == {str(first.uuid), str(other.uuid)}
    # The way out: fetch, delete the other history, commit again on the remote's record, push.
    b.fetch()
    child = b.commit(DriftForecaster.fit([2.0, 4.0]), "m", None, parent=b.commits[first.uuid])
    with pytest.raises(ValueError, match="^Model `m` already has another history"):
        b.push()
    b.delete(b.commits[stale.uuid])
    b.push()
    assert {u for u in os.listdir(os.path.join(remote.root, ".models"))} == {
        str(first.uuid), str(child.uuid), str(other.uuid)}
    index = CommitIndex([Repository(str(tmp_path / "c"), remote, default_repository=True)])
    assert [r.uuid for r in index.models()["m"]] == [first.uuid, child.uuid]


def test_push_of_a_continued_history_goes_on(tmp_path):
    remote, a, b = _two_clients(tmp_path)
    first = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
    a.push()
    b.fetch()
    second = b.commit(DriftForecaster.fit([1.0, 3.0]), "m", None, parent=b.commits[first.uuid])
    third = b.commit(DriftForecaster.fit([1.0, 4.0]), "m", None, parent=second)
    b.push()
    assert {str(first.uuid), str(second.uuid), str(third.uuid)} <= set(os.listdir(os.path.join(remote.root, ".models")))


def test_an_existing_fork_still_loads_saves_and_deletes_by_name(tmp_path, registry, caplog):
    remote, a, b = _two_clients(tmp_path)
    one = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
    two = b.commit(DriftForecaster.fit([1.0, 5.0]), "m", None)
    a.push()
    b._push_one(two, set(), set())  # as an older client pushed it: without the check
    index = CommitIndex([Repository(str(tmp_path / "c"), remote, default_repository=True)])
    chosen = max((one, two), key=lambda r: str(r.uuid))
    expected = {one.uuid: [3.0], two.uuid: [9.0]}[chosen.uuid]
    assert index.load("m").run(1) == expected
    assert "Commits named m in repository" in caplog.text and str(one.uuid) in caplog.text \
        and str(two.uuid) in caplog.text
    saved = index.save(DriftForecaster.fit([0.0, 10.0]), None, model_name="m")
    assert saved.parent_uuid == chosen.uuid
    assert index.load("m").run(1) == [20.0]  # the longer history now
    index.delete("m")
    assert not index.exists("m")
    with pytest.raises(ValueError, match="Model does not exist"):
        index.load("m")
