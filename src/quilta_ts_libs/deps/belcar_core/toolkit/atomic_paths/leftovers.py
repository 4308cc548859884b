"""Clean-ups: the temporaries of writers that are gone, and the moves into a directory that
a killed save left midway."""

import contextlib
import errno
import os
import time

from . import claims, dirlock, lockless, mounts, settling
from .names import _OURS, _EARLIER, _identity_of, identity, _same_file, _stem_and_suffix, LEFTOVER_AGE, MOVE_RECORD, \
    _record_name, is_temporary_name, marked_targets, open_mark, remove_path, swap_mark

try:
    import fcntl as _fcntl
except ImportError:  # Windows: no advisory locks
    _fcntl = None


def _read_move_record(directory, name=MOVE_RECORD):
    """(stem, writer) of the move recorded in `directory` (the record `name`): the stem of the
    temporaries it takes, None for a record that a kill left empty, and the line that tells who
    wrote it (`lockless.this_writer`), None in records of earlier versions. None without a
    record."""
    try:
        with open(os.path.join(directory, name), "rb") as f:
            lines = f.read(4096).split(b"\n")
    except OSError:
        return None
    stem = os.fsdecode(lines[0].strip())
    writer = lines[1] if len(lines) > 1 and lines[1].startswith(lockless.WRITER) else None
    return (stem if stem and os.sep not in stem and stem.startswith(".") else None), writer


def _move_record_stem(directory):
    """The stem of the temporaries that the move recorded in `directory` names, or None (no
    record, or one that a kill left empty)."""
    record = _read_move_record(directory)
    return None if record is None else record[0]


def _settle_move_record(directory, lockless_here, now):
    """Removes the move record of `directory` once the move it
    records is settled (its old entries are back or gone); where the file system gives no lock,
    only once it is `LEFTOVER_AGE` old. Returns the names removed."""
    record = os.path.join(directory, MOVE_RECORD)
    if lockless_here and _age(record, now) <= LEFTOVER_AGE:
        return []
    stem = _move_record_stem(directory)
    if stem is not None and os.path.lexists(os.path.join(directory, stem + "old")):
        return []  # old entries that could not go back: the record still tells of them
    with contextlib.suppress(OSError):
        os.remove(record)
        return [MOVE_RECORD]
    return []


def _groups(folder, names):
    """The temporaries of this version among `names` (in `folder`), by writer: stem path ->
    {kind: name}."""
    groups = {}
    for name in names:
        match = _OURS.search(name)
        if match is not None:
            groups.setdefault(os.path.join(folder, name[:match.start("kind")]), {})[match.group("kind")] = name
    return groups


def _claims_of_move(directory, stem):
    """The claims that the move of `stem` into `directory` made, deepest first, its own last:
    (folder, stem path, {kind: name}, record) of each. Those in the directories below that are
    or hold a mount are told by the path that tells their move finished, which is the move's
    own."""
    own = _claim_record(directory, stem)
    if own is None:  # (killed before anything moved: its work directory alone is left)
        own = settling._guessed_target(os.path.join(directory, stem)), True, None, None
    found = []
    pending = os.path.normpath(os.path.join(directory, own[3])) if own[3] is not None else None
    if pending is not None:
        for folder in mounts._directories_holding_mounts(directory, mounts.mounts_at_or_below(directory)):
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for key, kinds in _groups(folder, names).items():
                record = _claim_record(folder, os.path.basename(key))
                if record is not None and record[1] and record[3] is not None \
                        and os.path.normpath(os.path.join(folder, record[3])) == pending:
                    found.append((folder, key, kinds, record))
    try:
        names = os.listdir(directory)
    except OSError:
        names = []
    found.append((directory, os.path.join(directory, stem), _groups(directory, names).get(
        os.path.join(directory, stem), {}), own))
    return found


def _own_move(directory):
    """Whether the move record of `directory` is that of a move of this thread under way."""
    try:
        made = identity(os.path.join(directory, MOVE_RECORD))
    except OSError:
        return False
    return any(getattr(move, "_made", None) == made for move in dirlock._thread_state()[2].values())


