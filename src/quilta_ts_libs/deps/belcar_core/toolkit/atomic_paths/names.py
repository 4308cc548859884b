"""Temporary names beside a target, and the small path helpers every road shares."""

import errno
import os
import re
import secrets
import shutil
import stat
import sys
import time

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
    folder, name = os.path.split(walked_path(target, normalise=True))
    return os.path.join(folder, _stem_and_suffix(folder, name, kind) + kind)


def is_temporary_name(name):
    """Whether the file name `name` is a temporary name of a writer (this version's, lock files
    and swap marks included, or an earlier version's)."""
    return name in (MOVE_RECORD, TURNSTILE) or bool(_OURS.search(name)) or bool(_MARKS.match(name)) \
        or any(p.search(name) for p in _EARLIER)


# The swap mark of a target (`swap_mark`): a file beside it, of a name that its own name fixes,
# there while a save may have moved the target's old module aside to swap its own in (where
# the file system cannot exchange two directories). A load of a missing path looks for a killed
# swap's leftovers only where that one name exists, never by listing the folder.
SWAP_MARK = ".~swapping"
_MARKS = re.compile(r"^\..*\.~swapping$", re.DOTALL)


def swap_mark(target):
    """The path of the swap mark of `target` (any path-like; its links not resolved, but a ".."
    after a link taken from where the link leads: `walked_path`): the target's name, hidden,
    with ".~swapping" appended, cut where the folder's name limit asks for it."""
    folder, name = os.path.split(walked_path(target, normalise=True))
    stem = os.fsencode(name if name.startswith(".") else "." + name)
    if len(stem) + len(SWAP_MARK) > 143:  # (the shortest limit of common file systems: asked only beyond it)
        room = _name_max(folder) - len(SWAP_MARK)
        if len(stem) > room:
            stem = stem[:max(room, 1)]
    return os.path.join(folder, os.fsdecode(stem) + SWAP_MARK)


def marked_targets(name):
    """The names of the targets whose swap mark `name` may be (a hidden target's mark and that
    of its name without the dot are one), or () where `name` is no mark or may be one cut short."""
    if not _MARKS.match(name) or len(name) <= len(SWAP_MARK) + 1 or len(os.fsencode(name)) > 143:
        return ()
    stem = name[:-len(SWAP_MARK)]
    return stem[1:], stem


# The names that file systems give a file removed while it is still open, until its last holder
# closes it: Linux's NFS client renames it ".nfs" + the file id in 16 hex digits + a counter in
# 8; FUSE's high-level library ".fuse_hidden" + the inode in 8 hex digits + a counter in 8 (both
# lowercase). Only a file is renamed so, never a directory: a name of another form, or a
# directory, is the user's own.
_REMOVED_WHILE_OPEN = re.compile(r"^\.(?:nfs[0-9a-f]{24}|fuse_hidden[0-9a-f]{16})$")


def is_removed_while_open(name, path=None):
    """Whether `name` is one that a file system gives a file removed while still open. `path`,
    where given, is where the name is found: a directory there is never one (nor is a name
    whose entry is gone, whatever it was: there is nothing to carry)."""
    if not _REMOVED_WHILE_OPEN.match(name):
        return False
    if path is None:
        return True
    try:
        return not stat.S_ISDIR(os.lstat(path).st_mode)
    except OSError:
        return True


def is_entry_name(name, path=None):
    """Whether `name`, in a saved directory, may be one of its own entries: neither a writer's
    temporary or a control file of saves and loads (`is_temporary_name`), nor a name that the
    file system gives a file removed while still open (`is_removed_while_open`, told by `path`
    where given), which goes once it is closed."""
    return not is_temporary_name(name) and not is_removed_while_open(name, path)


def identity(path):
    """(device, inode) of `path` itself (a link is not followed)."""
    status = os.lstat(path)
    return status.st_dev, status.st_ino


def link_target(path):
    """The absolute path a save of `path` writes: the file or directory that `path` names when
    it is a symbolic link (so the link stays and keeps naming the new content), else `path`.
    Every link on the way is held to the kernel's rule for links in shared folders
    (`check_links_followable`): a ValueError names one that rule refuses. A ".." is taken as
    the kernel takes it, from where the links before it lead (never by cutting the name before
    it from the text), so the path returned is the one whose links were checked. A path that
    names a device, a FIFO or a socket is refused with a ValueError (`check_replaceable`). The
    path returned is of the type given (text or bytes)."""
    path = os.fspath(path)
    # (Normalised before the link test: "link/" and "link/." name the link's directory too.)
    written = os.path.normpath(_walked(path))
    written = os.path.realpath(written) if os.path.islink(written) else os.path.abspath(written)
    check_replaceable(written, path)
    return os.fsencode(written) if isinstance(path, bytes) else written


