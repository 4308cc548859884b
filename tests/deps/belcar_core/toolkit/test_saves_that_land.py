"""A save that reached its path is reported as saved, on every road: where the file system gives
an entry a new inode number when it is renamed (FUSE pass-throughs numbering by path), and where
a later writer replaces the path right after (the last writer wins). Only a save whose own work
never reached the path fails: its work directory or temporary was removed before the move."""

import errno
import hashlib
import io
import json
import os
import subprocess
import sys
import textwrap
import time
import types
import zipfile

import pytest

from quilta_ts_libs.deps.belcar_core import module
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.utils.score import Score

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOG = os.path.join(os.path.dirname(HERE), "beta", "catalog")
for folder in (HERE, CATALOG, os.path.join(CATALOG, "_pkgs")):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import save_roads  # noqa: E402
from catalog_helpers import DirRemote  # noqa: E402
from save_roads import Regressor  # noqa: E402
from tsmodels.blocks.forecast.drift import DriftForecaster  # noqa: E402

from quilta_ts_libs.deps.belcar_core.beta.catalog import Repository  # noqa: E402


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if atomic_paths.is_temporary_name(n))


def everything_below(folder):
    return sorted(os.path.relpath(os.path.join(r, n), folder) for r, ds, fs in os.walk(folder) for n in ds + fs)


# ------------------------------------------------------------- a file system numbering by path

def _numbered_by_path(real):
    """An `os` for the save code in which an entry's inode number derives from its path, as on
    FUSE pass-throughs that number by path (mergerfs with use_ino): a rename gives the entry a
    new number, a descriptor shows the number of the path it has now. Devices stay."""

    def renumbered(status, path):
        number = int.from_bytes(hashlib.blake2b(os.fsencode(path), digest_size=7).digest(), "big")
        fields = list(status)
        fields[1] = number
        extra = {name: getattr(status, name) for name in dir(status)
                 if name.startswith("st_") and name not in ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid",
                                                            "st_gid", "st_size")}
        return os.stat_result(fields, extra)

    def fd_path(fd):
        path = os.readlink("/proc/self/fd/{}".format(fd))
        return path[:-len(" (deleted)")] if path.endswith(" (deleted)") else path

    def spelled(path, dir_fd=None, follow=True):
        if isinstance(path, int):
            return fd_path(path)
        path = os.fsdecode(os.fspath(path))
        if dir_fd is not None and not os.path.isabs(path):
            path = os.path.join(fd_path(dir_fd), path)
        path = os.path.abspath(path)
        for _ in range(40):  # the last component's links, as the kernel follows them
            if not follow or not os.path.islink(path):
                break
            path = os.path.normpath(os.path.join(os.path.dirname(path), os.readlink(path)))
        return path

    def stat(path, *, dir_fd=None, follow_symlinks=True):
        status = real.stat(path, dir_fd=dir_fd, follow_symlinks=follow_symlinks)
        return renumbered(status, spelled(path, dir_fd, follow_symlinks))

    def lstat(path, *, dir_fd=None):
        return renumbered(real.lstat(path, dir_fd=dir_fd), spelled(path, dir_fd, False))

    def fstat(fd):
        return renumbered(real.fstat(fd), fd_path(fd))

    proxy = types.ModuleType("os")
    proxy.__dict__.update(real.__dict__)
    proxy.stat, proxy.lstat, proxy.fstat = stat, lstat, fstat
    return proxy


@pytest.fixture
def numbered_by_path(monkeypatch):
    """The save code sees inode numbers that change on rename. Only its own view of `os`
    changes: its checks are what is under test, and the library's other calls (shutil's
    removal walks, which compare numbers of directory entries with those of descriptors)
    would otherwise see two numberings at once, which no file system gives."""
    proxy = _numbered_by_path(os)
    for name, part in list(sys.modules.items()):
        if name.startswith(atomic_paths.__name__ + ".") and getattr(part, "os", None) is os:
            monkeypatch.setattr(part, "os", proxy)
    return proxy


