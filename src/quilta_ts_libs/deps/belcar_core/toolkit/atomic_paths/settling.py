"""Putting a killed save's old content back, or removing it once it is not needed."""

import contextlib
import logging
import os

from .names import _BESIDE, _INSIDE, _record_name, remove_path

log = logging.getLogger(__package__)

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


def _old_content_settled(folder, old, target_name, inside, last, pending=None, put_back=True, superseded=False):
    """Whether the old content `old` (moved aside by a save into `folder`) may be removed: put
    back where its target lacks it, or superseded by a target that holds content. False when
    it is the only copy and could not be put back (it must then stay). Without `put_back`
    (the old module of a later swap of the target is still aside) it is never put back; one
    `superseded` (a later save landed after it was moved aside) is never put back and may
    always go: the target holds that later save, a later swap's old module, or nothing (the
    user removed it)."""
    if inside:
        try:
            _undo_entries(folder, old, last, pending)
        except OSError:
            return False
        return True
    if superseded:
        return True
    if target_name is None:
        return False
    target = os.path.join(folder, target_name)
    if put_back and _put_back(old, target):
        return True
    return os.path.lexists(target) and not _empty_directory(target)
