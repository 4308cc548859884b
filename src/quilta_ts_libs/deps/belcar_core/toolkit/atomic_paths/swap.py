"""Moves of a complete file or directory onto its target in one step."""

import contextlib
import ctypes
import errno
import os
import platform
import threading

from . import claims, dirlock, leftovers
from .mounts import mounts_at_or_below
from .names import remove_path

def replace_file(staged, target):
    """Renames the complete file `staged` onto `target` (which it replaces in one step). Once
    renamed the file is saved: what `target` holds afterwards may be a later writer's file (the
    last writer wins). Raises OSError (ESTALE) when `staged` was gone before the rename
    (someone else removed it): nothing was saved."""
    staged, target = os.fspath(staged), os.fspath(target)
    try:
        os.replace(staged, target)
    except FileNotFoundError:
        if os.path.lexists(staged):
            raise
        raise claims._removed_by_another("temporary file", staged, target) from None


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


# The swap mark (`leftovers.SwapMark`) of the target this thread swaps in `replace_directory`.
_marking = threading.local()


def _swap(staged, target, aside):
    """Moves `staged` onto `target`; returns the path now holding the old content, or None.
    The target's swap mark, where `replace_directory` gives one, is taken before the old
    content is moved aside."""
    mark = getattr(_marking, "mark", None)
    for _ in range(100):
        try:
            os.rename(staged, target)
            return None
        except OSError as exc:
            if exc.errno not in (errno.EEXIST, errno.ENOTEMPTY):
                raise
        try:
            if _exchange(staged, target):
                return staged
        except FileNotFoundError:
            continue  # the target went away meanwhile: a plain rename again
        # No exchange here: the old content waits under the writer's ".old" name (held by its
        # claim) for the instant between the two renames; the target's swap mark tells loads
        # of the missing path to look for it.
        if mark is not None:
            mark.take()
        try:
            os.rename(target, aside)
        except FileNotFoundError:
            continue
        if mark is not None:
            mark.confirm()
        try:
            os.rename(staged, target)
        except OSError as exc:
            if exc.errno in (errno.EEXIST, errno.ENOTEMPTY) and os.path.lexists(staged):
                # Another writer's save came to the emptied path in between: the old content
                # is older than that, and this save moves in over it (the last writer wins).
                remove_path(aside)
                continue
            with contextlib.suppress(OSError):
                os.rename(aside, target)
            raise
        except BaseException:
            with contextlib.suppress(OSError):
                os.rename(aside, target)
            raise
        return aside
    raise OSError(errno.EBUSY, "could not move the saved directory into place", target)


def replace_directory(staged, target, claim=None, written=None, before_removal=None):
    """Moves the complete directory `staged` onto `target` so that `target` names the old
    content or the new one at every moment: a rename when nothing (or an empty directory) is
    there, else an atomic exchange whose old half is then removed. Where the system cannot
    exchange, the old content is moved aside (under the `.old` name of `claim`, the writer's
    claim of `staged`) and back again should the second rename fail; a kill between the two
    renames is undone by the next `remove_leftovers`, or by the next load of `target`
    (`reading`), which reads the old content meanwhile where it cannot write.

    `written` is what `Claim.made` returned for the directory the writer filled: OSError
    (ESTALE) is raised, and nothing moves, when `staged` is no longer that directory (someone
    else removed it). Once moved the directory is saved, and its token is removed from it:
    what `target` holds afterwards may be a later writer's save (the last writer wins).
    `before_removal` is called once the new content is in place, before the old is removed.
    A target that cannot be renamed onto (a mount point, a directory of an overlay's lower
    layer) raises OSError EBUSY or EXDEV, and so, before anything moves, does a target that
    is or holds a mount (which the removal of the old half would empty): those take
    `replace_entries`."""
    staged, target = os.fspath(staged), os.fspath(target)
    mounts = mounts_at_or_below(target)
    if mounts:
        raise OSError(errno.EBUSY, "{} cannot be replaced whole: {} is a mount, which a save never moves or "
                                   "empties".format(target, mounts[-1]), target)
    if written is not None:
        claims.check_work_directory(staged, written, target)
    own = claim is None
    if own:
        claim = claims.Claim(target, "old")
    old, mark = None, leftovers.SwapMark(target)
    try:
        # Swapped while no load reads the old directory: a load finds the old module or the new.
        with dirlock.holding(target) if os.path.isdir(target) else contextlib.nullcontext():
            with claims._placing_lock(target):
                # Old modules of earlier swaps that still wait beside the target (a load read
                # one where it lay): once this save lands, none of them may ever go back.
                older = mark.older()
                _marking.mark = mark
                try:
                    old = _swap(staged, target, claim.sibling("old"))
                except FileNotFoundError:
                    if os.path.lexists(staged):
                        raise
                    raise claims._removed_by_another("work directory", staged, target) from None
                finally:
                    _marking.mark = None
                mark.supersede(older)
        if written is not None:
            claims.unmark_work_directory(target, written)
        if before_removal is not None:
            before_removal()
    finally:
        try:
            if old is not None:
                remove_path(old)
        finally:
            mark.release()
            if own:
                # A failed swap may have left the old content aside: put back or kept, never lost.
                try:
                    claim.remove_temporaries()
                finally:
                    claim.release()
