"""Saves beside busy loads where the file system keeps a file removed while open under a hidden
name (FUSE, NFS), forks while a load or a save waits, and readers that cannot write after a
save killed where no lock is given.

The processes save and load the module of `entry_saves` through the library's own loader (see
test_loads_beside_saves), so that a load that mixes two saves shows; every check counts what
happened (saves done, loads whole, entries left), none depends on how long anything took."""

import contextlib
import fcntl
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import entry_saves  # noqa: E402
from test_loads_beside_saves import _as_a_process, finish, race, start  # noqa: E402
from fuse_folders import mounted_pass_through  # noqa: E402
from test_saves_over_image_layers_and_mounts import need_root, temporaries  # noqa: E402
from quilta_ts_libs.deps.belcar_core import module  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit.atomic_paths.reading import _copy as _readers_copy  # noqa: E402


def _in_a_process(target, options, *calls):
    done = subprocess.run([sys.executable, "-c", _as_a_process(options), str(target), options] + list(calls),
                          capture_output=True, text=True, timeout=600)
    assert done.stdout, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def _module_names(options):
    """The top-level names of the module that processes with `options` save."""
    count = [int(o[len("entries="):]) for o in options.split(",") if o.startswith("entries=")]
    entries = entry_saves.ENTRIES + tuple("x%d/part" % n for n in range(count[0] - len(entry_saves.ENTRIES))) \
        if count else entry_saves.ENTRIES
    return sorted({"config.yml"} | {e.split("/")[0] for e in entries})


# -------------------------------- a file system that keeps a removed open file under a hidden name

def _busy_cases():
    rng = random.Random(132)
    return [pytest.param(locks, road, rng.random() < 0.5, rng.choice([5, 7, 12]), id="{}-{}".format(locks, road))
            for locks in ("locks given", "enolck") for road in ("swap", "inside")]


def _saves_beside_busy_loads(target, stop, options):
    """One saver beside 8 back-to-back loaders: every save lands, every load is whole, and
    nothing but the module's own entries is left at `target`."""
    assert _in_a_process(target, options, "A") == ["saved"]
    saved, loaded = race(target, stop, 1, 8, saves=12, loads=3, options=options, deadline=300)
    assert saved[0][1:] == [[], 0]
    assert [l[1:] for l in loaded] == [[[], 0]] * 8
    assert sorted(os.listdir(target)) == _module_names(options)


def _options(*options):
    return ",".join(o for o in options if o)


@pytest.mark.parametrize("locks,road,pause,entries", _busy_cases())
def test_saves_beside_busy_loads_land_where_removed_open_files_are_kept_hidden(tmp_path, locks, road, pause,
                                                                               entries):
    # Servers loading back to back while a trainer saves over the model, on a FUSE (or NFS)
    # folder: every save lands, every load is whole, and nothing but the module's own entries
    # is left in it (no hidden name a save carried over as an entry).
    options = _options("hides-open", "entries=%d" % entries, "enolck" if locks == "enolck" else "",
                       "inside" if road == "inside" else "", "pause" if pause else "")
    _saves_beside_busy_loads(tmp_path / "block", tmp_path / "stop", options)


@pytest.fixture
def fuse_folder(tmp_path):
    """A folder on a FUSE pass-through (`fuse_passthrough`, over fusepy) of another folder.
    fusepy and libfuse come with the test set-up (missing under CI, they fail the test); a
    machine that gives no FUSE (no /dev/fuse, or a mount refused) skips it."""
    need_root()
    under = tmp_path / "under"
    under.mkdir()
    with mounted_pass_through(under, tmp_path / "fuse") as mount:
        yield mount


@pytest.mark.parametrize("locks", ["locks given", "enolck"])
def test_saves_beside_busy_loads_land_on_a_fuse_pass_through(fuse_folder, tmp_path, locks):
    # As above, on a real user-space file system of the common high-level kind (as sshfs), on
    # the road where a save reads the old module to carry its entries over (the swap).
    options = _options("entries=7", "enolck" if locks == "enolck" else "")
    _saves_beside_busy_loads(fuse_folder / "block", tmp_path / "stop", options)


