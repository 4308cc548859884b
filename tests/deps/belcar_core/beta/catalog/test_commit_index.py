"""Commit index: default repository, histories along parent links, listing filters, save,
load, cache, delete and the printed history tree."""

import os
import random
import uuid

import pytest

from catalog_helpers import DirRemote, drift, record
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex, Repository
from tsmodels.blocks.forecast.drift import DriftForecaster


def _repo(tmp_path, name, default=False, remote=None, nickname="n"):
    return Repository(str(tmp_path / name), remote or DirRemote(tmp_path / ("remote-" + name)), nickname=nickname,
                      default_repository=default)


@pytest.mark.parametrize("flags", [[], [False], [False, False, False]])
def test_exactly_one_default(tmp_path, flags):
    with pytest.raises(ValueError, match="No default repo"):
        CommitIndex([_repo(tmp_path, str(i), f) for i, f in enumerate(flags)])


def test_several_defaults_are_named(tmp_path):
    repos = [_repo(tmp_path, "a", True, nickname="team"), _repo(tmp_path, "b"),
             _repo(tmp_path, "c", 1, nickname="mine")]
    with pytest.raises(ValueError) as info:
        CommitIndex(repos)
    assert str(info.value) == "More than one repository is marked default: 'team' ({}), 'mine' ({})".format(
        tmp_path / "a", tmp_path / "c")


def test_default_and_shared_list(tmp_path):
    repos = [_repo(tmp_path, "a"), _repo(tmp_path, "b", default=1), _repo(tmp_path, "c")]
    index = CommitIndex(repos)
    assert index.repositories is repos and index._default_repo() is repos[1]
    repos.insert(0, _repo(tmp_path, "d", default=True))
    assert index._default_repo() is repos[0]


def _chain(n, name="m"):
    records = [record(name=name)]
    for _ in range(n - 1):
        records.append(record(name=name, parent=records[-1]))
    return records


def test_histories_follow_parent_links_not_map_order():
    chain = _chain(5)
    shuffled = chain[:]
    random.Random(3).shuffle(shuffled)
    other = record(name="x", parent=chain[0])  # a single record whose parent has another name
    histories = CommitIndex._build_model_histories({r.uuid: r for r in shuffled + [other]})
    assert histories == {"m": chain, "x": [other]}
    assert all(a is b for a, b in zip(histories["m"], chain))


def _two_roots():
    return [record(), record()]


def _branch():
    root = record()
    return [root, record(parent=root), record(parent=root)]


def _loop():
    a, b = record(), record()
    a2 = type(a)(*[getattr(a, f) for f in a.FIELDS[:-1]], b.uuid)
    b2 = type(b)(*[getattr(b, f) for f in b.FIELDS[:-1]], a.uuid)
    return [a2, b2]


@pytest.mark.parametrize("make, resolved", [(_two_roots, []), (_branch, [0]), (_loop, "refused")])
def test_a_broken_name_does_not_break_the_others(tmp_path, make, resolved, caplog):
    repo = _repo(tmp_path, "r", default=True)
    broken = make()
    for r in broken + _chain(2, "ok"):
        repo.commits[r.uuid] = r
    index = CommitIndex([repo])
    assert list(index.models()) == ["ok"]
    assert index.exists("ok") and len(index._find_by_name("ok")[0]) == 2
    if resolved == "refused":  # parent links in a loop: no history to read
        with pytest.raises(ValueError, match="do not form one history"):
            index._find_by_name("m")
        return
    # A fork resolves to the latest record of one history, on every client the same one.
    history, found = index._find_by_name("m")
    tip = max(broken[len(resolved):], key=lambda r: str(r.uuid))  # equal lengths: the greatest identifier
    assert found is repo and history == [broken[i] for i in resolved] + [tip]
    assert "form 2 histories" in caplog.text and str(history[-1].uuid) in caplog.text
    assert index.exists("m")


def test_filters_judge_the_first_record():
    first = record(languages=["en"])
    first.set_deleted(True)
    later = record(parent=first, languages=["de"])
    models = {"m": [first, later], "w": [record(name="w", kind="workflow", algorithm="x")]}
    f = CommitIndex._filter_models
    assert f(models) == {"m": [later], "w": models["w"]}
    assert f(models, language="en") == {"m": [later]} and f(models, language="de") == {}
    assert f(models, kind="workflow", show_deleted=True) == {"w": models["w"]}
    assert f(models, kind="", feature="forecast", algorithm="drift", show_deleted=True) == {"m": [first, later]}
    with pytest.raises(TypeError):
        f(models, kind=1)