def test_the_simulated_file_system_renumbers_on_rename(tmp_path, numbered_by_path):
    first = tmp_path / "first"
    first.mkdir()
    before = numbered_by_path.lstat(first).st_ino
    os.rename(first, tmp_path / "second")
    fd = os.open(tmp_path / "second", os.O_RDONLY)
    try:
        after = numbered_by_path.lstat(tmp_path / "second").st_ino
        assert after != before and numbered_by_path.fstat(fd).st_ino == after
    finally:
        os.close(fd)


# ---------------------------------------------------------------------- every road lands

@pytest.fixture
def inside(monkeypatch):
    """`inside(path)`: saves of the module directory `path` go entry by entry inside it (as
    into a mount point)."""
    real = os.path.ismount

    def arrange(path):
        path = os.path.realpath(path)
        monkeypatch.setattr(os.path, "ismount", lambda p: os.path.realpath(p) == path or real(p))

    return arrange


def _registry(monkeypatch):
    from quilta_ts_libs.deps.belcar_core import load_coordinator
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {DriftForecaster.MODULE_ID: DriftForecaster})


@pytest.mark.parametrize("how", ["new name", "replace (exchange)", "replace (two renames)", "inside"])
def test_block_saves_land_where_renames_renumber(tmp_path, monkeypatch, numbered_by_path, inside, how):
    if how == "replace (two renames)":
        monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda first, second: False)
    target = tmp_path / "block"
    if how != "new name":
        Regressor(model=["A", b""]).save(str(target))
        (target / "notes.txt").write_text("mine")
    if how == "inside":
        inside(target)
    save_roads.save("block", target, "B")
    assert save_roads.load("block", target) == ("B", True)
    assert temporaries(tmp_path) == [] and temporaries(target) == []
    assert [p for p in everything_below(target) if ".~" in p] == []
    if how != "new name":
        assert (target / "notes.txt").read_text() == "mine"


@pytest.mark.parametrize("road", ["score", "pipeline"])
def test_file_saves_land_where_renames_renumber(tmp_path, numbered_by_path, road):
    target = tmp_path / save_roads.target_name(road)
    for tag in ("A", "B"):  # a new name, then a replacement
        assert save_roads.save(road, target, tag) in (None, True)
        assert save_roads.load(road, target) == (tag, True)
    assert os.listdir(tmp_path) == [target.name]


def test_commits_and_pulls_land_where_renames_renumber(tmp_path, monkeypatch, numbered_by_path):
    _registry(monkeypatch)
    remote = DirRemote(tmp_path / "remote")
    repo = Repository(str(tmp_path / "local"), remote)
    record = repo.commit(DriftForecaster(5.0, 1.0), "m", ["en"])
    archive = os.path.join(repo.root, record.repo_path)
    with zipfile.ZipFile(archive) as opened:
        names = opened.namelist()
    assert "config.yml" in names and not any(".~" in n for n in names)
    assert list(Repository(repo.root, None).commits) == [record.uuid]
    repo.push()
    other = Repository(str(tmp_path / "other"), DirRemote(tmp_path / "remote"))
    other.fetch()
    other.pull(other.commits[record.uuid])
    assert list(other.commits) == [record.uuid]
    with open(os.path.join(other.root, record.repo_path), "rb") as pulled, open(archive, "rb") as committed:
        assert pulled.read() == committed.read()
    for folder in (os.path.dirname(archive), os.path.join(repo.root, ".models"),
                   os.path.join(other.root, ".models"), os.path.dirname(os.path.join(other.root, record.repo_path))):
        assert temporaries(folder) == []


# ------------------------------------------------------------------- a later writer wins

def _later_writer_after_the_move(monkeypatch, road, target, later):
    """Right after this save's move onto `target`, another writer's save (`later`, complete
    beside it) replaces `target`, the way another process's save would."""
    def replace_by_later():
        if road == "block":
            os.rename(target, str(target) + ".gone")
            os.rename(later, target)
            atomic_paths.remove_path(str(target) + ".gone")
        else:
            os.replace(later, target)

    if road == "block":
        real_swap = atomic_paths.swap._swap

        def swap(staged, destination, aside):
            old = real_swap(staged, destination, aside)
            replace_by_later()
            return old

        monkeypatch.setattr(atomic_paths.swap, "_swap", swap)
    else:
        real_replace = os.replace

        def replace(source, destination, **kwargs):
            real_replace(source, destination, **kwargs)
            if os.fspath(destination) == str(target) and os.path.lexists(later):
                replace_by_later()

        monkeypatch.setattr(os, "replace", replace)


