"""Two saves killed between the two renames of their swaps (where the file system cannot exchange
two directories), with a reader that reads the old module where the first kill left it, a save
that lands between them, and the loads and saves after; a module removed by its user after such
a kill; and a load of a path never saved in a big folder.

Each process saves or loads the module of `entry_saves` through the library's own loader (see
test_loads_beside_saves); every check counts what happened (which save a load returned, what is
left in the folder, which calls a load made), none depends on how long anything took."""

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
from test_saves_beside_busy_loads import (_in_a_process, _killed_in_swap, _module_names, _options,  # noqa: E402
                                          _swap_options, fuse_folder)  # noqa: F401 (a fixture)
from test_loads_beside_saves import _as_a_process  # noqa: E402
from test_saves_over_image_layers_and_mounts import temporaries  # noqa: E402
from quilta_ts_libs.deps import belcar_core  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths  # noqa: E402

# Saves `tag` over the module at `target` and is killed (SIGKILL) before the `kill_at`-th change
# of the file system once its swap began (`entry_saves.save_killed_in_swap`).
KILLED_IN_SWAP = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import sys
import time
import entry_saves
target, tag, kill_at, options = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
entry_saves.without_working_locks(target, options)
entry_saves.save_killed_in_swap(target, tag, kill_at)
"""

# A load of the module at `target` that holds it (inside `atomic_paths.reading`) until a line
# comes on its input: prints [tag, whole, read from where it lies beside the path] once it has
# read it, and, as it ends, the changes it tried where it cannot write. Options as the workers'
# of test_loads_beside_saves: "readonly" (renames and removals in the folder fail), "told"
# (`os.access` says so too, and each change tried counts), and those of `entry_saves`.
HOLDER = "import sys; sys.path.insert(0, %r)\n" % HERE + """
import errno, json, os, sys
import entry_saves
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
target, options, tried = sys.argv[1], sys.argv[2].split(","), []
entry_saves.without_working_locks(target, options)
if "readonly" in options:
    shut = os.path.dirname(os.path.abspath(target))

    def refusing(real):
        def call(path, *args, **kwargs):
            if os.path.abspath(os.fsdecode(path)).startswith(shut):
                tried.append("tried: %s %s" % (real.__name__, path))
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            return real(path, *args, **kwargs)
        return call

    for name in ("rename", "replace", "remove", "unlink", "rmdir", "mkdir", "link"):
        setattr(os, name, refusing(getattr(os, name)))
    if "told" in options:
        access = os.access
        os.access = lambda path, mode, *a, **k: False if mode & os.W_OK and os.path.abspath(
            os.fsdecode(path)).startswith(shut) else access(path, mode, *a, **k)
    real_open = os.open

    def opening(path, flags, *args, **kwargs):
        if flags & os.O_CREAT and os.path.abspath(os.fsdecode(path)).startswith(shut):
            tried.append("tried: create %s" % path)
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        return real_open(path, flags, *args, **kwargs)

    os.open = opening
try:
    with atomic_paths.reading(target) as readable:
        loaded = entry_saves.Tagged.load(readable)
        print(json.dumps([loaded.tag, loaded.whole, os.path.abspath(readable) != os.path.abspath(target)]),
              flush=True)
        sys.stdin.readline()
except Exception as exc:
    print(json.dumps(["%s: %s" % (type(exc).__name__, exc)]), flush=True)
    sys.stdin.readline()