def _settle_claims_of_move(directory, stem):
    """Settles the claims of the move of `stem` into `directory`, whose writer is known to be
    gone: its old entries go back, or, where the move had finished, away, whatever the locks of
    its claims or their age tell. Returns the names removed."""
    removed = []
    for folder, key, kinds, record in _claims_of_move(directory, stem):
        kinds = dict(kinds)
        lock = kinds.pop("lock", None)
        removed += _settle(folder, key, kinds, *record)
        if lock is not None and ("old" not in kinds or not os.path.lexists(os.path.join(folder, kinds["old"]))):
            with contextlib.suppress(OSError):
                os.remove(os.path.join(folder, lock))
                removed.append(lock)
    return removed


def _settle_killed_move(directory, name=MOVE_RECORD):
    """Settles the move recorded in `directory` by the record `name`, whose writer is known to
    be gone (a holder of the directory's exclusive lock finds it, or a writer of this host
    took over the record of a process that ended: `_settle_claims_of_move`); then the record
    goes. Returns the names removed; the record stays while old entries could not go back."""
    found = _read_move_record(directory, name)
    if found is None:
        return []
    stem, removed = found[0], []
    if stem is not None:
        removed += _settle_claims_of_move(directory, stem)
        if os.path.lexists(os.path.join(directory, stem + "old")):
            return removed  # old entries that could not go back: the record still tells of them
    with contextlib.suppress(OSError):
        os.remove(os.path.join(directory, name))
        removed.append(name)
    return removed


def _settle_moves_of_the_gone(directory, names):
    """For a holder of the exclusive lock of `directory` (its `names` listed): every move into
    it had its writer hold that lock from before its first entry was set aside until its old
    entries were back or gone, so the move of a record found now, and the set-aside entries of
    a claim without a lock file (where fcntl locks fail), are those of a writer that is gone
    (or done): settled now, not after `LEFTOVER_AGE`. Returns the names removed."""
    removed = []
    if MOVE_RECORD in names and not _own_move(directory):
        removed += _settle_killed_move(directory)
    for key, kinds in _groups(directory, names).items():
        if "old" in kinds and "lock" not in kinds and os.path.lexists(os.path.join(directory, kinds["old"])):
            record = _claim_record(directory, os.path.basename(key))
            if record is not None and record[1]:
                removed += _settle_claims_of_move(directory, os.path.basename(key))
    return removed


def judge_move(directory):
    """Where the file system gives no lock: what the move record of `directory` tells of its
    writer, as (state, writer line, record read), state being "gone" (a process of this host
    that ended), "alive", "unknown" (another host, container or an earlier version wrote it),
    or "none" (no record). Nothing is changed."""
    found = _read_move_record(directory)
    if found is None:
        return "none", None, None
    state = lockless.writer_state(found[1])
    if found[1] is None:
        age = _age(os.path.join(directory, MOVE_RECORD), time.time())
        if not os.path.lexists(os.path.join(directory, MOVE_RECORD)):
            return "none", None, None  # (gone since it was read: its move ended)
        if 0 <= age < 5:
            state = "alive"  # (a record in the making: its writer has not written its line yet)
    return state, found[1], found


def take_over_move(directory):
    """Where the file system gives no lock: what the move record of `directory` tells of its
    writer (`judge_move`), as (state, writer line), state being "gone" once this process took
    the record over from a writer of this host that ended and settled its move
    (`_settle_killed_move`), "alive", "unknown", or "none" (no record, or another process took
    it over first). A process that cannot write there gets the OSError of the rename that
    takes the record over; it has changed nothing."""
    state, writer, found = judge_move(directory)
    if state != "gone":
        return state, writer
    taken = _stem_and_suffix(directory, "moving", "tmp") + "tmp"
    record = os.path.join(directory, MOVE_RECORD)
    try:
        os.rename(record, os.path.join(directory, taken))
    except FileNotFoundError:
        return "none", None
    if _read_move_record(directory, taken) != found:
        # Another process took that record over and a new save recorded its own meanwhile:
        # that one is put back.
        with contextlib.suppress(OSError):
            os.link(os.path.join(directory, taken), record)
        remove_path(os.path.join(directory, taken))
        return "none", None
    _settle_killed_move(directory, taken)
    if os.path.lexists(os.path.join(directory, taken)):
        # Old entries that could not go back (this process cannot write there): the record
        # tells of them again.
        with contextlib.suppress(OSError):
            os.link(os.path.join(directory, taken), record)
        remove_path(os.path.join(directory, taken))
    return "gone", found[1]


