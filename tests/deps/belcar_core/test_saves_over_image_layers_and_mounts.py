"""Module saves where directories cannot be renamed or hold a mount.

A module directory that an overlay's lower layer holds (a model shipped in a container image)
cannot be renamed: the save copies such directories aside and still lands with the old module
or the new one whole, also after a kill. A volume mounted below a module directory is never
moved, emptied or hidden: the new module's entries under it go into it, its other files stay,
and a module with a file in its place is refused naming the mount."""

import errno
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from quilta_ts_libs.deps.belcar_core import module
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from optional_stacks import in_ci

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from image_layer import freeze_directories  # noqa: E402


def save(target, version, files):
    """Saves a module at `target`: "config.yml" with `version`, and `files` (relative path ->
    text)."""
    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        for relative, text in files.items():
            _, folder = saver.add_dir(os.path.dirname(relative) or ".")
            with open(os.path.join(folder, os.path.basename(relative)), "w") as f:
                f.write(text)
        saver.update_config({"block_id": "m", "version": version})


def version(target):
    return module.ModuleConfig.load(str(target)).version


def files(folder):
    """relative path -> text of every file below `folder` but "config.yml" (which holds the
    time of the save)."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            if relative != "config.yml":
                with open(path) as f:
                    found[relative] = f.read()
    return found


def temporaries(*folders):
    return [os.path.join(str(f), n) for f in folders if os.path.isdir(f)
            for n in os.listdir(f) if atomic_paths.is_temporary_name(n)]


def need_root():
    """Mounts want root: skipped without it, failed under CI (which runs as root)."""
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        return
    if in_ci():
        pytest.fail("these tests need root, which the CI run has", pytrace=False)
    pytest.skip("needs root (mounts)")


def mounts_under(folder):
    """The mount points at or below `folder`, read from the kernel's table (not through the
    code under test), deepest first."""
    prefix, found = os.path.realpath(folder).rstrip(os.sep) + os.sep, []
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            point = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), line.split(b" ")[4])
            point = os.fsdecode(point)
            if (point + os.sep).startswith(prefix):
                found.append(point)
    return sorted(found, key=lambda p: (-p.count(os.sep), p))


def unmount_all(folder):
    for mount in mounts_under(folder):  # deepest first; also those a save may have hidden
        subprocess.run(["umount", "-l", mount], check=False)


# A child that saves `files` as version "B" over the module at `target` and waits to be killed
# at a given instant. "exdev": the directories there cannot be renamed (EXDEV, as an overlay's
# lower layer's); it stops once the old "artifacts" is copied aside and removed. "volume": it
# stops once the first new entry has gone into the volume mounted at `where`.
# The child imports the layer stand-in from beside this file.
CHILD_PATH = "import sys; sys.path.insert(0, %r)\n" % HERE
CHILD = """
import errno, json, os, sys, time
from quilta_ts_libs.deps.belcar_core import module
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

target, marker, mode, where, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], json.loads(sys.argv[5])

def wait_here():
    open(marker, "w").close()
    while True:
        time.sleep(1)

rename = os.rename
if mode == "exdev":
    from image_layer import freeze_directories

    pins, exdev_rename, exchange = freeze_directories(target, rename)
    os.rename, atomic_paths.swap._exchange = exdev_rename, exchange
    move_aside = atomic_paths.entries._move_aside

    def stopping(path, destination, spare):
        move_aside(path, destination, spare)
        if os.path.basename(path) == "artifacts":
            wait_here()

    atomic_paths.entries._move_aside = stopping
else:
    mount = os.path.join(target, where)

    def stopping_rename(source, destination):
        rename(source, destination)
        if os.path.dirname(destination) == mount and os.path.dirname(source).endswith(".dir"):
            wait_here()

    os.rename = stopping_rename

with module.ModuleSaver(target, "quilta", "1") as saver:
    for relative, text in files.items():
        _, folder = saver.add_dir(os.path.dirname(relative) or ".")
        with open(os.path.join(folder, os.path.basename(relative)), "w") as f:
            f.write(text)
    saver.update_config({"block_id": "m", "version": "B"})
