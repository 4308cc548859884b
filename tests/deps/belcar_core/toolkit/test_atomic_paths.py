"""Temporary names beside a target, removal of the leftovers of writers that are gone, and the
one-step replacement of a directory."""

import errno
import os
import subprocess
import sys
import time

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths


def _with_pid(path, pid):
    return path.replace(".~{}-".format(os.getpid()), ".~{}-".format(pid))


@pytest.fixture
def dead_pid():
    child = subprocess.Popen([sys.executable, "-c", "pass"])
    child.wait()
    return child.pid


@pytest.mark.parametrize("length", [1, 100, 200, 255])
def test_temporary_names_stay_beside_the_target_within_the_name_limit(tmp_path, length):
    target = str(tmp_path / ("n" * length))
    names = {atomic_paths.temporary_path(target, kind) for kind in ("tmp", "tmp", "dir", "old")}
    assert len(names) == 4
    for path in names:
        folder, name = os.path.split(path)
        assert folder == str(tmp_path) and atomic_paths.is_temporary_name(name) and name.startswith(".n")
        assert len(os.fsencode(name)) <= min(255, length + 1 + len(".~{}-abcdef.tmp".format(os.getpid())))
        open(path, "w").close()  # the system takes the name
    with pytest.raises(ValueError):
        atomic_paths.temporary_path(target, "part")


def test_leftovers_of_gone_writers_are_removed_and_live_work_stays(tmp_path, dead_pid):
    target = str(tmp_path / "model")
    live = atomic_paths.temporary_path(target)
    parent_live = _with_pid(atomic_paths.temporary_path(target), os.getppid())
    dead_file = _with_pid(atomic_paths.temporary_path(target), dead_pid)
    dead_dir = _with_pid(atomic_paths.temporary_path(target, "dir"), dead_pid)
    stale_live = _with_pid(atomic_paths.temporary_path(target, "old"), os.getppid())
    earlier_old = str(tmp_path / "model.part-{}".format("a" * 32))
    earlier_new = str(tmp_path / ".model.{}.tmp".format("b" * 32))
    plain = [str(tmp_path / n) for n in ("model", "model.tmp", ".model.~x-abcdef.tmp", "notes.part")]
    for path in (live, parent_live, dead_file, stale_live, earlier_old, earlier_new, *plain):
        open(path, "w").close()
    os.mkdir(dead_dir)
    open(os.path.join(dead_dir, "model.pkl"), "w").close()
    day_and_more = time.time() - atomic_paths.LEFTOVER_AGE - 60
    for path in (stale_live, earlier_old, *plain):
        os.utime(path, (day_and_more, day_and_more))
    removed = atomic_paths.remove_leftovers(tmp_path)
    gone = {dead_file, dead_dir, stale_live, earlier_old}
    assert sorted(removed) == sorted(os.path.basename(p) for p in gone)
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(p) for p in (live, parent_live, earlier_new,
                                                                               *plain))
    assert atomic_paths.remove_leftovers(tmp_path / "missing") == []


def _tree(folder):
    return {os.path.relpath(os.path.join(r, f), folder): open(os.path.join(r, f)).read()
            for r, _, files in os.walk(folder) for f in files}


def _staged(tmp_path, content):
    staged = atomic_paths.temporary_path(str(tmp_path / "target"), "dir")
    os.makedirs(os.path.join(staged, "sub"))
    for name, text in content.items():
        with open(os.path.join(staged, name), "w") as f:
            f.write(text)
    return staged


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two renames"])
@pytest.mark.parametrize("before", ["missing", "empty", "full"])
def test_replace_directory(tmp_path, monkeypatch, exchange, before):
    if not exchange:
        monkeypatch.setattr(atomic_paths, "_exchange", lambda a, b: False)
    target = tmp_path / "target"
    if before != "missing":
        target.mkdir()
    if before == "full":
        (target / "old.txt").write_text("A")
    staged = _staged(tmp_path, {"config.yml": "B", "sub/model.pkl": "b"})
    atomic_paths.replace_directory(staged, str(target))
    assert _tree(target) == {"config.yml": "B", "sub/model.pkl": "b"}
    assert os.listdir(tmp_path) == ["target"]


def test_a_failed_move_puts_the_old_directory_back(tmp_path, monkeypatch):
    monkeypatch.setattr(atomic_paths, "_exchange", lambda a, b: False)
    target = tmp_path / "target"
    target.mkdir()
    (target / "old.txt").write_text("A")
    staged = _staged(tmp_path, {"config.yml": "B"})
    real = os.rename

    def second_fails(source, destination):
        if source == staged and os.path.lexists(os.path.join(os.path.dirname(staged), "target")) is False:
            raise OSError(errno.EIO, "I/O error")
        return real(source, destination)

    monkeypatch.setattr(os, "rename", second_fails)
    with pytest.raises(OSError):
        atomic_paths.replace_directory(staged, str(target))
    monkeypatch.undo()
    assert _tree(target) == {"old.txt": "A"}
