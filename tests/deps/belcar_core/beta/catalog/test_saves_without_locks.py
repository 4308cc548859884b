"""Saves on file systems that give no file locks (ENOLCK: NFS without its lock service) or refuse
every lock as held by another (EAGAIN on every call), and claims made by threads of one process
while others clean the same folder.

No real file system at hand behaves so, so the lock calls are patched: every road still saves
and loads, leaves no lock file behind and warns once per folder; a claim there tries one name
only and its temporaries go by their age."""

import errno
import fcntl
import json
import logging
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from catalog_helpers import drift
from save_leftovers import left_by_a_killed_writer
from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core.beta.catalog import CommitIndex
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils.pipeline_vault import load_pipeline, save_pipeline
from quilta_ts_libs.utils.score import Score

X = np.arange(12.0).reshape(6, 2)
Y = X @ [0.5, -1.0] + 3.0
DAY_AND_MORE = atomic_paths.LEFTOVER_AGE + 60
WARNING = "gives no file locks"


def _refusing(code):
    def call(fd, *args, **kwargs):
        raise OSError(code, os.strerror(code))
    return call


@pytest.fixture(params=[errno.ENOLCK, errno.EAGAIN], ids=["ENOLCK", "EAGAIN everywhere"])
def no_locks(request, monkeypatch, caplog):
    """fcntl locks refused with the parameter's error (the folder lock of commits too where
    that is ENOLCK: a blocking lock does not answer EAGAIN); yields the warnings' folders."""
    monkeypatch.setattr(atomic_paths.lockless, "_lockless", set(), raising=False)
    monkeypatch.setattr(fcntl, "lockf", _refusing(request.param))
    if request.param == errno.ENOLCK:
        monkeypatch.setattr(fcntl, "flock", _refusing(request.param))
    caplog.set_level(logging.WARNING, logger=atomic_paths.__name__)

    def warned():
        return [r.args[0] for r in caplog.records if r.name == atomic_paths.__name__ and WARNING in r.msg]

    return warned


def _lock_files(folder):
    return [os.path.join(r, n) for r, _, names in os.walk(folder) for n in names
            if n.endswith(".lock") and atomic_paths.is_temporary_name(n)]


def _within(path, folder):
    path, folder = os.path.abspath(path), os.path.abspath(folder)
    return path == folder or path.startswith(folder + os.sep)


def _search(alpha):
    found = ModelSearch()
    found.best_estimator = Pipeline([("scale", StandardScaler()), ("ridge", Ridge(alpha=alpha))]).fit(X, Y)
    found.best_estimators = None
    return found


def _block(tmp_path, step):
    path = tmp_path / "blocks" / "drift"
    drift(5.0, step).save(str(path))
    return belcar_core.load(str(path)).run(2), path.parent


def _pipeline(tmp_path, alpha):
    path = tmp_path / "searches" / "search.zip"
    path.parent.mkdir(exist_ok=True)
    save_pipeline(_search(alpha), str(path))
    return round(float(load_pipeline(str(path)).best_estimator.predict(X[:1])[0]), 6), path.parent


def _commit(repo, step):
    name = "m{}".format(step)
    repo.commit(drift(5.0, step), name, None)
    return CommitIndex([repo]).load(name).run(2), repo.root


def _score(tmp_path, alpha):
    path = tmp_path / "scores" / "pipeline.gz"
    path.parent.mkdir(exist_ok=True)
    assert Score.save(_search(alpha).best_estimator, str(path)) is True
    return round(float(Score.load(str(path)).predict(X[:1])[0]), 6), path.parent