def walked_path(path, normalise=False):
    """`path` (any path-like) spelled so that what names it by its text (a load, the temporary
    names and swap marks beside a target, a folder split from it) names the entry that a save
    of `path` writes (`link_target`): where a ".." on it comes after a symbolic link, the path
    the kernel takes it to, its part up to its last ".." replaced by the folder that the links
    before it lead to (cut from the text with the name before it, the ".." would name another
    folder); else `path` itself, lexically normalised (`os.path.normpath`) where `normalise`,
    as ever. Only a path that holds a ".." is walked, up to its last ".." (a few lookups).

    The links are not held to the rule for links in sticky world-writable folders here: where
    the walk meets a link that a save refuses for it (or more links than the kernel follows,
    or it cannot be made), `path` is returned as given, its trailing separators dropped where
    `normalise`, for the system to take as it takes it (never cut from the text)."""
    text = os.fspath(path)
    parts = os.fsdecode(text).split(os.sep)
    if os.pardir not in parts:
        return os.path.normpath(text) if normalise else path
    last = len(parts) - 1 - parts[::-1].index(os.pardir)
    upto = os.sep.join(parts[:last + 1])
    try:
        reached = _walked(upto)
        lexical = os.path.abspath(upto)
    except (OSError, ValueError):
        if not normalise:
            return path
        kept = text.rstrip(os.fsencode(os.sep) if isinstance(text, bytes) else os.sep)
        return kept if kept else text
    if os.path.normpath(reached) == lexical:
        return os.path.normpath(text) if normalise else path
    rest = [name for name in parts[last + 1:] if name not in ("", ".")]
    walked = os.path.join(reached, *rest)
    if normalise:
        walked = os.path.normpath(walked)
    elif rest and parts[-1] == "":
        walked += os.sep
    return os.fsencode(walked) if isinstance(text, bytes) else walked


# What a save never replaces with a file, by the test of its mode.
_NOT_FILES = ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
              (stat.S_ISSOCK, "a socket"))