def _intruders(rng):
    """Names in a module directory that are none of its entries: those a file system gives
    files removed while open, and the control files of saves and loads."""
    return ([".fuse_hidden%08x%08x" % (rng.getrandbits(32), n) for n in range(rng.randint(1, 3))]
            + [".nfs%016x%08x" % (rng.getrandbits(64), n) for n in range(rng.randint(0, 2))])


def _target_on_road(tmp_path, monkeypatch, road):
    """A module's path, saved on the swap road or (as a mount point) entry by entry."""
    target = tmp_path / "block"
    if road == "inside":
        monkeypatch.setattr(os.path, "ismount", lambda path: os.path.abspath(path) == str(target))
    return target


@pytest.mark.parametrize("road", ["swap", "inside"])
@pytest.mark.parametrize("seed", range(4))
def test_a_save_carries_over_only_the_old_modules_own_entries(tmp_path, monkeypatch, road, seed):
    # The old module's entries that the new save does not write stay; names that the file system
    # gives files removed while open, and control files, are not entries; an entry that goes
    # away between the listing of its directory and its carrying over is no error.
    rng = random.Random(seed)
    target = _target_on_road(tmp_path, monkeypatch, road)
    old = {"shared/o%d" % n: "old" for n in range(rng.randint(2, 5))}
    old.update({"d%d/sub/f%d" % (n, n): "old" for n in range(rng.randint(1, 3))})
    if road == "swap":  # (entry by entry, the old top-level entries stay where they are)
        old.update({"t%d" % n: "old" for n in range(rng.randint(1, 3))})
    new = {"shared/n%d" % n: "new" for n in range(rng.randint(1, 3))}
    new.update({k: "new" for k in rng.sample(sorted(old), 1)})
    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        for relative, text in old.items():
            os.makedirs(os.path.dirname(os.path.join(saver.work_path, relative)) or saver.work_path, exist_ok=True)
            with open(os.path.join(saver.work_path, relative), "w") as f:
                f.write(text)
        saver.update_config({"block_id": "m"})
    folders = ["shared"] + (sorted({os.path.dirname(k) for k in old if k.startswith("d")}) + ["."]
                            if road == "swap" else [])
    planted = []
    for folder in folders:
        for name in _intruders(rng):
            with open(os.path.join(target, folder, name), "w") as f:
                f.write("not an entry")
            planted.append(os.path.normpath(os.path.join(folder, name)))
    os.mkdir(target / "shared" / ".~turnstile")
    # Entries of the old module that the new one lacks (and, on the swap road, a directory
    # of them) go away right after their folder is listed, and so do two of the intruders.
    candidates = sorted(k for k in old if k not in new and (road == "swap" or k.startswith("shared/")))
    candidates += sorted({k.split("/")[0] for k in old if k.startswith("d")} - {k.split("/")[0] for k in new}
                         if road == "swap" else [])
    vanishing = set(rng.sample(candidates, min(2, len(candidates)))) | set(rng.sample(planted, 2))
    vanished, listdir = [], os.listdir

    def listing(path="."):
        names = listdir(path)
        for relative in sorted(vanishing - set(vanished)):
            if os.path.dirname(os.path.join(str(target), relative)) == os.path.abspath(os.fsdecode(path)):
                shutil.rmtree(os.path.join(str(target), relative), ignore_errors=True)
                with contextlib.suppress(OSError):
                    os.remove(os.path.join(str(target), relative))
                vanished.append(relative)
        return names

    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        for relative, text in new.items():
            os.makedirs(os.path.join(saver.work_path, os.path.dirname(relative)), exist_ok=True)
            with open(os.path.join(saver.work_path, relative), "w") as f:
                f.write(text)
        saver.update_config({"block_id": "m"})
        monkeypatch.setattr(os, "listdir", listing)
    monkeypatch.setattr(os, "listdir", listdir)
    found = {os.path.relpath(os.path.join(r, n), target) for r, _, names in os.walk(target) for n in names}
    gone = {k for k in old for v in vanished if k == v or k.startswith(v + "/")}
    assert all(v in vanished or any(v.startswith(d + "/") for d in vanished) for v in vanishing)
    assert found - {"config.yml"} == set(new) | (set(old) - gone)
    assert {open(os.path.join(target, k)).read() for k in new} == {"new"}
    assert not os.path.lexists(target / "shared" / ".~turnstile")