@pytest.mark.parametrize("road", ["block save", "save_pipeline", "commit", "Score.save"])
def test_every_road_saves_without_locks_and_leaves_no_lock_file(tmp_path, repo, registry, no_locks, road):
    def save(value):
        if road == "block save":
            return _block(tmp_path, value)
        if road == "save_pipeline":
            return _pipeline(tmp_path, value)
        if road == "commit":
            return _commit(repo, value)
        return _score(tmp_path, value)

    expected = {"block save": [[6.0, 7.0], [7.0, 9.0]], "commit": [[6.0, 7.0], [7.0, 9.0]]}.get(road)
    first, folder = save(1.0)
    second, _ = save(2.0)  # over the first (the block and the files), a second name (commits)
    if expected is not None:
        assert [first, second] == expected
    else:  # predictions of the second model, not the first
        reference = round(float(_search(2.0).best_estimator.predict(X[:1])[0]), 6)
        assert second == reference != first
    assert _lock_files(tmp_path) == []
    assert not [n for _, dirs, files in os.walk(folder) for n in dirs + files if atomic_paths.is_temporary_name(n)]
    warned = no_locks()  # once per folder, and never naming a writer's work directory
    assert len(warned) == len(set(warned)) and any(_within(w, folder) for w in warned)
    assert not [w for w in warned if atomic_paths.is_temporary_name(os.path.basename(w))]