open(marker + ".done", "w").close()
"""


def kill_midway(tmp_path, target, mode, new_files, where=""):
    marker = str(tmp_path / "child.marker")
    child = subprocess.Popen([sys.executable, "-c", CHILD_PATH + textwrap.dedent(CHILD), str(target), marker, mode, where,
                              json.dumps(new_files)])
    deadline = time.monotonic() + 300  # a guard against a hang, not a measure
    while not os.path.exists(marker):
        assert child.poll() is None, "the saving child ended before the instant it was to be killed at"
        assert time.monotonic() < deadline, "the saving child never reached the instant"
        time.sleep(0.05)
    child.send_signal(signal.SIGKILL)
    child.wait()


# ----------------------------------------------------------------- directories that cannot be renamed

OLD = {"artifacts/model.bin": "A", "notes/readme": "mine"}
NEW = {"artifacts/model.bin": "B", "artifacts/extra.bin": "B"}
SAVED = {"artifacts/model.bin": "B", "artifacts/extra.bin": "B", "notes/readme": "mine"}


@pytest.fixture
def image_layer(tmp_path, monkeypatch):
    """A saved module whose directories cannot be renamed (EXDEV), as those of an overlay's
    lower layer: the directories present now are held open (so no new one takes their inode
    number) and refused by `os.rename` and by the exchange."""
    target = tmp_path / "block"
    save(target, "A", OLD)
    pins, exdev_rename, exchange = freeze_directories(target, os.rename)
    monkeypatch.setattr(os, "rename", exdev_rename)
    monkeypatch.setattr(atomic_paths.swap, "_exchange", exchange)
    yield target
    monkeypatch.undo()
    for fd in pins:
        os.close(fd)


def test_a_module_whose_directories_cannot_be_renamed_is_saved_over(image_layer, tmp_path):
    target = image_layer
    save(target, "B", NEW)
    assert version(target) == "B" and files(target) == SAVED
    assert temporaries(tmp_path, target, target / "artifacts") == []
    save(target, "C", {"artifacts/model.bin": "C"})  # and again, over the copies now there
    assert version(target) == "C" and files(target)["artifacts/model.bin"] == "C"


def test_a_failure_after_the_copy_aside_puts_the_old_module_back(image_layer, tmp_path, monkeypatch):
    target = image_layer
    rename = os.rename

    def full(source, destination):  # the new "artifacts" cannot go in: the old one is gone by then
        if destination == str(target / "artifacts") and os.path.dirname(source).endswith(".dir"):
            assert not os.path.lexists(destination)
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), source, destination)
        rename(source, destination)

    monkeypatch.setattr(os, "rename", full)
    with pytest.raises(OSError) as info:
        save(target, "B", NEW)
    assert info.value.errno == errno.ENOSPC
    assert version(target) == "A" and files(target) == OLD
    assert temporaries(tmp_path, target) == []


def test_a_kill_after_the_copy_aside_leaves_the_old_module_to_the_clean_up(tmp_path):
    target = tmp_path / "block"
    save(target, "A", OLD)
    kill_midway(tmp_path, target, "exdev", NEW)
    assert not (target / "artifacts").exists() and temporaries(target)
    atomic_paths.remove_leftovers(tmp_path)  # what the next save does first
    atomic_paths.remove_leftovers_inside(target)
    assert version(target) == "A" and files(target) == OLD
    assert temporaries(tmp_path, target) == []


@pytest.fixture
def overlay(tmp_path):
    """A module saved into an overlay's lower layer (an image's), seen through the overlay."""
    need_root()
    layers = {name: tmp_path / name for name in ("lower", "upper", "work", "merged")}
    for folder in layers.values():
        folder.mkdir()
    save(layers["lower"] / "block", "A", OLD)
    options = "lowerdir={lower},upperdir={upper},workdir={work}".format(**layers)
    done = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, str(layers["merged"])],
                          capture_output=True, text=True)
    if done.returncode != 0:  # nothing the set-up installs: a kernel without overlays only skips
        pytest.skip("the kernel refuses an overlay mount here: " + done.stderr.strip())
    yield layers["merged"] / "block", layers["lower"] / "block"
    unmount_all(tmp_path)


def test_a_module_in_an_overlay_lower_layer_is_saved_over(overlay):
    target, image = overlay
    with pytest.raises(OSError) as info:  # what the system refuses: a directory of the image moves
        os.rename(target / "artifacts", target / "moved")
    assert info.value.errno == errno.EXDEV
    save(target, "B", NEW)
    assert version(target) == "B" and files(target) == SAVED
    assert temporaries(target.parent, target, target / "artifacts") == []
    save(target, "C", {"artifacts/model.bin": "C"})
    assert version(target) == "C" and files(target)["artifacts/model.bin"] == "C"
    assert version(image) == "A" and files(image) == OLD  # the image itself is as shipped


# ------------------------------------------------------------------------ a volume mounted below

VOLUME = {"keep.txt": "mine", "sub/y": "mine"}
BEFORE = {"artifacts/model.bin": "A", "deep/notes": "A"}


@pytest.fixture(params=[("tmpfs", "data"), ("bind", "data"), ("bind", "deep/data")],
                ids=["tmpfs", "bind", "bind-deeper"])
def volume(request, tmp_path):
    """A saved module (in a folder whose name has a blank, which the mount table escapes) with a
    volume mounted below it that holds files; yields (module directory, mount)."""
    need_root()
    kind, where = request.param
    target = tmp_path / "saved models" / "block"
    save(target, "A", BEFORE)
    mount = target / where
    mount.mkdir()
    if kind == "tmpfs":
        command = ["mount", "-t", "tmpfs", "tmpfs", str(mount)]
    else:
        (tmp_path / "volume").mkdir()
        command = ["mount", "--bind", str(tmp_path / "volume"), str(mount)]
    subprocess.run(command, check=True)
    for relative, text in VOLUME.items():
        os.makedirs(os.path.dirname(mount / relative), exist_ok=True)
        (mount / relative).write_text(text)
    yield target, mount
    unmount_all(tmp_path)


def left_in_place(target, mount):
    """The volume is still mounted where it was, and nowhere else (not under a hidden leftover);
    no save left anything behind."""
    assert mounts_under(target.parent.parent) == [str(mount)]
    assert temporaries(target.parent, target, mount, mount.parent) == []
    return files(mount)


@pytest.mark.parametrize("writes, volume_after", [  # what the new module has below the mount
    ({}, VOLUME),
    ({"keep.txt": "theirs", "new.bin": "B", "sub/x": "B"}, {"keep.txt": "theirs", "new.bin": "B", "sub/x": "B",
                                                            "sub/y": "mine"}),
], ids=["around it", "into it"])
def test_a_save_leaves_a_volume_mounted_below_in_place_with_its_files(volume, writes, volume_after, caplog):
    target, mount = volume
    where = os.path.relpath(mount, target)
    device = os.stat(mount).st_dev
    new = {"artifacts/model.bin": "B", **{os.path.join(where, k): v for k, v in writes.items()}}
    save(target, "B", new)
    assert version(target) == "B" and files(target)["artifacts/model.bin"] == "B"
    assert left_in_place(target, mount) == volume_after and os.stat(mount).st_dev == device
    assert any(str(mount) in r.getMessage() and r.levelname == "WARNING" for r in caplog.records)
    save(target, "C", {"artifacts/model.bin": "C"})
    assert version(target) == "C" and left_in_place(target, mount) == volume_after


def test_a_module_with_a_file_in_place_of_a_mount_is_refused_naming_it(volume):
    target, mount = volume
    where = os.path.relpath(mount, target)
    with pytest.raises(OSError, match="is a mount, which a save never moves or empties") as info:
        save(target, "B", {"artifacts/model.bin": "B", where: "a file"})
    assert info.value.errno == errno.EBUSY and str(mount) in str(info.value)
    assert version(target) == "A" and files(target)["artifacts/model.bin"] == "A"
    assert left_in_place(target, mount) == VOLUME


def test_a_save_into_a_volume_killed_midway_leaves_the_old_module_to_the_clean_up(volume, tmp_path):
    target, mount = volume
    where = os.path.relpath(mount, target)
    new = {"artifacts/model.bin": "B", os.path.join(where, "keep.txt"): "theirs",
           os.path.join(where, "new.bin"): "B"}
    kill_midway(tmp_path, target, "volume", new, where)
    # Killed midway: the old config.yml stays until every new entry is in.
    assert (mount / "keep.txt").read_text() == "theirs" and "version: A" in (target / "config.yml").read_text()
    atomic_paths.remove_leftovers(target.parent)  # what the next save does first
    atomic_paths.remove_leftovers_inside(target)
    assert version(target) == "A" and files(target)["artifacts/model.bin"] == "A"
    assert left_in_place(target, mount) == VOLUME
    save(target, "C", new)
    assert version(target) == "C" and left_in_place(target, mount)["keep.txt"] == "theirs"


# ---------------------------------------------------------------------------- the table of mounts

def test_mounts_come_from_the_mount_table_with_its_escapes(tmp_path, monkeypatch):
    table = tmp_path / "mountinfo"
    line = "{} 30 0:{} / {} rw,relatime shared:1 - tmpfs tmpfs rw\n"
    points = [r"/srv/saved\040models/block", r"/srv/saved\040models/block/data", r"/srv/saved\040models/blocks",
              r"/srv/saved\040models/block/a/b\011c", "/"]
    table.write_text("".join(line.format(40 + i, i, p) for i, p in enumerate(points)))
    monkeypatch.setattr(atomic_paths.mounts, "_MOUNT_TABLE", str(table))
    assert atomic_paths.mounts_at_or_below("/srv/saved models/block") == [
        "/srv/saved models/block/a/b\tc", "/srv/saved models/block/data", "/srv/saved models/block"]
    assert atomic_paths.mounts_at_or_below("/srv/saved models/block/data/x") == []
    # Without a table (other systems), a change of device between a directory and its parent tells.
    monkeypatch.setattr(atomic_paths.mounts, "_MOUNT_TABLE", str(tmp_path / "none"))
    (tmp_path / "m" / "v").mkdir(parents=True)
    assert atomic_paths.mounts_at_or_below(tmp_path / "m") == []
    monkeypatch.setattr(os.path, "ismount", lambda p: p == str(tmp_path / "m" / "v"))
    assert atomic_paths.mounts_at_or_below(tmp_path / "m") == [str(tmp_path / "m" / "v")]


def test_an_undo_killed_midway_is_not_taken_for_a_finished_move(tmp_path, monkeypatch):
    # The last entry of a move into a directory comes back last, so that the next clean-up,
    # which judges by it, still sees an unfinished move and puts the rest back.
    folder, old = tmp_path / "block", tmp_path / "block" / ".aside"
    old.mkdir(parents=True)
    for name in ("a", "config.yml", "z"):
        (old / name).write_text("old " + name)
    rename, calls = os.rename, []

    def killed_after_one(source, destination):
        calls.append(source)
        if len(calls) > 1:
            raise OSError(errno.EIO, "killed")
        rename(source, destination)

    monkeypatch.setattr(os, "rename", killed_after_one)
    with pytest.raises(OSError):
        atomic_paths.settling._undo_entries(str(folder), str(old), "config.yml")
    assert not (folder / "config.yml").exists()
    monkeypatch.undo()
    atomic_paths.settling._undo_entries(str(folder), str(old), "config.yml")
    assert sorted(os.listdir(folder)) == [".aside", "a", "config.yml", "z"] and os.listdir(old) == []


# ------------------------------------------ saves entry by entry: writers, kills and readers

import entry_saves  # noqa: E402
from quilta_ts_libs.deps.belcar_core import load_coordinator  # noqa: E402


@pytest.fixture
def tagged(monkeypatch):
    monkeypatch.setitem(load_coordinator.MODULE_REGISTRY, entry_saves.Tagged.MODULE_ID, entry_saves.Tagged)


@pytest.fixture
def tmpfs_point(tmp_path):
    """A module directory that is a tmpfs mount point, holding a module saved as "A"."""
    need_root()
    target = tmp_path / "block"
    target.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(target)], check=True)
    entry_saves.save(target, "A")
    yield target
    unmount_all(tmp_path)


class Image:
    """A module directory in an overlay's lower layer (an image's), seen through the overlay;
    `fresh()` mounts the overlay again over the image as shipped (the module "A")."""

    def __init__(self, folder):
        need_root()
        self.folder = folder
        self.lower = folder / "lower"
        entry_saves.save(self.lower / "block", "A")
        self.target = folder / "merged" / "block"

    def fresh(self):
        unmount_all(self.folder)
        for name in ("upper", "work", "merged"):
            atomic_paths.remove_path(str(self.folder / name))
            (self.folder / name).mkdir()
        options = "lowerdir={},upperdir={},workdir={}".format(self.lower, self.folder / "upper", self.folder / "work")
        done = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, str(self.folder / "merged")],
                              capture_output=True, text=True)
        if done.returncode != 0:  # nothing the set-up installs: a kernel without overlays only skips
            pytest.skip("the kernel refuses an overlay mount here: " + done.stderr.strip())
        return self.target


@pytest.fixture
def image(tmp_path):
    layers = Image(tmp_path / "layers")
    yield layers
    unmount_all(tmp_path)


# Saves the module tagged `<tag><round>` into `target` once per round, when the file `go-<round>`
# appears in `folder`, and tells how it went in `done-<round>-<tag>`. "lockless": the file system
# gives no lock (fcntl's calls refused with ENOLCK).
ROUND_WRITER = CHILD_PATH + """
import errno, fcntl, os, sys, time
import entry_saves
target, folder, tag, rounds, mode = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
if mode == "lockless":
    def refuse(*args, **kwargs):
        raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))
    fcntl.flock = fcntl.lockf = refuse
