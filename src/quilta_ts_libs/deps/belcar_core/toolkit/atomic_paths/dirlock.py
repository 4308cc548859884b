"""The lock of a directory that saves read and move into, shared by its loads, with the
turnstile that keeps a waiting save from starving."""

import contextlib
import errno
import os
import threading

from .names import TURNSTILE, _identity_of

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

_this_thread = threading.local()


# Descriptors of the directory locks and turnstiles of this process, from their open to their
# close (waited for, or held), with the path each names. A child made by fork shares each (a
# lock of one open file lasts until every process holding it closes it): the child closes its
# copies, so that it neither keeps its parent's lock, nor one its parent takes later on the same
# open file, nor counts it as its own. The guard is held for the bookkeeping only, never across
# a call that a file system may hold up (a fork waits for the guard): an open under way is
# recorded by its path, and a child made meanwhile closes each of its descriptors that
# /proc/self/fd names that path (asking there touches no file system); a close under way is
# recorded by its descriptor, which the child closes if it still names the same path. Where
# /proc/self/fd does not tell, the guard is held across the open and the close themselves.
_directory_fds = {}
_opening, _closing = {}, {}  # (open under way: its path; close under way: descriptor and path)
_forks = [0]  # (counted up in a child made by fork)
_fork_guard = threading.RLock()
_FDS = "/proc/self/fd"
_fds_named = os.path.isdir(_FDS)


def _thread_state():
    """This thread's (fork count, directory locks held {descriptor: exclusive}, moves
    {(device, inode): _Move}, loads {path: depth})."""
    state = getattr(_this_thread, "state", None)
    if state is None or state[0] != _forks[0]:
        state = _this_thread.state = (_forks[0], {}, {}, {})
    return state


def _named(fd):
    try:
        return os.readlink("%s/%d" % (_FDS, fd))
    except OSError:
        return None


def _open_lock(path, flags, mode=0o777, dir_fd=None):
    """`os.open` of a directory to lock or of a turnstile, recorded for the child of a fork."""
    where = None
    if _fds_named:
        where = _named(dir_fd) if dir_fd is not None else os.path.realpath(os.fsdecode(path))
        if where is not None and dir_fd is not None:
            where = os.path.join(where, os.fsdecode(path))
    if where is None:
        with _fork_guard:
            fd = os.open(path, flags, mode, dir_fd=dir_fd)
            _directory_fds[fd] = None
        return fd
    token = object()
    with _fork_guard:
        _opening[token] = where
    try:
        fd = os.open(path, flags, mode, dir_fd=dir_fd)
    except BaseException:
        with _fork_guard:
            del _opening[token]
        raise
    with _fork_guard:
        _directory_fds[fd] = where
        del _opening[token]
    return fd


def _close_lock(fd):
    """Closes a descriptor of `_open_lock` (dropping its lock)."""
    token = object()
    with _fork_guard:
        where = _directory_fds.pop(fd, None)
        if where is None:  # (/proc/self/fd does not tell)
            os.close(fd)
            return
        _closing[token] = (fd, where)
    try:
        os.close(fd)
    finally:
        with _fork_guard:
            del _closing[token]


def _forget_directory_locks():
    _forks[0] += 1
    doubtful = set(_opening.values())
    doubtful_fds = {fd: path for fd, path in _closing.values()}
    for fd in list(_directory_fds):
        with contextlib.suppress(OSError):
            os.close(fd)
    if doubtful or doubtful_fds:
        with contextlib.suppress(OSError):
            for name in os.listdir(_FDS):
                fd = int(name)
                there = _named(fd)
                if there is not None and (there in doubtful or doubtful_fds.get(fd, "") == there):
                    with contextlib.suppress(OSError):
                        os.close(fd)
    _directory_fds.clear()
    _opening.clear()
    _closing.clear()
    _fork_guard.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_fork_guard.acquire, after_in_parent=_fork_guard.release,
                        after_in_child=_forget_directory_locks)


def _held_already(fd, held):
    """Whether this thread holds the lock of the directory open as `fd` (one of the descriptors
    `held`): None when it does not, else whether it holds it exclusively."""
    key = _identity_of(fd)
    for other, exclusive in held.items():
        if _identity_of(other) == key:
            return exclusive
    return None