def _claim_record(directory, stem):
    """(target name, inside, last entry, pending path) of the claim of `stem` in `directory`."""
    for path in (os.path.join(directory, stem + "lock"),
                 os.path.join(directory, stem + "old", _record_name(stem + "old"))):
        try:
            fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except OSError:
            continue
        try:
            return settling._read_record(fd, os.path.join(directory, stem))
        finally:
            os.close(fd)
    return None


def _record_aside(folder, key, kinds):
    """(target name, inside, last entry, pending path) of a gone writer's temporaries `kinds` without a lock
    file: as its claim recorded them in its `.old` directory (`Claim.make_aside`), else the
    target beside them that their name tells (earlier versions kept no record)."""
    old = kinds.get("old")
    if old is not None:
        try:
            fd = os.open(os.path.join(folder, old, _record_name(old)), os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except OSError:
            pass
        else:
            try:
                return settling._read_record(fd, key)
            finally:
                os.close(fd)
    return settling._guessed_target(key), False, None, None


def _probe(lock, now=None, refuses_every_lock=None, shared=False):
    """An open descriptor of the lock file `lock` holding its lock when its writer is gone;
    None while a writer holds it (or it went away meanwhile). Where the file system gives no
    lock, or refuses every lock as held (`refuses_every_lock`, a function without arguments,
    tells why, or None where it gives locks), the lock file's age decides as it does for
    temporaries without one: its writer is gone once it is older than `LEFTOVER_AGE`. With
    `shared` (a reader, which may not be able to write there), the lock is taken shared from a
    descriptor open for reading only: other readers may hold it too, a clean-up may not."""
    try:
        status = os.stat(lock)
    except OSError:
        return None
    with claims._held_guard:
        if (status.st_dev, status.st_ino) in claims._held:
            return None
    for flags, mode in ((os.O_RDONLY, "LOCK_SH"),) if shared else ((os.O_RDWR, "LOCK_EX"), (os.O_RDONLY, "LOCK_SH")):
        try:
            fd = os.open(lock, flags)
        except PermissionError:
            continue  # another user's lock file: a shared lock tells as much
        except OSError:
            return None
        break
    else:
        return None
    if _identity_of(fd) != (status.st_dev, status.st_ino):
        os.close(fd)
        return None
    refusal = lockless._lock(fd, mode)
    if refusal in (errno.EAGAIN, errno.EACCES):
        reason = refuses_every_lock() if refuses_every_lock is not None else None
        if reason is None:
            os.close(fd)
            return None  # held by its writer
        lockless._no_locks_in(os.path.dirname(lock), reason)
    elif refusal is not None:
        lockless._no_locks_in(os.path.dirname(lock), os.strerror(refusal))
    if lockless.fcntl is None or refusal is not None:
        try:
            young = (time.time() if now is None else now) - os.fstat(fd).st_mtime <= LEFTOVER_AGE
        except OSError:
            young = True
        if young:
            os.close(fd)
            return None
    if not _same_file(fd, lock):
        os.close(fd)
        return None
    return fd


def _settle(folder, key, kinds, target_name, inside, last, pending=None, turn=(True, False)):
    """Removes the temporaries `kinds` (kind -> name) of one gone writer; its old content is put
    back first where the target lacks it. `turn` is (whether its old module may go back, whether
    a later save superseded it) (`_Turns.turn`). Returns the names removed."""
    old = kinds.get("old")
    if old is not None and not settling._old_content_settled(folder, os.path.join(folder, old), target_name, inside, last,
                                                    pending, *turn):
        # The only copy: kept, and inside a directory the work directory that tells whether
        # the move had finished.
        kinds = {k: n for k, n in kinds.items() if k != "old" and not (inside and k == "dir")}
    removed = []
    for kind in ("tmp", "dir", "old"):
        name = kinds.get(kind)
        if name is None:
            continue
        path = os.path.join(folder, name)
        if kind == "old":
            settling._remove_aside(path)
        else:
            remove_path(path)
        if not os.path.lexists(path):
            removed.append(name)
    return removed


def _asking_once(folder):
    """A function without arguments that tells why the file system of `folder` refuses every
    lock as held (`lockless._refuses_every_lock`), asked once, when a lock is first refused."""
    refusals = []

    def refuses_every_lock():
        if not refusals:
            refusals.append(lockless._refuses_every_lock(folder))
        return refusals[0]

    return refuses_every_lock


def _swapped_aside(folder, kinds, record):
    """The path of the old module that a save moved aside to swap its own in (the `.old`
    directory of a claim beside its target, `record` being the claim's), or None. An empty
    one only beside a target that holds content (its removal was killed at the end): a swap
    renames over an empty target, so an empty `.old` where the target lacks content is none,
    such as that of a move into a directory whose clean-up was killed midway, which no longer
    holds the record that tells it."""
    old = kinds.get("old")
    if old is None or record[1]:
        return None
    old = os.path.join(folder, old)
    try:
        if os.path.islink(old) or not os.path.isdir(old):
            return None
        if os.listdir(old):
            return old
    except OSError:
        return None
    target = os.path.join(folder, record[0]) if record[0] else None
    return old if target is not None and os.path.lexists(target) and not settling._empty_directory(target) else None


def _settle_group(folder, key, kinds, now, refuses_every_lock, no_move_under_way, turns=None, wait=True):
    """The clean-up of one writer's temporaries `kinds` (kind -> name, its lock file among
    them) in `folder`: settled (`_settle`) once its writer is known gone, its lock file last.
    The writer is gone once nobody holds the lock of its lock file; without a lock file, once
    its temporaries are `LEFTOVER_AGE` old, or, for the old module that a save moved aside to
    swap its own in, once nobody holds that directory's lock, which the save held from before
    the first rename of its swap to its end. That old module is settled while this clean-up
    holds its lock, waiting for the loads that read it where it lies (`reading`). A move into
    the folder is settled only while no save moves entries in (`no_move_under_way`). Returns
    the names removed. `turns` (`_Turns`) tells whether the old module of a swap may go back
    (never while the old module of a later swap of the same target is aside, nor once a later
    save landed); without `wait`, an old module that a load reads where it lies is left for
    the last such load, or the next load or save after it, to settle."""
    kinds = dict(kinds)
    lock = kinds.pop("lock", None)
    turn = (lambda: turns.turn(key)) if turns is not None else (lambda: (True, False))
    if lock is not None:
        fd = _probe(os.path.join(folder, lock), now, refuses_every_lock)
        if fd is None:
            return []
        try:
            record = settling._read_record(fd, key)
            if record[1] and not no_move_under_way():
                return []  # a move into the folder: its entries are another writer's now
            with _holding_aside(_swapped_aside(folder, kinds, record), wait) as held:
                if not held:
                    return []
                removed = _settle(folder, key, kinds, *record, turn=turn())
            if "old" not in kinds or not os.path.lexists(os.path.join(folder, kinds["old"])):
                # (kept beside an old copy that had to stay: it records its target)
                with contextlib.suppress(OSError):
                    os.remove(os.path.join(folder, lock))
                    removed.append(lock)
            return removed
        finally:
            os.close(fd)
    if not kinds:
        return []
    record = _record_aside(folder, key, kinds)
    aside = _swapped_aside(folder, kinds, record)
    if aside is not None:
        with dirlock._DirectoryLock(aside, exclusive=False, wait=False) as free:
            state = free.state
        if state == "held":  # (its writer is gone: no save holds it)
            with _holding_aside(aside, wait) as held:
                return _settle(folder, key, kinds, *record, turn=turn()) if held else []
        if state != "none":
            return []  # a save swaps it, or this thread reads it
    if all(_age(os.path.join(folder, n), now) > LEFTOVER_AGE for n in kinds.values()):
        if record[1] and not no_move_under_way():
            return []
        return _settle(folder, key, kinds, *record, turn=turn())
    return []


@contextlib.contextmanager
def _holding_aside(old, wait=True):
    """Context holding the exclusive lock of the old module `old` moved aside by a save that is
    gone, once the loads that read it there have ended (yields True); False when this thread
    reads it, or, without `wait`, while another load reads it. Without `old`, or where the file
    system gives no lock, holds nothing (True)."""
    if old is None:
        yield True
        return
    with dirlock._DirectoryLock(old, exclusive=True, wait=wait) as lock:
        yield lock.state not in ("again", "busy")


class _Turns:
    """The order in which the old modules that swaps of a folder's targets moved aside are
    settled, and which of them may go back. Each is told by the time its swap moved it aside,
    which the file system recorded as that directory's change time (the rename), on its own
    clock, which every host that shares the storage reads alike. Newest first: the old module of
    the latest swap of a target goes back, an older one never replaces it (it only goes once
    the target holds content), and one that a later save superseded (named in the target's
    swap mark, `SwapMark.supersede`) never goes back at all."""

    def __init__(self, folder, groups):
        self.folder, self.olds, self._superseded = folder, {}, {}
        for key, kinds in groups.items():
            if "old" not in kinds:
                continue
            record = _claim_record(folder, os.path.basename(key)) if "lock" in kinds else None
            if record is None:
                record = _record_aside(folder, key, kinds)
            if record[1] or record[0] is None:
                continue  # (a move into a directory: no swap)
            path = os.path.join(folder, kinds["old"])
            try:
                status = os.lstat(path)
            except OSError:
                continue
            self.olds[key] = ((status.st_ctime_ns, os.path.basename(path)), record[0], path)

    def order(self, keys):
        """`keys` with the old modules of swaps first, newest first."""
        return sorted(keys, key=lambda k: (k in self.olds, self.olds[k][0] if k in self.olds else (0, "")),
                      reverse=True)

    def superseded(self, key):
        if key not in self.olds:
            return False
        _, target, path = self.olds[key]
        if target not in self._superseded:
            self._superseded[target] = superseded_names(os.path.join(self.folder, target))
        return os.path.basename(path) in self._superseded[target]

    def turn(self, key):
        """(whether the old module of the writer `key` may go back, whether a later save
        superseded it)."""
        if key not in self.olds:
            return True, False
        when, target, _ = self.olds[key]
        newer = any(other != key and there[1] == target and there[0] > when and os.path.lexists(there[2])
                    for other, there in self.olds.items())
        superseded = self.superseded(key)
        return not newer and not superseded, superseded


def swapped_aside(target):
    """The old modules that saves of `target` moved aside to swap their own in, beside it,
    newest first, without those a later save superseded: [(path of the old module, path of its
    writer's lock file or None)]. Nothing is changed."""
    folder, name = os.path.split(os.path.abspath(os.fspath(target)))
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    groups = _groups(folder, names)
    turns = _Turns(folder, groups)
    found = []
    for key in turns.order(groups):
        kinds = groups[key]
        if "old" not in kinds:
            continue
        record = _claim_record(folder, os.path.basename(key)) if "lock" in kinds else None
        if record is None:
            record = _record_aside(folder, key, kinds)
        aside = _swapped_aside(folder, kinds, record)
        if aside is not None and record[0] == name and not turns.superseded(key):
            found.append((aside, os.path.join(folder, kinds["lock"]) if "lock" in kinds else None))
    return found


def settle_swap_of(target, wait=True):
    """For a load of `target`: settles the temporaries of every save of `target` that moved its
    old module aside and is gone (killed between the two renames of its swap, or after a later
    save landed), as the next save's clean-up does (`_settle_group`), newest first: the old
    module of the latest such swap goes back to a missing `target`, older ones go, the killed
    saves' own work goes; then the target's swap mark goes once nothing of a swap is left.
    Without `wait`, an old module that another load reads where it lies is left (for the last
    such load, or the next load or save after it). Returns whether any such old module was
    found (settled or not: its writer may still run, another process may settle it meanwhile,
    or this one cannot write there)."""
    target = os.path.abspath(os.fspath(target))
    folder, name = os.path.split(target)
    try:
        groups = _groups(folder, os.listdir(folder))
    except OSError:
        return True
    turns = _Turns(folder, groups)
    mine = [key for key in turns.order(groups) if key in turns.olds and turns.olds[key][1] == name]
    if mine:
        # (Without `wait`, not even for a clean-up of another thread, which may wait for a load.)
        if not claims._cleaning.acquire(blocking=wait):
            return True
        try:
            refuses_every_lock, now = _asking_once(folder), time.time()
            for key in mine:
                _settle_group(folder, key, groups[key], now, refuses_every_lock, lambda: True, turns, wait)
        finally:
            claims._cleaning.release()
    retire_mark(target)
    return bool(mine)


# ------------------------------------------------------------------------------ swap marks

def superseded_names(target):
    """The names of the old modules of `target` that a later save superseded, as its swap mark
    records them (an empty set without a mark)."""
    try:
        fd = open_mark(swap_mark(target))
    except OSError:
        return set()
    try:
        text = os.read(fd, 1 << 20)
    except OSError:
        text = b""
    finally:
        os.close(fd)
    return set(os.fsdecode(line) for line in text.split(b"\n") if line)


def _aside_of(folder, name, names):
    """Whether `names` (of `folder`) hold an old module that a swap of the target `name` moved
    aside (whatever its state), or of the target whose swap mark is the same (the name with or
    without its leading dot)."""
    name = {name, name[1:] if name.startswith(".") else "." + name}
    for key, kinds in _groups(folder, names).items():
        if "old" not in kinds:
            continue
        record = _claim_record(folder, os.path.basename(key)) if "lock" in kinds else None
        if record is None:
            record = _record_aside(folder, key, kinds)
        if not record[1] and record[0] in name:
            return True
    return False


def retire_mark(target, names=None):
    """Removes the swap mark of `target` once no old module of a swap of it is left beside it
    and no save is in its swap (each holds the mark's lock shared from before it moves the old
    module aside to its end): under the mark's exclusive lock, taken without waiting. `names`,
    where given, is the folder's listing. Where the file system gives no lock, nothing tells
    whether a save is in its swap: the mark goes once no old module is left beside the target,
    and comes back should one have been moved aside meanwhile (`SwapMark.confirm` makes it
    again for a save that moved its old module aside after it went), so that a save that
    lands leaves no mark there."""
    mark = swap_mark(target)
    if not os.path.lexists(mark):
        return False
    try:
        fd = open_mark(mark)
    except OSError:
        return False
    try:
        locked = _fcntl is not None
        if locked:
            try:
                _fcntl.flock(fd, _fcntl.LOCK_EX | _fcntl.LOCK_NB)
            except OSError as exc:
                if exc.errno in (errno.EAGAIN, errno.EWOULDBLOCK, errno.EACCES):
                    return False  # (a save in its swap)
                locked = False  # (no lock given here)
        if not _same_file(fd, mark):
            return False
        folder, name = os.path.split(os.path.abspath(os.fspath(target)))
        if names is None:
            try:
                names = os.listdir(folder)
            except OSError:
                return False
        if _aside_of(folder, name, names):
            return False
        try:
            os.remove(mark)
        except OSError:
            return False
        if not locked:
            # A save that took the mark before it went may have moved its old module aside
            # since the listing: the mark is made again for it.
            try:
                if _aside_of(folder, name, os.listdir(folder)):
                    _make_mark(mark)
                    return False
            except OSError:
                return False
        return True
    finally:
        os.close(fd)


def _make_mark(path):
    """Makes the swap mark `path` where it is missing; an open descriptor of it, or None where
    it cannot be made."""
    try:
        return os.open(path, os.O_RDONLY | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0),
                       0o644)
    except OSError:
        return None


