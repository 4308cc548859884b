"""The table of mounts: which mount points lie at or below a path."""

import bisect
import contextlib
import os
import re
import select
import threading

_MOUNT_TABLE = "/proc/self/mountinfo"
_ESCAPED = re.compile(rb"\\([0-7]{3})")


# The last reading of the mount table: (path, open descriptor, its status, mount points). The
# kernel's table tells a reader holding it open that it changed (poll gives POLLPRI), so it is
# read again only then; a table that is a plain file is read again when its status changes.
_table = None
_table_guard = threading.Lock()


def _after_fork():
    global _table, _table_guard
    # The table's descriptor is shared with the parent, whose polls would take its notices.
    if _table is not None:
        with contextlib.suppress(OSError):
            os.close(_table[1])
    _table, _table_guard = None, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)


def _read_all(fd):
    os.lseek(fd, 0, os.SEEK_SET)
    chunks = []
    while True:
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def _mount_namespace():
    """What tells this process's mount namespace (a process may enter another), or None."""
    try:
        return os.stat("/proc/self/ns/mnt").st_ino
    except OSError:
        return None


def _table_changed(fd, status):
    """Whether the table open as `fd` may have changed since it was read (`status` then: None
    for the kernel's table, which says so itself, in the namespace it was opened in)."""
    if status is None or isinstance(status, int):
        if status is not None and _mount_namespace() != status:
            return True
        poller = select.poll()
        poller.register(fd, select.POLLPRI | select.POLLERR)
        return bool(poller.poll(0))
    try:
        now = os.stat(_table[0])
    except OSError:
        return True
    return (now.st_ino, now.st_size, now.st_mtime_ns) != status


def _mount_points():
    """The real paths of every mount point this process sees, or None where the system keeps no
    table of them (other than Linux). The table is read again only when it changed since."""
    global _table
    with _table_guard:
        if _table is not None and _table[0] == _MOUNT_TABLE and not _table_changed(_table[1], _table[2]):
            return _table[3]
        if _table is not None:
            with contextlib.suppress(OSError):
                os.close(_table[1])
            _table = None
        try:
            fd = os.open(_MOUNT_TABLE, os.O_RDONLY | getattr(os, "O_CLOEXEC", 0))
        except OSError:
            return None
        try:
            if _MOUNT_TABLE.startswith("/proc/"):
                status = _mount_namespace()
                _table_changed(fd, None)  # (takes the notice of changes made before it was opened)
            else:
                found = os.fstat(fd)
                status = (found.st_ino, found.st_size, found.st_mtime_ns)
            lines = _read_all(fd).splitlines()
        except OSError:
            os.close(fd)
            return None
        points = _SortedPoints(sorted(_parse_mount_points(lines)))
        _table = (_MOUNT_TABLE, fd, status, points)
        return points


class _SortedPoints(tuple):
    """Mount points in sorted order: those below a path are found by bisection."""

    def under(self, real):
        """The points that are `real` or lie below it."""
        prefix, found = real.rstrip(os.sep) + os.sep, []
        index = bisect.bisect_left(self, real)
        while index < len(self) and self[index].startswith(real):  # (contiguous once sorted)
            point = self[index]
            if point == real or point.startswith(prefix):
                found.append(point)
            index += 1
        return found


def _parse_mount_points(lines):
    points = []
    for line in lines:
        fields = line.split(b" ")
        if len(fields) > 4:  # the fifth field: the mount point, blanks written as octal escapes
            points.append(os.fsdecode(_ESCAPED.sub(lambda m: bytes([int(m.group(1), 8)]), fields[4])))
    return points


def _device_changes(top):
    """Mount points at or below the directory `top` as far as devices tell (no mount table)."""
    points = [top] if os.path.ismount(top) else []
    for folder, names, _ in os.walk(top):
        points += [os.path.join(folder, n) for n in names if os.path.ismount(os.path.join(folder, n))]
    return points


def mounts_at_or_below(path):
    """The mount points at `path` or below it, spelled under the absolute `path`, deepest first.
    A bind mount of a folder of the same file system counts: the system's table of mounts lists
    it (where the system keeps none, a change of device is what tells)."""
    path = os.path.abspath(os.fspath(path))
    real = os.path.realpath(path)
    points = _mount_points()
    if points is None:
        points = _device_changes(real) if os.path.isdir(real) else []
    if isinstance(points, _SortedPoints):
        points = points.under(real)
    prefix = real.rstrip(os.sep) + os.sep
    found = {path if p == real else os.path.join(path, os.path.relpath(p, real))
             for p in points if p == real or p.startswith(prefix)}
    return sorted(found, key=lambda p: (-p.count(os.sep), p))


def _holds_a_mount(path, mounts):
    prefix = path.rstrip(os.sep) + os.sep
    return any(m == path or m.startswith(prefix) for m in mounts)


def _directories_holding_mounts(directory, mounts):
    """The directories strictly below `directory` that are one of `mounts` or hold one, deepest
    first."""
    directory = os.path.abspath(directory)
    found = set()
    for mount in mounts:
        while mount != directory and mount.startswith(directory.rstrip(os.sep) + os.sep):
            found.add(mount)
            mount = os.path.dirname(mount)
    return sorted(found, key=lambda p: (-p.count(os.sep), p))