def _look_alikes(rng):
    """Names that the user may give files and directories of a module and that look like those
    a file system gives a file removed while open, but are not of their exact form (".nfs" and
    24 lowercase hex digits, ".fuse_hidden" and 16), as files; and names of the exact forms, as
    directories (which no file system renames so)."""
    hexes = "0123456789abcdef"

    def digits(n):
        return "".join(rng.choice(hexes) for _ in range(n))

    def shouting(n):
        text = list(digits(n))
        text[rng.randrange(n)] = rng.choice("ABCDEF")
        return "".join(text)

    files = [".nfsd", ".nfsdb", ".nfs123", ".fuse_hidden0001", ".nfs", ".fuse_hidden"]
    for prefix, length in ((".nfs", 24), (".fuse_hidden", 16)):
        files += [prefix + digits(rng.choice([n for n in range(1, 33) if n != length])) for _ in range(2)]
        files += [prefix + shouting(length), prefix + digits(length) + rng.choice("xg.~"),
                  rng.choice("_x") + prefix[1:] + digits(length)]
    directories = [".nfs" + digits(24), ".fuse_hidden" + digits(16), ".nfs1"]
    return rng.sample(files, rng.randint(3, 6)), rng.sample(directories, rng.randint(1, 3))


@pytest.mark.parametrize("road", ["swap", "inside"])
@pytest.mark.parametrize("seed", range(4))
def test_a_save_carries_over_the_users_files_named_like_removed_open_ones(tmp_path, monkeypatch, road, seed):
    # Only a file whose name has the exact form that an NFS client or FUSE's high-level library
    # gives a removed file still open is left out of a save's carry-over (and of a reader's copy
    # of the old module): every other name the user gave an entry, and every directory, stays.
    rng = random.Random(seed)
    target = _target_on_road(tmp_path, monkeypatch, road)
    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        for folder in ("shared", "old_only/sub"):
            os.makedirs(os.path.join(saver.work_path, folder))
            with open(os.path.join(saver.work_path, folder, "part"), "w") as f:
                f.write("old")
        saver.update_config({"block_id": "m"})
    kept, hidden = set(), set()
    for folder in (".", "shared", "old_only", "old_only/sub"):
        files, directories = _look_alikes(rng)
        for name in files:
            with open(os.path.join(target, folder, name), "w") as f:
                f.write("user")
            kept.add(os.path.normpath(os.path.join(folder, name)))
        for name in directories:
            os.mkdir(os.path.join(target, folder, name))
            with open(os.path.join(target, folder, name, "inner"), "w") as f:
                f.write("user")
            kept.add(os.path.normpath(os.path.join(folder, name, "inner")))
        for name in _intruders(rng):
            with open(os.path.join(target, folder, name), "w") as f:
                f.write("removed while open")
            hidden.add(os.path.normpath(os.path.join(folder, name)))
    view = tmp_path / "view"
    _readers_copy(str(target), str(view))
    found = {os.path.relpath(os.path.join(r, n), view) for r, _, names in os.walk(view) for n in names}
    assert found == kept | {"config.yml", "shared/part", "old_only/sub/part"}
    with module.ModuleSaver(str(target), "quilta", "1") as saver:
        os.makedirs(os.path.join(saver.work_path, "shared"))
        with open(os.path.join(saver.work_path, "shared", "part"), "w") as f:
            f.write("new")
        saver.update_config({"block_id": "m"})
    found = {os.path.relpath(os.path.join(r, n), target) for r, _, names in os.walk(target) for n in names}
    # (Entry by entry, the old top-level entries that are not replaced stay as they are.)
    left = {h for h in hidden if not h.startswith("shared/")} if road == "inside" else set()
    assert found == kept | {"config.yml", "shared/part", "old_only/sub/part"} | left
    assert open(target / "shared" / "part").read() == "new"
    assert {open(os.path.join(target, k)).read() for k in kept} == {"user"}