_DIRECTORY_FLAGS = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0)
_TURNSTILE_FLAGS = getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0)


def _still_named(fd, path):
    """Whether `path` still names the directory open as `fd` (a save that swaps the directory
    puts another one at its path)."""
    try:
        there, mine = os.stat(path), os.fstat(fd)
    except OSError:
        return False
    return (there.st_dev, there.st_ino) == (mine.st_dev, mine.st_ino)


def _pass_turnstile(fd):
    """A load's way in: waits while a save waits for the directory open as `fd` or moves into
    it (the save holds the turnstile), so that loads that come later queue behind it."""
    try:
        gate = _open_lock(TURNSTILE, os.O_RDONLY | _TURNSTILE_FLAGS, dir_fd=fd)
    except (OSError, NotImplementedError, TypeError):
        return  # no save waits
    try:
        fcntl.flock(gate, fcntl.LOCK_SH)
    except OSError:
        pass
    finally:
        _close_lock(gate)


def _wait_at_turnstile(fd):
    """A save's wait for the exclusive lock of the directory open as `fd`, which loads hold
    shared: it first holds the turnstile, an empty directory inside it that every new load
    passes, so that new loads wait behind it and the loads already in end; once the directory
    is its own, the turnstile goes. Where the turnstile cannot be made, the save waits as it is.

    The turnstile is a directory because loads hold it open while they wait: a file removed
    while open is kept under another name by some file systems (`.fuse_hidden…` on FUSE,
    `.nfs…` on NFS) until its last holder closes it, and a directory is removed as it is.
    (A file that an earlier version of the library left there serves as it is, and stays.)"""
    for _ in range(100):
        with contextlib.suppress(OSError, NotImplementedError, TypeError):
            os.mkdir(TURNSTILE, 0o755, dir_fd=fd)
        try:
            gate = _open_lock(TURNSTILE, os.O_RDONLY | _TURNSTILE_FLAGS, dir_fd=fd)
        except FileNotFoundError:
            continue  # cleared as one left by a save that is gone, before this save took it
        except (OSError, NotImplementedError, TypeError):
            break
        try:
            fcntl.flock(gate, fcntl.LOCK_EX)
            try:
                current = os.stat(TURNSTILE, dir_fd=fd, follow_symlinks=False)
            except FileNotFoundError:
                continue  # removed by the save before this one: a new turnstile
            mine = os.fstat(gate)
            if (current.st_dev, current.st_ino) != (mine.st_dev, mine.st_ino):
                continue
            fcntl.flock(fd, fcntl.LOCK_EX)
            with contextlib.suppress(OSError):
                os.rmdir(TURNSTILE, dir_fd=fd)
            return
        except OSError:
            break
        finally:
            _close_lock(gate)
    fcntl.flock(fd, fcntl.LOCK_EX)


def _clear_left_turnstile(fd):
    """Removes the turnstile of the directory open as `fd` that a save which is gone left (a
    waiting save killed): one whose lock nobody holds. It is removed only under its exclusive
    lock while its name still names it, as a waiting save removes its own, so that no turnstile
    a live save holds goes (a save that has made one but not yet taken it makes it again); a
    file that an earlier version of the library left there stays."""
    try:
        gate = _open_lock(TURNSTILE, os.O_RDONLY | _TURNSTILE_FLAGS | getattr(os, "O_DIRECTORY", 0), dir_fd=fd)
    except (OSError, NotImplementedError, TypeError):
        return
    try:
        fcntl.flock(gate, fcntl.LOCK_EX | fcntl.LOCK_NB)
        current, mine = os.stat(TURNSTILE, dir_fd=fd, follow_symlinks=False), os.fstat(gate)
        if (current.st_dev, current.st_ino) == (mine.st_dev, mine.st_ino):
            os.rmdir(TURNSTILE, dir_fd=fd)
    except OSError:
        pass  # held by a waiting save (or a load passing it), or gone meanwhile
    finally:
        _close_lock(gate)