class SwapMark:
    """The swap mark of `target` as a save uses it (`swap.replace_directory`): `take` makes it
    and holds its lock shared before the save moves the old module aside; `older` lists the old
    modules of earlier swaps that wait beside the target before the save's own lands, and
    `supersede` records them in the mark once it has landed, so that none of them ever goes
    back over it (or over nothing, once the user removes the module); `confirm`, once the old
    module is aside, makes it again should it have gone meanwhile (where no lock kept it);
    `release` lets it go and removes the mark where nothing of a swap is left."""

    def __init__(self, target):
        self.target = os.path.abspath(os.fspath(target))
        self.path, self._fd = swap_mark(self.target), None

    def take(self):
        if self._fd is not None:
            return
        for _ in range(100):
            fd = _make_mark(self.path)
            if fd is None:
                return  # (the swap's own renames will say whether the folder takes changes)
            if _fcntl is not None:
                try:
                    _fcntl.flock(fd, _fcntl.LOCK_SH)
                except OSError:
                    pass  # (no lock given here: `confirm` keeps the mark there)
            if _same_file(fd, self.path):
                self._fd = fd
                return
            os.close(fd)  # (retired meanwhile: made again)

    def confirm(self):
        """Once the old module is aside: makes the mark again should it have gone meanwhile
        (only where no lock keeps it: another save that landed, or a clean-up, may have removed
        it after this save took it)."""
        if self._fd is None or _same_file(self._fd, self.path):
            return
        fd = _make_mark(self.path)
        if fd is not None:
            os.close(self._fd)
            self._fd = fd

    def older(self):
        """The names of the old modules of swaps of the target that wait beside it now (only
        where the target has a mark: none wait elsewhere)."""
        if not os.path.lexists(self.path):
            return []
        return [os.path.basename(old) for old, _ in swapped_aside(self.target)]

    def supersede(self, names):
        if not names:
            return
        with contextlib.suppress(OSError):
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | getattr(os, "O_NOFOLLOW", 0) |
                         getattr(os, "O_CLOEXEC", 0))
            try:
                os.write(fd, b"".join(os.fsencode(n) + b"\n" for n in names))
            finally:
                os.close(fd)

    def release(self):
        fd, self._fd = self._fd, None
        if fd is not None:
            os.close(fd)
        retire_mark(self.target)


