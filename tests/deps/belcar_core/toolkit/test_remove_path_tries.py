"""Removing a directory tree tries again only where another thread's work inside it can explain
what is left, waits only between tries, and leaves a tree that refuses a removal after one try:
a leftover that cannot be removed costs a save or load one pass, not the retries' waits."""

import errno
import os

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.belcar_core.toolkit.atomic_paths import names


def _counting(monkeypatch, outcomes):
    """Replaces the tree removal by one that, at its n-th call, reports the errors `outcomes[n]`
    names (an errno each) and removes the tree where the entry is "remove"; counts the calls and
    the waits."""
    real_rmtree = names.shutil.rmtree
    calls, waits = [], []

    def rmtree(path, ignore_errors=False, onerror=None, onexc=None):
        outcome = outcomes[min(len(calls), len(outcomes) - 1)]
        calls.append(path)
        if outcome == "remove":
            real_rmtree(path)
            return
        for number in outcome:
            error = OSError(number, os.strerror(number), path)
            if ignore_errors:
                continue
            if onexc is not None:
                onexc(os.rmdir, path, error)
            elif onerror is not None:
                onerror(os.rmdir, path, (OSError, error, None))
            else:
                raise error

    monkeypatch.setattr(names.shutil, "rmtree", rmtree)
    monkeypatch.setattr(names.time, "sleep", lambda seconds: waits.append(seconds))
    return calls, waits


@pytest.mark.parametrize("outcomes, tries, gone", [
    # Nothing removed and nothing said: every try, a wait between two tries and none after the last.
    ([()], 5, False),
    # A directory that kept gaining entries: the same.
    ([(errno.ENOTEMPTY,)], 5, False),
    # Removals refused (a read-only place, a busy or protected entry): one try.
    ([(errno.EACCES,)], 1, False),
    ([(errno.EPERM,)], 1, False),
    ([(errno.EROFS,)], 1, False),
    ([(errno.EBUSY, errno.ENOTEMPTY)], 1, False),
    # An entry another thread made meanwhile, gone at the next try or the one after.
    ([(errno.ENOTEMPTY,), "remove"], 2, True),
    ([(errno.ENOTEMPTY,), (errno.ENOENT, errno.ENOTEMPTY), "remove"], 3, True),
    (["remove"], 1, True),
])
def test_tries_and_waits_of_a_tree_removal(tmp_path, monkeypatch, outcomes, tries, gone):
    tree = tmp_path / "work.~1-abcdef.dir"
    (tree / "inner").mkdir(parents=True)
    (tree / "inner" / "file").write_bytes(b"x")
    calls, waits = _counting(monkeypatch, outcomes)
    atomic_paths.remove_path(str(tree))
    assert len(calls) == tries
    assert len(waits) == tries - 1
    assert os.path.lexists(tree) is not gone


def test_a_tree_goes_in_one_pass_without_waiting(tmp_path, monkeypatch):
    waits = []
    monkeypatch.setattr(names.time, "sleep", lambda seconds: waits.append(seconds))
    for depth in range(3):
        tree = tmp_path / f"old{depth}"
        leaf = tree.joinpath(*["d"] * depth)
        leaf.mkdir(parents=True)
        (leaf / "f").write_bytes(b"")
        os.symlink(str(tmp_path), str(leaf / "link"))
        atomic_paths.remove_path(str(tree))
        assert not os.path.lexists(tree)
    assert waits == []
    assert tmp_path.exists()
