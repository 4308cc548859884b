"""Loads of a saved directory: the old content or the new, whole."""

import errno
import logging
import os
import shutil
import tempfile

from . import dirlock, leftovers
from .names import MOVE_RECORD, is_temporary_name, remove_path, _record_name

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

log = logging.getLogger(__package__)

def _view_of_interrupted_move(directory, view):
    """Copies into the new directory `view` the old module of `directory`, whose move a killed
    save left midway and which this process cannot undo (it cannot write there): every entry,
    those moved aside taken from where they wait. False when the move had finished (the
    directory holds the new module whole)."""
    stem = leftovers._move_record_stem(directory)
    old = os.path.join(directory, stem + "old") if stem is not None else None
    record = leftovers._claim_record(directory, stem) if stem is not None else None
    if old is None or record is None or not os.path.isdir(old) or record[3] is None \
            or not os.path.lexists(os.path.join(directory, record[3])):
        return False
    kept = {n for n in os.listdir(old) if n != _record_name(old)}
    for name in os.listdir(directory):
        if is_temporary_name(name) and name not in kept:
            continue
        source = os.path.join(old if name in kept else directory, name)
        if os.path.isdir(source) and not os.path.islink(source):
            shutil.copytree(source, os.path.join(view, name), symlinks=True)
        else:
            shutil.copy2(source, os.path.join(view, name), follow_symlinks=False)
    for name in kept - set(os.listdir(view)):
        source = os.path.join(old, name)
        if os.path.isdir(source) and not os.path.islink(source):
            shutil.copytree(source, os.path.join(view, name), symlinks=True)
        else:
            shutil.copy2(source, os.path.join(view, name), follow_symlinks=False)
    return True


def reading(directory):
    """Context of a load of the saved directory `directory`: yields the path to read it from,
    `directory` itself as a rule, while no save moves entries into it (`replace_entries` waits
    for the context, and the context for a move under way). A move that a killed save left
    midway is undone first (or finished, when only its clean-up was left), so that the load
    finds the old content or the new, whole; where this process cannot write there, the path
    yielded is a copy of the old content (the entries moved aside taken from where they wait),
    removed at the end. Where the file system gives no lock, the directory is read as it is.
    Loads of the directory within the context in the same thread ask for nothing again."""
    return _Reading(directory)


_DIRECTORY_FLAGS = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0)


class _Reading:
    __slots__ = ("directory", "_lock", "_view", "_path", "_fd", "_fork")

    def __init__(self, directory):
        self.directory, self._lock, self._view, self._path, self._fd = directory, None, None, None, None
        self._fork = None

    def __enter__(self):
        directory = self.directory
        if not isinstance(directory, (str, os.PathLike)):
            return directory  # (not a path: the load says what it is)
        directory = os.fspath(directory)
        state = dirlock._thread_state()
        reads = state[3]
        if directory in reads:  # (a load within a load of the same directory)
            reads[directory] += 1
            self._path = directory
            return directory
        if self._shared(directory, state):
            return directory
        return self._settled(directory)

    def _shared(self, directory, state):
        """The common case, in few calls: the shared lock of a directory without a move record
        (True), else nothing held (False)."""
        if fcntl is None:
            return False
        try:
            fd = os.open(directory, _DIRECTORY_FLAGS)
        except OSError:
            return False
        held = state[1]
        try:
            if held and dirlock._held_already(fd, held):
                os.close(fd)
                return False
            fcntl.flock(fd, fcntl.LOCK_SH)
        except OSError:
            os.close(fd)  # (no lock given here: the slower road says so)
            return False
        try:
            os.stat(MOVE_RECORD, dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:  # no move into it
            self._fd, self._path, self._fork = fd, directory, dirlock._forks[0]
            held[fd] = False
            dirlock._directory_fds.add(fd)
            state[3][directory] = 1
            return True
        except BaseException:
            os.close(fd)
            raise
        os.close(fd)
        return False

    def _settled(self, directory):
        record = os.path.join(directory, MOVE_RECORD)
        for _ in range(100):
            lock = dirlock._DirectoryLock(directory, exclusive=False).__enter__()
            if lock.state != "held" or not lock.holds(MOVE_RECORD):
                return self._reads(directory, lock)
            lock.__exit__(None, None, None)
            with dirlock._DirectoryLock(directory, exclusive=True) as lock:
                if lock.state == "none":
                    # Writers get no lock here (only shared ones are given): the move goes by
                    # the record alone, and the directory is read as it is.
                    return self._reads(directory, None)
                if lock.state == "held" and os.path.lexists(record):
                    leftovers.remove_leftovers_inside(directory)
                    if os.path.lexists(record):
                        break
        else:
            raise OSError(errno.EBUSY, "{} could not be read whole: saves kept moving entries into it".format(
                directory), directory)
        # A killed move that this process cannot undo: the old content is read from a copy.
        view = tempfile.mkdtemp(prefix=".view-")
        try:
            if not _view_of_interrupted_move(directory, view):
                remove_path(view)
                return self._reads(directory, None)
        except BaseException:
            remove_path(view)
            raise
        log.warning("Reading the old content of %s from a copy: a save moving entries into it was killed midway, "
                    "and this process cannot put its old entries back", directory)
        self._view = view
        return view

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
                    dirlock._directory_fds.discard(fd)
                    os.close(fd)
            finally:
                if self._view is not None:
                    remove_path(self._view)
