"""Claims of temporary names (lock files held for a writer's life) and the tokens that tell a
writer's work directory from any other at its name."""

import contextlib
import errno
import os
import secrets
import threading

from . import lockless, settling
from .names import (_BESIDE, _INSIDE, _KINDS, _record_name, _same_file, _stem_and_suffix, check_replaceable,
                    remove_path, walked_path)

def _removed_by_another(what, staged, target):
    return OSError(errno.ESTALE, "the {} {} of this save was removed by someone else: nothing was saved to "
                                 "{}".format(what, staged, target), staged)


def _holds_mark(directory, written):
    name, token = written
    try:
        fd = os.open(os.path.join(directory, name), os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
    except OSError:
        return False
    try:
        return os.read(fd, len(token) + 1) == token
    except OSError:
        return False
    finally:
        os.close(fd)


def check_work_directory(staged, written, target):
    """Raises OSError (ESTALE) unless `staged` is still the work directory that the writer
    filled for `target`: it holds the token `written` that `Claim.made` wrote into it (someone
    else may have removed it; a directory made again at its name lacks the token)."""
    if not _holds_mark(staged, written):
        raise _removed_by_another("work directory", staged, target)


def unmark_work_directory(directory, written):
    """Removes the token `written` of `Claim.made` from `directory` (the work directory, or the
    target it was moved onto); a token that is not there (a later writer's save is) is no
    error."""
    with contextlib.suppress(OSError):
        os.remove(os.path.join(directory, written[0]))


# ------------------------------------------------------------------------------- claims

# Lock files this process holds, by (device, inode), which no other spelling of their path can
# hide. A process never probes its own lock files: an fcntl lock does not conflict with its own
# process, and closing any descriptor of the file would drop it.
_held = {}
_held_guard = threading.Lock()
# One clean-up at a time in this process (other processes are kept out by the locks).
_cleaning = threading.Lock()


# Moves into place of one target, one at a time in this process (by stripes of the path), so
# that threads saving the same target never take each other's move for a foreign writer's.
_placing = [threading.Lock() for _ in range(64)]


def _placing_lock(target):
    return _placing[hash(os.path.normcase(os.path.abspath(target))) % len(_placing)]


def _after_fork():
    global _held_guard, _cleaning, _placing
    _held_guard, _cleaning = threading.Lock(), threading.Lock()
    _placing = [threading.Lock() for _ in range(len(_placing))]


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)