for round_ in range(rounds):
    while not os.path.exists(os.path.join(folder, "go-%d" % round_)):
        time.sleep(0.0005)
    outcome = entry_saves.failure(target, "%s%d" % (tag, round_), limit=None) or "saved"
    done = os.path.join(folder, "done-%d-%s" % (round_, tag))
    with open(done + ".part", "w") as f:
        f.write(outcome)
    os.replace(done + ".part", done)
"""


def _rounds_of_two_writers(folder, target, rounds, mode="", before_round=None):
    """Two processes save into `target` at the same moment, `rounds` times; returns per round the
    two outcomes and what `target` loads as afterwards."""
    folder.mkdir()
    if before_round is not None:
        before_round()
    writers = [subprocess.Popen([sys.executable, "-c", ROUND_WRITER, str(target), str(folder), tag, str(rounds), mode],
                                stderr=subprocess.PIPE, text=True) for tag in ("A", "B")]
    results = []
    try:
        for round_ in range(rounds):
            if round_ and before_round is not None:
                before_round()
            (folder / ("go-%d" % round_)).touch()
            outcomes = {}
            for tag, writer in zip(("A", "B"), writers):
                done = folder / ("done-%d-%s" % (round_, tag))
                deadline = time.monotonic() + 300  # a guard against a hang, not a measure
                while not done.exists():
                    # (A writer ends once it told of its last round: only one that ended first failed.)
                    assert writer.poll() is None or done.exists(), (round_, tag, writer.communicate()[1][-3000:])
                    assert time.monotonic() < deadline, "round {} never ended".format(round_)
                    time.sleep(0.001)
                outcomes[tag] = done.read_text()
            try:
                loaded = entry_saves.load(target)
            except Exception as exc:  # what the test reports
                loaded = "{}: {}".format(type(exc).__name__, exc)
            results.append((round_, outcomes, loaded, temporaries(target)))
    finally:
        for writer in writers:
            writer.wait(300)
    return results


def _mixed_or_failed(results, locks=True):
    """The rounds that did not end with one whole save of a writer that reported it saved, or in
    which a writer failed (where locks are given) or failed with another error than the refusal
    of a save meeting another's move (where none are)."""
    bad = []
    for round_, outcomes, loaded, left in results:
        saved = {tag + str(round_) for tag, outcome in outcomes.items() if outcome == "saved"}
        refused = [o for o in outcomes.values() if o != "saved"]
        whole = isinstance(loaded, tuple) and loaded[1] and loaded[0] in saved
        if locks:
            fine = whole and not refused
        else:
            fine = whole and all("another save is moving its entries in now" in o for o in refused)
        if not fine or left:
            bad.append((round_, outcomes, loaded, left))
    return bad


