"""Loads of a saved directory: the old content or the new, whole."""

import errno
import logging
import os
import shutil
import tempfile
import time

from . import dirlock, leftovers, lockless
from .names import (MOVE_RECORD, is_entry_name, is_removed_while_open, open_mark, remove_path, swap_mark, walked_path,
                    _record_name)

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

log = logging.getLogger(__package__)

# How long (seconds) a load waits for a move that a save of another host or container records
# where no lock is given, before it says that save may have been killed.
_FOREIGN_WAIT = 5.0
# How long (seconds) a load of a missing path waits for a save that runs between the two renames
# of its swap (its old module aside, its new one not yet in), before it reads the path as it is.
_SWAP_WAIT = 5.0

def _copy(source, destination):
    if os.path.isdir(source) and not os.path.islink(source):
        shutil.copytree(source, destination, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if not is_entry_name(n, os.path.join(folder, n))])
    else:
        shutil.copy2(source, destination, follow_symlinks=False)


def _view_of_interrupted_move(directory, view):
    """Copies into the new directory `view` the old module of `directory`, whose move a killed
    save left midway and which this process cannot undo (it cannot write there): every entry
    in place, those moved aside taken from where they wait, in the directory itself and in
    every directory below it that is or holds a mount (where the move had a claim of its own).
    False when the move had finished (the directory holds the new module whole)."""
    stem = leftovers._move_record_stem(directory)
    if stem is None:
        return False
    moved = leftovers._claims_of_move(directory, stem)
    own = moved[-1][3]
    if own[3] is None or not os.path.lexists(os.path.join(directory, own[3])):
        return False
    for name in os.listdir(directory):
        if is_entry_name(name, os.path.join(directory, name)):
            _copy(os.path.join(directory, name), os.path.join(view, name))
    for folder, _, kinds, _ in moved:
        if "old" not in kinds:
            continue
        old, there = os.path.join(folder, kinds["old"]), os.path.join(view, os.path.relpath(folder, directory))
        for name in os.listdir(old):
            if name != _record_name(old) and not is_removed_while_open(name, os.path.join(old, name)):
                remove_path(os.path.join(there, name))
                _copy(os.path.join(old, name), os.path.join(there, name))
    return True


def _stamp(path):
    """What changes when the file `path` is renamed, linked or replaced, or None without it."""
    try:
        status = os.lstat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino, status.st_ctime_ns, status.st_size


# Swap marks that a load found and could not settle (another user's leftovers, which only that
# user can remove, or a save that runs in its swap): mark path -> what the mark and its folder
# were as that load ended its look (`_unsettled_stamp`). Later loads of the module leave them alone, as
# listing a big folder at each load would cost, until the mark or the folder changes.
_unsettled = {}


def _unsettled_stamp(mark):
    try:
        status, folder = os.lstat(mark), os.stat(os.path.dirname(mark) or ".")
    except OSError:
        return None
    return (status.st_dev, status.st_ino, status.st_mtime_ns, status.st_ctime_ns, status.st_size,
            folder.st_ino, folder.st_mtime_ns, folder.st_ctime_ns, folder.st_nlink, folder.st_size)


def _settle_marked(directory, again=False):
    """Where `directory` has a swap mark (one lookup; none as a rule): settles, without waiting,
    what killed swaps of it left beside it (`leftovers.settle_swap_of`), where this process can
    write there; an old module that another load reads where it lies is left for the last one.
    A mark left after such a load is not looked beside again by the loads of this process while
    neither it nor its folder changes, unless `again` (a load that read an old module aside
    lets it go)."""
    if os.path.islink(directory):  # (a link: the directory it names)
        directory = os.path.realpath(directory)
    mark = swap_mark(directory)
    stamp = _unsettled_stamp(mark)
    if stamp is None:
        _unsettled.pop(mark, None)
        return
    if not again and _unsettled.get(mark) == stamp:
        return
    if not os.access(os.path.dirname(mark) or ".", os.W_OK) or not _gives_locks(mark):
        return
    try:
        leftovers.settle_swap_of(directory, wait=False)
    except OSError as exc:
        if exc.errno not in (errno.EROFS, errno.EACCES, errno.EPERM, errno.ENOENT):
            raise
    # (What the folder is after this look: the look itself may change it, a lock probe say. A
    # change made meanwhile by another process goes unseen until the next; the leftovers then
    # wait for that, or for the next save's clean-up.)
    stamp = _unsettled_stamp(mark)
    if stamp is not None:
        if len(_unsettled) >= 4096:
            _unsettled.clear()  # (bounded: those dropped are looked beside once more)
        _unsettled[mark] = stamp
    else:
        _unsettled.pop(mark, None)