print(json.dumps(tried if "told" in options else []), flush=True)
"""


class _Holder:
    """A load that holds the module (see HOLDER) until `let_go`."""

    def __init__(self, path, options):
        self.process = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line, self.process.stderr.read()[-3000:]
        self.read = json.loads(line)

    def let_go(self):
        """The changes it tried where it cannot write (where it is told so)."""
        out, err = self.process.communicate("\n", timeout=300)
        assert self.process.returncode == 0, err[-3000:]
        return json.loads(out.strip().splitlines()[-1])


def _save_beside(holder, path, tag, options, locks):
    """Saves `tag` at `path` while `holder` reads the old module aside: what the save gave, and
    what the holder tried when it was let go meanwhile, else None. Where fcntl locks fail, the
    save's clean-up waits for the loads that read the old module aside (the old module's own
    lock tells that its writer is gone), so the holder lets go while the save waits; where they
    work, the save goes on beside it."""
    if holder is None or locks != "enolck":
        return _in_a_process(path, options, tag), None
    saver = subprocess.Popen([sys.executable, "-c", _as_a_process(options), str(path), options, tag],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    tried = holder.let_go()
    out, err = saver.communicate(timeout=600)
    assert out, err[-3000:]
    return json.loads(out.strip().splitlines()[-1]), tried


def _killed_at(path, tag, kill_at, options):
    done = subprocess.run([sys.executable, "-c", KILLED_IN_SWAP, str(path), tag, str(kill_at), options],
                          capture_output=True, text=True, timeout=600)
    return done.returncode != 0


def _gap_point(tmp_path, options):
    """The change at which a kill leaves the path missing (between the two renames)."""
    for kill_at in range(1, 20):
        target = tmp_path / "points" / str(kill_at) / "block"
        if _killed_in_swap(target, kill_at, options) and not target.exists():
            return kill_at
    raise AssertionError("no kill left the path missing")


def _cases(where, locks):
    """Seeded interleavings: who reads aside after the first kill (nobody, a reader that cannot
    write and is told so, one whose changes only fail), when it lets go (before the second kill,
    after it, after the next load), what comes after the second kill (a load, a load that cannot
    write and then one that can, a save), by the path or by a link; and whether the record that
    the save between the kills superseded the first one's old module is lost (as an append that
    a network client dropped), so that only the order of the two swaps tells which goes back."""
    rng = random.Random("two gaps " + where + locks)
    cases = [(reader, lets_go, then, rng.choice(["path", "link"]), rng.random() < 0.5)
             for reader in ("told", "not told") for lets_go in ("before D", "after D", "after the load")
             for then in ("load", "readonly load", "save")]
    return [(None, None, then, through, False) for then, through in (("load", "path"), ("save", "link"))] \
        + rng.sample(cases, 6)


@pytest.mark.parametrize("locks", ["locks given", "enolck"])
@pytest.mark.parametrize("where", ["fuse pass-through", "stand-in"])
def test_two_saves_killed_in_their_swaps_never_bring_back_an_older_module(request, tmp_path, where, locks):
    # A save (B) killed between its two renames while a reader that cannot write reads the old
    # module (A) where it lies; the next save (C) lands; a later save (D) is killed between its
    # renames too. Whatever the reader does meanwhile, every load after returns C (or the save
    # after), never A; and once the reader has let go, the next load or save leaves nothing of
    # the killed saves behind (a reader that cannot write changes nothing).
    folder = request.getfixturevalue("fuse_folder") if where == "fuse pass-through" else tmp_path / "stand-in"
    folder.mkdir(exist_ok=True)
    options = _swap_options(where, locks)
    readonly = _options(options, "readonly")
    kill_at = _gap_point(folder, options)
    seen = []
    for number, (reader, lets_go, then, through, forget) in enumerate(_cases(where, locks)):
        place = folder / str(number)
        place.mkdir()
        target = place / "block"
        path = target if through == "path" else place / "link"
        if through == "link":
            path.symlink_to("block")
        outcome = {}
        assert _killed_in_swap(path, kill_at, options) and not target.exists()
        holder = _Holder(path, _options(readonly, "told" if reader == "told" else "")) if reader else None
        if holder is not None:
            outcome["aside"] = holder.read
        outcome["C"], tried = _save_beside(holder, path, "C", options, locks)
        if tried is not None:
            outcome["tried"], lets_go = tried, None
        if lets_go == "before D":
            outcome["tried"] = holder.let_go()
        assert _killed_at(path, "D", kill_at, options) and not target.exists()
        if lets_go == "after D":
            outcome["tried"] = holder.let_go()
        if forget and os.path.lexists(atomic_paths.names.swap_mark(target)):
            open(atomic_paths.names.swap_mark(target), "w").close()
        if then == "readonly load":
            serving = _Holder(path, _options(readonly, "told"))
            outcome["readonly"] = serving.read + [serving.let_go()]
            outcome["after"] = _in_a_process(path, options, "load")
        elif then == "load":
            outcome["after"] = _in_a_process(path, options, "load")
        else:
            outcome["after"] = _in_a_process(path, options, "E", "load")
        if lets_go == "after the load":
            outcome["tried"] = holder.let_go()
        newest = "E" if then == "save" else "C"
        outcome["next"] = _in_a_process(path, options, "load")
        outcome["left"] = sorted(os.path.basename(p) for p in temporaries(place))
        outcome["module"] = sorted(os.listdir(target)) == _module_names(options)
        outcome["link"] = path.is_symlink() == (through == "link")
        expected = {"C": ["saved"], "after": [[newest, True]] if then != "save" else ["saved", ["E", True]],
                    "next": [[newest, True]], "left": [], "module": True, "link": True}
        if holder is not None:
            expected.update(aside=["A", True, True], tried=[])
        if then == "readonly load":
            expected["readonly"] = ["C", True, True, []]
        seen.append(((reader, lets_go, then, through, forget), outcome, expected))
    bad = [(case, got) for case, got, expected in seen if got != expected]
    assert bad == [], "\n".join(map(repr, bad))


@pytest.mark.parametrize("locks", ["locks given", "enolck"])
@pytest.mark.parametrize("where", ["fuse pass-through", "stand-in"])
def test_a_module_removed_after_a_killed_swap_that_a_reader_held_stays_removed(request, tmp_path, where, locks):
    # A save killed between its two renames while a reader that cannot write reads the old
    # module aside; the next save lands; the reader lets go; the user removes the module
    # (`rm -rf` of its folder). The next load fails as for any missing module, and nothing of
    # the killed save is left: the old module of two saves ago never comes back.
    folder = request.getfixturevalue("fuse_folder") if where == "fuse pass-through" else tmp_path / "stand-in"
    folder.mkdir(exist_ok=True)
    options = _swap_options(where, locks)
    kill_at = _gap_point(folder, options)
    seen = []
    for number, (told, through) in enumerate([("told", "path"), ("not told", "link"), ("told", "link")]):
        place = folder / str(number)
        place.mkdir()
        target = place / "block"
        path = target if through == "path" else place / "link"
        if through == "link":
            path.symlink_to("block")
        assert _killed_in_swap(path, kill_at, options) and not target.exists()
        holder = _Holder(path, _options(options, "readonly", "told" if told == "told" else ""))
        saved, tried = _save_beside(holder, path, "C", options, locks)
        got = [holder.read, saved, holder.let_go() if tried is None else tried]
        shutil.rmtree(target)
        loaded = _in_a_process(path, options, "load")
        got += [loaded[0].split(":")[0], sorted(os.path.basename(p) for p in temporaries(place)), os.path.exists(target)]
        seen.append(((told, through), got))
    expected = [["A", True, True], ["saved"], [], "FileNotFoundError", [], False]
    assert [s for s in seen if s[1] != expected] == []


@pytest.mark.parametrize("where", ["fuse pass-through", "stand-in"])
def test_the_last_reader_of_an_old_module_aside_settles_it_as_it_lets_go(request, tmp_path, where):
    # A save killed between its two renames; a reader that cannot write reads the old module
    # where it lies, and so does one that can (the first holds the killed save's lock, so the
    # second cannot settle it on its way in). The last of them to let go settles it where it
    # can write (the old module is back, nothing is left, before any other load or save);
    # where the last cannot write, the next load does. Every load returns the old module whole.
    # (Where fcntl locks fail, a load that can write waits for the readers aside to settle it:
    # no two such readers meet there.)
    folder = request.getfixturevalue("fuse_folder") if where == "fuse pass-through" else tmp_path / "stand-in"
    folder.mkdir(exist_ok=True)
    options = _swap_options(where, "locks given")
    kill_at = _gap_point(folder, options)
    seen = []
    for number, (last, through) in enumerate([("writer", "path"), ("reader", "link"), ("writer", "link"),
                                               ("reader", "path")]):
        place = folder / str(number)
        place.mkdir()
        target = place / "block"
        path = target if through == "path" else place / "link"
        if through == "link":
            path.symlink_to("block")
        assert _killed_in_swap(path, kill_at, options) and not target.exists()
        reader = _Holder(path, _options(options, "readonly", "told"))
        writer = _Holder(path, options)
        got = [reader.read, writer.read]
        got += [(writer if last == "reader" else reader).let_go(), (reader if last == "reader" else writer).let_go()]
        got += [target.exists(), sorted(os.path.basename(p) for p in temporaries(place)) == []]
        got += [_in_a_process(path, options, "load"), temporaries(place), path.is_symlink() == (through == "link")]
        seen.append(((last, through), got))
    expected = {"writer": [["A", True, True], ["A", True, True], [], [], True, True, [["A", True]], [], True],
                "reader": [["A", True, True], ["A", True, True], [], [], False, False, [["A", True]], [], True]}
    assert [s for s in seen if s[1] != expected[s[0][0]]] == []


# ------------------------------------------------------ a load of a path that was never saved

def _missing_cases():
    rng = random.Random(142)
    names = ["block", ".hidden", "m" * 230, "modèle", "a.b.c"]
    return [(name, rng.choice([0, 3, 40]), rng.random() < 0.5, rng.random() < 0.5) for name in names]


@pytest.mark.parametrize("name,others,through_link,beside", _missing_cases())
def test_a_load_of_a_path_never_saved_lists_no_folder(tmp_path, monkeypatch, name, others, through_link, beside):
    # A missing path (a typo, a model not trained yet, a poll for it) fails as any missing
    # module does, after one lookup of its own swap mark: the load lists no folder, whatever
    # else the folder holds (files, other modules, the leftovers of another module's killed
    # swap). With its own mark there, the load looks beside it (and settles what it finds).
    folder = tmp_path / "models"
    folder.mkdir()
    for n in range(others):
        (folder / ("file-%d.bin" % n)).write_bytes(b"x")
    if beside:  # another module, whose save was killed between its two renames
        assert _killed_in_swap(folder / "other", _gap_point(tmp_path, "entries=7,no-exchange"),
                               "entries=7,no-exchange") and not (folder / "other").exists()
    path = folder / name
    if through_link:
        (tmp_path / "link").symlink_to(path)
        path = tmp_path / "link"
    listed, real_listdir, real_scandir = [], os.listdir, os.scandir
    monkeypatch.setattr(os, "listdir", lambda p=".": listed.append(os.fspath(p)) or real_listdir(p))
    monkeypatch.setattr(os, "scandir", lambda p=".": listed.append(os.fspath(p)) or real_scandir(p))
    with pytest.raises(FileNotFoundError):
        belcar_core.load(str(path))
    assert listed == []
    # Its own mark there (a save of it moved an old module aside, say): the load looks beside it.
    mark = atomic_paths.names.swap_mark(folder / name)
    open(mark, "w").close()
    with pytest.raises(FileNotFoundError):
        belcar_core.load(str(path))
    assert os.fspath(folder) in listed and not os.path.lexists(mark)  # (nothing of a swap there: it goes)


@pytest.mark.parametrize("options", ["entries=7,no-exchange,nolock", "no-exchange,nolock,hides-open"])
def test_saves_where_no_lock_is_given_leave_no_swap_mark(tmp_path, options):
    # Where the file system gives no lock at all (NFS without its lock service) and cannot
    # exchange two directories, a save that lands leaves nothing but the module: its swap mark
    # goes once no old module of the target is aside. A save killed at any change of its swap
    # leaves the mark while its old module waits aside (a load of the missing path finds it);
    # once its leftovers are old enough for the clean-up (nothing else tells its writer gone
    # here), the next save lands and leaves only the module again.
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    assert _in_a_process(fresh / "block", options, "A", "B", "C", "load") == ["saved"] * 3 + [["C", True]]
    assert os.listdir(fresh) == ["block"]
    mark, seen = atomic_paths.names.swap_mark("block"), []
    for kill_at in range(0, 40):
        folder = tmp_path / str(kill_at)
        target = folder / "block"
        if not _killed_in_swap(target, kill_at, options):
            break
        left = sorted(os.listdir(folder))
        aside = any(name.endswith(".old") for name in left)
        marked_while_aside = not aside or mark in left
        day_ago = os.path.getmtime(folder) - 2 * atomic_paths.names.LEFTOVER_AGE
        for name in left:
            if name != "block":
                os.utime(folder / name, (day_ago, day_ago), follow_symlinks=False)
        after = _in_a_process(target, options, "C", "load")
        seen.append((kill_at, aside, marked_while_aside, after, sorted(os.listdir(folder))))
    else:
        raise AssertionError("the save never ran through")
    assert len(seen) >= 8 and sum(s[1] for s in seen) >= 4
    bad = [s for s in seen if s[2:] != (True, ["saved", ["C", True]], ["block"])]
    assert bad == [], "\n".join(map(repr, bad))


# As KILLED_IN_SWAP, but the save stops (SIGSTOP) where it would be killed, until SIGCONT.
STOPPED_IN_SWAP = KILLED_IN_SWAP.replace("import entry_saves\n", """import entry_saves, os, signal
real_kill = os.kill
os.kill = lambda pid, sig: real_kill(pid, signal.SIGSTOP if sig == signal.SIGKILL else sig)
""", 1)


def _stopped(process):
    for _ in range(6000):
        if process.poll() is not None:
            return False
        with open("/proc/%d/stat" % process.pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "T":
                return True
        time.sleep(0.01)
    raise AssertionError("the save neither stopped nor ended")


@pytest.mark.skipif(not os.path.isdir("/proc/self"), reason="tells a stopped process by /proc")
def test_loads_beside_a_swap_they_cannot_settle_list_the_folder_again_only_once_it_changed(tmp_path, monkeypatch):
    # A save stopped after its second rename (its old module aside, its own in place, the mark
    # held): the loads of the module beside it read the new module whole; the first looks
    # beside it and can settle nothing (its save runs); later loads of this process list the
    # folder again only once the folder or the mark changed. Once the save goes on, it lands and
    # leaves only the module, and loads list nothing.
    options = "entries=7,no-exchange"
    seen, listed, real_listdir = [], [], os.listdir
    for kill_at in range(3, 16):
        folder = tmp_path / str(kill_at)
        folder.mkdir()
        target = folder / "block"
        assert _in_a_process(target, options, "A") == ["saved"]
        saver = subprocess.Popen([sys.executable, "-c", STOPPED_IN_SWAP, str(target), "B", str(kill_at), options],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            if not _stopped(saver):
                break
            if not target.exists() or not any(n.endswith(".old") for n in os.listdir(folder)):
                continue
            monkeypatch.setattr(os, "listdir", lambda p=".": listed.append(os.fspath(p)) or real_listdir(p))
            counts = []
            for step in ("load", "load", "load", "touch", "load", "load"):
                del listed[:]
                if step == "touch":
                    (folder / "another.bin").write_bytes(b"x")
                    continue
                loaded = list(entry_saves.load(str(target)))
                counts.append((loaded, listed.count(str(folder))))
            monkeypatch.setattr(os, "listdir", real_listdir)
        finally:
            monkeypatch.setattr(os, "listdir", real_listdir)
            saver.send_signal(signal.SIGCONT)
            saver.communicate(timeout=600)
        assert saver.returncode == 0
        del listed[:]
        monkeypatch.setattr(os, "listdir", lambda p=".": listed.append(os.fspath(p)) or real_listdir(p))
        after = list(entry_saves.load(str(target))), listed.count(str(folder))
        monkeypatch.setattr(os, "listdir", real_listdir)
        seen.append((kill_at, [c[1] for c in counts], {tuple(c[0]) for c in counts}, after,
                     sorted(os.listdir(folder))))
    assert len(seen) >= 3
    bad = [s for s in seen if s[1:] != ([1, 0, 0, 1, 0], {("B", True)}, (["B", True], 0), ["another.bin", "block"])]
    assert bad == [], "\n".join(map(repr, bad))
