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


# A writer in another process: claims a temporary of each kind named on the command line beside
# `target` (or inside it), creates them, signals through `marker` and then waits ("live") or
# ends without releasing anything ("dead", as a kill would leave them).
WRITER = """
import os, sys, time
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
target, marker, fate, kinds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
claim = atomic_paths.Claim(target, "dir")
for kind in kinds:
    path = claim.sibling(kind)
    os.mkdir(path) if kind != "tmp" else open(path, "w").close()
    open(os.path.join(path, "x") if kind != "tmp" else path, "w").close()
open(marker, "w").close()
if fate == "dead":
    os._exit(0)
while True:
    time.sleep(1)
"""


def _writer(tmp_path, target, fate, *kinds):
    marker = str(tmp_path / "{}-{}.marker".format(os.path.basename(target), fate))
    child = subprocess.Popen([sys.executable, "-c", WRITER, target, marker, fate, *kinds])
    if fate == "dead":
        assert child.wait() == 0
    else:
        while not os.path.exists(marker):
            assert child.poll() is None, "the writer ended early"
            time.sleep(0.05)
    os.remove(marker)
    return child


def _locked_elsewhere(lock):
    probe = "import fcntl, os, sys\nfd = os.open(sys.argv[1], os.O_RDWR)\n" \
            "try:\n    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\nexcept OSError:\n    sys.exit(3)"
    return subprocess.run([sys.executable, "-c", probe, lock]).returncode == 3


def test_leftovers_are_judged_by_the_lock_their_writer_holds(tmp_path, dead_pid):
    target = str(tmp_path / "model")
    mine = atomic_paths.Claim(target, "tmp")
    open(mine.path, "w").close()
    live = _writer(tmp_path, target, "live", "tmp", "dir")
    try:
        dead = _writer(tmp_path, target, "dead", "tmp", "dir")
        # Its process id given to another process since (the parent of this one runs): the lock
        # alone decides.
        reused = os.getppid()
        for name in os.listdir(tmp_path):
            if ".~{}-".format(dead.pid) in name:
                os.rename(tmp_path / name, tmp_path / name.replace(".~{}-".format(dead.pid), ".~{}-".format(reused)))
        # No lock file (an earlier version's writer): only the age decides, whatever the pid says.
        young = _with_pid(atomic_paths.temporary_path(target), dead_pid)
        stale = _with_pid(atomic_paths.temporary_path(target, "dir"), os.getpid())
        earlier_old = str(tmp_path / "model.part-{}".format("a" * 32))
        earlier_new = str(tmp_path / ".model.{}.tmp".format("b" * 32))
        plain = [str(tmp_path / n) for n in ("model", "model.tmp", ".model.~x-abcdef.tmp", "notes.part")]
        for path in (young, stale, earlier_old, earlier_new, *plain):
            open(path, "w").close()
        day_and_more = time.time() - atomic_paths.LEFTOVER_AGE - 60
        for path in (stale, earlier_old, *plain):
            os.utime(path, (day_and_more, day_and_more))
        before = set(os.listdir(tmp_path))
        of_live = {n for n in before if ".~{}-".format(live.pid) in n}
        of_dead = {n for n in before if ".~{}-".format(reused) in n}
        assert len(of_live) == len(of_dead) == 3  # the lock file, the file and the directory
        # This process's own claim, reached by another spelling of the folder, stays held.
        removed_first = atomic_paths.remove_leftovers(os.path.relpath(tmp_path))
        assert os.path.exists(mine.path) and _locked_elsewhere(mine.lock_path)
        removed = atomic_paths.remove_leftovers(tmp_path) + removed_first
        assert sorted(removed) == sorted(of_dead | {os.path.basename(stale), os.path.basename(earlier_old)})
        assert set(os.listdir(tmp_path)) == before - set(removed)
        assert of_live | {os.path.basename(mine.path), os.path.basename(young)} <= set(os.listdir(tmp_path))
    finally:
        live.kill()
        live.wait()
    with mine:
        pass  # removes its file and lock
    # The live writer is gone now: its names go at the next clean-up.
    assert sorted(atomic_paths.remove_leftovers(tmp_path)) == sorted(of_live)
    assert atomic_paths.remove_leftovers(tmp_path / "missing") == []


# A clean-up in another process while a load holds the lock of `loaded`: it pauses once it
# holds the lock of a lock file it found free, signalling through `marker`, until `go` appears.
PAUSED_CLEAN_UP = """
import fcntl, os, sys, time
from quilta_ts_libs.deps.belcar_core.toolkit.atomic_paths import leftovers
folder, loaded, marker, go = sys.argv[1:5]
load = os.open(loaded, os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(load, fcntl.LOCK_SH)
probe = leftovers._probe

def pausing(lock, *args, **kwargs):
    held = probe(lock, *args, **kwargs)
    if held is not None:
        open(marker, "w").close()
        while not os.path.exists(go):
            time.sleep(0.001)
    return held

leftovers._probe = pausing
leftovers.remove_leftovers(folder)
"""


