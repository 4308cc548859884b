"""Writing beside a target and moving into place, for every save of the library.

A save writes its file or directory under a temporary name in the target's own folder and
renames it onto the target once it is complete, so a reader of the target sees the old content
or the new, never a mix, and a save that is killed or fails (a full disk) leaves the old content
in place. The temporary names are recognisable: the target's name, hidden, followed by
".~<writer pid>-<6 hex>.<kind>" and never longer than the folder allows, so that
`remove_leftovers`, run by the next save into that folder, can tell the leftovers of a writer
that is gone (its process no longer runs, or the leftover is older than a day) from the work of
a writer that still runs.
"""

import contextlib
import ctypes
import errno
import os
import platform
import re
import secrets
import shutil
import time

__all__ = ["temporary_path", "is_temporary_name", "remove_leftovers", "replace_directory", "remove_path",
           "LEFTOVER_AGE"]

# Leftovers older than this (seconds) are removed whatever their writer's process id says: the
# id may have been given to another process since (or belongs to another machine).
LEFTOVER_AGE = 24 * 3600

_OURS = re.compile(r"\.~(?P<pid>[0-9]+)-[0-9a-f]{6}\.(?:tmp|dir|old)$")
# Temporary names of earlier versions of the library, which carry no process id: removed only
# once they are older than `LEFTOVER_AGE`.
_EARLIER = (
    re.compile(r"\.part-[0-9a-f]{32}$"),             # repository records, downloads and archives
    re.compile(r"^\..+\.[0-9a-f]{32}\.tmp$"),        # fitted-pipeline files
    re.compile(r"^\..+\.[0-9a-f]{12}\.part(?:ial)?$"),  # downloads, unpacked archives
    re.compile(r"^.+\.[0-9a-f]{12}\.part$"),         # search-pipeline archives
)


def _name_max(folder):
    try:
        return os.pathconf(folder or ".", "PC_NAME_MAX")
    except (OSError, ValueError, AttributeError):
        return 255


def temporary_path(target, kind="tmp"):
    """A new temporary path beside `target` (any path-like) for a writer of this process: the
    target's name, hidden, with ".~<pid>-<6 hex>.<kind>" appended. `kind` is "tmp" for a file,
    "dir" for a directory and "old" for content moved aside. A name that would exceed the
    folder's name limit is cut (the suffix always stays whole)."""
    if kind not in ("tmp", "dir", "old"):
        raise ValueError("kind must be 'tmp', 'dir' or 'old', not {!r}".format(kind))
    target = os.fspath(target)
    folder, name = os.path.split(os.path.normpath(target))
    suffix = ".~{}-{}.{}".format(os.getpid(), secrets.token_hex(3), kind)
    stem = os.fsencode(name if name.startswith(".") else "." + name)
    room = _name_max(folder) - len(suffix)
    if len(stem) > room:
        stem = stem[:max(room, 1)]
    return os.path.join(folder, os.fsdecode(stem) + suffix)


def is_temporary_name(name):
    """Whether the file name `name` is a temporary name of a writer (this version's or an
    earlier version's)."""
    return bool(_OURS.search(name)) or any(p.search(name) for p in _EARLIER)


def _process_alive(pid):
    if pid <= 0:
        return False
    if os.name == "nt":
        return True  # signal 0 would end the process there: only the age decides
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError):
        return True  # another user's process (an id too large for this system is nobody's)
    except OSError:
        return True
    return True


def _writer_gone(name, age):
    match = _OURS.search(name)
    if match is not None:
        return age > LEFTOVER_AGE or not _process_alive(int(match.group("pid")))
    return age > LEFTOVER_AGE and any(p.search(name) for p in _EARLIER)


def remove_path(path):
    """Removes a file, a link or a whole directory tree at `path`; errors are ignored."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)
    except OSError:
        pass


def remove_leftovers(folder, now=None):
    """Removes from `folder` (not below it) the temporary files and directories that a writer
    left behind and no longer works on: its process is gone, or the leftover is older than
    `LEFTOVER_AGE`. Returns the names removed; a folder that cannot be read removes nothing."""
    folder = os.fspath(folder) or "."
    now = time.time() if now is None else now
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    removed = []
    for name in names:
        if not is_temporary_name(name):
            continue
        path = os.path.join(folder, name)
        try:
            age = now - os.lstat(path).st_mtime
        except OSError:
            continue
        if _writer_gone(name, age):
            remove_path(path)
            if not os.path.lexists(path):
                removed.append(name)
    return removed


# ------------------------------------------------------------------------ directory swaps

_AT_FDCWD = -100
_RENAME_EXCHANGE = 2
_SYSCALL_RENAMEAT2 = {"x86_64": 316, "amd64": 316, "aarch64": 276, "arm64": 276}
_exchange_function = None


def _exchange_call():
    """A function (old, new) -> 0 or -1 that exchanges two paths atomically (Linux renameat2),
    or None where the system offers none."""
    global _exchange_function
    if _exchange_function is not None:
        return _exchange_function or None
    function = False
    if platform.system() == "Linux":
        try:
            libc = ctypes.CDLL(None, use_errno=True)
        except OSError:
            libc = None
        if libc is not None:
            renameat2 = getattr(libc, "renameat2", None)
            if renameat2 is not None:
                renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
                renameat2.restype = ctypes.c_int

                def function(old, new):
                    return renameat2(_AT_FDCWD, old, _AT_FDCWD, new, _RENAME_EXCHANGE)
            else:
                number = _SYSCALL_RENAMEAT2.get(platform.machine().lower())
                if number is not None:
                    syscall = libc.syscall
                    syscall.restype = ctypes.c_long

                    def function(old, new):
                        return syscall(ctypes.c_long(number), ctypes.c_int(_AT_FDCWD), ctypes.c_char_p(old),
                                       ctypes.c_int(_AT_FDCWD), ctypes.c_char_p(new),
                                       ctypes.c_uint(_RENAME_EXCHANGE))
    _exchange_function = function
    return function or None


def _exchange(first, second):
    """True when `first` and `second` were exchanged in one step; False when the system or the
    file system cannot do that. Other failures raise OSError."""
    function = _exchange_call()
    if function is None:
        return False
    if function(os.fsencode(first), os.fsencode(second)) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP, errno.EOPNOTSUPP, errno.EPERM):
        return False
    raise OSError(code, os.strerror(code), second)


def replace_directory(staged, target):
    """Moves the complete directory `staged` onto `target` so that `target` names the old
    content or the new one at every moment: a rename when nothing (or an empty directory) is
    there, else an atomic exchange whose old half is then removed. Where the system cannot
    exchange, the old content is moved aside and back again should the second rename fail."""
    staged, target = os.fspath(staged), os.fspath(target)
    for _ in range(100):
        try:
            os.rename(staged, target)
            return
        except OSError as exc:
            if exc.errno not in (errno.EEXIST, errno.ENOTEMPTY):
                raise
        try:
            if _exchange(staged, target):
                remove_path(staged)
                return
        except FileNotFoundError:
            continue  # the target went away meanwhile: a plain rename again
        aside = temporary_path(target, "old")
        try:
            os.rename(target, aside)
        except FileNotFoundError:
            continue
        try:
            os.rename(staged, target)
        except BaseException:
            with contextlib.suppress(OSError):
                os.rename(aside, target)
            raise
        remove_path(aside)
        return
    raise OSError(errno.EBUSY, "could not move the saved directory into place", target)
