"""Loads beside saves, on every road: a load returns one whole save (the old or the new), a save
that waits for loads gets its turn, and a save killed where the file system gives no working
locks is settled by the next one.

Every process here saves or loads the module of `entry_saves` (several entries, each tagged with
its save), through the library's own loader, so that a load that mixes two saves shows."""

import errno
import json
import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import entry_saves  # noqa: E402
from test_saves_over_image_layers_and_mounts import Image, need_root, temporaries, unmount_all, volume_below  # noqa: E402,F401
from quilta_ts_libs.deps.belcar_core import load_coordinator, module  # noqa: E402

# A worker: `save` saves the module tagged "<tag><n>" for n = 0, 1, ... `least` times; `load`
# loads it back to back until the file `stop` appears (at least `least` times). It prints its counts and failures as JSON. Options: "enolck" (fcntl's record locks
# fail with ENOLCK, as on NFS without its lock service; flock works), "nolock" (every lock
# call fails so), "inside" (the target counts as a mount point: saves go entry by entry),
# "slow" (a save waits a little between setting an old entry aside and moving the new one in),
# "readonly" (the process cannot write into the target: renames and removals there fail; with
# "told", `os.access` says so too, as on a read-only mount, and every change tried there counts
# as a failure; with "folder", the same holds in the whole folder that holds the target), "pause"
# (a load waits up to 5 ms before the next), and those of `entry_saves.without_working_locks`.
WORKER = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import errno, fcntl, json, os, random, sys, time
import entry_saves
role, target, tag, stop, least, options = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), \\
    sys.argv[6].split(",")
tried, pauses = [], random.Random(os.getpid())

entry_saves.without_working_locks(target, options)
if "extra" in options:  # this writer's module has one entry more than the others'
    entry_saves.ENTRIES = entry_saves.ENTRIES + ("extra/part",)
if "slow" in options:
    rename = os.rename

    def slow_rename(source, destination):
        rename(source, destination)
        if os.path.basename(os.path.dirname(destination)).endswith(".old"):
            time.sleep(0.01)

    os.rename = slow_rename
if "readonly" in options:
    shut = os.path.dirname(os.path.abspath(target)) if "folder" in options else os.path.abspath(target)

    def refusing(real):
        def call(path, *args, **kwargs):
            if os.path.abspath(os.fsdecode(path)).startswith(shut):
                tried.append("tried: %s %s" % (real.__name__, path))
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            return real(path, *args, **kwargs)
        return call

    for name in ("rename", "replace", "remove", "unlink", "rmdir", "mkdir") + (("link",) if "told" in options else ()):
        setattr(os, name, refusing(getattr(os, name)))
    if "told" in options:
        access = os.access

        def telling(path, mode, *args, **kwargs):
            if mode & os.W_OK and os.path.abspath(os.fsdecode(path)).startswith(shut):
                return False
            return access(path, mode, *args, **kwargs)

        os.access = telling
done, failures = 0, []
while done < least or role == "load" and not os.path.exists(stop):
    failure = entry_saves.failure(target, "%s%d" % (tag, done) if role == "save" else None)
    if failure:
        failures.append(failure)
    done += 1
    if role == "load-once":
        break
    if "pause" in options and role == "load":
        time.sleep(pauses.random() * 0.005)
if "told" in options:
    failures += tried
