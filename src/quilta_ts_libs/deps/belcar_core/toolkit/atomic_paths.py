"""Writing beside a target and moving into place, for every save of the library.

A save writes its file or directory under a temporary name in the target's own folder and
renames it onto the target once it is complete, so a reader of the target sees the old content
or the new, never a mix, and a save that is killed or fails (a full disk) leaves the old content
in place. The temporary names are recognisable: the target's name, hidden, followed by
".~<writer pid>-<6 hex>.<kind>" and never longer than the folder allows.

A save is done once its content is renamed onto the target. Writers of one target need no
coordination: the last to move in wins, and a save that a later writer's replaced right after
is still a save that succeeded. A save fails only when its own work never reached the target:
someone else removed its temporary before the rename. A work directory is told from another
at its name by a token that the writer wrote into it (`Claim.made`), which a rename keeps,
never by inode numbers (some file systems number entries by their path, so that a rename
changes the number); the token goes once the directory is in place.

A writer holds its temporaries through a `Claim`: a lock file of the same name with the kind
"lock", locked (an advisory `fcntl` lock) for as long as the temporaries live. The kernel drops
that lock when the writer ends, however it ends, and every process that sees the file sees the
lock, whatever its process id space (another container, another host on shared storage). So
`remove_leftovers`, run by the next save into that folder, removes exactly the temporaries whose
lock nobody holds, and never those of a writer that still runs. Temporaries that carry no lock
file (written by earlier versions of the library) are removed once they are older than
`LEFTOVER_AGE`. A leftover that holds the only copy of a target (the old content moved aside by
a save killed before the new content arrived) is put back instead of being removed.

The lock is this module's own means, never a reason for a save to fail. Where the file system
gives no lock (NFS without its lock service: ENOLCK), or refuses every lock as held by another,
a claim goes without one and leaves no lock file: its temporaries are then judged by their age,
as where the system has no advisory locks at all, and a warning names the folder once. What the
lock file would record for a move into a directory (`replace_entries`) is then kept in the
directory that receives the old entries, so that a clean-up still tells them from a target's
old content moved aside beside it and puts them back. Without a lock nothing tells a killed
writer from a slow one, so a killed save there is undone by the first clean-up once its
leftovers are `LEFTOVER_AGE` old; a save into the same target before then writes its own
content as usual but does not carry over old entries that the killed save had moved aside.
Writers of other hosts (and other mounts of the same storage) are seen only where the file system
forwards locks between them; where each keeps its locks to itself, a clean-up there may take
a running save's temporaries, and that save then fails with an error rather than losing
anything.

Within one process the locks never conflict, so this process's own lock files are known to it
by device and inode; creating and locking a lock file and recording it as this process's own
is one section with the clean-ups' probes of lock files, so that no clean-up in another thread
takes a claim in the making.

Where a directory cannot be swapped (a mount point), `replace_entries` moves a new module into
the directory itself entry by entry, its last entry (the one that makes it loadable) last, in
one rename over the old one; the old entries wait in a directory inside it until the move is
complete. The move happens while its writer holds the directory's own lock (`flock` of the
directory, `moving_into`), with a record of it in the directory (`MOVE_RECORD`), created
exclusively before the first entry moves and removed once the last is in. So a second writer
waits and then moves its whole save in; a load through `reading` shares the lock, so that it
waits for a move under way and reads the old content or the new, never a mix; and a holder of
the lock that finds a record knows that its writer was killed midway. The clean-up (the next
save, or the next load) then puts the old entries back, or removes them once the last entry
had left the work directory (the move had finished); an undo runs under the lock, so that it
puts back only what its own move had taken aside. Where the file system gives no lock, a
writer that finds another writer's record refuses its save with an error naming it, rather
than mixing the two, and a killed move is undone once its leftovers are `LEFTOVER_AGE` old.
The same road serves a directory that holds a
mount below it (`mounts_at_or_below`; bind mounts of one file system count): a mount is never
moved, removed or emptied, the new entries of its name go into it one by one, and its other
entries stay. An entry that cannot be renamed at all (EXDEV: a directory of an overlay's lower
layer, as a model shipped in a container image) is copied aside whole before it is removed, so
a killed move still puts it back.
"""

import bisect
import contextlib
import ctypes
import errno
import logging
import os
import platform
import re
import secrets
import select
import shutil
import tempfile
import threading
import time

try:
    import fcntl
except ImportError:  # Windows: no advisory locks; only the age decides there
    fcntl = None

__all__ = ["temporary_path", "is_temporary_name", "remove_leftovers", "replace_directory", "remove_path",
           "LEFTOVER_AGE", "Claim", "held_temporary", "replace_file", "replace_entries", "link_target",
           "identity", "check_work_directory", "unmark_work_directory", "mounts_at_or_below",
           "remove_leftovers_inside", "reading", "moving_into", "MOVE_RECORD"]

