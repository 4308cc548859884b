"""The lock of a directory that saves move entries into, shared by its loads."""

import contextlib
import errno
import os
import threading

from .names import _identity_of

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

_this_thread = threading.local()


# Descriptors of the directory locks that this process holds, which a child made by fork
# shares (a lock of one open file lasts until every process holding it closes it): the child
# closes its copies, so that it neither keeps its parent's lock nor counts it as its own.
_directory_fds = set()
_forks = [0]  # (counted up in a child made by fork)


def _thread_state():
    """This thread's (fork count, directory locks held {descriptor: exclusive}, moves
    {(device, inode): _Move}, loads {path: depth})."""
    state = getattr(_this_thread, "state", None)
    if state is None or state[0] != _forks[0]:
        state = _this_thread.state = (_forks[0], {}, {}, {})
    return state


def _forget_directory_locks():
    _forks[0] += 1
    for fd in list(_directory_fds):
        with contextlib.suppress(OSError):
            os.close(fd)
    _directory_fds.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_directory_locks)


def _held_already(fd, held):
    """Whether the directory open as `fd` is one of those whose locks (descriptors `held`) this
    thread holds."""
    key = _identity_of(fd)
    return any(_identity_of(other) == key for other in held)


class _DirectoryLock:
    """The lock of a directory that saves move entries into: `flock` of the directory itself,
    which every process of the host sees (whatever its container or pid space) and which the
    kernel drops when its holder ends, however it ends. Exclusive for a writer's move, shared
    for a load; held once per thread (a thread that holds it in either mode goes on without
    asking again). `state` tells what came of it: "held", "again" (this thread held it
    already), "busy" (without waiting, held by another), "none" (the file system gives no
    lock, or the directory cannot be opened)."""

    def __init__(self, directory, exclusive=True, wait=True):
        self.directory, self.exclusive, self.wait = os.fspath(directory), exclusive, wait
        self.state, self._fd, self.reason, self._fork = None, None, None, None

    @property
    def taken(self):
        """Whether no other writer moves entries into the directory while this is held."""
        return self.state in ("held", "again")

    def __enter__(self):
        if fcntl is None:
            self.state, self.reason = "none", "no advisory locks on this system"
            return self
        try:
            fd = os.open(self.directory, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_CLOEXEC", 0))
        except OSError as exc:
            self.state, self.reason = "none", exc.strerror
            return self
        try:
            held = _thread_state()[1]
            if held and _held_already(fd, held):
                os.close(fd)
                self.state = "again"
                return self
            mode = (fcntl.LOCK_EX if self.exclusive else fcntl.LOCK_SH) | (0 if self.wait else fcntl.LOCK_NB)
            try:
                fcntl.flock(fd, mode)
            except OSError as exc:
                os.close(fd)
                if not self.wait and exc.errno in (errno.EAGAIN, errno.EACCES):
                    self.state = "busy"
                else:
                    self.state, self.reason = "none", os.strerror(exc.errno or errno.ENOLCK)
                return self
        except BaseException:
            with contextlib.suppress(OSError):
                os.close(fd)
            raise
        self._fd, self.state, self._fork = fd, "held", _forks[0]
        held[fd] = self.exclusive
        _directory_fds.add(fd)
        return self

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
            _directory_fds.discard(fd)
            os.close(fd)  # (drops the lock)