print(json.dumps([done, failures[:10], len(failures)]))
"""


def start(role, target, tag, stop, least, options=""):
    # (What a worker logs goes to a file: a pipe nobody reads meanwhile would fill and stop it.)
    log = open(str(stop) + ".{}-{}.log".format(role, os.urandom(4).hex()), "w+")
    worker = subprocess.Popen([sys.executable, "-c", WORKER, role, str(target), tag, str(stop), str(least), options],
                              stdout=subprocess.PIPE, stderr=log, text=True)
    worker.log = log
    return worker


def finish(worker, timeout=600):
    """(count, failures, number of failures) of a worker; the timeout guards against a hang."""
    try:
        out, _ = worker.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        worker.kill()
        out, _ = worker.communicate()
    worker.log.seek(0)
    err = worker.log.read()
    worker.log.close()
    assert worker.returncode == 0, "a worker failed or never ended (a save that waits without end?): " + err[-3000:]
    return json.loads(out.strip().splitlines()[-1])


def race(target, stop, savers, loaders, saves, loads, options="", deadline=600):
    """`savers` processes save and `loaders` load until each saver has saved `saves` times and
    each loader loaded `loads` times; returns the savers' and the loaders' outcomes."""
    workers = [start("save", target, "ABCDEFGH"[i], stop, saves, options) for i in range(savers)]
    readers = [start("load", target, "-", stop, loads, options) for _ in range(loaders)]
    # The savers end first (their counts reached); then the loaders are told to stop.
    saved = [finish(w, deadline) for w in workers]
    stop.touch()
    return saved, [finish(r, deadline) for r in readers]


@pytest.fixture
def tagged(monkeypatch):
    monkeypatch.setitem(load_coordinator.MODULE_REGISTRY, entry_saves.Tagged.MODULE_ID, entry_saves.Tagged)


# ------------------------------------------------------------- an ordinary folder: the swap road

@pytest.mark.parametrize("savers", [1, 2], ids=["one writer", "two writers"])
def test_loads_of_an_ordinary_folder_beside_saves_are_whole(tmp_path, tagged, savers):
    # A server reloading what a training job writes: each load finds one save's config.yml
    # with that save's entries, never another's.
    target = tmp_path / "block"
    entry_saves.save(target, "A")
    saved, loaded = race(target, tmp_path / "stop", savers, 1, saves=150, loads=300)
    assert [s[1:] for s in saved] == [[[], 0]] * savers
    assert [l[1:] for l in loaded] == [[[], 0]]
    assert entry_saves.load(target)[1] and temporaries(tmp_path, target) == []


# ------------------------------------------------------------------- a save beside many loads

@pytest.mark.parametrize("road", ["ordinary folder", "mount point"])
@pytest.mark.parametrize("loaders", [8, 60])
def test_a_save_beside_loads_back_to_back_gets_its_turn(tmp_path, tagged, road, loaders):
    # New loads queue behind a waiting save, so that it is not starved; every load is whole.
    # (The time a save waits is measured in bench/bench_loads_beside_saves.py.)
    target = tmp_path / "block"
    if road == "mount point":
        need_root()
        target.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", str(target)], check=True)
    try:
        entry_saves.save(target, "A")
        saved, loaded = race(target, tmp_path / "stop", 1, loaders, saves=10, loads=5, deadline=300)
        assert saved[0][1:] == [[], 0]
        assert [l[1:] for l in loaded] == [[[], 0]] * loaders
    finally:
        unmount_all(tmp_path)


# ------------------------------------- kills where fcntl locks fail, or where no lock is given

# Saves "B" over "A" entry by entry and is killed (SIGKILL) before its `kill_at`-th rename once
# the move began; the same options as the worker.
KILLED = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import sys
import entry_saves
target, kill_at, options = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")

entry_saves.without_working_locks(target, options)
entry_saves.save_killed(target, "B", kill_at)
"""


def _as_a_process(options, *calls):
    """Runs `calls` (load or save "C") in a fresh process with `options`: what each gave."""
    code = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import json, sys
import entry_saves
target, options, calls = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]

entry_saves.without_working_locks(target, options)
seen = []
for call in calls:
    try:
        seen.append(list(entry_saves.load(target)) if call == "load" else (entry_saves.save(target, call), "saved")[1])
    except Exception as exc:
        seen.append("%s: %s" % (type(exc).__name__, exc))