# ------------------------------------------------------------ a fork while a load or a save waits

# Holds the module at `target` the way another process would while this one's load or save
# waits, once for each line "hold" on stdin: "reading" (a load under way: the shared lock),
# "waiting" (that, and a save that waits for it at the turnstile). Prints "ready", lets go once
# the line "go" comes, and prints "free" once its load and save are done.
HOLDER = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import os, sys, threading, time
import entry_saves
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
target, how, options = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
entry_saves.without_working_locks(target, options)

def load(reading, let_go):
    with atomic_paths.reading(target):
        reading.set()
        let_go.wait()

def save():
    with atomic_paths.dirlock.holding(target):
        pass

while sys.stdin.readline() == "hold\\n":
    reading, let_go = threading.Event(), threading.Event()
    threads = [threading.Thread(target=load, args=(reading, let_go))]
    threads[0].start()
    reading.wait()
    if how == "waiting":
        threads.append(threading.Thread(target=save))
        threads[1].start()
        while not os.path.lexists(os.path.join(target, atomic_paths.names.TURNSTILE)):
            time.sleep(0.001)
    print("ready", flush=True)
    sys.stdin.readline()
    let_go.set()
    for thread in threads:
        thread.join()
    print("free", flush=True)
"""

# Loads (op "load", beside a waiting save) or saves (op "save", beside a load under way) the
# module at `target` once per point of that load's or save's wait (each call of `os.open` and
# `fcntl.flock` by the directory lock's code, before and after it), while another thread forks
# at that point; the child lives on, holding nothing of its own. Then, once the child has begun
# (what a child does at a fork is done) and while it lives:
# nobody holds the directory's lock or its turnstile (tried without waiting), and a save and a
# load of this process go through. Prints the number of points and what went wrong at each.
FORKING = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import fcntl, json, os, signal, subprocess, sys, threading, time, warnings
import entry_saves
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
warnings.simplefilter("ignore", DeprecationWarning)  # (fork in a process with threads: the point here)
target, op, options, HOLDER = sys.argv[1:5]
entry_saves.without_working_locks(target, options.split(","))
entry_saves.save(target, "A")
LOCK_CODE = tuple(os.path.join("atomic_paths", name) for name in ("dirlock.py", "reading.py"))
real_open, real_flock = os.open, fcntl.flock
asked, forked, children, state = threading.Event(), threading.Event(), [], {}


def forker():
    while True:
        asked.wait()
        asked.clear()
        started, starting = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(starting, b"!")  # (what a child does at a fork is done by now)
            while True:
                time.sleep(600)  # (holds nothing of its own; killed by the parent)
        os.close(starting)
        os.read(started, 1)
        os.close(started)
        children.append(pid)
        forked.set()


threading.Thread(target=forker, daemon=True).start()


def point():
    if not state.get("on") or not sys._getframe(2).f_code.co_filename.endswith(LOCK_CODE):
        return
    state["points"] += 1
    if state["points"] - 1 == state["at"]:
        forked.clear()
        asked.set()
        forked.wait(0.3)  # (a fork that has to wait for the lock's code goes on meanwhile)
        let_go()


def let_go():
    if state.pop("holding", False):
        holder.stdin.write("go\\n")
        holder.stdin.flush()


def opening(*args, **kwargs):
    point()
    fd = real_open(*args, **kwargs)
    point()
    return fd


def flocking(fd, operation):
    point()
    if not operation & fcntl.LOCK_NB and sys._getframe(1).f_code.co_filename.endswith(LOCK_CODE):
        let_go()  # (the holder lets go before the wait would last for ever)
    done = real_flock(fd, operation)
    point()
    return done


def free(path):
    try:
        fd = real_open(path, os.O_RDONLY)
    except FileNotFoundError:
        return True
    try:
        real_flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


holder = subprocess.Popen([sys.executable, "-c", HOLDER, target, "waiting" if op == "load" else "reading", options],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
os.open, fcntl.flock = opening, flocking
failures, at = [], 0
while True:
    holder.stdin.write("hold\\n")
    holder.stdin.flush()
    assert holder.stdout.readline() == "ready\\n"
    state.update(on=True, points=0, at=at, holding=True)
    try:
        if op == "load":
            entry_saves.load(target)
        else:
            entry_saves.save(target, "S%d" % at)
    finally:
        state["on"] = False
        let_go()
    if state["points"] > at:
        assert forked.wait(600)  # (the fork asked for is done before anything else here)
    assert holder.stdout.readline() == "free\\n"
    if children:
        held = [name for name in (target, os.path.join(target, atomic_paths.names.TURNSTILE)) if not free(name)]
        if held:
            failures.append("fork at point %d: the child holds the lock of %s" % (at, held))
        else:
            entry_saves.save(target, "N%d" % at)
            if entry_saves.load(target) != ("N%d" % at, True):
                failures.append("fork at point %d: the next save and load" % at)
        for pid in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        children.clear()
    if at >= state["points"]:
        break
    at += 1
holder.stdin.close()
holder.wait(600)
print(json.dumps([at, failures]))
"""