@pytest.mark.parametrize("inside", [False, True], ids=["beside", "inside"])
def test_a_save_whose_new_lock_file_a_clean_up_locks_first_leaves_none_behind(tmp_path, monkeypatch, inside):
    # A clean-up of another process locks a save's new lock file in the instant between its
    # creation and the save's own lock, and takes it for a gone writer's. Beside the target it
    # removes it; inside a directory that a load holds it leaves it (entries may move there).
    # Either way the save claims another name and, once it returns, no lock file of its is left.
    from quilta_ts_libs.deps.belcar_core import module

    target = tmp_path / "block"
    target.mkdir()
    (target / "config.yml").write_text("block_id: m\nversion: A\n")
    if inside:  # (a directory that cannot be replaced: the save goes entry by entry)
        real_ismount = os.path.ismount
        monkeypatch.setattr(os.path, "ismount", lambda p: os.path.abspath(p) == str(target) or real_ismount(p))
    folder = target if inside else tmp_path
    marker, go = tmp_path / "probed", tmp_path / "go"
    real_lock, children = atomic_paths.lockless._lock, []

    def lock_after_the_clean_up(fd, mode):
        name = os.path.basename(os.readlink("/proc/self/fd/%d" % fd))
        if children or not (name.endswith(".lock") and ".~{}-".format(os.getpid()) in name):
            return real_lock(fd, mode)
        children.append(subprocess.Popen([sys.executable, "-c", PAUSED_CLEAN_UP, str(folder), str(target),
                                          str(marker), str(go)]))
        deadline = time.monotonic() + 300  # a guard against a hang, not a measure
        while not marker.exists():
            assert children[0].poll() is None, "the clean-up ended before it locked the lock file"
            assert time.monotonic() < deadline, "the clean-up never locked the lock file"
            time.sleep(0.001)
        try:
            refusal = real_lock(fd, mode)
            assert refusal in (errno.EAGAIN, errno.EACCES)  # the clean-up holds it
            return refusal
        finally:
            go.touch()

    monkeypatch.setattr(atomic_paths.lockless, "_lock", lock_after_the_clean_up)
    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        with open(os.path.join(saver.work_path, "model.bin"), "w") as f:
            f.write("B")
        saver.update_config({"block_id": "m", "version": "B"})
    assert children and children[0].wait(300) == 0
    monkeypatch.undo()
    assert module.ModuleConfig.load(str(target)).version == "B" and (target / "model.bin").read_text() == "B"
    left = [os.path.join(f, n) for f in (tmp_path, target) for n in os.listdir(f) if atomic_paths.is_temporary_name(n)]
    assert left == []


@pytest.mark.parametrize("state, expected", [
    ("between renames", "old"),   # the old content moved aside, the new one not yet in place
    ("empty target", "old"),      # the same, and an empty directory made at the path since
    ("after the swap", "new"),    # the new content in place, the old one not yet removed
])
def test_a_killed_swap_leaves_its_target_whole_after_the_clean_up(tmp_path, state, expected):
    target = tmp_path / "target"
    kinds = ("old",) if state == "after the swap" else ("old", "dir")
    _writer(tmp_path, str(target), "dead", *kinds)
    old = next(p for p in tmp_path.iterdir() if p.name.endswith(".old"))
    (old / "x").write_text("old")
    if state != "between renames":
        target.mkdir()
    if state == "after the swap":
        (target / "x").write_text("new")
    atomic_paths.remove_leftovers(tmp_path)
    assert os.listdir(tmp_path) == ["target"] and (target / "x").read_text() == expected