def test_later_repository_wins_by_name_first_wins_by_uuid(tmp_path):
    a, b = _repo(tmp_path, "a", default=True), _repo(tmp_path, "b")
    ra, rb, shared = record(), record(), record(name="z")
    a.commits[ra.uuid] = ra
    b.commits[rb.uuid] = rb
    for repo in (b, a):
        repo.commits[shared.uuid] = shared
    index = CommitIndex([a, b])
    assert index.models() == {"m": [rb], "z": [shared]}
    assert index._find_by_name("m") == ([rb], b)
    assert index._find_by_uuid(shared.uuid) == (shared, a)
    assert index._find_by_uuid(uuid.uuid4()) == (None, None)
    assert CommitIndex([_repo(tmp_path, "e", True)])._find_by_name("m") == ([], None)


def test_save_load_cache_delete_round_trip(tmp_path, registry):
    """Saved, pushed, fetched by a second repository on another root, pulled and loaded."""
    remote = DirRemote(tmp_path / "remote")
    mine = Repository(str(tmp_path / "mine"), remote, nickname="mine", default_repository=True)
    index = CommitIndex([mine])
    with pytest.raises(ValueError, match="Either model name or parent"):
        index.save(drift(), None, model_name="")
    first = index.save(DriftForecaster.fit([1.0, 2.0, 3.0]), ["en"], model_name="trend")
    second = index.save(DriftForecaster.fit([1.0, 3.0, 5.0]), None, model_name="trend")
    assert second.parent_uuid == first.uuid and index.models()["trend"] == [first, second]
    mine.push()
    # A second repository on another root sees the commits through the remote.
    theirs = Repository(str(tmp_path / "theirs"), remote, nickname="theirs", default_repository=True)
    other = CommitIndex([theirs])
    assert other.exists("trend") and not other.cached("trend") and not other.cached(second.uuid)
    assert other.load("trend").run(2) == [7.0, 9.0]
    assert other.cached(second.uuid) and other.cached("trend")
    assert other.load(first.uuid).run(1) == [4.0]
    # The latest record deleted: loading by name takes the latest live one.
    other.delete(second.uuid)
    assert other.load("trend").run(1) == [4.0] and other.cached("trend")
    other.delete("trend")
    assert not other.exists("trend") and not other.exists(first.uuid)
    for ref in ("trend", first.uuid, "missing"):
        with pytest.raises(ValueError, match="Model does not exist"):
            other.load(ref)
    other.delete("missing")
    other.delete(3)
    assert other.models() == {} and set(other.models(show_deleted=True)["trend"]) == {first, second}
    # Saving a deleted name continues its history.
    third = other.save(drift(), None, model_name="trend")
    assert third.parent_uuid == second.uuid


def test_load_removes_its_directory(tmp_path, registry, monkeypatch):
    from quilta_ts_libs.deps import belcar_core
    seen = []
    real = belcar_core.load
    monkeypatch.setattr(belcar_core, "load", lambda path: seen.append(path) or real(path))
    index = CommitIndex([_repo(tmp_path, "r", default=True)])
    index.save(drift(2.0, 0.5), None, model_name="d")
    assert index.load("d").run(1) == [2.5]
    assert len(seen) == 1 and isinstance(seen[0], str) and not os.path.exists(seen[0])


def test_save_with_parent_elsewhere_is_refused(tmp_path):
    a, b = _repo(tmp_path, "a", default=True), _repo(tmp_path, "b")
    parent = b.commit(drift(), "p", None)
    index = CommitIndex([a, b])
    with pytest.raises(ValueError, match="Missing parent in repo"):
        index.save(drift(), None, parent=parent)
    # A name found in another repository commits there, under its latest record.
    rec = index.save(drift(), None, model_name="p")
    assert rec.parent_uuid == parent.uuid and rec.uuid in b.commits and rec.uuid not in a.commits


G, R, Z = "\x1b[32m", "\x1b[31m", "\x1b[0m"


def test_tree_prints_exactly(tmp_path, capsys):
    repo = _repo(tmp_path, "models", default=True, nickname="local")
    empty = _repo(tmp_path, "spare", nickname="")
    a = repo.commit(drift(), "m", None)
    b = repo.commit(drift(), "m", None, parent=a)
    c1 = repo.commit(drift(), "c1", None, parent=b)
    c2 = repo.commit(drift(), "c2", None, parent=b)
    repo.push()
    os.remove(repo._absolute_model_path(c2))
    repo.delete(c1)
    CommitIndex([repo, empty]).print_tree()
    assert capsys.readouterr().out == "\n".join([
        "CommitIndex",
        "├── models(local)",
        "│   └── block",
        "│       └── forecast",
        "│           └── drift",
        "│               └── {}m (v0){}".format(G, Z),
        "│                   └── {}m (v1){}".format(G, Z),
        "│                       ├── {}c1 (v2){}".format(G, Z),
        "│                       └── {}c2 (v2){}".format(R, Z),
        "└── spare()",
    ]) + "\n"
    CommitIndex([repo]).cache(c2.uuid)
    assert G + "c2 (v2)" in _tree(CommitIndex([repo]), capsys)