log = logging.getLogger(__name__)

# Temporaries without a lock file older than this (seconds) are removed: nothing tells whether
# their writer still runs, and a day is longer than any save.
LEFTOVER_AGE = 24 * 3600

_KINDS = ("tmp", "dir", "old")
_OURS = re.compile(r"\.~(?P<pid>[0-9]+)-[0-9a-f]{6}\.(?P<kind>tmp|dir|old|lock)$")
# Temporary names of earlier versions of the library, which carry no process id: removed only
# once they are older than `LEFTOVER_AGE`.
_EARLIER = (
    re.compile(r"\.part-[0-9a-f]{32}$"),             # repository records, downloads and archives
    re.compile(r"^\..+\.[0-9a-f]{32}\.tmp$"),        # fitted-pipeline files
    re.compile(r"^\..+\.[0-9a-f]{12}\.part(?:ial)?$"),  # downloads, unpacked archives
    re.compile(r"^.+\.[0-9a-f]{12}\.part$"),         # search-pipeline archives
)

_BESIDE, _INSIDE = b"beside", b"inside"


def _name_max(folder):
    try:
        return os.pathconf(folder or ".", "PC_NAME_MAX")
    except (OSError, ValueError, AttributeError):
        return 255


def _stem_and_suffix(folder, name, kind, token=None):
    suffix = ".~{}-{}.".format(os.getpid(), token or secrets.token_hex(3))
    stem = os.fsencode(name if name.startswith(".") else "." + name)
    room = _name_max(folder) - len(suffix) - len("lock")  # every kind of one writer shares the stem
    if len(stem) > room:
        stem = stem[:max(room, 1)]
    return os.fsdecode(stem) + suffix


def temporary_path(target, kind="tmp"):
    """A new temporary path beside `target` (any path-like) for a writer of this process: the
    target's name, hidden, with ".~<pid>-<6 hex>.<kind>" appended. `kind` is "tmp" for a file,
    "dir" for a directory and "old" for content moved aside. A name that would exceed the
    folder's name limit is cut (the suffix always stays whole). The name is not held: use a
    `Claim` (or `held_temporary`) so that no clean-up takes it while the writer works."""
    if kind not in _KINDS:
        raise ValueError("kind must be 'tmp', 'dir' or 'old', not {!r}".format(kind))
    folder, name = os.path.split(os.path.normpath(os.fspath(target)))
    return os.path.join(folder, _stem_and_suffix(folder, name, kind) + kind)


def is_temporary_name(name):
    """Whether the file name `name` is a temporary name of a writer (this version's, lock files
    included, or an earlier version's)."""
    return name == MOVE_RECORD or bool(_OURS.search(name)) or any(p.search(name) for p in _EARLIER)


def identity(path):
    """(device, inode) of `path` itself (a link is not followed)."""
    status = os.lstat(path)
    return status.st_dev, status.st_ino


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


def link_target(path):
    """The absolute path a save of `path` writes: the file or directory that `path` names when
    it is a symbolic link (so the link stays and keeps naming the new content), else `path`."""
    path = os.fspath(path)
    return os.path.realpath(path) if os.path.islink(path) else os.path.abspath(path)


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
    global _held_guard, _cleaning, _placing, _table, _table_guard
    _held_guard, _cleaning = threading.Lock(), threading.Lock()
    _placing = [threading.Lock() for _ in range(len(_placing))]
    _forget_directory_locks()
    # The table's descriptor is shared with the parent, whose polls would take its notices.
    if _table is not None:
        with contextlib.suppress(OSError):
            os.close(_table[1])
    _table, _table_guard = None, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork)


def _identity_of(fd):
    status = os.fstat(fd)
    return status.st_dev, status.st_ino


def _same_file(fd, path):
    try:
        mine, there = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return mine.st_nlink > 0 and (mine.st_dev, mine.st_ino) == (there.st_dev, there.st_ino)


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