class Claim:
    """Temporary names of one writer beside `target` (or, with `inside`, inside the directory
    `target`), held for this process by a locked lock file until `release`.

    `path` is the temporary of `kind`; `sibling(kind)` gives the writer's name of another kind
    (same stem and token). The lock file records the target's name and, for a claim inside a
    directory, the entry that `replace_entries` moves last, so that a clean-up after a kill can
    put the old content back; a claim without a lock file keeps that record in its `.old`
    directory (`make_aside`). `pending` (for a claim inside a directory) is the path, relative to
    the directory, whose absence tells that the move is finished: by default the entry `last`
    in the claim's own work directory, which leaves it last. Used as a context, the claim
    removes its temporaries and releases itself at the end."""

    def __init__(self, target, kind="tmp", inside=False, last=None, pending=None):
        if kind not in _KINDS:
            raise ValueError("kind must be 'tmp', 'dir' or 'old', not {!r}".format(kind))
        # (Beside where the target's path leads: a ".." after a link taken from where the link leads.)
        target = os.path.abspath(walked_path(os.fspath(target)))
        if inside:
            self.folder, name = target, os.path.basename(target)
        else:
            self.folder, name = os.path.split(target)
        self.target, self.kind, self.inside = target, kind, inside
        self._target_name, self._last, self._keep_record = name, last, False
        self._fd = self.lock_path = None
        for _ in range(100):
            self._key = os.path.join(self.folder, _stem_and_suffix(self.folder, name, kind))
            self._pending = pending
            if inside and last is not None and pending is None:
                # The move is finished once `last` has left the work directory.
                self._pending = os.path.join(os.path.basename(self._key) + "dir", last)
            record = os.fsencode(name) + b"\n" + (_INSIDE if inside else _BESIDE) + b"\n"
            if last is not None or self._pending is not None:
                record += os.fsencode(last or "") + b"\n"
            if self._pending is not None:
                record += os.fsencode(self._pending) + b"\n"
            self._record = record
            # Created, locked and recorded as this process's own in one section with the
            # clean-ups of this process: a clean-up in another thread would otherwise lock the
            # new file too (locks never conflict within a process), remove it and, closing its
            # descriptor, drop this claim's lock.
            with _cleaning:
                outcome = self._take(self._key + "lock", record)
            if outcome == "held" or outcome is None:
                break
            # "taken": a clean-up of another process locked the new file in the instant before
            # this claim did; the file is gone by then, and another name is claimed.
        else:
            raise OSError(errno.EEXIST, "could not claim a temporary name", target)
        self.path = self.sibling(kind)

    def _take(self, lock, record):
        """Creates the lock file `lock` with `record` and locks it. "held" when this claim
        holds it now, "taken" when another process locked it first (the file is gone then:
        this claim never leaves a lock file of a name it gives up), "exists" when the name is
        in use, None when the file system gives no lock here: the claim then goes without one
        (and without a lock file), so its temporaries are judged by their age, as where the
        system has no locks at all."""
        try:
            fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            return "exists"
        try:
            os.write(fd, record)
            refusal = lockless._lock(fd, "LOCK_EX")
        except BaseException:
            os.close(fd)
            with contextlib.suppress(OSError):
                os.remove(lock)
            raise
        if refusal is None and not _same_file(fd, lock):
            os.close(fd)  # removed meanwhile by a clean-up of another process
            return "taken"
        if refusal is None:
            status = os.fstat(fd)
            self._fd, self.lock_path, self._lock_id = fd, lock, (status.st_dev, status.st_ino)
            with _held_guard:
                _held[self._lock_id] = self
            return "held"
        if refusal in (errno.EAGAIN, errno.EACCES):
            reason = lockless._refuses_every_lock(self.folder)
            if reason is None:
                # A clean-up of another process holds it, taking it for a gone writer's: one
                # that backs off (a move into the folder under way, a load holding it) leaves
                # it, so the name given up goes here, whatever that clean-up does next. (No other
                # writer makes a name of this pid and token: the name is this file's until it
                # goes.)
                mine = _same_file(fd, lock)
                os.close(fd)
                if mine:
                    with contextlib.suppress(OSError):
                        os.remove(lock)
                return "taken"
            os.close(fd)
        else:
            reason = os.strerror(refusal)
            os.close(fd)
        with contextlib.suppress(OSError):
            os.remove(lock)
        lockless._no_locks_in(self.folder, reason)
        return None

    def made(self, path):
        """Records that the writer created the directory `path` (one of its temporaries) and
        returns what tells it from any other directory at that name: a token that it writes
        into a file inside, which survives renames (inode numbers need not: some file systems
        number entries by their path). The file has this claim's temporary name, so that no
        save carries it over and no loader reads it; `check_work_directory` looks for it, and
        the move into place removes it (`unmark_work_directory`)."""
        name, token = os.path.basename(self.sibling("tmp")), secrets.token_hex(16).encode("ascii")
        fd = os.open(os.path.join(path, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            os.write(fd, token)
        finally:
            os.close(fd)
        return name, token

    def make_aside(self):
        """Creates this claim's `.old` directory, which receives the entries that
        `replace_entries` moves aside, and returns its path. A claim without a lock file writes
        the lock file's record into it first (under the lock file's name, which no entry of a
        module has), and the directory appears complete under its name: a clean-up after a
        kill then reads there that the entries belong inside the folder, and which entry tells
        a finished move, rather than taking them for a target's old content moved aside."""
        aside = self.sibling("old")
        if self.lock_path is not None:
            os.mkdir(aside)
            return aside
        spare = self.sibling("tmp")
        os.mkdir(spare)
        try:
            fd = os.open(os.path.join(spare, _record_name(aside)), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            try:
                os.write(fd, self._record)
            finally:
                os.close(fd)
            os.rename(spare, aside)
        except BaseException:
            remove_path(spare)
            raise
        return aside

    def sibling(self, kind):
        if kind not in _KINDS:
            raise ValueError("kind must be 'tmp', 'dir' or 'old', not {!r}".format(kind))
        return self._key + kind

    def release(self):
        """Removes the lock file and drops the lock (the temporaries are the caller's)."""
        fd, self._fd = self._fd, None
        if fd is None:
            return
        with _held_guard:
            _held.pop(self._lock_id, None)
        # Closed before it is removed (a file removed while open lingers on NFS); the
        # temporaries are gone by now, so a clean-up that takes the lock meanwhile finds nothing.
        os.close(fd)
        if self._keep_record:
            return  # the next clean-up reads it to put the old content back
        with contextlib.suppress(OSError):
            os.remove(self.lock_path)

    def remove_temporaries(self):
        """Removes the temporaries of this claim. Old content moved aside (the `.old` kind)
        goes back to a target that lacks it; when it cannot, it is kept, with the lock file
        that records its target, for the next `remove_leftovers` of the folder."""
        old = self.sibling("old")
        if os.path.lexists(old) and not settling._old_content_settled(self.folder, old, self._target_name,
                                                             self.inside, self._last, self._pending):
            self._keep_record = True
        for kind in _KINDS:
            path = self.sibling(kind)
            if kind in ("old", "dir") and self._keep_record and (kind == "old" or self.inside):
                continue  # (inside, the work directory tells whether the move had finished)
            if kind == "old" and os.path.lexists(path):
                settling._remove_aside(path)
            elif kind != "old" and os.path.lexists(path):
                remove_path(path)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_val, exc_tb):
        try:
            self.remove_temporaries()
        finally:
            self.release()


@contextlib.contextmanager
def held_temporary(target, kind="tmp"):
    """Context yielding a claimed temporary path of `kind` beside `target`; at the end whatever
    is still under that name is removed and the claim released. A `target` that names a device,
    a FIFO or a socket (which the move into place would replace) is refused first, with a
    ValueError naming it (`names.check_replaceable`)."""
    check_replaceable(target)
    with Claim(target, kind) as claim:
        yield claim.path