class _DirectoryLock:
    """The lock of a directory that saves read and move into: `flock` of the directory itself,
    which every process of the host sees (whatever its container or pid space) and which the
    kernel drops when its holder ends, however it ends. Exclusive for a save (from its first
    read of the directory to its move), shared for a load; held once per thread (a thread that
    holds it in either mode goes on without asking again). A save that has to wait holds the
    turnstile meanwhile, so that loads that come after it wait for it (neither side starves).
    The lock taken is always that of the directory the path names once it is taken (a save
    that swaps the directory puts another one there). `state` tells what came of it: "held",
    "again" (this thread held it already), "busy" (without waiting, held by another), "none"
    (the file system gives no lock, or the directory cannot be opened). A turnstile that a
    save which is gone left is cleared by the next save that takes the lock, and by every
    holder as it lets the lock go."""

    def __init__(self, directory, exclusive=True, wait=True):
        self.directory, self.exclusive, self.wait = os.fspath(directory), exclusive, wait
        self.state, self._fd, self.reason, self._fork, self.mine = None, None, None, None, False

    @property
    def taken(self):
        """Whether no other writer moves entries into the directory while this is held."""
        return self.state in ("held", "again")

    def __enter__(self):
        if fcntl is None:
            self.state, self.reason = "none", "no advisory locks on this system"
            return self
        for _ in range(100):
            try:
                fd = _open_lock(self.directory, _DIRECTORY_FLAGS)
            except OSError as exc:
                self.state, self.reason = "none", exc.strerror
                return self
            try:
                held = _thread_state()[1]
                again = _held_already(fd, held) if held else None
                if again is not None:
                    _close_lock(fd)
                    self.state, self.mine = "again", again
                    return self
                try:
                    self._take(fd)
                except OSError as exc:
                    _close_lock(fd)
                    if not self.wait and exc.errno in (errno.EAGAIN, errno.EACCES):
                        self.state = "busy"
                    else:
                        self.state, self.reason = "none", os.strerror(exc.errno or errno.ENOLCK)
                    return self
                if not _still_named(fd, self.directory):
                    _close_lock(fd)  # swapped meanwhile: the lock of the directory there now
                    continue
            except BaseException:
                with contextlib.suppress(OSError):
                    _close_lock(fd)
                raise
            self._fd, self.state, self._fork, self.mine = fd, "held", _forks[0], self.exclusive
            held[fd] = self.exclusive
            if self.exclusive:
                _clear_left_turnstile(fd)
            return self
        self.state, self.reason = "none", "the directory kept being replaced"
        return self

    def _take(self, fd):
        if not self.wait:
            fcntl.flock(fd, (fcntl.LOCK_EX if self.exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
        elif not self.exclusive:
            _pass_turnstile(fd)
            fcntl.flock(fd, fcntl.LOCK_SH)
        else:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as exc:
                if exc.errno not in (errno.EAGAIN, errno.EACCES):
                    raise
                _wait_at_turnstile(fd)

    @property
    def exclusive_here(self):
        """Whether this thread holds the lock exclusively: no save moves entries into the
        directory but this thread's, and no load reads it."""
        return self.state in ("held", "again") and bool(self.mine)

    def holds(self, name):
        """Whether the directory (held) has an entry `name`."""
        try:
            os.stat(name, dir_fd=self._fd, follow_symlinks=False)
        except FileNotFoundError:
            return False
        except (OSError, NotImplementedError, TypeError):
            return os.path.lexists(os.path.join(self.directory, name))
        return True

    def __exit__(self, exc_type, exc_val, exc_tb):
        fd, self._fd = self._fd, None
        if fd is not None and self._fork == _forks[0]:  # (a child made by fork closed its copy)
            _thread_state()[1].pop(fd, None)
            _clear_left_turnstile(fd)
            _close_lock(fd)  # (drops the lock)


def holding(directory):
    """Context holding the exclusive lock of the directory `directory` for a save that reads it
    before it replaces it (swapped whole, or entry by entry): no load reads it and no other save
    moves into it meanwhile (`_DirectoryLock`)."""
    return _DirectoryLock(directory, exclusive=True)