@pytest.mark.parametrize("op", ["load", "save"], ids=["a load waits", "a save waits"])
@pytest.mark.parametrize("road", ["swap", "inside"])
def test_a_fork_while_a_load_or_a_save_waits_keeps_no_lock_in_the_child(tmp_path, op, road):
    # A server's thread forks a worker (without exec) while another thread's load, or save,
    # waits for the directory: the child keeps neither the lock nor the turnstile, so the next
    # save and load go on while it lives.
    target = tmp_path / "block"
    done = subprocess.run([sys.executable, "-c", FORKING, str(target), op, "inside" if road == "inside" else "given",
                           HOLDER], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0 and done.stdout, done.stderr[-3000:]
    points, failures = json.loads(done.stdout.strip().splitlines()[-1])
    assert points >= 6 and failures == []


# ------------------------------ a reader that cannot write, after a save killed where no lock is given

# Saves "A" (settling a kill before it), then "B" killed (SIGKILL) before its `kill_at`-th
# rename once its move began; the options of `entry_saves.without_working_locks`.
A_THEN_KILLED = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import sys
import entry_saves
target, kill_at, options = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")

entry_saves.without_working_locks(target, options)
entry_saves.save(target, "A")
entry_saves.save_killed(target, "B", kill_at)
"""


@pytest.mark.parametrize("entries,told", [(5, "told"), (7, "not told")],
                         ids=["5 entries, the system tells", "7 entries, only the change fails"])
def test_a_reader_that_cannot_write_reads_the_old_module_after_a_lockless_kill(tmp_path, entries, told):
    # Without any lock, a trainer's save killed during its move: a serving process that cannot
    # write there reads a whole module (the old one from a copy) and changes nothing there,
    # at every kill point; where the system tells it cannot write, it does not even try.
    locks = "nolock,inside,entries=%d" % entries
    reader = locks + ",readonly" + (",told" if told == "told" else "")
    target, stop = tmp_path / "block", tmp_path / "stop"
    stop.touch()
    seen = []
    for kill_at in range(1, 80):
        done = subprocess.run([sys.executable, "-c", A_THEN_KILLED, str(target), str(kill_at), locks],
                              capture_output=True, text=True, timeout=600)
        if done.returncode == 0:
            break
        assert done.returncode == -signal.SIGKILL, done.stderr[-3000:]
        left = sorted(os.listdir(target))
        count, failures, _ = finish(start("load-once", target, "-", stop, 1, reader))
        seen.append((kill_at, failures, sorted(os.listdir(target)) == left))
    else:
        raise AssertionError("the save never ran through")
    assert len(seen) >= entries
    assert [s for s in seen if s[1:] != ([], True)] == []
    assert _in_a_process(target, locks, "load") == [["B", True]] and temporaries(target) == []


# A load or a save ("op") of the module at `target` whose open of the directory to lock is held up
# (a hung file system) before the call ("before") or once the descriptor is there ("after"),
# while `forks` other threads fork one after another: each fork returns while the open is held
# up, and no child keeps a descriptor of the directory. Prints [forks returned while held up,
# descriptors of the directory the children kept, what the op gave].
HUNG_OPEN = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import json, os, sys, threading
import entry_saves
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
target, op, when, forks = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
entry_saves.save(target, "A")
real_open, held_up, let_go, lock_code = os.open, threading.Event(), threading.Event(), os.path.join("atomic_paths", "dirlock.py")


def opening(path, *args, **kwargs):
    hung = (os.fsdecode(path) == target and not held_up.is_set()
            and sys._getframe(1).f_code.co_filename.endswith(lock_code))
    if hung and when == "before":
        held_up.set()
        let_go.wait(600)
    fd = real_open(path, *args, **kwargs)
    if hung and when == "after":
        held_up.set()
        let_go.wait(600)
    return fd


os.open = opening
done = []
worker = threading.Thread(target=lambda: done.append(entry_saves.load(target) if op == "load" else
                                                     (entry_saves.save(target, "B"), "saved")[1]))
worker.start()
held_up.wait(600)
returned, kept = [], []


def fork_once():
    told, telling = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(told)
        mine = [n for n in os.listdir("/proc/self/fd") if os.path.realpath("/proc/self/fd/" + n) == target]
        os.write(telling, json.dumps(mine).encode())
        os._exit(0)
    os.close(telling)
    returned.append(not let_go.is_set())
    kept.extend(json.loads(os.read(told, 4096).decode()))
    os.close(told)
    os.waitpid(pid, 0)


for _ in range(forks):
    forker = threading.Thread(target=fork_once, daemon=True)
    forker.start()
    forker.join(60)  # (a guard: a fork that waits for the open is seen as not returned)
    if forker.is_alive():
        break
let_go.set()
worker.join(600)
print(json.dumps([sum(returned), kept, done]))
"""


@pytest.mark.parametrize("op,when,forks", [(op, when, random.Random(op + when).randint(1, 3))
                                            for op in ("load", "save") for when in ("before", "after")])
def test_a_fork_does_not_wait_for_a_load_or_a_save_held_up_by_the_file_system(tmp_path, op, when, forks):
    # A thread's open of the directory to lock that a hung file system holds up keeps no fork of
    # another thread waiting, and no child keeps the descriptor, wherever the open is held up.
    target = os.path.realpath(tmp_path) + "/block"
    done = subprocess.run([sys.executable, "-c", HUNG_OPEN, target, op, when, str(forks)],
                          capture_output=True, text=True, timeout=900)
    assert done.stdout, done.stderr[-3000:]
    returned, kept, result = json.loads(done.stdout.strip().splitlines()[-1])
    assert (returned, kept) == (forks, [])
    assert result == ([["A", True]] if op == "load" else ["saved"])


# ------------------------------------------------- a turnstile left by a waiting save that was killed

WAITING_SAVE = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import sys
import entry_saves
target, options, tag = sys.argv[1], sys.argv[2].split(","), sys.argv[3]
entry_saves.without_working_locks(target, options)
entry_saves.save(target, tag)
print("saved", flush=True)
"""


def _until(check, what):
    for _ in range(6000):  # (a guard against a hang only)
        if check():
            return
        time.sleep(0.01)
    raise AssertionError("never " + what)


@pytest.mark.parametrize("road", ["inside", "swap"])
@pytest.mark.parametrize("seed", range(3))
def test_a_turnstile_left_by_a_killed_waiting_save_is_cleared(tmp_path, monkeypatch, road, seed):
    # Waiting saves killed leave their turnstile: the next save that takes the directory's
    # lock, or a load as it lets its lock go, clears it (nobody holds it); one that a live
    # waiting save holds stays while a load lets go.
    rng = random.Random(seed)
    target, options = tmp_path / "block", road
    if road == "inside":
        monkeypatch.setattr(os.path, "ismount", lambda path: os.path.abspath(path) == str(target))
    entry_saves.save(target, "A")
    turnstile = target / ".~turnstile"
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(target), "reading", options],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        holder.stdin.write("hold\n")
        holder.stdin.flush()
        assert holder.stdout.readline() == "ready\n"
        for n in range(rng.randint(1, 3)):  # waiting saves killed one after another
            live = n > 0 and rng.random() < 0.6
            with atomic_paths.reading(str(target)) if live else contextlib.nullcontext():
                saver = subprocess.Popen([sys.executable, "-c", WAITING_SAVE, str(target), options, "B"],
                                         stdout=subprocess.PIPE, text=True)
                _until(lambda: os.path.lexists(turnstile) and not _free(turnstile), "a held turnstile")
            assert os.path.lexists(turnstile) and saver.poll() is None  # (a live save's stays)
            time.sleep(rng.choice([0, 0.05]))
            saver.kill()
            saver.wait()
    finally:
        holder.kill()
        holder.wait()
    assert os.path.lexists(turnstile)  # (left by the killed saves, whatever the road)
    for step in rng.sample(["save", "load"], 2):
        if step == "save":
            entry_saves.save(target, "E")
        else:
            assert entry_saves.load(target)[1]
        assert not os.path.lexists(turnstile), step
    assert entry_saves.load(target) == ("E", True) and temporaries(target) == []


def _free(path):
    """Whether nobody holds the lock of `path` (tried without waiting)."""
    fd = os.open(str(path), os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


# ------------------------------- a save killed between the two renames of a swap without an exchange

# Saves "A" (settling what an earlier kill left), then "B" killed (SIGKILL) before the
# `kill_at`-th change of the file system once its swap began (`entry_saves.save_killed_in_swap`).
A_THEN_KILLED_IN_SWAP = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import sys
import entry_saves
target, kill_at, options = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")

entry_saves.without_working_locks(target, options)
entry_saves.save(target, "A")
entry_saves.save_killed_in_swap(target, "B", kill_at)
"""


def _killed_in_swap(target, kill_at, options):
    """Whether the save was killed at `kill_at` (False: it ran through)."""
    done = subprocess.run([sys.executable, "-c", A_THEN_KILLED_IN_SWAP, str(target), str(kill_at), options],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode in (0, -signal.SIGKILL), done.stderr[-3000:]
    return done.returncode != 0


def _folder_of(request, tmp_path, where):
    if where == "fuse pass-through":
        return request.getfixturevalue("fuse_folder")
    folder = tmp_path / "stand-in"
    folder.mkdir()
    return folder


def _swap_options(where, locks, *more):
    # (On the pass-through the file system itself refuses the exchange.)
    return _options("entries=7", "enolck" if locks == "enolck" else "",
                    "no-exchange,hides-open" if where == "stand-in" else "", *more)


@pytest.mark.parametrize("locks", ["locks given", "enolck"])
@pytest.mark.parametrize("where", ["fuse pass-through", "stand-in"])
def test_every_load_after_a_save_killed_in_a_two_rename_swap_is_whole(request, tmp_path, where, locks):
    # Where the file system cannot exchange two directories, a save swaps in two renames (the
    # old module aside, the new one into place): killed at any change from the swap's start to
    # its end, every load then returns the old module or the new one, whole: a process that
    # cannot write reads it where it lies and changes nothing; one that can puts the old module
    # back as the next save's clean-up would; the next save lands and leaves nothing behind
    # (without fcntl locks, a killed save's work directory that it had not swapped in yet, with
    # nothing set aside, stays until it is a day old: nothing tells it from one in the making).
    folder = _folder_of(request, tmp_path, where)
    target, stop = folder / "block", tmp_path / "stop"
    options = _swap_options(where, locks)
    stop.touch()
    rng, seen, gaps, lone = random.Random(where + locks), [], 0, set()
    for kill_at in range(0, 200):
        if not _killed_in_swap(target, kill_at, options):
            break
        left = sorted(os.listdir(folder))
        gaps += not os.path.lexists(target)
        if locks == "enolck" and not any(name.endswith(".old") for name in left):
            lone.update(os.path.join(str(folder), name) for name in left if name.endswith(".dir"))
        reader = _options(options, "readonly,folder", "told" if rng.random() < 0.7 else "")
        count, failures, _ = finish(start("load-once", target, "-", stop, 1, reader))
        unchanged = sorted(os.listdir(folder)) == left
        after = _in_a_process(target, options, "load", "C", "load")
        seen.append((kill_at, failures, unchanged, after[0] in (["A", True], ["B", True]), after[1:],
                     sorted(set(temporaries(folder)) - lone), sorted(os.listdir(target)) == _module_names(options)))
    else:
        raise AssertionError("the save never ran through")
    assert len(seen) >= 8 and gaps >= 1
    bad = [s for s in seen if s[1:] != ([], True, True, ["saved", ["C", True]], [], True)]
    assert bad == [], "\n".join(map(repr, bad))


@pytest.mark.parametrize("locks", ["locks given", "enolck"])
@pytest.mark.parametrize("seed,through", [(0, "path"), (1, "link"), (2, "path"), (3, "link")])
def test_two_loaders_and_a_saver_after_a_save_killed_between_its_two_renames_settle_it_once(tmp_path, seed,
                                                                                             through, locks):
    # The old module aside, the path empty: two loads that can write, one that cannot and the
    # next save arrive together, by the module's path or by a link to it. Each load gets the old
    # module or the next save's, whole; the old module is put back once; the save lands and
    # leaves nothing behind (and the link stays a link).
    options = _swap_options("stand-in", locks)
    # (The point is found in a folder of its own: without fcntl locks, kills before it leave
    # work directories that only their age settles.)
    kill_at = next(k for k in range(1, 20) if _killed_in_swap(tmp_path / str(k) / "block", k, options)
                   and not (tmp_path / str(k) / "block").exists())
    folder = tmp_path / "stand-in"
    folder.mkdir()
    target, stop = folder / "block", tmp_path / "stop"
    path = target if through == "path" else tmp_path / "link"
    if through == "link":
        path.symlink_to(target)
    assert _killed_in_swap(path, kill_at, options) and not target.exists() and temporaries(folder)
    stop.touch()
    order = random.Random(seed).sample(["load", "load", "readonly", "save"], 4)
    workers = [start("save", path, "C", stop, 1, options) if role == "save" else
               start("load-once", path, "-", stop, 1,
                     _options(options, "readonly,folder,told" if role == "readonly" else "")) for role in order]
    outcomes = [finish(w) for w in workers]
    assert [o[1:] for o in outcomes] == [[[], 0]] * 4
    said = "".join(open(log).read() for log in glob.glob(str(stop) + ".*.log"))
    assert said.count("Put the old content of") == 1
    assert _in_a_process(path, options, "load") == [["C0", True]]
    assert temporaries(folder) == [] and sorted(os.listdir(target)) == _module_names(options)
    assert path.is_symlink() == (through == "link")
