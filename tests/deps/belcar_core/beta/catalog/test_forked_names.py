"""One model name committed by two repositories before either pushed: the second push is
refused, two pushes racing past that check are told of the fork they made and withdraw their
side of it, and a fork that reached the remote anyway still loads, saves and deletes by name
and is mended by deleting one of its histories."""

import json
import os
import threading

import pytest

from catalog_helpers import DirRemote, GatedRemote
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
    unseen = a.commit(DriftForecaster.fit([0.0, 1.0]), "x", None)
    a.push()
    remote.calls.clear()
    b.push()
    assert {str(first.uuid), str(second.uuid), str(third.uuid)} <= set(os.listdir(os.path.join(remote.root, ".models")))
    # the records are read again after the uploads, but none is downloaded twice
    assert [key for op, key in remote.calls if op == "download"] == [".models/" + str(unseen.uuid)]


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


def test_a_fork_is_mended_by_deleting_one_history(tmp_path, registry):
    remote, a, b = _two_clients(tmp_path)
    one = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
    two = b.commit(DriftForecaster.fit([1.0, 5.0]), "m", None)
    a.push()
    b._push_one(two, set(), set())  # the fork, as two racing pushes leave it
    a.fetch()
    b.delete(b.commits[two.uuid])
    b.push()  # only the delete record goes up
    # a's copy of the dropped record is not marked deleted: the remote's delete record counts
    kept = a.commit(DriftForecaster.fit([2.0, 4.0]), "m", None, parent=a.commits[one.uuid])
    a.push()
    b.fetch()
    b.commit(DriftForecaster.fit([4.0, 8.0]), "m", None, parent=b.commits[kept.uuid])
    b.push()
    index = CommitIndex([Repository(str(tmp_path / "c"), remote, default_repository=True)])
    assert index.load("m").run(1) == [12.0]


# ------------------------------------------------------------------ pushes racing past the check

GUARD = 60  # seconds: a guard against a hang only, never reached by a run that passes


def _histories_on_remote(root, name):
    """How many histories the remote's record files of `name` form: the records of the name
    that no other record of it continues."""
    named = []
    folder = os.path.join(root, ".models")
    for entry in os.listdir(folder):
        with open(os.path.join(folder, entry)) as f:
            record = json.load(f)
        if record["name"] == name:
            named.append(record)
    parents = {r["parent_uuid"] for r in named}
    return sum(r["uuid"] not in parents for r in named)


def _waits(event):
    def wait():
        assert event.wait(GUARD)
    return wait


def _gates(timing):
    """({who: (before_upload, before_recheck, before_withdraw)}, {who: event set when its push
    has ended})."""
    if timing == "together":  # both check, both upload, both read the remote again, both withdraw
        up, again, withdraw = (threading.Barrier(2, timeout=GUARD) for _ in range(3))
        return {"a": (up.wait, again.wait, withdraw.wait), "b": (up.wait, again.wait, withdraw.wait)}, {}
    # in turn: b checks, a pushes all the way, then b uploads
    b_checked, a_done = threading.Event(), threading.Event()

    def b_upload():
        b_checked.set()
        _waits(a_done)()
    return {"a": (_waits(b_checked), None, None), "b": (b_upload, None, None)}, {"a": a_done}


def _new_name(a, b):
    return a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None), \
        b.commit(DriftForecaster.fit([1.0, 5.0]), "m", None), None


def _same_parent(a, b):
    base = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
    a.push()
    b.fetch()
    return a.commit(DriftForecaster.fit([2.0, 4.0]), "m", None, parent=base), \
        b.commit(DriftForecaster.fit([2.0, 7.0]), "m", None, parent=b.commits[base.uuid]), base


@pytest.mark.parametrize("timing, raised", [("together", {"a", "b"}), ("in turn", {"b"})])
@pytest.mark.parametrize("setup", [_new_name, _same_parent], ids=["new name", "same parent"])
def test_racing_pushes_of_one_name_never_both_succeed(tmp_path, registry, coded_lines, setup, timing, raised):
    shared = DirRemote(tmp_path / "remote")
    clients = {who: GatedRemote(shared) for who in "ab"}
    a, b = (Repository(str(tmp_path / who), clients[who], nickname=who, default_repository=True) for who in "ab")
    mine_a, mine_b, base = setup(a, b)
    mine = {"a": mine_a, "b": mine_b}
    gates, done = _gates(timing)
    for who, gated in gates.items():
        clients[who].arm(*gated)
    outcomes = {}

    def run(who, push):
        try:
            push()
            outcomes[who] = _histories_on_remote(shared.root, "m")  # when the push reported success
        except Exception as exc:  # noqa: BLE001 (kept for the assertions)
            outcomes[who] = exc
        finally:
            if who in done:
                done[who].set()

    threads = [threading.Thread(target=run, args=("a", a.push)),
               threading.Thread(target=run, args=("b", lambda: b.push_one(mine_b)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(GUARD)
        assert not thread.is_alive()

    assert {who for who, o in outcomes.items() if isinstance(o, Exception)} == raised
    assert all(outcomes[who] == 1 for who in "ab" if who not in raised)  # success only while one history
    # the fork stays whole: nothing of either machine is removed from the remote
    assert _histories_on_remote(shared.root, "m") == 2
    assert all(os.path.isfile(os.path.join(shared.root, r.repo_path)) for r in (mine_a, mine_b))

    def label(record):
        return str(record.uuid) if base is None else "{} .. {}".format(base.uuid, record.uuid)
    for who in raised:
        other = "b" if who == "a" else "a"
        assert isinstance(outcomes[who], ValueError)
        assert str(outcomes[who]).startswith(
            "Model `m` already has another history on the remote: this push forked it (this push's history {}; "
            "other history {}). This push's commits of it are now marked deleted on the remote".format(
                label(mine[who]), label(mine[other])))
    assert [c for c, _ in coded_lines()] == ["<COR47131907E>"] * len(raised)
    # every pusher that was told withdrew its side: a new client serves the one that returned
    assert sorted(os.listdir(os.path.join(shared.root, ".deleted"))) == sorted(str(mine[w].uuid) for w in raised)
    index = CommitIndex([Repository(str(tmp_path / "c"), shared, default_repository=True)])
    if raised == {"b"}:
        assert index.load("m").run(1) == ([3.0] if base is None else [6.0])
        assert [r.uuid for r in index.models()["m"]] == [r.uuid for r in (base, mine_a) if r is not None]
    elif base is None:
        assert "m" not in index.models()
    else:  # both withdrawn: the record both continued is served again
        assert [r.uuid for r in index.models()["m"]] == [base.uuid] and index.load("m").run(1) == [3.0]