def remove_leftovers(folder, now=None, earlier=True):
    """Removes from `folder` (not below it) the temporary files and directories that a writer
    left behind and no longer works on: nobody holds the lock of their lock file, or (without
    one) they are older than `LEFTOVER_AGE`, or they hold the old module that a swap moved
    aside and nobody holds its lock (`_settle_group`). Content a killed save had moved aside
    is put back where its target is missing, never removed as the only copy. With `earlier`
    false the names of earlier versions are left alone (a module directory's own files may look
    like them). Returns the names removed; a folder that cannot be read removes nothing."""
    folder = os.fspath(folder) or "."
    now = time.time() if now is None else now
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    groups = _groups(folder, names)
    old_names = [n for n in names if earlier and not _OURS.search(n) and any(p.search(n) for p in _EARLIER)]
    removed, refuses_every_lock = [], _asking_once(folder)

    with contextlib.ExitStack() as stack:
        moves = []  # the folder's lock, taken (without waiting) when a move into it is to be settled

        def no_move_under_way():
            if not moves:
                moves.append(stack.enter_context(dirlock._DirectoryLock(folder, exclusive=True, wait=False)))
            return moves[0].state != "busy"

        turns = _Turns(folder, groups)
        with claims._cleaning:
            for key in turns.order(groups):
                removed += _settle_group(folder, key, groups[key], now, refuses_every_lock, no_move_under_way, turns)
            if MOVE_RECORD in names and no_move_under_way():
                if moves[0].state == "held":  # (the writer of a record found now is gone)
                    removed += _settle_killed_move(folder)
                else:
                    removed += _settle_move_record(folder, moves[0].state == "none", now)
        marks = [n for n in names if marked_targets(n)]
        if marks:  # (those whose swaps are all settled now)
            with contextlib.suppress(OSError):
                names = os.listdir(folder)
                for mark in marks:
                    if retire_mark(os.path.join(folder, marked_targets(mark)[0]), names):
                        removed.append(mark)
        for name in old_names:
            path = os.path.join(folder, name)
            if _age(path, now) > LEFTOVER_AGE:
                remove_path(path)
                if not os.path.lexists(path):
                    removed.append(name)
    return removed


def _age(path, now):
    try:
        return now - os.lstat(path).st_mtime
    except OSError:
        return -1.0


def remove_leftovers_inside(directory):
    """`remove_leftovers` (earlier versions' names left alone) of a directory that saves move
    their entries into one by one: first of the directories below it that are or hold a mount,
    deepest first (a save leaves the mount in place and moves its entries into it with a claim
    of their own, which the directory's own clean-up must not settle before them), then of the
    directory itself. Returns the paths removed."""
    directory = os.path.abspath(os.fspath(directory))
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    removed = []
    with contextlib.ExitStack() as stack:
        if any(is_temporary_name(n) for n in names):
            # Settled while no save moves entries in (it is waited for): an undo puts back only
            # what its own move had taken aside.
            lock = stack.enter_context(dirlock._DirectoryLock(directory, exclusive=True))
            if lock.exclusive_here:
                removed += [os.path.join(directory, n) for n in _settle_moves_of_the_gone(directory, names)]
        for folder in mounts._directories_holding_mounts(directory, mounts.mounts_at_or_below(directory)) + [directory]:
            removed += [os.path.join(folder, n) for n in remove_leftovers(folder, earlier=False)]
    return removed