@pytest.mark.parametrize("seed", range(3))
def test_a_killed_swap_without_a_lock_file_is_settled_by_its_old_modules_lock(tmp_path, seed):
    # Where fcntl locks fail a claim has no lock file; the old module a swap moved aside is its
    # writer's until the writer ends (it holds that directory's lock through the swap): a
    # clean-up settles it at once when nobody holds that lock (put back where the path is
    # empty, else removed, also once its own removal emptied it), and leaves it while someone
    # does. An emptied `.old` left by a move into a directory whose clean-up was killed is no
    # swap's and waits for its age as before.
    import fcntl
    import random

    rng = random.Random(seed)
    cases = ["between renames", "after the swap", "emptied after the swap", "held", "emptied move"]
    for case in rng.sample(cases, len(cases)):
        folder = tmp_path / "{}-{}".format(seed, case.replace(" ", "-"))
        target = folder / "block"
        target.mkdir(parents=True)
        old_files = {"f%d" % n: "old %d %d" % (seed, n) for n in range(rng.randint(1, 4))}
        # (one writer's names: the same stem, "inside" the directory for a move into it)
        old = atomic_paths.temporary_path(target / "block" if case == "emptied move" else target, "old")
        work = old[:-len("old")] + "dir"
        if case == "emptied move":
            (target / "config.yml").write_text("new")
            os.mkdir(old)
            os.mkdir(work)
        else:
            os.rename(target, old)
            for name, text in old_files.items():
                with open(os.path.join(old, name), "w") as f:
                    f.write(text)
            os.mkdir(work)
            if case.endswith("after the swap"):
                os.rename(work, target)
                (target / "f0").write_text("new")
            if case == "emptied after the swap":
                for name in old_files:
                    os.remove(os.path.join(old, name))
        held = os.open(old, os.O_RDONLY | os.O_DIRECTORY)
        try:
            if case == "held":
                fcntl.flock(held, fcntl.LOCK_EX)
            atomic_paths.remove_leftovers(folder)
            if target.is_dir():
                atomic_paths.remove_leftovers(target)
        finally:
            os.close(held)
        found = {os.path.relpath(os.path.join(r, n), folder) for r, ds, fs in os.walk(folder) for n in ds + fs}
        temporaries = sorted(n for n in found if atomic_paths.is_temporary_name(os.path.basename(n)))
        if case == "between renames":
            assert temporaries == [] and {n: (target / n).read_text() for n in os.listdir(target)} == old_files
        elif case.endswith("after the swap"):
            assert temporaries == [] and os.listdir(target) == ["f0"] and (target / "f0").read_text() == "new"
        elif case == "held":
            assert not target.exists() and len(temporaries) == 2
        else:
            assert sorted(found) == sorted(["block", "block/config.yml"] + [
                "block/" + os.path.basename(p) for p in (old, work)]), case


def _die(claim):
    """What a kill of its writer does to a claim: the kernel drops the lock, the files stay."""
    atomic_paths.claims._held.pop(claim._lock_id)
    os.close(claim._fd)
    claim._fd = None


@pytest.mark.parametrize("moved, expected", [
    # The old config.yml and model.pkl aside, the new model.pkl in: the old entries go back.
    (("model.pkl",), {"config.yml": "A", "model.pkl": "a", "notes": "mine"}),
    # Every entry in, config.yml last: the move had finished, the old entries are dropped.
    (("model.pkl", "extra", "config.yml"), {"config.yml": "B", "model.pkl": "b", "extra": "b", "notes": "mine"}),
])
def test_a_killed_move_inside_a_directory_is_undone_by_the_clean_up(tmp_path, moved, expected):
    target = tmp_path / "target"
    target.mkdir()
    for name, text in (("config.yml", "A"), ("model.pkl", "a"), ("notes", "mine")):
        (target / name).write_text(text)
    claim = atomic_paths.Claim(target, "dir", inside=True, last="config.yml")
    staged, aside = claim.path, claim.sibling("old")
    assert os.path.dirname(staged) == str(target)
    os.mkdir(staged)
    os.mkdir(aside)
    for name, text in (("config.yml", "B"), ("model.pkl", "b"), ("extra", "b")):
        with open(os.path.join(staged, name), "w") as f:
            f.write(text)
    for name in ("config.yml", "model.pkl"):
        os.rename(target / name, os.path.join(aside, name))
    for name in moved:
        os.rename(os.path.join(staged, name), target / name)
    _die(claim)
    atomic_paths.remove_leftovers(tmp_path)  # the folder above: nothing of this save there
    assert os.path.isdir(aside)
    atomic_paths.remove_leftovers(target)
    assert _tree(target) == expected


def test_replace_entries_moves_everything_in_and_config_last(tmp_path, monkeypatch):
    target = tmp_path / "target"
    target.mkdir()
    (target / "config.yml").write_text("A")
    (target / "sub").mkdir()
    (target / "sub" / "old.bin").write_text("a")
    (target / "notes").write_text("mine")
    with atomic_paths.Claim(target, "dir", inside=True, last="config.yml") as claim:
        os.makedirs(os.path.join(claim.path, "sub"))
        for name in ("config.yml", "sub/new.bin", "model.pkl"):
            with open(os.path.join(claim.path, name), "w") as f:
                f.write("B")
        real, order = os.rename, []
        monkeypatch.setattr(os, "rename", lambda a, b: (order.append((a, b)), real(a, b))[1])
        atomic_paths.replace_entries(claim.path, str(target), claim, "config.yml")
        monkeypatch.undo()
    assert _tree(target) == {"config.yml": "B", "sub/new.bin": "B", "model.pkl": "B", "notes": "mine"}
    # The old config.yml stays until every other entry is in; the new one replaces it last.
    assert order[-1] == (os.path.join(claim.path, "config.yml"), str(target / "config.yml"))
    assert not [a for a, _ in order if a == str(target / "config.yml")]
    assert os.listdir(tmp_path) == ["target"]