def _gives_locks(mark):
    """Whether the file system of the swap mark `mark` gives locks (where it gives none, a
    killed swap is settled by its age alone: the next save's clean-up does it, and loads of the
    module leave it alone rather than look beside it at each load)."""
    if fcntl is None:
        return False
    try:
        fd = open_mark(mark)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return True
    except OSError:
        return False  # (no lock given here, or the mark retired under its exclusive lock right now)
    finally:
        os.close(fd)


def reading(directory):
    """Context of a load of the saved directory `directory`: yields the path to read it from,
    `directory` itself as a rule, while no save moves entries into it (`replace_entries` waits
    for the context, and the context for a move under way). A move that a killed save left
    midway is undone first (or finished, when only its clean-up was left), so that the load
    finds the old content or the new, whole; where this process cannot write there, the path
    yielded is a copy of the old content (the entries moved aside taken from where they wait),
    removed at the end. A path that is missing because a save of it was killed between the two
    renames of its swap (where the file system cannot exchange) is settled the same way: the
    old content goes back, or, where this process cannot write there, the path yielded is the
    old content where it waits. Where the file system gives no lock, the directory is read as
    it is. Loads of the directory within the context in the same thread ask for nothing again.
    A path with a ".." after a link is read where the kernel takes it, where a save of it writes
    (`names.walked_path`): the path yielded is then the one it is taken to, and the lock, the
    move record and the swap mark looked at are those beside it.

    Within the context, do not wait for another thread that loads or saves the same directory
    (a thread that reads its "config.yml" again through a load, or saves into it): a save of
    another process that waits for the directory holds back every load that comes after it,
    that thread's included, until the loads under way, this one included, have ended; and a
    save waits for them too. Such a wait never ends. Hand the other thread what this load
    read instead, or let it load after this context."""
    return _Reading(directory)


_DIRECTORY_FLAGS = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0)