@pytest.mark.parametrize("mode", ["", "lockless"], ids=["locks", "no locks"])
def test_two_writers_saving_into_a_mount_point_leave_one_whole_save_each_round(tmpfs_point, tmp_path, tagged, mode):
    # The second writer waits for the first writer's move and then moves its own in whole;
    # where no lock is given, it refuses its save naming the path instead of mixing the two.
    results = _rounds_of_two_writers(tmp_path / "rounds", tmpfs_point, 100, mode)
    assert _mixed_or_failed(results, locks=not mode) == []


@pytest.mark.parametrize("mode", ["", "lockless"], ids=["locks", "no locks"])
def test_a_move_record_is_never_seen_part_written(tmpfs_point, tmp_path, tagged, mode):
    # Whoever reads the record of a move while saves run finds it whole, naming its writer: one
    # read empty tells of no writer, so where no lock is given the next save took it for a
    # killed save's and refused.
    record = tmpfs_point / atomic_paths.MOVE_RECORD
    stop, partial = threading.Event(), []

    def poll():
        while not stop.is_set():
            try:
                content = record.read_bytes()
            except OSError:
                continue
            if b"writer\t" not in content:
                partial.append(content)

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        results = _rounds_of_two_writers(tmp_path / "rounds", tmpfs_point, 100, mode)
    finally:
        stop.set()
        poller.join()
    assert partial[:3] == []
    assert _mixed_or_failed(results, locks=not mode) == []