@pytest.mark.parametrize("road, exchange", [("block", True), ("block", False), ("score", True), ("pipeline", True)],
                         ids=["block", "block (two renames)", "score", "pipeline"])
def test_a_save_replaced_right_after_by_a_later_writer_is_a_success(tmp_path, monkeypatch, road, exchange):
    if not exchange:
        monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda first, second: False)
    target = tmp_path / save_roads.target_name(road)
    save_roads.save(road, target, "A")
    later_folder = tmp_path / "elsewhere"
    later_folder.mkdir()
    later = later_folder / save_roads.target_name(road)
    save_roads.save(road, later, "C")
    _later_writer_after_the_move(monkeypatch, road, target, str(later))
    assert save_roads.save(road, target, "B") in (None, True)  # no error, and Score.save says True
    monkeypatch.undo()
    assert save_roads.load(road, target) == ("C", True)
    assert sorted(os.listdir(tmp_path)) == sorted([target.name, "elsewhere"])


def test_a_save_that_meets_a_later_writer_between_its_two_renames_lands(tmp_path, monkeypatch):
    # No exchange: the old block waits aside while the new one moves in. Another writer's
    # block arrives at the emptied path in between; this save then moves its own over it.
    monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda first, second: False)
    target = tmp_path / "block"
    save_roads.save("block", target, "A")
    (tmp_path / "elsewhere").mkdir()
    later = tmp_path / "elsewhere" / "block"
    save_roads.save("block", later, "C")
    real = os.rename

    def rename(source, destination):
        real(source, destination)
        if os.fspath(destination).endswith(".old") and later.exists():
            real(later, target)

    monkeypatch.setattr(os, "rename", rename)
    save_roads.save("block", target, "B")
    monkeypatch.undo()
    assert save_roads.load("block", target) == ("B", True)
    assert sorted(os.listdir(tmp_path)) == ["block", "elsewhere"]


# Saves `rounds` times on each road onto the shared targets in `folder`, each with its own tag,
# loading the path after every save; prints the failures it met as JSON.
WRITER = """
import json, os, sys, time
sys.path.insert(0, sys.argv[1])
import save_roads
folder, tag, rounds, check_dirs = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
open(os.path.join(folder, "ready-" + tag), "w").close()
while not os.path.exists(os.path.join(folder, "go")):
    time.sleep(0.001)
failures = []
for round_ in range(rounds):
    for road in save_roads.ROADS:
        path = os.path.join(folder, save_roads.target_name(road))
        try:
            answer = save_roads.save(road, path, tag)
            if answer not in (None, True):
                failures.append([road, "answered", repr(answer)])
        except Exception as exc:
            failures.append([road, "raised", "{}: {}".format(type(exc).__name__, exc)[:200]])
        if road != "block" or check_dirs:
            try:
                loaded = save_roads.load(road, path)
                if loaded[0] not in ("A", "B") or not loaded[1]:
                    failures.append([road, "loaded", repr(loaded)])
            except Exception as exc:
                failures.append([road, "load raised", "{}: {}".format(type(exc).__name__, exc)[:200]])
print(json.dumps(failures))
"""


def _exchanges_here(folder):
    first, second = os.path.join(folder, "x1"), os.path.join(folder, "x2")
    os.mkdir(first)
    os.mkdir(second)
    try:
        return atomic_paths.swap._exchange(first, second)
    finally:
        os.rmdir(first)
        os.rmdir(second)