print(json.dumps(seen))
"""
    return code


@pytest.mark.parametrize("locks", ["enolck,inside", "nolock,inside"], ids=["fcntl locks fail (ENOLCK)", "no lock at all"])
def test_a_save_killed_where_locks_fail_is_settled_by_the_next_save(tmp_path, locks):
    # The next save knows that the killed save's writer is gone (it holds the directory's lock,
    # or, without any lock, the record names a process of this host that ended): it puts the
    # old entries back or finishes the move, then saves. A load right after the kill gives the
    # old module or the new one.
    target = tmp_path / "block"
    seen = []
    for kill_at in range(1, 40):
        again = subprocess.run([sys.executable, "-c", _as_a_process(locks), str(target), locks, "A"],
                               capture_output=True, text=True, check=True)
        assert json.loads(again.stdout) == ["saved"], again.stderr[-2000:]
        done = subprocess.run([sys.executable, "-c", KILLED, str(target), str(kill_at), locks],
                              capture_output=True, text=True)
        if done.returncode == 0:
            break
        assert done.returncode == -signal.SIGKILL, done.stderr[-3000:]
        after = subprocess.run([sys.executable, "-c", _as_a_process(locks), str(target), locks, "load", "C", "load"],
                               capture_output=True, text=True)
        seen.append((kill_at, json.loads(after.stdout.strip().splitlines()[-1]) if after.stdout else after.stderr))
    else:
        raise AssertionError("the save never ran through")
    assert len(seen) > 3
    bad = [(at, s) for at, s in seen if s[0] not in (["A", True], ["B", True]) or s[1:] != ["saved", ["C", True]]]
    assert bad == []
    assert temporaries(target) == []


def test_a_record_of_another_host_is_refused_naming_it_and_what_to_remove(tmp_path, tagged, monkeypatch):
    # Where no lock tells and the record names a writer this host cannot see, a save refuses
    # and a load raises rather than mixing: both say that the earlier save may have been killed
    # and name what to remove.
    import fcntl

    from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

    target = tmp_path / "block"
    entry_saves.save(target, "A")
    stem = ".block.~1-abcdef."
    (target / atomic_paths.MOVE_RECORD).write_bytes(
        stem.encode() + b"\nwriter\telsewhere\tanother-boot\t1:1\t4242\t7\n")
    (target / (stem + "dir")).mkdir()

    def refuse(*args, **kwargs):
        raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

    monkeypatch.setattr(fcntl, "lockf", refuse)
    monkeypatch.setattr(fcntl, "flock", refuse)
    monkeypatch.setattr(os.path, "ismount", lambda path: os.path.abspath(path) == str(target))
    monkeypatch.setattr(sys.modules[atomic_paths.__name__ + ".reading"], "_FOREIGN_WAIT", 0.0)
    record, work = str(target / atomic_paths.MOVE_RECORD), str(target / (stem + "dir"))
    with pytest.raises(OSError) as saving:
        entry_saves.save(target, "B")
    with pytest.raises(OSError) as loading:
        entry_saves.load(target)
    for refusal in (saving.value, loading.value):
        assert refusal.errno == errno.EBUSY and "may have been killed" in str(refusal)
        assert "process 4242 on host elsewhere" in str(refusal) and record in str(refusal) and work in str(refusal)
    os.remove(record)
    os.rmdir(work)
    entry_saves.save(target, "B")
    assert entry_saves.load(target) == ("B", True)


# --------------------------------------- a reader that cannot write, with a volume mounted below

def test_a_reader_that_cannot_write_reads_the_old_module_after_a_kill_around_a_volume(volume_below, tmp_path, tagged):
    target, mount = volume_below
    stop = tmp_path / "stop"
    stop.touch()
    seen = []
    for kill_at in range(1, 40):
        entry_saves.save(target, "A")
        done = subprocess.run([sys.executable, "-c", KILLED, str(target), str(kill_at), "given"],
                              capture_output=True, text=True)
        if done.returncode == 0:
            break
        assert done.returncode == -signal.SIGKILL, done.stderr[-3000:]
        # The serving process: it cannot write there, so it reads a copy of the old module.
        reader = start("load-once", target, "-", stop, 1, "readonly")
        count, failures, _ = finish(reader)
        seen.append((kill_at, failures))
        entry_saves.load(target)  # (and a process that can write puts the old entries back)
    assert len(seen) > 3
    assert [(at, f) for at, f in seen if f and not all("interrupted" in x or "killed" in x for x in f)] == []
    assert mount.is_mount() and temporaries(target, mount) == []


# ----------------------------------------------------------------- a save over an image layer

def test_two_saves_over_an_image_layer_beside_a_load_all_land(tmp_path, tagged):
    # Each save first tries the swap, which an image layer refuses (EXDEV), then moves entry by
    # entry: whatever it reads of the old module it reads under the directory's lock, so it
    # never meets the other save's move halfway. (One writer is slowed in its move, so that
    # the two overlap often, and its module has an entry more, which the other carries over.)
    image = Image(tmp_path / "layers")
    try:
        target = image.fresh()
        stop = tmp_path / "stop"
        fast = start("save", target, "A", stop, 60)
        slow = start("save", target, "B", stop, 20, "slow,extra")
        reader = start("load", target, "-", stop, 50)
        saved = [finish(fast), finish(slow)]
        stop.touch()
        loaded = finish(reader)
        assert [s[1:] for s in saved] == [[[], 0], [[], 0]]
        assert loaded[1:] == [[], 0]
        assert temporaries(target) == []
    finally:
        unmount_all(tmp_path)


# ------------------------------------------------------------------------------- the warning

def test_saving_into_a_mount_point_warns_once_per_directory(tmp_path, caplog, monkeypatch):
    targets = [tmp_path / "one", tmp_path / "two"]
    monkeypatch.setattr(os.path, "ismount", lambda path: os.path.abspath(path) in map(str, targets))
    for _ in range(3):
        for target in targets:
            entry_saves.save(target, "A")
    warned = [r.getMessage() for r in caplog.records if "inside the directory itself" in r.getMessage()]
    assert len(warned) == 2 and all(any(str(t) in w for w in warned) for t in targets)
