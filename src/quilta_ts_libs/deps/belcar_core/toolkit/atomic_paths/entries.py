"""Saves into a directory that cannot be swapped: entry by entry, under the directory's lock
and with a record of the move."""

import contextlib
import errno
import os
import shutil

from . import dirlock, leftovers, lockless, settling
from .claims import Claim, _placing_lock
from .mounts import _holds_a_mount, mounts_at_or_below
from .names import _OURS, _identity_of, _stem_and_suffix, identity, MOVE_RECORD, remove_path

# Error numbers of a file system that gives no hard links.
_NO_LINKS = {errno.EPERM, errno.ENOTSUP, errno.EOPNOTSUPP, errno.ENOSYS, errno.EMLINK}


def _put_record(directory, record, content, replace=False):
    """Puts `content` at the path `record` whole and returns the record's identity: it is
    written under a temporary name and then linked to `record` (exclusively: FileExistsError
    where a record is there) or, with `replace`, renamed over it, so that another writer never
    reads a record part-written. Where the file system gives no hard links, an exclusive record
    is created and written in place (a reader may then meet it empty, and takes it for one in
    the making)."""
    temporary = os.path.join(directory, _stem_and_suffix(directory, MOVE_RECORD, "tmp") + "tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o644)
    try:
        try:
            os.write(fd, content)
            made = _identity_of(fd)
        finally:
            os.close(fd)
        if replace:
            os.replace(temporary, record)
            return made
        try:
            os.link(temporary, record)
            return made
        except FileExistsError:
            raise
        except OSError as exc:
            if exc.errno not in _NO_LINKS:
                raise
    finally:
        with contextlib.suppress(OSError):
            os.remove(temporary)
    fd = os.open(record, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o644)
    try:
        os.write(fd, content)
        return _identity_of(fd)
    finally:
        os.close(fd)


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
        self.lock, self._outer, self._key = dirlock._DirectoryLock(self.directory, exclusive=True), None, None
        self.stem, self._made = None, None

    def __enter__(self):
        moves = dirlock._thread_state()[2]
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
        state, writer = None, None
        for attempt in range(4):
            try:
                self._made = _put_record(self.directory, self.record, b"\n" + lockless.this_writer() + b"\n")
                return
            except FileExistsError:
                if self.lock.taken:
                    if attempt == 0:
                        leftovers.remove_leftovers_inside(self.directory)  # (held: the killed move is settled)
                        continue
                else:
                    state, writer = leftovers.take_over_move(self.directory)
                    # Once more after any record; again while the record found goes (its move
                    # ended, or it was a gone writer's and is settled) before it can be read.
                    if attempt == 0 or (state in ("none", "gone") and attempt < 3):
                        continue
                raise self._refusal(state, writer) from None

    def _refusal(self, state, writer):
        stem = leftovers._move_record_stem(self.directory) or "?"
        if self.lock.taken:
            why = "a killed save's move into it could not be undone (its old entries wait in {}, which this process " \
                  "cannot put back)".format(os.path.join(self.directory, stem + "old"))
            todo = "save again once they can be put back"
        elif state == "alive":
            why = ("another save is moving its entries in now ({}) and this file system gives no lock to wait for it "
                   "({})".format(lockless.describe_writer(writer), self.lock.reason))
            todo = "save again once that is done"
        else:
            why = ("a save by {} was moving its entries in, and this file system gives no lock that tells whether it "
                   "still runs ({}): that earlier save may have been killed".format(
                       lockless.describe_writer(writer), self.lock.reason))
            todo = "if no save runs there any more, remove {} and {}, then save again".format(
                self.record, os.path.join(self.directory, stem + "dir"))
        return OSError(errno.EBUSY, "cannot save into {}: {}; nothing was saved; {} ({} tells of that move)".format(
            self.directory, why, todo, self.record), self.record)

    def begins(self, stem):
        """Writes into the record the stem of the temporaries that the move takes (before any
        entry moves), with the line that tells who writes it."""
        self.stem = stem
        self._made = _put_record(self.directory, self.record, os.fsencode(stem) + b"\n" + lockless.this_writer() + b"\n",
                                 replace=True)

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
                    dirlock._thread_state()[2].pop(self._key, None)
                if self.stem is None or not os.path.lexists(os.path.join(self.directory, self.stem + "old")):
                    self.ends()
        finally:
            self.lock.__exit__(exc_type, exc_val, exc_tb)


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
    per entry, with a claim of its own that waits for `last` (`leftovers.remove_leftovers_inside`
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
                settling._undo_entries(target, aside, last, pending)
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
        settling._remove_aside(aside)
        _settle_around_mounts(around)