def test_two_writers_saving_into_an_image_layer_leave_one_whole_save_each_round(image, tmp_path, tagged):
    # Every round over the image as shipped: its directories cannot be renamed, so each save
    # copies them aside, and an undo never puts one back over the other writer's entry.
    results = _rounds_of_two_writers(tmp_path / "rounds", image.target, 40, before_round=image.fresh)
    assert _mixed_or_failed(results) == []
    assert entry_saves.load(image.lower / "block") == ("A", True)  # the image itself is as shipped


# Saves the module "B" into `target` and is killed (SIGKILL) before the `kill_at`-th rename of
# the move into the directory.
KILLED_WRITER = CHILD_PATH + """
import sys
import entry_saves
target, kill_at = sys.argv[1], int(sys.argv[2])
entry_saves.save_killed(target, "B", kill_at)
"""


def _kills_at_every_rename(arrange):
    """Kills a save of "B" over the module "A" that `arrange()` sets up (and returns the path
    of), before each rename of its move in turn, and loads the path right after each kill;
    returns the outcomes in order, up to the save that ran through."""
    seen = []
    for kill_at in range(1, 60):
        target = arrange()
        done = subprocess.run([sys.executable, "-c", KILLED_WRITER, str(target), str(kill_at)],
                              capture_output=True, text=True)
        if done.returncode == 0:
            seen.append(("ran through", entry_saves.load(target)))
            return seen
        assert done.returncode == -signal.SIGKILL, done.stderr[-3000:]
        try:
            seen.append((kill_at, entry_saves.load(target)))  # right after the kill, nothing else between
        except Exception as exc:  # what the test reports
            seen.append((kill_at, "{}: {}".format(type(exc).__name__, exc)))
    raise AssertionError("the save never ran through")