def test_two_processes_saving_one_path_both_succeed_and_leave_one_whole_save(tmp_path):
    # Without an exchange a reader may meet the instant between the two renames: block loads
    # are then checked at the end only.
    check_dirs = _exchanges_here(str(tmp_path))
    writers = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(WRITER), HERE, str(tmp_path), tag, "12",
                                 "1" if check_dirs else "0"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for tag in ("A", "B")]
    while not all((tmp_path / ("ready-" + tag)).exists() for tag in ("A", "B")):
        assert all(w.poll() is None for w in writers), [w.communicate() for w in writers]
        time.sleep(0.01)
    (tmp_path / "go").touch()
    failures = []
    for writer in writers:
        out, err = writer.communicate()
        assert writer.returncode == 0, err[-4000:]
        failures += json.loads(out.strip().splitlines()[-1])
    assert failures == []
    for road in save_roads.ROADS:
        path = tmp_path / save_roads.target_name(road)
        assert save_roads.load(road, path)[0] in ("A", "B") and save_roads.load(road, path)[1]
    assert temporaries(tmp_path) == [] and temporaries(tmp_path / "block") == []


# ------------------------------------------------- a save whose work never reached the path

def test_a_work_directory_removed_and_made_again_at_its_name_still_fails(tmp_path, numbered_by_path):
    # On a file system numbering by path, a directory made again at the name has the number
    # of the one removed: the work directory is told by what the save wrote into it.
    target = tmp_path / "block"
    save_roads.save("block", target, "A")

    class TakenAway:  # a clean-up elsewhere removes the work directory halfway through the save
        def __reduce__(self):
            for name in temporaries(tmp_path):
                if name.endswith(".dir"):
                    atomic_paths.remove_path(str(tmp_path / name))
            return (str, ("B",))

    with pytest.raises(OSError, match="removed by someone else") as info:
        Regressor(model=["B", TakenAway()]).save(str(target))
    assert info.value.errno == errno.ESTALE
    assert save_roads.load("block", target) == ("A", True) and temporaries(tmp_path) == []


@pytest.mark.parametrize("road", ["score", "pipeline"])
def test_a_file_save_whose_temporary_was_removed_before_the_move_fails(tmp_path, monkeypatch, caplog, road):
    target = tmp_path / save_roads.target_name(road)
    save_roads.save(road, target, "A")
    real = atomic_paths.replace_file

    def removed_first(staged, destination):
        os.remove(staged)  # another host's clean-up took it
        return real(staged, destination)

    monkeypatch.setattr(atomic_paths, "replace_file", removed_first)
    if road == "score":
        assert Score.save({"content": "B"}, target) is False
        assert "removed by someone else" in caplog.text
    else:
        with pytest.raises(OSError, match="removed by someone else"):
            save_roads.save(road, target, "B")
    monkeypatch.undo()
    assert save_roads.load(road, target) == ("A", True) and os.listdir(tmp_path) == [target.name]


# ------------------------------------------------------- what tells the save's work apart

def test_a_kill_right_after_the_move_leaves_nothing_that_the_next_save_keeps(tmp_path, monkeypatch):
    target = tmp_path / "block"
    save_roads.save("block", target, "A")
    # Killed in the instant after the move: what told the work directory apart stays inside.
    for where in (atomic_paths, atomic_paths.claims):
        monkeypatch.setattr(where, "unmark_work_directory", lambda directory, written: None)
    save_roads.save("block", target, "B")
    monkeypatch.undo()
    left = temporaries(target)
    assert len(left) == 1 and save_roads.load("block", target) == ("B", True)
    save_roads.save("block", target, "C")
    assert save_roads.load("block", target) == ("C", True) and temporaries(target) == []
    with zipfile.ZipFile(io.BytesIO(Regressor.load(str(target)).as_bytes())) as archive:
        assert not any(".~" in n for n in archive.namelist())


def test_a_save_without_config_still_gives_a_new_directory_only_what_was_written(tmp_path):
    target = tmp_path / "fresh"
    with pytest.raises(KeyError):
        with module.ModuleSaver(str(target), "lib", "1.0") as saver:
            saver.add_dir("artifacts")
    assert everything_below(target) == ["artifacts"] and temporaries(tmp_path) == []


def test_a_full_disk_when_the_token_is_written_leaves_nothing(tmp_path, monkeypatch):
    target = tmp_path / "block"
    save_roads.save("block", target, "A")

    def full(self, path):
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(atomic_paths.Claim, "made", full)
    with pytest.raises(OSError) as info:
        save_roads.save("block", target, "B")
    assert info.value.errno == errno.ENOSPC
    monkeypatch.undo()
    assert save_roads.load("block", target) == ("A", True) and os.listdir(tmp_path) == ["block"]
