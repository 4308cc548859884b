"""Locks of files, and what a save does where the file system gives none."""

import contextlib
import errno
import logging
import os
import socket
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


# ------------------------------------------------------------- who wrote a record

# Where no lock tells whether a writer still runs, its move record says who it is: the host (its
# name and the kernel's boot id), the process id space (the pid namespace), the process id and
# the process's start time. A writer of the same host and process id space tells from that
# whether the process still runs; another host's, or another container's, is not known.
WRITER = b"writer\t"
_BOOT_ID = "/proc/sys/kernel/random/boot_id"


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read(4096).decode("ascii", "replace").strip()
    except OSError:
        return None


def _pid_space():
    try:
        status = os.stat("/proc/self/ns/pid")
    except OSError:
        return None
    return "{}:{}".format(status.st_dev, status.st_ino)


def _started(pid):
    """The start time of the process `pid` (clock ticks after boot), or None when there is no
    such process (or the system does not tell)."""
    stat = _read_text("/proc/{}/stat".format(pid))
    if not stat or ")" not in stat:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[19] if len(fields) > 19 else None


def this_writer():
    """The line of a move record that tells who writes it (empty where the system does not
    tell its boot id or process start times)."""
    boot, space, started = _read_text(_BOOT_ID), _pid_space(), _started(os.getpid())
    if not boot or space is None or started is None:
        return b""
    host = socket.gethostname().replace("\t", " ") or "?"
    return WRITER + "\t".join((host, boot, space, str(os.getpid()), started)).encode("utf-8", "replace")


def _fields(line):
    parts = line[len(WRITER):].decode("utf-8", "replace").split("\t") if line else []
    return parts if len(parts) == 5 else None


def writer_state(line):
    """Whether the writer that a record's line (`this_writer`) names is "gone", "alive", or
    "unknown" (another host or process id space, or no line: an earlier version's record)."""
    fields = _fields(line)
    if fields is None:
        return "unknown"
    _, boot, space, pid, started = fields
    if boot != _read_text(_BOOT_ID) or space != _pid_space():
        return "unknown"
    return "alive" if _started(pid) == started else "gone"


def describe_writer(line):
    """Who wrote a record, in words."""
    fields = _fields(line)
    if fields is None:
        return "a writer that the record does not name"
    return "process {} on host {}".format(fields[3], fields[0])