def node_kind(path):
    """What `path` (followed where it is a link) names where it is a character or block device, a
    FIFO or a socket ("a FIFO", ...), else None (nothing there, a regular file, a directory)."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return None
    if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
        return None
    return next((name for test, name in _NOT_FILES if test(mode)), "no regular file")


def check_replaceable(target, path=None):
    """Raises ValueError, naming the path and what it names, where `target` (any path-like;
    followed where it is a link) is a character or block device, a FIFO or a socket: a save
    there would put its file in the node's place (a save to /dev/null run as root would leave
    the system a regular file there). Nothing there, a regular file or a directory passes (each
    save then does as it does with them). `path` is the path the caller gave, where it differs."""
    what = node_kind(target)
    if what is None:
        return  # (nothing there, or nothing that can be looked at: the save's own calls tell)
    given = os.fsdecode(os.fspath(path if path is not None else target))
    named = os.path.realpath(os.fsdecode(os.fspath(target)))  # (the node itself, where links lead to it)
    where = "it is" if os.path.abspath(given) == named else "it names {!r},".format(named)
    raise ValueError("The save of {!r} will not replace what is there: {} {}, which a save would replace with a "
                     "file; save to the path of a regular file or to a new name".format(given, where, what))


# Links followed in one path, at most (as the kernel does).
_MAX_LINKS = 40


def _check_followable(link, status, folder, path):
    try:
        holder = os.stat(folder)
    except OSError:
        return  # (the save's own calls then fail)
    shared = holder.st_mode & (stat.S_ISVTX | stat.S_IWOTH) == stat.S_ISVTX | stat.S_IWOTH
    if not shared or status.st_uid in (os.geteuid(), holder.st_uid):
        return
    raise ValueError(
        "The save of {!r} will not follow the link {!r}: it belongs to another user (uid {}) in the sticky "
        "world-writable folder {!r}, where the system refuses such links (fs.protected_symlinks); save to the "
        "path it names, or remove the link".format(path, link, status.st_uid, folder))


def check_links_followable(path):
    """Raises ValueError where a symbolic link along `path` (any path-like) lies in a sticky
    world-writable folder (such as the system's temporary folder, where anyone may plant one)
    and belongs neither to this process's user nor to the folder's owner: the kernel's rule
    for such links (`fs.protected_symlinks`) refuses to follow them, and a path resolved by
    hand (`os.path.realpath`) passes none of its checks, so the rule is held here whatever the
    system's setting. The path is walked as the kernel walks it, link by link (a name that
    does not exist is walked as the folder a save may make there)."""
    _walked(path)


def _walked(path):
    """Walks `path` as the kernel does, holding each link on the way to the rule of
    `check_links_followable`, and returns `path` with its part up to its last ".." replaced by
    the folder that walk reached there (links before a ".." resolved, as the kernel resolves
    them): `path` itself where it holds no "..". A ".." is never taken back from the text,
    which would name another folder where a link comes before it. Where more links than the
    kernel follows come before the last "..", OSError (ELOOP) is raised."""
    path = os.fsdecode(os.fspath(path))
    parts = path.split(os.sep)
    last_up = max((i for i, name in enumerate(parts) if name == ".."), default=-1)
    left = [(name, i) for i, name in reversed(list(enumerate(parts)))]
    at = os.sep if path.startswith(os.sep) else os.getcwd()
    reached = None
    links = 0
    while left:
        name, index = left.pop()
        if name == "..":
            at = os.path.dirname(at)
        elif name not in ("", "."):
            step = os.path.join(at, name)
            try:
                status = os.lstat(step)
            except OSError:
                status = None  # (nothing there: walked on as the folder a save may make)
            if status is None or not stat.S_ISLNK(status.st_mode):
                at = step
            else:
                links += 1
                if links > _MAX_LINKS:
                    if reached is None and last_up >= 0:
                        raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)
                    break  # (the kernel refuses it: ELOOP)
                _check_followable(step, status, at, path)
                named = os.readlink(step)
                if named.startswith(os.sep):
                    at = os.sep
                left.extend((part, None) for part in reversed(named.split(os.sep)))
        if index is not None and index == last_up:
            reached = at
    if last_up < 0:
        return path
    rest = [name for name in parts[last_up + 1:] if name not in ("", ".")]
    written = os.path.join(reached, *rest)
    return written + os.sep if parts[-1] == "" and rest else written


def _identity_of(fd):
    status = os.fstat(fd)
    return status.st_dev, status.st_ino


def _same_file(fd, path):
    try:
        mine, there = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return mine.st_nlink > 0 and (mine.st_dev, mine.st_ino) == (there.st_dev, there.st_ino)


# The record of a move into a directory (`replace_entries`): created exclusively in that
# directory before the first entry moves and removed once the last is in, it names the stem of
# the writer's temporaries there. A move happens while its writer holds the directory's lock
# (`_DirectoryLock`), which loads of the directory share: so a record that a holder of the
# lock finds belongs to a move whose writer was killed.
MOVE_RECORD = ".~moving"
# The turnstile of a directory (`dirlock`), an empty directory inside it: held by a save that
# waits for the directory, and passed by every load that comes meanwhile, which then waits
# behind that save.
TURNSTILE = ".~turnstile"


# Failures of a tree's removal that another thread's work inside it explains: a directory that
# gained an entry while it went, an entry that went meanwhile. Any other (a removal refused) does
# not pass by trying again.
_RACED = frozenset({errno.ENOTEMPTY, errno.EEXIST, errno.ENOENT})
_REMOVAL_TRIES = 5


def _remove_tree(path):
    """One pass of removing the tree at `path`; True where a removal in it was refused."""
    refused = []

    def note(function, name, error):
        error = error[1] if isinstance(error, tuple) else error
        if getattr(error, "errno", None) not in _RACED:
            refused.append(name)

    if sys.version_info >= (3, 12):
        shutil.rmtree(path, onexc=note)
    else:
        shutil.rmtree(path, onerror=note)
    return bool(refused)


def remove_path(path):
    """Removes a file, a link or a whole directory tree at `path`; errors are ignored."""
    try:
        if os.path.isdir(path) and not os.path.islink(path):
            # A file that another thread's save or load makes inside the tree while it goes (its
            # lock, opened by a path resolved before a swap moved the directory here) keeps the
            # directory: the removal is tried again a few times, waiting a little between tries.
            # A tree that refused a removal is left after one try, and the last try waits for
            # nothing after it.
            for attempt in range(_REMOVAL_TRIES):
                refused = _remove_tree(path)
                if refused or not os.path.lexists(path) or attempt == _REMOVAL_TRIES - 1:
                    break
                time.sleep(0.005 * (attempt + 1))
        else:
            os.remove(path)
    except OSError:
        pass


def _record_name(old):
    """The name, inside the `.old` directory `old`, of the record a claim without a lock file
    keeps there: its lock file's name."""
    return os.path.basename(old)[:-len("old")] + "lock"


def open_mark(mark):
    """A read-only descriptor of the swap mark `mark`, its name not followed where it is a link
    (raises OSError as os.open does)."""
    return os.open(mark, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0))
