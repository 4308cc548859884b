"""Helpers of the tests of saves in folders that several users share: running a call as another
user, folders others can reach, and links planted at a save's path in sticky world-writable
folders and in plain ones (the cases of the kernel's rule for such links)."""

import contextlib
import os
import shutil
import stat
import tempfile
import traceback

import pytest

# Users and groups with no entry in the system's tables: ids are all the kernel needs.
OWNER, OTHER, PLANTER = 4201, 4202, 4203


def need_root():
    if os.geteuid() != 0:
        pytest.skip("needs root, to act as other users (CI runs as root)")


def started(call, before=None):
    """Starts `call()` in a forked child (after `before()`, where given, which may change who it
    runs as); `finished` gives what it said."""
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        try:
            if before is not None:
                before()
            said = str(call())
        except BaseException as exc:  # noqa: BLE001 - reported to the parent
            said = "%s: %s" % (type(exc).__name__, exc) if isinstance(exc, (OSError, ValueError, TypeError)) \
                else traceback.format_exc()
        os.write(write, said.encode())
        os._exit(0)
    os.close(write)
    return child, read


_ended = {}  # child -> its wait status, for the children `running` found ended


def running(started_child):
    child, _ = started_child
    if child in _ended:
        return False
    pid, status = os.waitpid(child, os.WNOHANG)
    if pid == 0:
        return True
    _ended[child] = status
    return False


def finished(started_child):
    """What the child said: what its call returned (text), "<class>: <message>" for an error it
    raised, or "ended by signal <n>"."""
    child, read = started_child
    with os.fdopen(read, "rb") as pipe:
        said = pipe.read().decode()
    status = _ended.pop(child) if child in _ended else os.waitpid(child, 0)[1]
    return said if not os.WIFSIGNALED(status) else "ended by signal %d" % os.WTERMSIG(status)


def in_child(call, before=None):
    """`call()` run in a forked child: what it said (`finished`)."""
    return finished(started(call, before))


def as_user(uid, gid, call, groups=(), umask=0o022):
    """`call()` run in a forked child as the user `uid` of group `gid` (with the supplementary
    `groups`) and the `umask`: what it said (`finished`)."""

    def become():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
        os.umask(umask)

    return in_child(call, become)


@contextlib.contextmanager
def open_folder():
    """A folder of this test that every user can reach (pytest's own are its user's alone)."""
    top = tempfile.mkdtemp(prefix="quilta-shared-", dir="/tmp")
    os.chmod(top, 0o755)
    try:
        yield top
    finally:
        shutil.rmtree(top, ignore_errors=True)


# ----------------------------------------------------------------- links planted at a save's path

FOLDERS = {  # the folder holding the link: its mode
    "sticky world-writable": 0o1777,
    "world-writable": 0o777,
    "sticky": 0o1755,
    "plain": 0o755,
}
WAYS = ("absolute", "relative", "chained", "dangling")


def link_cases():
    """(folder kind, folder owner, link owner, way) over every folder kind and way, each owner
    being the saver (root), the folder's owner, or another user."""
    return [(kind, folder_owner, link_owner, way)
            for kind in FOLDERS for way in WAYS
            for folder_owner, link_owner in (("root", "root"), ("root", "planter"), ("owner", "owner"),
                                             ("owner", "planter"), ("owner", "root"))]


def refused(kind, folder_owner, link_owner):
    """Whether the kernel's rule refuses root following the link (fs.protected_symlinks)."""
    uid = {"root": 0, "owner": OWNER, "planter": PLANTER}
    return kind == "sticky world-writable" and uid[link_owner] not in (0, uid[folder_owner])


def plant(top, kind, folder_owner, link_owner, way, name="m.qtse"):
    """Root's private file (or, for a dangling link, its missing name) in a folder of root's
    alone, and a link to it at `name` in a folder of the kind given. Returns (the link's path, the
    private file's path)."""
    uid = {"root": 0, "owner": OWNER, "planter": PLANTER}
    private = os.path.join(top, "private")
    os.mkdir(private, 0o700)
    real = os.path.join(private, "secret")
    if way != "dangling":
        with open(real, "w") as f:
            f.write("root's own")
        os.chmod(real, 0o600)
    shared = os.path.join(top, "shared")
    os.mkdir(shared)
    os.chmod(shared, FOLDERS[kind])
    os.chown(shared, uid[folder_owner], uid[folder_owner])
    path = os.path.join(shared, name)
    if way == "relative":
        os.symlink(os.path.relpath(real, shared), path)
    elif way == "chained":
        os.symlink(real, os.path.join(shared, "hop"))
        os.lchown(os.path.join(shared, "hop"), uid[link_owner], uid[link_owner])
        os.symlink("hop", path)
    else:
        os.symlink(real, path)
    os.lchown(path, uid[link_owner], uid[link_owner])
    return path, real


def unchanged(path, real, way):
    """Whether the link at `path` and root's file behind it are as `plant` left them."""
    if not os.path.islink(path):
        return False
    if way == "dangling":
        return not os.path.lexists(real)
    with open(real) as f:
        return f.read() == "root's own" and stat.S_IMODE(os.stat(real).st_mode) == 0o600