def _no_locks_in(folder, reason):
    folder = os.path.abspath(folder)
    while is_temporary_name(os.path.basename(folder)):
        folder = os.path.dirname(folder)  # a writer's work directory: named by the folder it is in
    key = os.path.normcase(folder)
    with _held_guard:
        if key in _lockless:
            return
        _lockless.add(key)
    log.warning("The file system of %s gives no file locks (%s): saves there go without them; their temporaries "
                "are removed by later clean-ups once they are older than %d seconds, and other hosts' writers "
                "are not seen while they run", folder, reason, LEFTOVER_AGE)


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
        target = os.path.abspath(os.fspath(target))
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
            # this claim did (and removes it); another name then.
        else:
            raise OSError(errno.EEXIST, "could not claim a temporary name", target)
        self.path = self.sibling(kind)

    def _take(self, lock, record):
        """Creates the lock file `lock` with `record` and locks it. "held" when this claim
        holds it now, "taken" when another process locked it first (the file is then theirs to
        remove), "exists" when the name is in use, None when the file system gives no lock
        here: the claim then goes without one (and without a lock file), so its temporaries
        are judged by their age, as where the system has no locks at all."""
        try:
            fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            return "exists"
        try:
            os.write(fd, record)
            refusal = _lock(fd, "LOCK_EX")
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
            os.close(fd)
            reason = _refuses_every_lock(self.folder)
            if reason is None:
                return "taken"
        else:
            reason = os.strerror(refusal)
            os.close(fd)
        with contextlib.suppress(OSError):
            os.remove(lock)
        _no_locks_in(self.folder, reason)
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
        if os.path.lexists(old) and not _old_content_settled(self.folder, old, self._target_name,
                                                             self.inside, self._last, self._pending):
            self._keep_record = True
        for kind in _KINDS:
            path = self.sibling(kind)
            if kind in ("old", "dir") and self._keep_record and (kind == "old" or self.inside):
                continue  # (inside, the work directory tells whether the move had finished)
            if kind == "old" and os.path.lexists(path):
                _remove_aside(path)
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
    is still under that name is removed and the claim released."""
    with Claim(target, kind) as claim:
        yield claim.path


# -------------------------------------------------------------- moves into a directory

# The record of a move into a directory (`replace_entries`): created exclusively in that
# directory before the first entry moves and removed once the last is in, it names the stem of
# the writer's temporaries there. A move happens while its writer holds the directory's lock
# (`_DirectoryLock`), which loads of the directory share: so a record that a holder of the
# lock finds belongs to a move whose writer was killed.
MOVE_RECORD = ".~moving"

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


def _move_record_stem(directory):
    """The stem of the temporaries that the move recorded in `directory` names, or None (no
    record, or one that a kill left empty)."""
    try:
        with open(os.path.join(directory, MOVE_RECORD), "rb") as f:
            stem = os.fsdecode(f.read(4096).strip())
    except OSError:
        return None
    return stem if stem and os.sep not in stem and stem.startswith(".") else None


def _settle_move_record(directory, lockless, now):
    """Removes the move record of `directory` once the move it
    records is settled (its old entries are back or gone); where the file system gives no lock,
    only once it is `LEFTOVER_AGE` old. Returns the names removed."""
    record = os.path.join(directory, MOVE_RECORD)
    if lockless and _age(record, now) <= LEFTOVER_AGE:
        return []
    stem = _move_record_stem(directory)
    if stem is not None and os.path.lexists(os.path.join(directory, stem + "old")):
        return []  # old entries that could not go back: the record still tells of them
    with contextlib.suppress(OSError):
        os.remove(record)
        return [MOVE_RECORD]
    return []


class _Move:
    """A move of entries into `directory` (`moving_into`): holds the directory's lock (waited
    for) and its move record, created exclusively once the lock is held, after settling one that
    a killed move left; where no lock is given, a record that another writer's move holds
    refuses the move (OSError EBUSY naming it). At the end the record goes unless it tells of
    old entries that could not go back. Within a thread a second `moving_into` of the same
    directory is the same move."""

    def __init__(self, directory):
        self.directory = os.path.abspath(os.fspath(directory))
        self.record = os.path.join(self.directory, MOVE_RECORD)
        self.lock, self._outer, self._key = _DirectoryLock(self.directory, exclusive=True), None, None
        self.stem, self._made = None, None

    def __enter__(self):
        moves = _thread_state()[2]
        self.lock.__enter__()
        try:
            try:
                self._key = identity(self.directory)
            except OSError:
                self._key = None
            if self._key in moves:
                self._outer = moves[self._key]
                return self._outer
            self._begin()
        except BaseException:
            self.lock.__exit__(None, None, None)
            raise
        if self._key is not None:
            moves[self._key] = self
        return self

    def _begin(self):
        for attempt in range(2):
            try:
                fd = os.open(self.record, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o644)
            except FileExistsError:
                if attempt == 0:
                    remove_leftovers_inside(self.directory)  # (held: the record of a killed move goes)
                    continue
                if self.lock.taken:
                    why = "a killed save's move into it could not be undone (its old entries wait in {})".format(
                        os.path.join(self.directory, (_move_record_stem(self.directory) or "?") + "old"))
                else:
                    why = ("another save is moving its entries in now and this file system gives no lock to wait "
                           "for it ({})".format(self.lock.reason))
                raise OSError(errno.EBUSY, "cannot save into {}: {}; nothing was saved, save again once that is "
                                           "done ({} tells of that move)".format(self.directory, why, self.record),
                              self.record) from None
            try:
                self._made = _identity_of(fd)
            finally:
                os.close(fd)
            return

    def begins(self, stem):
        """Writes into the record the stem of the temporaries that the move takes (before any
        entry moves)."""
        self.stem = stem
        fd = os.open(self.record, os.O_WRONLY | os.O_TRUNC | getattr(os, "O_NOFOLLOW", 0))
        try:
            os.write(fd, os.fsencode(stem) + b"\n")
        finally:
            os.close(fd)

    def ends(self):
        """Removes the record: the move is complete, or undone. (Once: where no lock is given,
        another writer's record may be at that name by then.)"""
        made, self._made = self._made, None
        if made is None:
            return
        with contextlib.suppress(OSError):
            if identity(self.record) == made:
                os.remove(self.record)

    def __exit__(self, exc_type, exc_val, exc_tb):
        try:
            if self._outer is None:
                if self._key is not None:
                    _thread_state()[2].pop(self._key, None)
                if self.stem is None or not os.path.lexists(os.path.join(self.directory, self.stem + "old")):
                    self.ends()
        finally:
            self.lock.__exit__(exc_type, exc_val, exc_tb)


def _claim_record(directory, stem):
    """(target name, inside, last entry, pending path) of the claim of `stem` in `directory`."""
    for path in (os.path.join(directory, stem + "lock"),
                 os.path.join(directory, stem + "old", _record_name(stem + "old"))):
        try:
            fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except OSError:
            continue
        try:
            return _read_record(fd, os.path.join(directory, stem))
        finally:
            os.close(fd)
    return None


def _view_of_interrupted_move(directory, view):
    """Copies into the new directory `view` the old module of `directory`, whose move a killed
    save left midway and which this process cannot undo (it cannot write there): every entry,
    those moved aside taken from where they wait. False when the move had finished (the
    directory holds the new module whole)."""
    stem = _move_record_stem(directory)
    old = os.path.join(directory, stem + "old") if stem is not None else None
    record = _claim_record(directory, stem) if stem is not None else None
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
        state = _thread_state()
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
            if held and _held_already(fd, held):
                os.close(fd)
                return False
            fcntl.flock(fd, fcntl.LOCK_SH)
        except OSError:
            os.close(fd)  # (no lock given here: the slower road says so)
            return False
        try:
            os.stat(MOVE_RECORD, dir_fd=fd, follow_symlinks=False)
        except FileNotFoundError:  # no move into it
            self._fd, self._path, self._fork = fd, directory, _forks[0]
            held[fd] = False
            _directory_fds.add(fd)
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
            lock = _DirectoryLock(directory, exclusive=False).__enter__()
            if lock.state != "held" or not lock.holds(MOVE_RECORD):
                return self._reads(directory, lock)
            lock.__exit__(None, None, None)
            with _DirectoryLock(directory, exclusive=True) as lock:
                if lock.state == "none":
                    # Writers get no lock here (only shared ones are given): the move goes by
                    # the record alone, and the directory is read as it is.
                    return self._reads(directory, None)
                if lock.state == "held" and os.path.lexists(record):
                    remove_leftovers_inside(directory)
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
        _thread_state()[3][directory] = 1
        return directory

    def __exit__(self, exc_type, exc_val, exc_tb):
        try:
            if self._path is not None:
                reads = _thread_state()[3]
                if reads.get(self._path, 0) > 1:
                    reads[self._path] -= 1
                else:
                    reads.pop(self._path, None)
        finally:
            try:
                if self._lock is not None:
                    self._lock.__exit__(exc_type, exc_val, exc_tb)
                fd, self._fd = self._fd, None
                if fd is not None and self._fork == _forks[0]:  # (a child made by fork closed its copy)
                    _thread_state()[1].pop(fd, None)
                    _directory_fds.discard(fd)
                    os.close(fd)
            finally:
                if self._view is not None:
                    remove_path(self._view)


# ------------------------------------------------------------------------------ clean-up

def remove_path(path):
    """Removes a file, a link or a whole directory tree at `path`; errors are ignored."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)
    except OSError:
        pass


def _record_name(old):
    """The name, inside the `.old` directory `old`, of the record a claim without a lock file
    keeps there: its lock file's name."""
    return os.path.basename(old)[:-len("old")] + "lock"


def _remove_aside(old):
    """Removes the `.old` directory `old`, the record kept in it last: a removal killed midway
    leaves what is left still telling where it belongs."""
    record = _record_name(old)
    if os.path.isdir(old) and not os.path.islink(old) and os.path.lexists(os.path.join(old, record)):
        with contextlib.suppress(OSError):
            for name in os.listdir(old):
                if name != record:
                    remove_path(os.path.join(old, name))
    remove_path(old)


def _record_aside(folder, key, kinds):
    """(target name, inside, last entry, pending path) of a gone writer's temporaries `kinds` without a lock
    file: as its claim recorded them in its `.old` directory (`Claim.make_aside`), else the
    target beside them that their name tells (earlier versions kept no record)."""
    old = kinds.get("old")
    if old is not None:
        try:
            fd = os.open(os.path.join(folder, old, _record_name(old)), os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
        except OSError:
            pass
        else:
            try:
                return _read_record(fd, key)
            finally:
                os.close(fd)
    return _guessed_target(key), False, None, None


def _probe(lock, now=None, refuses_every_lock=None):
    """An open descriptor of the lock file `lock` holding its lock when its writer is gone;
    None while a writer holds it (or it went away meanwhile). Where the file system gives no
    lock, or refuses every lock as held (`refuses_every_lock`, a function without arguments,
    tells why, or None where it gives locks), the lock file's age decides as it does for
    temporaries without one: its writer is gone once it is older than `LEFTOVER_AGE`."""
    try:
        status = os.stat(lock)
    except OSError:
        return None
    with _held_guard:
        if (status.st_dev, status.st_ino) in _held:
            return None
    for flags, mode in ((os.O_RDWR, "LOCK_EX"), (os.O_RDONLY, "LOCK_SH")):
        try:
            fd = os.open(lock, flags)
        except PermissionError:
            continue  # another user's lock file: a shared lock tells as much
        except OSError:
            return None
        break
    else:
        return None
    if _identity_of(fd) != (status.st_dev, status.st_ino):
        os.close(fd)
        return None
    refusal = _lock(fd, mode)
    if refusal in (errno.EAGAIN, errno.EACCES):
        reason = refuses_every_lock() if refuses_every_lock is not None else None
        if reason is None:
            os.close(fd)
            return None  # held by its writer
        _no_locks_in(os.path.dirname(lock), reason)
    elif refusal is not None:
        _no_locks_in(os.path.dirname(lock), os.strerror(refusal))
    if fcntl is None or refusal is not None:
        try:
            young = (time.time() if now is None else now) - os.fstat(fd).st_mtime <= LEFTOVER_AGE
        except OSError:
            young = True
        if young:
            os.close(fd)
            return None
    if not _same_file(fd, lock):
        os.close(fd)
        return None
    return fd


def _read_record(fd, key):
    """(target name, inside, last entry, pending path) recorded in a lock file; the target's
    name is guessed from the stem when the record cannot be read. Records of earlier versions
    name no pending path."""
    try:
        os.lseek(fd, 0, os.SEEK_SET)
        lines = os.read(fd, 65536).split(b"\n")
    except OSError:
        lines = []
    if len(lines) >= 3 and lines[0] and lines[1] in (_BESIDE, _INSIDE):
        last = os.fsdecode(lines[2]) if len(lines) >= 4 and lines[2] else None
        pending = os.fsdecode(lines[3]) if len(lines) >= 5 and lines[3] else None
        return os.fsdecode(lines[0]), lines[1] == _INSIDE, last, pending
    return _guessed_target(key), False, None, None


def _guessed_target(key):
    stem = os.path.basename(key)
    stem = stem[:stem.rindex(".~")]
    return stem[1:] if len(stem) > 1 else None


def _put_back(old, target):
    """Moves the old content `old` back to `target` when nothing (or an empty directory) is
    there; True when done."""
    is_dir = os.path.isdir(old) and not os.path.islink(old)
    if os.path.lexists(target) and not (is_dir and _empty_directory(target)):
        return False
    try:
        if is_dir:
            os.rename(old, target)
        else:
            os.link(old, target)
            os.remove(old)
    except OSError:
        return False
    log.warning("Put the old content of %s back: the save that moved it aside was killed", target)
    return True


def _empty_directory(path):
    try:
        return not os.path.islink(path) and os.path.isdir(path) and not os.listdir(path)
    except OSError:
        return False


def _undo_entries(folder, old, last, pending=None):
    """Puts every entry of `old` (moved aside by a killed `replace_entries`) back into
    `folder` unless the move had finished: `pending` (relative to `folder`) is gone, or, in
    the records of earlier versions, which name none, the last entry is in place."""
    if pending is not None:
        if not os.path.lexists(os.path.join(folder, pending)):
            return  # the last entry left the work directory: the move had finished
    elif last is not None and os.path.lexists(os.path.join(folder, last)):
        # (earlier versions: `last` went aside first and came in at the end)
        return
    # `last` back at the end, so that an undo killed midway is not taken for a finished move.
    record = _record_name(old)  # (kept by a claim without a lock file: not an entry)
    for name in sorted((n for n in os.listdir(old) if n != record), key=lambda n: n == last):
        destination = os.path.join(folder, name)
        if os.path.lexists(destination):
            remove_path(destination)
        os.rename(os.path.join(old, name), destination)
    log.warning("Put the old entries of %s back: the save that was moving new ones in was killed", folder)


def _old_content_settled(folder, old, target_name, inside, last, pending=None):
    """Whether the old content `old` (moved aside by a save into `folder`) may be removed: put
    back where its target lacks it, or superseded by a target that holds content. False when
    it is the only copy and could not be put back (it must then stay)."""
    if inside:
        try:
            _undo_entries(folder, old, last, pending)
        except OSError:
            return False
        return True
    if target_name is None:
        return False
    target = os.path.join(folder, target_name)
    if _put_back(old, target):
        return True
    return os.path.lexists(target) and not _empty_directory(target)


def _settle(folder, key, kinds, target_name, inside, last, pending=None):
    """Removes the temporaries `kinds` (kind -> name) of one gone writer; its old content is put
    back first where the target lacks it. Returns the names removed."""
    old = kinds.get("old")
    if old is not None and not _old_content_settled(folder, os.path.join(folder, old), target_name, inside, last,
                                                    pending):
        # The only copy: kept, and inside a directory the work directory that tells whether
        # the move had finished.
        kinds = {k: n for k, n in kinds.items() if k != "old" and not (inside and k == "dir")}
    removed = []
    for kind in ("tmp", "dir", "old"):
        name = kinds.get(kind)
        if name is None:
            continue
        path = os.path.join(folder, name)
        if kind == "old":
            _remove_aside(path)
        else:
            remove_path(path)
        if not os.path.lexists(path):
            removed.append(name)
    return removed


def remove_leftovers(folder, now=None, earlier=True):
    """Removes from `folder` (not below it) the temporary files and directories that a writer
    left behind and no longer works on: nobody holds the lock of their lock file, or (without
    one) they are older than `LEFTOVER_AGE`. Content a killed save had moved aside is put back
    where its target is missing, never removed as the only copy. With `earlier` false the
    names of earlier versions are left alone (a module directory's own files may look like
    them). Returns the names removed; a folder that cannot be read removes nothing."""
    folder = os.fspath(folder) or "."
    now = time.time() if now is None else now
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    groups, old_names = {}, []
    for name in names:
        match = _OURS.search(name)
        if match is not None:
            groups.setdefault(os.path.join(folder, name[:match.start("kind")]), {})[match.group("kind")] = name
        elif earlier and any(p.search(name) for p in _EARLIER):
            old_names.append(name)
    removed, refusals = [], []

    def refuses_every_lock():  # asked once per clean-up, when a lock is refused
        if not refusals:
            refusals.append(_refuses_every_lock(folder))
        return refusals[0]

    with contextlib.ExitStack() as stack:
        moves = []  # the folder's lock, taken (without waiting) when a move into it is to be settled

        def no_move_under_way():
            if not moves:
                moves.append(stack.enter_context(_DirectoryLock(folder, exclusive=True, wait=False)))
            return moves[0].state != "busy"

        with _cleaning:
            for key, kinds in groups.items():
                lock = kinds.pop("lock", None)
                if lock is not None:
                    fd = _probe(os.path.join(folder, lock), now, refuses_every_lock)
                    if fd is None:
                        continue
                    try:
                        record = _read_record(fd, key)
                        if record[1] and not no_move_under_way():
                            continue  # a move into the folder: its entries are another writer's now
                        removed += _settle(folder, key, kinds, *record)
                        if "old" not in kinds or not os.path.lexists(os.path.join(folder, kinds["old"])):
                            # (kept beside an old copy that had to stay: it records its target)
                            with contextlib.suppress(OSError):
                                os.remove(os.path.join(folder, lock))
                                removed.append(lock)
                    finally:
                        os.close(fd)
                elif kinds and all(_age(os.path.join(folder, n), now) > LEFTOVER_AGE for n in kinds.values()):
                    record = _record_aside(folder, key, kinds)
                    if record[1] and not no_move_under_way():
                        continue
                    removed += _settle(folder, key, kinds, *record)
            if MOVE_RECORD in names and no_move_under_way():
                removed += _settle_move_record(folder, moves[0].state == "none", now)
        for name in old_names:
            path = os.path.join(folder, name)
            if _age(path, now) > LEFTOVER_AGE:
                remove_path(path)
                if not os.path.lexists(path):
                    removed.append(name)
    return removed


def _age(path, now):
    try:
        return now - os.lstat(path).st_mtime
    except OSError:
        return -1.0


# ------------------------------------------------------------------------------ mounts

_MOUNT_TABLE = "/proc/self/mountinfo"
_ESCAPED = re.compile(rb"\\([0-7]{3})")


# The last reading of the mount table: (path, open descriptor, its status, mount points). The
# kernel's table tells a reader holding it open that it changed (poll gives POLLPRI), so it is
# read again only then; a table that is a plain file is read again when its status changes.
_table = None
_table_guard = threading.Lock()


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


def remove_leftovers_inside(directory):
    """`remove_leftovers` (earlier versions' names left alone) of a directory that saves move
    their entries into one by one: first of the directories below it that are or hold a mount,
    deepest first (a save leaves the mount in place and moves its entries into it with a claim
    of their own, which the directory's own clean-up must not settle before them), then of the
    directory itself. Returns the paths removed."""
    directory = os.path.abspath(os.fspath(directory))
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    removed = []
    with contextlib.ExitStack() as stack:
        if any(is_temporary_name(n) for n in names):
            # Settled while no save moves entries in (it is waited for): an undo puts back only
            # what its own move had taken aside.
            stack.enter_context(_DirectoryLock(directory, exclusive=True))
        for folder in _directories_holding_mounts(directory, mounts_at_or_below(directory)) + [directory]:
            removed += [os.path.join(folder, n) for n in remove_leftovers(folder, earlier=False)]
    return removed


# --------------------------------------------------------------------------- replacing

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
        raise _removed_by_another("temporary file", staged, target) from None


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


def _swap(staged, target, aside):
    """Moves `staged` onto `target`; returns the path now holding the old content, or None."""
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
        # claim) for the instant between the two renames.
        try:
            os.rename(target, aside)
        except FileNotFoundError:
            continue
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
    renames is undone by the next `remove_leftovers`.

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
        check_work_directory(staged, written, target)
    own = claim is None
    if own:
        claim = Claim(target, "old")
    old = None
    try:
        with _placing_lock(target):
            try:
                old = _swap(staged, target, claim.sibling("old"))
            except FileNotFoundError:
                if os.path.lexists(staged):
                    raise
                raise _removed_by_another("work directory", staged, target) from None
        if written is not None:
            unmark_work_directory(target, written)
        if before_removal is not None:
            before_removal()
    finally:
        try:
            if old is not None:
                remove_path(old)
        finally:
            if own:
                # A failed swap may have left the old content aside: put back or kept, never lost.
                try:
                    claim.remove_temporaries()
                finally:
                    claim.release()


def replace_entries(staged, target, claim, last, before_removal=None):
    """Moves every entry of the complete directory `staged` (a temporary inside the directory
    `target`, held by `claim`, an inside claim) into `target`, one rename per entry, the entry
    `last` at the end, where it replaces the old one in one step; an entry of `target` of the
    same name is replaced whole. For a directory that cannot be swapped (a mount point). The
    replaced entries wait in the claim's `.old` directory until the move is complete, and a kill
    in between is undone by the next `remove_leftovers` of `target` (or by a load through
    `reading`); until `last` is in, `target` keeps its old `last`. Temporaries of a save among
    the entries of `staged` (the token of `Claim.made`) are not moved.

    The move happens while this writer holds the lock of `target` (`moving_into`; waited for,
    as are loads under way), with a record of it in `target` (`MOVE_RECORD`), so that another
    writer's move never mixes with it and loads see the old content or the new. Where the file
    system gives no lock, a record that another writer's move holds refuses the save (OSError
    EBUSY naming it) before anything moves.

    A mount below `target`, and every directory that holds one, stays where it is (a mount is
    never moved or emptied): the new entries of that name go into it the same way, one rename
    per entry, with a claim of its own that waits for `last` (`remove_leftovers_inside`
    settles them in order), and its other entries stay. Where the new content has a file in
    place of such a directory, OSError (EBUSY) naming the mount is raised before anything
    moves. An entry that cannot be renamed (EXDEV: a directory of an overlay's lower layer, as
    an image's) is copied aside whole and then removed."""
    staged, target = os.fspath(staged), os.path.abspath(os.fspath(target))
    with moving_into(target) as move:
        names = sorted(n for n in os.listdir(staged) if n != last and not _OURS.search(n))
        mounts = [m for m in mounts_at_or_below(target) if m != target]
        _refuse_files_over_mounts(staged, target, mounts)
        with _placing_lock(target):
            _move_entries(staged, target, claim, names, last, before_removal, mounts, move)


def moving_into(directory):
    """Context of a move of entries into `directory` (`replace_entries`): holds the lock of
    `directory` that such moves take, waiting for a move or a load under way, and the record of
    the move. A writer that prepares its new entries from the directory's present ones does so
    inside it. Where the file system gives no lock and another writer's move is under way, it
    raises OSError (EBUSY) naming the record, before anything moves. A thread's second
    `moving_into` of one directory is part of the first."""
    return _Move(directory)


def _refuse_files_over_mounts(staged, target, mounts):
    """Raises OSError (EBUSY) naming the mount when the new content `staged` of `target` has
    something other than a directory where `target` has a mount or a directory holding one."""
    for mount in mounts:
        entry, new = target, staged
        for part in os.path.relpath(mount, target).split(os.sep):
            entry, new = os.path.join(entry, part), os.path.join(new, part)
            if not os.path.lexists(new):
                break
            if os.path.islink(new) or not os.path.isdir(new):
                raise OSError(errno.EBUSY, "cannot save {}: {} is a mount, which a save never moves or empties, "
                                           "and the new content has a file in place of {}; unmount it or save "
                                           "to another path".format(target, mount, entry), mount)


def _move_aside(path, destination, spare):
    """Renames `path` to `destination`. Where the system cannot rename it (EXDEV: a directory of
    an overlay's lower layer), a complete copy, made under the name `spare`, takes its place
    under `destination`, and `path` is removed only then."""
    try:
        os.rename(path, destination)
        return
    except OSError as exc:
        if exc.errno != errno.EXDEV:
            raise
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.copytree(path, spare, symlinks=True)
    else:
        shutil.copy2(path, spare, follow_symlinks=False)
    os.rename(spare, destination)
    remove_path(path)
    if os.path.lexists(path):
        raise OSError(errno.EXDEV, "{} could not be removed once copied aside".format(path), path)


def _fill_around_mounts(staged, directory, mounts, pending, claims):
    """Moves the entries of the new directory `staged` into `directory`, which is one of `mounts`
    or holds one, one rename per entry (an entry that holds a mount in turn the same way); its
    other entries stay. The replaced entries wait in the `.old` directory of a claim of its own,
    appended to `claims`, that counts the move finished once the path `pending` (the last entry
    of the whole move in its work directory) is gone."""
    claim = Claim(directory, "dir", inside=True, pending=os.path.relpath(pending, directory))
    claims.append(claim)
    try:
        os.rename(staged, claim.path)
    except OSError as exc:
        if exc.errno != errno.EXDEV:
            raise
        shutil.copytree(staged, claim.path, symlinks=True)  # onto the mount's own file system
    aside = claim.make_aside()
    for name in sorted(os.listdir(claim.path)):
        source, destination = os.path.join(claim.path, name), os.path.join(directory, name)
        if _holds_a_mount(destination, mounts):
            _fill_around_mounts(source, destination, mounts, pending, claims)
            continue
        if os.path.lexists(destination):
            _move_aside(destination, os.path.join(aside, name), claim.sibling("tmp"))
        os.rename(source, destination)


def _settle_around_mounts(claims):
    """Ends the claims of `_fill_around_mounts`, deepest first: the old entries go back unless the
    move finished, else they are removed; what cannot go back is kept for the next clean-up."""
    for claim in reversed(claims):
        try:
            claim.remove_temporaries()
        except OSError:
            pass
        finally:
            claim.release()


def _move_entries(staged, target, claim, names, last, before_removal, mounts, move):
    aside, spare = claim.sibling("old"), claim.sibling("tmp")  # (a copy under way: the spare)
    pending = claim._pending or os.path.relpath(os.path.join(staged, last), target)
    around = []  # claims of the entries that hold a mount
    move.begins(os.path.basename(aside)[:-len("old")])
    try:
        claim.make_aside()
        for name in names:
            if _holds_a_mount(os.path.join(target, name), mounts):
                _fill_around_mounts(os.path.join(staged, name), os.path.join(target, name), mounts,
                                    os.path.join(target, pending), around)
                continue
            if os.path.lexists(os.path.join(target, name)):
                _move_aside(os.path.join(target, name), os.path.join(aside, name), spare)
            os.rename(os.path.join(staged, name), os.path.join(target, name))
        os.rename(os.path.join(staged, last), os.path.join(target, last))  # the move is done
    except BaseException:
        _settle_around_mounts(around)  # before the old entries come back: they judge by `pending`
        try:
            if os.path.lexists(aside):
                _undo_entries(target, aside, last, pending)
        except OSError:
            pass  # (the record stays: the claim's clean-up, or the next, puts them back)
        else:
            move.ends()
        raise
    move.ends()
    try:
        if before_removal is not None:
            before_removal()
    finally:
        _remove_aside(aside)
        _settle_around_mounts(around)