def test_a_replaced_file_followed_by_a_later_writer_is_saved(tmp_path, monkeypatch):
    target = tmp_path / "f"
    with atomic_paths.held_temporary(target) as staged:
        with open(staged, "w") as f:
            f.write("mine")
        real = os.replace

        def another_writer_follows(source, destination):
            real(source, destination)
            other = str(tmp_path / "other")
            with open(other, "w") as f:
                f.write("theirs")
            real(other, destination)

        monkeypatch.setattr(os, "replace", another_writer_follows)
        atomic_paths.replace_file(staged, target)  # the last writer wins: no error
    assert os.listdir(tmp_path) == ["f"] and target.read_text() == "theirs"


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
        monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda a, b: False)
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
    monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda a, b: False)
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


@pytest.mark.parametrize("claimed", [False, True], ids=["own claim", "writer's claim"])
def test_old_content_that_cannot_go_back_is_kept_for_the_next_clean_up(tmp_path, monkeypatch, claimed):
    # No exchange, and both the second rename and its roll-back fail: the old module is then
    # only under the writer's ".old" name, which neither the save nor its claim may remove.
    monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda a, b: False)
    target = tmp_path / "target"
    target.mkdir()
    (target / "old.txt").write_text("A")
    claim = atomic_paths.Claim(str(target), "dir") if claimed else None
    staged = _staged(tmp_path, {"config.yml": "B"})
    real = os.rename

    def only_aside(source, destination):  # every move onto the emptied target fails
        if os.path.basename(destination) == "target" and not os.path.lexists(destination):
            raise OSError(errno.EIO, "I/O error")
        return real(source, destination)

    monkeypatch.setattr(os, "rename", only_aside)
    with pytest.raises(OSError):
        try:
            atomic_paths.replace_directory(staged, str(target), claim=claim)
        finally:
            if claim is not None:
                try:
                    claim.remove_temporaries()
                finally:
                    claim.release()
    monkeypatch.undo()
    assert not target.exists()
    kept = [n for n in os.listdir(tmp_path) if n.endswith(".old")]
    assert len(kept) == 1 and _tree(tmp_path / kept[0]) == {"old.txt": "A"}
    atomic_paths.remove_leftovers(str(tmp_path))
    assert _tree(target) == {"old.txt": "A"}
    # (the unheld work directory of this test stays until it is a day old)
    assert sorted(os.listdir(tmp_path)) == sorted(["target", os.path.basename(staged)])


def test_a_swap_without_locks_keeps_its_mark_while_its_old_module_is_aside(tmp_path, monkeypatch):
    # Where no lock is given, nothing tells a clean-up (or another save that lands) that a save
    # is in its swap: the mark may go at any moment while nothing is aside. Retired before any
    # rename of the save, the mark is there again whenever its old module is aside (the save
    # makes it again once it has moved it), and the save that lands leaves only its target.
    import fcntl

    def refused(*args, **kwargs):
        raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

    monkeypatch.setattr(atomic_paths.swap, "_exchange", lambda a, b: False)
    monkeypatch.setattr(fcntl, "flock", refused)
    monkeypatch.setattr(fcntl, "lockf", refused)
    real, seen = os.rename, []
    for point in range(6):
        folder = tmp_path / str(point)
        folder.mkdir()
        target = folder / "target"
        target.mkdir()
        (target / "old.txt").write_text("A")
        mark = atomic_paths.names.swap_mark(str(target))
        staged = _staged(folder, {"config.yml": "B"})
        renames, marked = [], []

        def renaming(source, destination):
            renames.append(destination)
            if len(renames) - 1 == point:
                atomic_paths.leftovers.retire_mark(str(target))
            if source == staged and not os.path.lexists(str(target)):
                marked.append(os.path.lexists(mark))  # (the old module aside)
            return real(source, destination)

        monkeypatch.setattr(os, "rename", renaming)
        atomic_paths.replace_directory(staged, str(target))
        monkeypatch.setattr(os, "rename", real)
        seen.append((point, marked, _tree(target), os.listdir(folder)))
    assert [s[1:] for s in seen] == [([True], {"config.yml": "B"}, ["target"])] * 6