def _not_old_or_new(seen):
    return [(at, loaded) for at, loaded in seen if loaded not in (("A", True), ("B", True))]


def test_a_load_right_after_a_kill_midway_into_a_mount_point_gives_old_or_new(tmpfs_point, tagged):
    def arrange():
        entry_saves.save(tmpfs_point, "A")
        return tmpfs_point

    seen = _kills_at_every_rename(arrange)
    assert _not_old_or_new(seen) == [] and len(seen) > 3
    entry_saves.save(tmpfs_point, "C")  # and a later save works, leaving nothing behind
    assert entry_saves.load(tmpfs_point) == ("C", True) and temporaries(tmpfs_point) == []


def test_a_load_right_after_a_kill_midway_into_an_image_layer_gives_old_or_new(image, tagged):
    seen = _kills_at_every_rename(image.fresh)
    assert _not_old_or_new(seen) == [] and len(seen) > 3
    assert temporaries(image.target) == [] and temporaries(image.target.parent) == []


@pytest.fixture
def volume_below(tmp_path):
    """(module directory, mount point): the module "A" saved at `tmp_path`/block, with a tmpfs
    mounted over its entry e1 (a volume mounted below a module)."""
    need_root()
    target = tmp_path / "block"
    entry_saves.save(target, "A")
    mount = target / "e1"
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(mount)], check=True)
    yield target, mount
    unmount_all(tmp_path)