def test_a_claim_without_locks_tries_one_name_and_its_temporaries_go_by_age(tmp_path, monkeypatch, no_locks):
    target = str(tmp_path / "model")
    real_open, locks_made = os.open, []

    def counting_open(path, flags, *args, **kwargs):
        if str(path).endswith(".lock") and flags & os.O_CREAT:
            locks_made.append(path)
        return real_open(path, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", counting_open)
    claim = atomic_paths.Claim(target, "dir")
    again = atomic_paths.Claim(target, "tmp")
    assert len(locks_made) == 2  # one name each, never a second try
    assert claim.lock_path is None and _lock_files(tmp_path) == []
    os.mkdir(claim.path)
    open(again.path, "w").close()
    # A killed writer's temporaries without a lock file: kept while young, removed once old.
    assert atomic_paths.remove_leftovers(tmp_path) == []
    assert sorted(atomic_paths.remove_leftovers(tmp_path, now=time.time() + DAY_AND_MORE)) == sorted(
        [os.path.basename(claim.path), os.path.basename(again.path)])
    (tmp_path / "other").mkdir()
    with atomic_paths.Claim(tmp_path / "other" / "model", "tmp"):
        pass
    assert sorted(no_locks()) == sorted([str(tmp_path), str(tmp_path / "other")])
    assert os.listdir(tmp_path) == ["other"] and os.listdir(tmp_path / "other") == []


def test_lock_files_where_no_lock_is_given_go_by_their_age(tmp_path, no_locks):
    # Left by writers that had locks (another host's view, or an earlier save here): the lock
    # cannot tell any more, so the age decides, as for temporaries without a lock file.
    left = left_by_a_killed_writer((tmp_path / "a", "tmp"), (tmp_path / "b", "dir"))
    before = sorted(os.listdir(tmp_path))
    assert len(_lock_files(tmp_path)) == 2 and set(map(os.path.basename, left)) < set(before)
    assert atomic_paths.remove_leftovers(tmp_path) == []
    removed = atomic_paths.remove_leftovers(tmp_path, now=time.time() + DAY_AND_MORE)
    assert sorted(removed) == before and os.listdir(tmp_path) == []


HOLDER = """
import sys, time
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
claim = atomic_paths.Claim(sys.argv[1], "tmp")
open(claim.path, "w").close()
print(claim.lock_path, flush=True)
sys.stdin.read()
"""


def test_an_old_lock_held_by_a_live_writer_stays_where_locks_work(tmp_path):
    # EAGAIN from a real holder is not a file system refusing every lock: the age does not count.
    child = subprocess.Popen([sys.executable, "-c", HOLDER, str(tmp_path / "model")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        lock = child.stdout.readline().strip()
        assert lock.endswith(".lock")
        old = time.time() - DAY_AND_MORE
        for name in os.listdir(tmp_path):
            os.utime(tmp_path / name, (old, old))
        before = sorted(os.listdir(tmp_path))
        assert atomic_paths.remove_leftovers(tmp_path, now=time.time() + DAY_AND_MORE) == []
        assert sorted(os.listdir(tmp_path)) == before
    finally:
        child.stdin.close()
        child.wait()


class _WatchedLock:
    """A lock that tells (`waiting`) when a thread has to wait for it."""

    def __init__(self):
        self._lock, self.waiting = threading.Lock(), threading.Event()

    def __enter__(self):
        if not self._lock.acquire(blocking=False):
            self.waiting.set()
            self._lock.acquire()
        return self

    def __exit__(self, *exc_info):
        self._lock.release()


def test_a_clean_up_in_another_thread_never_probes_a_claim_in_the_making(tmp_path, monkeypatch):
    # The clean-up starts once the claim's lock file exists and, should it reach the probe of
    # that file, waits there until the claim is made: the moment a claim is lost at.
    cleaning = _WatchedLock()
    monkeypatch.setattr(atomic_paths.claims, "_cleaning", cleaning)
    go, made = threading.Event(), threading.Event()
    real_write, real_identity = os.write, atomic_paths.leftovers._identity_of
    cleaner = threading.Thread(target=lambda: (atomic_paths.remove_leftovers(tmp_path), go.set()))

    def probing(fd):
        if threading.current_thread() is cleaner:
            go.set()
            assert made.wait(60)
        return real_identity(fd)

    def first_write(fd, data):
        if threading.current_thread() is not cleaner and not cleaner.is_alive() and not go.is_set():
            cleaner.start()
            threading.Thread(target=lambda: (cleaning.waiting.wait(60), go.set()), daemon=True).start()
            assert go.wait(60)  # the clean-up waits for the claim, or is in its probe
        return real_write(fd, data)

    monkeypatch.setattr(atomic_paths.leftovers, "_identity_of", probing)
    monkeypatch.setattr(os, "write", first_write)
    claim = atomic_paths.Claim(tmp_path / "model", "tmp")
    made.set()
    cleaner.join()
    cleaning.waiting.set()  # (ends the watcher where the clean-up never waited)
    monkeypatch.undo()
    status = os.stat(claim.lock_path)
    assert (status.st_dev, status.st_ino) == claim._lock_id
    claim.release()
    assert os.listdir(tmp_path) == []


THREADS, CLAIMS = 8, 1000


def test_claims_of_threads_survive_the_clean_ups_of_the_others(tmp_path):
    """Each thread claims a name and cleans the folder, again and again: no clean-up may take
    (and remove, dropping its lock) a claim another thread is making."""
    target = str(tmp_path / "model")
    start, lost, failures = threading.Barrier(THREADS), [], []

    def work():
        start.wait()
        try:
            for _ in range(CLAIMS):
                claim = atomic_paths.Claim(target, "tmp")
                atomic_paths.remove_leftovers(tmp_path)
                try:
                    status = os.stat(claim.lock_path)
                    if (status.st_dev, status.st_ino) != claim._lock_id:
                        lost.append(claim.lock_path)
                except FileNotFoundError:
                    lost.append(claim.lock_path)
                claim.release()
        except BaseException as exc:  # noqa: BLE001 - reported below
            failures.append(exc)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # threads take turns often, as on a busy many-core machine
    try:
        threads = [threading.Thread(target=work) for _ in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert failures == []
    assert len(lost) == 0, "{} of {} claims lost".format(len(lost), THREADS * CLAIMS)
    assert os.listdir(tmp_path) == []


# ----------------------------------------------------- moves into a directory, killed without locks

INSIDE_WRITER = """
import errno, fcntl, json, os, signal, sys
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
target, code, kill_at, mounted, new = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], json.loads(sys.argv[5])
directory_lock = sys.argv[6]

def refuse(*args, **kwargs):
    raise OSError(code, os.strerror(code))

fcntl.lockf = refuse
if directory_lock == "refused":
    fcntl.flock = refuse
if mounted:  # a volume mounted there, as the mount table would list it
    atomic_paths.mounts._mount_points = lambda: [os.path.realpath(os.path.join(target, mounted))]
claim = atomic_paths.Claim(target, "dir", inside=True, last="config.yml")
os.mkdir(claim.path)
for relative, text in new.items():
    os.makedirs(os.path.dirname(os.path.join(claim.path, relative)), exist_ok=True)
    with open(os.path.join(claim.path, relative), "w") as f:
        f.write(text)
rename, entries = os.rename, [0]

def killing_rename(source, destination):  # killed before its `kill_at`-th move of an entry
    if not atomic_paths.is_temporary_name(os.path.basename(source)):
        entries[0] += 1
        if str(entries[0]) == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)
    rename(source, destination)

os.rename = killing_rename
atomic_paths.replace_entries(claim.path, target, claim, "config.yml",
                             before_removal=lambda: os.kill(os.getpid(), signal.SIGKILL))
"""

OLD_ENTRIES = {"config.yml": "old", "a.txt": "old a", "data/b.txt": "old b", "data/kept.txt": "kept"}
NEW_ENTRIES = {"config.yml": "new", "a.txt": "new a", "data/b.txt": "new b"}
DATA = {"data": "/"}


def _tree(folder):
    """relative path -> text of every file below `folder`, and "/" for every directory."""
    found = {}
    for root, dirs, names in os.walk(folder):
        found.update((os.path.relpath(os.path.join(root, d), folder), "/") for d in dirs)
        for name in names:
            with open(os.path.join(root, name)) as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return found


@pytest.mark.parametrize("code, directory_lock", [(errno.ENOLCK, "given"), (errno.EAGAIN, "given"),
                                                  (errno.ENOLCK, "refused")],
                         ids=["ENOLCK", "EAGAIN everywhere", "ENOLCK, no directory lock either"])
@pytest.mark.parametrize("mounted", ["", "data"], ids=["mount point", "volume mounted below"])
@pytest.mark.parametrize("kill_at", ["1", "2", "3", "5", "6", "end"])
def test_a_killed_move_into_a_directory_without_locks_is_undone_by_the_next_clean_up(
        tmp_path, monkeypatch, code, directory_lock, mounted, kill_at):
    # The entry-by-entry road (a mount point, a volume below, an image's layer): its temporaries
    # are inside the directory and named after it, and no lock file records that; the clean-up
    # must still put the old entries back, not take the old entries' directory for a target's
    # old content moved aside beside it (and move it in as "<dir>/<name>"). Where the directory's
    # own lock is given (fcntl locks fail, flock works: NFS emulates neither, a FUSE mount may
    # keep flock local), its holder knows that the move's writer is gone: the first clean-up
    # settles it. Without any lock, only the age tells.
    target = tmp_path / "block"
    for relative, text in OLD_ENTRIES.items():
        (target / relative).parent.mkdir(parents=True, exist_ok=True)
        (target / relative).write_text(text)
    if mounted:
        monkeypatch.setattr(atomic_paths.mounts, "_mount_points", lambda: [os.path.realpath(target / mounted)])
    done = subprocess.run([sys.executable, "-c", INSIDE_WRITER, str(target), str(code), kill_at, mounted,
                           json.dumps(NEW_ENTRIES), directory_lock])
    assert done.returncode == -signal.SIGKILL
    left = [os.path.join(r, n) for r, dirs, names in os.walk(target) for n in dirs + names
            if atomic_paths.is_temporary_name(n) and not atomic_paths.is_temporary_name(os.path.basename(r))]
    assert left and not [p for p in _lock_files(tmp_path) if os.path.dirname(p) in (str(target), str(target / "data"))]
    monkeypatch.setattr(fcntl, "lockf", _refusing(code))
    if directory_lock == "refused":
        monkeypatch.setattr(fcntl, "flock", _refusing(code))
        assert atomic_paths.remove_leftovers_inside(target) == []  # young: its writer may still run
        old = time.time() - DAY_AND_MORE
        for path in left:
            os.utime(path, (old, old), follow_symlinks=False)
    atomic_paths.remove_leftovers_inside(target)
    # The move renames 5 entries (6 with the volume's own move aside): a kill after the last
    # of them (config.yml, in over the old one) leaves the new entries.
    finished = kill_at == "end" or int(kill_at) > (6 if mounted else 5)
    expected = dict(NEW_ENTRIES if finished else OLD_ENTRIES, **DATA)
    if finished and mounted:
        expected["data/kept.txt"] = "kept"  # a mount's other entries stay
    assert _tree(target) == expected  # (temporaries included)
