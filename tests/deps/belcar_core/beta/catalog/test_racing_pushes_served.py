"""Two repositories push one model name at once: a push that returns normally is the one
whose model the name serves on every client (`load` and `models` of a repository that never
saw either push), and every other pusher is told of the fork and withdraws its side. The
readers and the push judge a name by one rule: a fork whose other histories were dropped is
the history left."""

import os
import threading

import pytest

from catalog_helpers import DirRemote, GatedRemote
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
from tsmodels.blocks.forecast.drift import DriftForecaster

GUARD = 60  # seconds: a guard against a hang only, never reached by a run that passes
ROUNDS = 20
FORK = "Model `m` already has another history on the remote: this push forked it"
REFUSED = "Model `m` already has another history on the remote: push refused"


def _fresh_index(tmp_path, remote, name="fresh"):
    return CommitIndex([Repository(str(tmp_path / name), remote, default_repository=True)])


def _race(tmp_path, timing, same_parent=False):
    """One round: repositories a and b commit "m" (a new name, or each a child of one pushed
    record) and push at once. Returns ({who: None when its push returned, else the error},
    {who: its record}, {who: what its model forecasts one step ahead}, the record both
    continued or None, the shared remote)."""
    shared = DirRemote(tmp_path / "remote")
    clients = {who: GatedRemote(shared) for who in "ab"}
    a, b = (Repository(str(tmp_path / who), clients[who], default_repository=True) for who in "ab")
    base = None
    if same_parent:
        base = a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None)
        a.push()
        b.fetch()
        mine = {"a": a.commit(DriftForecaster.fit([2.0, 4.0]), "m", None, parent=base),
                "b": b.commit(DriftForecaster.fit([2.0, 7.0]), "m", None, parent=b.commits[base.uuid])}
        forecasts = {"a": [6.0], "b": [12.0]}
    else:
        mine = {"a": a.commit(DriftForecaster.fit([1.0, 2.0]), "m", None),
                "b": b.commit(DriftForecaster.fit([1.0, 5.0]), "m", None)}
        forecasts = {"a": [3.0], "b": [9.0]}
    start = threading.Barrier(2, timeout=GUARD)
    if timing == "together":  # both check, both upload, both read the remote again, both withdraw
        gates = [threading.Barrier(2, timeout=GUARD).wait for _ in range(3)]
        for client in clients.values():
            client.arm(*gates)
    elif timing in ("a first", "b first"):  # the second checks, the first pushes all the way, then the second uploads
        first, second = ("a", "b") if timing == "a first" else ("b", "a")
        checked, done = threading.Event(), threading.Event()

        def upload_after_first():
            checked.set()
            assert done.wait(GUARD)
        clients[first].arm(lambda: checked.wait(GUARD))
        clients[second].arm(upload_after_first)
    outcomes = {}

    def run(who, repo):
        start.wait()
        try:
            repo.push()
            outcomes[who] = None
        except Exception as exc:  # noqa: BLE001 (kept for the assertions)
            outcomes[who] = exc
        finally:
            if timing in ("a first", "b first") and who == first:
                done.set()

    threads = [threading.Thread(target=run, args=(who, repo)) for who, repo in (("a", a), ("b", b))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(GUARD)
        assert not thread.is_alive()
    return outcomes, mine, forecasts, base, shared


def _check_served(tmp_path, outcomes, mine, forecasts, base, shared):
    """At most one push returned, every other was told of the fork, and a new client serves
    the one that returned (or, when none did, neither side of the fork)."""
    returned = [who for who, outcome in outcomes.items() if outcome is None]
    assert len(returned) <= 1
    for outcome in outcomes.values():
        assert outcome is None or str(outcome).startswith((FORK, REFUSED)), outcome
    index = _fresh_index(tmp_path, shared)
    listing = index.models()
    if returned:
        who = returned[0]
        assert index.load("m").run(1) == forecasts[who]
        assert [r.uuid for r in listing["m"]] == [r.uuid for r in (base, mine[who]) if r is not None]
    elif base is None:
        assert "m" not in listing
        with pytest.raises(ValueError, match="Model does not exist"):
            index.load("m")
    else:
        assert [r.uuid for r in listing["m"]] == [base.uuid] and index.load("m").run(1) == [3.0]
    records, deletes = (set(shared.list(folder)) for folder in (".models", ".deleted"))
    for who, outcome in outcomes.items():
        uploaded = str(mine[who].uuid) in records
        if outcome is None:
            assert uploaded and str(mine[who].uuid) not in deletes
        elif str(outcome).startswith(REFUSED):  # the other had pushed all the way before this check
            assert not uploaded
        else:  # told of the fork it made: its side stays on the remote, marked deleted
            assert uploaded and str(mine[who].uuid) in deletes
        assert os.path.isfile(os.path.join(shared.root, mine[who].repo_path)) == uploaded
    return returned


@pytest.mark.parametrize("same_parent", [False, True], ids=["new name", "same parent"])
def test_the_push_that_returns_is_the_one_every_client_serves(tmp_path, registry, same_parent):
    for i in range(ROUNDS):  # started together, with no gate: whatever order the scheduler gives
        _check_served(tmp_path / str(i), *_race(tmp_path / str(i), "free", same_parent))


@pytest.mark.parametrize("timing, returned", [("a first", ["a"]), ("b first", ["b"]), ("together", [])])
@pytest.mark.parametrize("same_parent", [False, True], ids=["new name", "same parent"])
def test_each_order_of_two_pushes(tmp_path, registry, timing, returned, same_parent):
    for i in range(4):  # new identifiers each round: the served side never depends on their order
        assert _check_served(tmp_path / str(i), *_race(tmp_path / str(i), timing, same_parent)) == returned


# ------------------------------------------------------ one rule for readers and for the push

def _committed(remote, tmp_path, who, fit, parent=None):
    """(repository `who`, its new record of "m", a child of `parent` when given)."""
    repo = Repository(str(tmp_path / who), remote, default_repository=True)
    if parent is not None:
        repo.fetch()
    return repo, repo.commit(DriftForecaster.fit(fit), "m", None,
                             parent=None if parent is None else repo.commits[parent.uuid])


def _push_unchecked(repo, record, deleted=False):
    """Pushes `record` as an older client did, without any check (deleted first if asked)."""
    if deleted:
        repo.delete(record)
    repo._push_one(record, set(), set())
    return record


# (the other history that appears on the remote between this push's check and its re-reading:
#  whether it continues the shared record, whether its records are deleted; what the push does)
CASES = [
    ("new name, other live", False, False, "raises"),
    ("new name, other withdrawn", False, True, "returns"),
    ("same parent, other live", True, False, "raises"),
    ("same parent, other withdrawn", True, True, "returns"),
]


@pytest.mark.parametrize("continues, other_deleted, verdict", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_push_and_a_new_client_judge_a_name_alike(tmp_path, registry, continues, other_deleted, verdict):
    shared = DirRemote(tmp_path / "remote")
    base = _push_unchecked(*_committed(shared, tmp_path, "base", [1.0, 2.0])) if continues else None
    client = GatedRemote(shared)
    mine, record = _committed(client, tmp_path, "mine", [2.0, 4.0], parent=base)
    other, theirs = _committed(shared, tmp_path, "other", [2.0, 7.0], parent=base)
    # the other history reaches the remote between this push's check and its reading again
    client.arm(before_recheck=lambda: _push_unchecked(other, theirs, deleted=other_deleted))
    if verdict == "raises":
        with pytest.raises(ValueError, match="^" + FORK):
            mine.push()
    else:
        mine.push()
    index = _fresh_index(tmp_path, shared)
    assert index.models()["m"][-1].uuid == (record.uuid if verdict == "returns" else theirs.uuid)
    assert index.load("m").run(1) == ([6.0] if verdict == "returns" else [12.0])


def test_readers_serve_a_fork_by_the_history_left_when_the_others_are_dropped(tmp_path, registry, caplog):
    shared = DirRemote(tmp_path / "remote")
    keeper, one = _committed(shared, tmp_path, "one", [1.0, 2.0])
    dropper, two = _committed(shared, tmp_path, "two", [1.0, 5.0])
    _push_unchecked(keeper, one)
    _push_unchecked(dropper, two)
    index = _fresh_index(tmp_path, shared, "c1")
    assert "m" not in index.models() and "do not form one history" in caplog.text  # a live fork
    dropper.delete(two)
    dropper.push()
    index = _fresh_index(tmp_path, shared, "c2")
    assert [r.uuid for r in index.models()["m"]] == [one.uuid]
    assert [r.uuid for r in index.models(show_deleted=True)["m"]] == [one.uuid]
    assert index.load("m").run(1) == [3.0]
    # every history dropped: the name is served by none, and its records stay for a new commit
    keeper.delete(one)
    keeper.push()
    index = _fresh_index(tmp_path, shared, "c3")
    assert "m" not in index.models() and not index.exists("m")
    again = index.save(DriftForecaster.fit([0.0, 10.0]), None, model_name="m")
    assert again.parent_uuid in (one.uuid, two.uuid)
    assert index.load("m").run(1) == [20.0]


def test_a_push_that_cannot_withdraw_its_side_still_reports_the_fork(tmp_path, registry, coded_lines):
    shared = DirRemote(tmp_path / "remote")
    client = GatedRemote(shared)
    mine, record = _committed(client, tmp_path, "mine", [2.0, 4.0])
    other, theirs = _committed(shared, tmp_path, "other", [2.0, 7.0])
    client.arm(before_recheck=lambda: _push_unchecked(other, theirs))
    shared.fail_upload_of = lambda key: key.startswith(".deleted/")
    with pytest.raises(ValueError, match="^" + FORK + r".*Marking this push's commits of it deleted on the remote "
                                          r"failed \(upload of \.deleted/") as raised:
        mine.push()
    assert isinstance(raised.value.__cause__, ConnectionError)
    assert [code for code, _ in coded_lines()] == ["<COR47131907E>"] * 2  # the error and its cause
    assert shared.list(".deleted") == [] and not mine.commits[record.uuid].deleted



@pytest.mark.parametrize("timing", ["a first", "together"])
@pytest.mark.parametrize("same_parent", [False, True], ids=["new name", "same parent"])
def test_a_pusher_told_of_the_fork_follows_its_advice_and_is_served(tmp_path, registry, timing, same_parent):
    # b was told (alone, or with a when both withdrew); it does what the error says, and then
    # every client serves its new commit.
    outcomes, mine, forecasts, base, shared = _race(tmp_path, timing, same_parent)
    told = str(outcomes["b"])
    b = Repository(str(tmp_path / "b"), DirRemote(tmp_path / "remote"), default_repository=True)
    b.fetch()
    listed = CommitIndex([b]).models().get("m", [])
    if outcomes["a"] is None:
        assert listed and listed[-1].uuid == mine["a"].uuid
        parent = listed[-1]
    else:  # nobody is served a new history: continue this push's own last record, named in the error
        assert told.startswith(FORK) and str(mine["b"].uuid) in told.split("child of this push's last record")[1]
        assert all(record.uuid != mine["a"].uuid for record in listed)
        parent = b.commits[mine["b"].uuid]
    again = b.commit(DriftForecaster.fit([1.0, 11.0]), "m", None, parent=parent)
    b.push()
    index = _fresh_index(tmp_path, shared)
    assert index.load("m").run(1) == [21.0]
    assert index.models()["m"][-1].uuid == again.uuid