def test_a_load_right_after_a_kill_midway_around_a_volume_gives_old_or_new(volume_below, tmp_path, tagged):
    target, mount = volume_below
    (mount / "keep.txt").write_text("mine")

    def arrange():
        entry_saves.save(target, "A")
        return target

    seen = _kills_at_every_rename(arrange)
    assert _not_old_or_new(seen) == [] and len(seen) > 3
    assert mounts_under(tmp_path) == [str(mount)] and (mount / "keep.txt").read_text() == "mine"
    assert temporaries(target, mount) == []


def test_a_load_that_cannot_undo_a_killed_move_reads_the_old_entries_from_where_they_wait(tmpfs_point, tagged):
    # A serving process with the volume read-only: the old module comes from a copy of the
    # entries in place and of those moved aside, and the directory stays as the kill left it.
    done = subprocess.run([sys.executable, "-c", KILLED_WRITER, str(tmpfs_point), "3"], capture_output=True, text=True)
    assert done.returncode == -signal.SIGKILL, done.stderr[-3000:]
    left = sorted(os.listdir(tmpfs_point))
    subprocess.run(["mount", "-o", "remount,ro", str(tmpfs_point)], check=True)
    try:
        assert entry_saves.load(tmpfs_point) == ("A", True) and sorted(os.listdir(tmpfs_point)) == left
    finally:
        subprocess.run(["mount", "-o", "remount,rw", str(tmpfs_point)], check=True)
    assert entry_saves.load(tmpfs_point) == ("A", True) and temporaries(tmpfs_point) == []  # undone now


# Loads `target` through the library's loader until the file `stop` appears; prints the
# number of loads and the failures (errors, or modules not whole) as JSON.
READER = CHILD_PATH + """
import json, os, sys
import entry_saves
target, stop = sys.argv[1], sys.argv[2]
loads, failures = 0, []
while not os.path.exists(stop) or loads < 20:
    loads += 1
    failure = entry_saves.failure(target, limit=200)
    if failure:
        failures.append(failure)
print(json.dumps([loads, failures[:20], len(failures)]))
"""


def test_a_reader_beside_two_writers_into_a_mount_point_loads_whole_modules(tmpfs_point, tmp_path, tagged):
    stop = tmp_path / "stop"
    reader = subprocess.Popen([sys.executable, "-c", READER, str(tmpfs_point), str(stop)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    results = _rounds_of_two_writers(tmp_path / "rounds", tmpfs_point, 60)
    stop.touch()
    out, err = reader.communicate(timeout=300)
    assert reader.returncode == 0, err[-3000:]
    loads, failures, count = json.loads(out.strip().splitlines()[-1])
    assert (count, failures) == (0, []) and loads >= 20
    assert _mixed_or_failed(results) == []


# ------------------------------------------------------------------- one reading of the mount table

def test_a_save_reads_the_mount_table_at_most_once(tmp_path, monkeypatch):
    import builtins

    table = os.path.realpath(atomic_paths.mounts._MOUNT_TABLE)
    reads, real_open, real_os_open = [], builtins.open, os.open

    def counted(opener):
        def call(path, *args, **kwargs):
            if isinstance(path, (str, bytes, os.PathLike)) and os.path.realpath(os.fsdecode(path)) == table:
                reads.append(path)
            return opener(path, *args, **kwargs)
        return call

    target = tmp_path / "block"
    save(target, "A", OLD)
    monkeypatch.setattr(builtins, "open", counted(real_open))
    monkeypatch.setattr(os, "open", counted(real_os_open))
    for tag in ("B", "C"):
        reads.clear()
        save(target, tag, NEW)
        assert len(reads) <= 1, tag
    monkeypatch.undo()
    assert version(target) == "C"