class _Reading:
    __slots__ = ("directory", "_lock", "_view", "_path", "_fd", "_fork", "_writer_lock", "_aside_of")

    def __init__(self, directory):
        self.directory, self._lock, self._view, self._path, self._fd = directory, None, None, None, None
        self._fork = self._writer_lock = self._aside_of = None

    def __enter__(self):
        directory = self.directory
        if not isinstance(directory, (str, os.PathLike)):
            return directory  # (not a path: the load says what it is)
        directory = walked_path(os.fspath(directory))  # (itself, unless a ".." comes after a link)
        state = dirlock._thread_state()
        reads = state[3]
        if directory in reads:  # (a load within a load of the same directory)
            reads[directory] += 1
            self._path = directory
            return directory
        _settle_marked(directory)
        if self._shared(directory, state):
            return directory
        return self._settled(directory)

    def _shared(self, directory, state):
        """The common case, in few calls: the shared lock of a directory without a move record
        (True), else nothing held (False). A load passes the directory's turnstile first, so
        that it waits behind a save that waits; the lock held is that of the directory that
        the path names once it is taken (a save may have swapped it meanwhile)."""
        if fcntl is None:
            return False
        for _ in range(100):
            try:
                fd = dirlock._open_lock(directory, _DIRECTORY_FLAGS)
            except OSError:
                return False
            held = state[1]
            try:
                if held and dirlock._held_already(fd, held) is not None:
                    dirlock._close_lock(fd)
                    return False
                dirlock._pass_turnstile(fd)
                fcntl.flock(fd, fcntl.LOCK_SH)
            except OSError:
                dirlock._close_lock(fd)  # (no lock given here: the slower road says so)
                return False
            try:
                if not dirlock._still_named(fd, directory):
                    dirlock._close_lock(fd)  # swapped meanwhile by a save: the directory there now
                    continue
                os.stat(MOVE_RECORD, dir_fd=fd, follow_symlinks=False)
            except FileNotFoundError:  # no move into it
                self._fd, self._path, self._fork = fd, directory, dirlock._forks[0]
                held[fd] = False
                state[3][directory] = 1
                return True
            except BaseException:
                dirlock._close_lock(fd)
                raise
            dirlock._close_lock(fd)
            return False
        return False

    def _settled(self, directory):
        for _ in range(100):
            lock = dirlock._DirectoryLock(directory, exclusive=False).__enter__()
            if lock.state == "none" and not os.path.exists(directory):
                readable = self._swapped(os.path.realpath(directory))  # (a link: the directory it names)
                if readable is not None:
                    return readable
                if os.path.exists(directory):
                    continue  # (put back, or saved meanwhile: read as any other)
                return self._reads(directory, lock)
            if lock.state == "none" and os.path.lexists(os.path.join(directory, MOVE_RECORD)):
                readable = self._lockless_move(directory)
                if readable is None:
                    continue
                return readable
            if lock.state != "held" or not lock.holds(MOVE_RECORD):
                return self._reads(directory, lock)
            lock.__exit__(None, None, None)
            with dirlock._DirectoryLock(directory, exclusive=True) as lock:
                if lock.state == "none":
                    # Writers get no lock here (only shared ones are given): the move goes by
                    # the record alone.
                    if not os.path.lexists(os.path.join(directory, MOVE_RECORD)):
                        return self._reads(directory, None)
                    readable = self._lockless_move(directory)
                    if readable is None:
                        continue
                    return readable
                if lock.state == "held" and lock.holds(MOVE_RECORD):
                    leftovers.remove_leftovers_inside(directory)
                    if lock.holds(MOVE_RECORD):
                        # A killed move that this process cannot undo: the old content is read
                        # from a copy, made while no save moves entries in.
                        view = self._view_of(directory)
                        if view is not None:
                            return view
                        return self._reads(directory, None)
        raise OSError(errno.EBUSY, "{} could not be read whole: saves kept moving entries into it".format(
            directory), directory)

    def _view_of(self, directory, record=None):
        """A copy of the old content of `directory` (see `_view_of_interrupted_move`), or None
        where the move had finished. With the path of its move `record` (where no lock keeps
        another process from settling that move meanwhile), False when the record was taken
        over or changed during the copy: the copy is not kept, and the load looks again."""
        stamp = _stamp(record) if record is not None else None
        view = tempfile.mkdtemp(prefix=".view-")
        try:
            try:
                copied = _view_of_interrupted_move(directory, view)
            except OSError:
                if record is None or _stamp(record) == stamp:
                    raise
                copied = False
            if record is not None and _stamp(record) != stamp:
                remove_path(view)
                return False
            if not copied:
                remove_path(view)
                return None
        except BaseException:
            remove_path(view)
            raise
        log.warning("Reading the old content of %s from a copy: a save moving entries into it was killed midway, "
                    "and this process cannot put its old entries back", directory)
        self._view = view
        return view

    def _lockless_move(self, directory):
        """A move record in a directory where the file system gives no lock: None once the load
        may look again (the save finished, or the record's writer, of this host, ended and its
        move is settled), else the path to read: a copy of the old content where this process
        cannot put it back. A save of another host or container that does not end raises
        OSError (EBUSY) naming the record; a save of this host that runs is waited for. A
        process that cannot write into the directory never settles a move there (it renames
        no record): it reads the old content from a copy once the record's writer is known to
        have ended, as where locks are given."""
        record = os.path.join(directory, MOVE_RECORD)
        deadline = time.monotonic() + _FOREIGN_WAIT
        writes = os.access(directory, os.W_OK)
        while True:
            if writes:
                try:
                    state, writer = leftovers.take_over_move(directory)
                except OSError as exc:
                    if exc.errno not in (errno.EROFS, errno.EACCES, errno.EPERM):
                        raise
                    writes = False
                    continue
                if state == "gone":  # (its old entries could not go back)
                    view = self._view_of(directory)
                    return view if view is not None else self._reads(directory, None)
            else:
                state, writer, _ = leftovers.judge_move(directory)
                if state == "gone":  # (killed: its old entries are read where they wait)
                    view = self._view_of(directory, record)
                    if view:
                        return view
                    if view is None and os.path.lexists(record):
                        return self._reads(directory, None)  # (the move had finished)
                    continue  # (settled meanwhile by a process that can write there)
            if state == "none" or not os.path.lexists(record):
                return None
            if state == "unknown" and time.monotonic() > deadline:
                stem = leftovers._move_record_stem(directory) or "?"
                raise OSError(errno.EBUSY, "cannot load {} whole: a save by {} was moving its entries in, and this "
                                           "file system gives no lock that tells whether it still runs: that save "
                                           "may have been killed; if no save runs there any more, remove {} and {}, "
                                           "then save the module again".format(
                                               directory, lockless.describe_writer(writer), record,
                                               os.path.join(directory, stem + "dir")), record)
            time.sleep(0.005)

    def _swapped(self, directory):
        """Where `directory` (no link) is missing and a save of it moved its old module aside to swap its
        own in (`leftovers.swapped_aside`): None once the load may look at the path again (a
        process that can write there has settled a killed save's swap as the next save's
        clean-up does, putting the old module back; a save that runs has moved its own in; or
        nothing of a swap is there), else the path of the old module, read where it lies under
        its lock, where this process cannot put it back. A save that runs between its two
        renames is waited for, up to `_SWAP_WAIT` seconds."""
        if not os.path.lexists(swap_mark(directory)):
            return None  # (no save of it ever moved an old module aside: one lookup, no listing)
        deadline = time.monotonic() + _SWAP_WAIT
        writes = os.access(os.path.dirname(os.path.abspath(directory)), os.W_OK)
        while not os.path.lexists(directory):
            if writes:
                try:
                    if not leftovers.settle_swap_of(directory):
                        return None
                except OSError as exc:
                    if exc.errno not in (errno.EROFS, errno.EACCES, errno.EPERM):
                        raise
                    writes = False
                if os.path.lexists(directory):
                    return None
            waits = False
            for old, writer_lock in leftovers.swapped_aside(directory)[:1]:  # (the latest swap's)
                readable = self._read_aside(directory, old, writer_lock)
                if readable not in (None, "busy"):
                    return readable
                waits = waits or readable == "busy"
            if not waits or time.monotonic() > deadline:
                return None  # (nothing tells whether its save still runs: read as it is)
            time.sleep(0.005)
        return None

    def _read_aside(self, directory, old, writer_lock):
        """The old module `old` of `directory`, moved aside by a save whose writer is gone, held
        for this load (its shared lock, and that of the writer's lock file `writer_lock` where
        there is one: no clean-up moves it meanwhile): `old`; "busy" while its save runs (or a
        clean-up settles it); None where nothing tells whether its save still runs."""
        state = dirlock._thread_state()
        try:
            fd = dirlock._open_lock(old, _DIRECTORY_FLAGS)
        except OSError:
            return "busy"  # (gone meanwhile: put back, or removed by its save)
        probe = None
        try:
            locked = False
            if fcntl is not None:
                dirlock._pass_turnstile(fd)  # (behind a clean-up that waits to settle it)
                try:
                    fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
                    locked = True
                except OSError as exc:
                    if exc.errno in (errno.EAGAIN, errno.EACCES, errno.EWOULDBLOCK):
                        dirlock._close_lock(fd)
                        return "busy"  # (its save holds it, or a clean-up settles it)
            if not dirlock._still_named(fd, old):
                dirlock._close_lock(fd)
                return "busy"
            if writer_lock is not None:
                probe = leftovers._probe(writer_lock, shared=True)
                if probe is None:
                    dirlock._close_lock(fd)
                    return "busy"  # (its writer runs)
            elif not locked:
                dirlock._close_lock(fd)
                return None
        except BaseException:
            if probe is not None:
                os.close(probe)
            dirlock._close_lock(fd)
            raise
        self._fd, self._writer_lock, self._path, self._fork = fd, probe, old, dirlock._forks[0]
        self._aside_of = directory
        state[1][fd] = False
        state[3][old] = 1
        log.warning("Reading the old module of %s where a killed save left it (%s): this process cannot put it "
                    "back", directory, old)
        return old

    def _reads(self, directory, lock):
        self._lock, self._path = lock, directory
        dirlock._thread_state()[3][directory] = 1
        return directory

    def __exit__(self, exc_type, exc_val, exc_tb):
        try:
            if self._path is not None:
                reads = dirlock._thread_state()[3]
                if reads.get(self._path, 0) > 1:
                    reads[self._path] -= 1
                else:
                    reads.pop(self._path, None)
        finally:
            try:
                if self._lock is not None:
                    self._lock.__exit__(exc_type, exc_val, exc_tb)
                fd, self._fd = self._fd, None
                if fd is not None and self._fork == dirlock._forks[0]:  # (a child made by fork closed its copy)
                    dirlock._thread_state()[1].pop(fd, None)
                    dirlock._clear_left_turnstile(fd)  # (one that a save which is gone left)
                    dirlock._close_lock(fd)
                probe, self._writer_lock = self._writer_lock, None
                if probe is not None:
                    os.close(probe)
            finally:
                try:
                    if self._view is not None:
                        remove_path(self._view)
                finally:
                    aside_of, self._aside_of = self._aside_of, None
                    if aside_of is not None:
                        # This load read an old module where a killed save left it: as it lets
                        # go, the last such load that can write settles it (else the next load
                        # or save of the module does).
                        _settle_marked(aside_of, again=True)