def _tree(index, capsys):
    index.print_tree()
    return capsys.readouterr().out


def test_tree_child_of_other_algorithm_and_loops(tmp_path, capsys):
    repo = _repo(tmp_path, "r", default=True, nickname="x")
    a = record()
    child = record(name="k", parent=a, algorithm="mean")
    loop_a, loop_b = _loop()
    for r in (a, child, loop_a, loop_b):
        repo.commits[r.uuid] = r
    out = _tree(CommitIndex([repo]), capsys)
    lines = out.splitlines()
    assert lines[4].endswith("drift") and lines[5].endswith("m (v0)" + Z) and lines[6].endswith("k (v1)" + Z)
    assert lines[7].endswith("└── mean") and len(lines) == 8  # its own algorithm node stays empty; loops end


def test_archive_members_stay_inside_the_unpacking_directory(tmp_path, registry, monkeypatch):
    import tempfile
    import zipfile
    work = tmp_path / "tmp"
    work.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(work))
    index = CommitIndex([_repo(tmp_path, "r", default=True)])
    rec = index.save(drift(1.0, 1.0), None, model_name="d")
    with zipfile.ZipFile(index.repositories[0]._absolute_model_path(rec), "a") as zf:
        zf.writestr("../../escaped.txt", "x")
        zf.writestr("/abs.txt", "x")
    assert index.load("d").run(1) == [2.0]
    assert sorted(p.name for p in tmp_path.rglob("*.txt")) == []


def _damage(path, how):
    import zipfile
    data = bytearray(path.read_bytes())
    if how == "cut short":
        data = data[: len(data) // 2]
    elif how == "not a zip":
        data = bytearray(b"<html>proxy error</html>")
    else:  # a flipped byte inside the first member's compressed data
        with zipfile.ZipFile(path) as archive:
            info = archive.infolist()[0]
        start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
        data[start + info.compress_size // 2] ^= 0xFF
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("how", ["cut short", "not a zip", "bad checksum"])
def test_damaged_cached_archive_is_fetched_again(tmp_path, registry, coded_lines, how):
    import zipfile
    remote = DirRemote(tmp_path / "remote")
    mine = Repository(str(tmp_path / "mine"), remote, nickname="mine", default_repository=True)
    saved = CommitIndex([mine]).save(DriftForecaster.fit([0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]), None,
                                     model_name="d")
    mine.push()
    theirs = CommitIndex([_repo(tmp_path, "theirs", True, remote=remote)])
    assert theirs.load("d").run(1) == [8.0]
    cached = tmp_path / "theirs" / saved.repo_path
    _damage(cached, how)
    assert theirs.load("d").run(1) == [8.0] and zipfile.is_zipfile(cached)
    # the damaged copy is discarded, nothing of it is kept beside the archive
    assert sorted(p.name for p in cached.parent.iterdir()) == [cached.name]
    assert theirs.load(saved.uuid).run(2) == [8.0, 9.0] and coded_lines() == []
    # offline: the remote cannot be reached
    _damage(cached, how)

    def offline(*args):
        raise ConnectionError("no route to host")

    remote.download = offline
    with pytest.raises(ValueError) as info:
        theirs.load("d")
    assert str(cached) in str(info.value) and "no route to host" in str(info.value)
    assert {c for c, _ in coded_lines()} == {"<COR47131904E>"}


def test_damaged_archive_without_a_remote_copy_is_named(tmp_path, registry, coded_lines):
    from quilta_ts_libs.deps.belcar_core.beta.remotes.bypass import BypassRemote
    index = CommitIndex([_repo(tmp_path, "alone", True, remote=BypassRemote())])
    saved = index.save(drift(), None, model_name="d")
    cached = tmp_path / "alone" / saved.repo_path
    _damage(cached, "cut short")
    for _ in range(2):  # the same clear error every time, never a bare BadZipFile
        with pytest.raises(ValueError, match="damaged or missing, and its remote does not offer it") as info:
            index.load("d")
        assert str(cached) in str(info.value)
    assert {c for c, _ in coded_lines()} == {"<COR47131905E>"}


def test_archive_damaged_also_on_the_remote(tmp_path, registry, coded_lines):
    remote = DirRemote(tmp_path / "remote")
    mine = Repository(str(tmp_path / "mine"), remote, nickname="mine", default_repository=True)
    saved = CommitIndex([mine]).save(drift(), None, model_name="d")
    mine.push()
    _damage(tmp_path / "remote" / saved.repo_path, "not a zip")
    theirs = CommitIndex([_repo(tmp_path, "theirs", True, remote=remote)])
    with pytest.raises(ValueError, match="is damaged, also as fetched again") as info:
        theirs.load("d")
    assert str(tmp_path / "theirs" / saved.repo_path) in str(info.value)
    assert {c for c, _ in coded_lines()} == {"<COR47131906E>"}
