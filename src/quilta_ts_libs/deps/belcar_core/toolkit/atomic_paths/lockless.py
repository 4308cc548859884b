"""Locks of files, and what a save does where the file system gives none."""

import contextlib
import errno
import logging
import os
import threading

from .names import _stem_and_suffix, is_temporary_name, LEFTOVER_AGE

try:
    import fcntl
except ImportError:  # Windows: no advisory locks; only the age decides there
    fcntl = None

log = logging.getLogger(__package__)

def _lock(fd, mode):
    """Takes the lock `mode` ("LOCK_EX" or "LOCK_SH") of the open file `fd` without waiting:
    None when taken (or where the system has no locks), else the error number of the refusal
    (EAGAIN or EACCES: another holder has it; any other: the file system gives no lock)."""
    if fcntl is None:
        return None
    try:
        fcntl.lockf(fd, getattr(fcntl, mode) | fcntl.LOCK_NB)
    except OSError as exc:
        return exc.errno if exc.errno is not None else errno.ENOLCK
    return None


def _refuses_every_lock(folder):
    """Why the file system of `folder` refuses every lock as taken (a file this process has
    just created, which nobody else knows, cannot be locked), or None when it gives locks or
    cannot be asked. The file is a temporary name without a lock file, so no clean-up probes
    it, and one left by a kill goes by its age."""
    probe = os.path.join(folder, _stem_and_suffix(folder, "locks", "tmp") + "tmp")
    try:
        fd = os.open(probe, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError:
        return None
    try:
        refusal = _lock(fd, "LOCK_EX")
    finally:
        os.close(fd)
        with contextlib.suppress(OSError):
            os.remove(probe)
    if refusal is None:
        return None
    if refusal in (errno.EAGAIN, errno.EACCES):
        return "every lock is refused as held by another"
    return os.strerror(refusal)


# Folders in which this process found no locks (each is warned about once).
_lockless = set()
_lockless_guard = threading.Lock()


def _after_fork():
    global _lockless_guard
    _lockless_guard = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)


def _no_locks_in(folder, reason):
    folder = os.path.abspath(folder)
    while is_temporary_name(os.path.basename(folder)):
        folder = os.path.dirname(folder)  # a writer's work directory: named by the folder it is in
    key = os.path.normcase(folder)
    with _lockless_guard:
        if key in _lockless:
            return
        _lockless.add(key)
    log.warning("The file system of %s gives no file locks (%s): saves there go without them; their temporaries "
                "are removed by later clean-ups once they are older than %d seconds, and other hosts' writers "
                "are not seen while they run", folder, reason, LEFTOVER_AGE)
