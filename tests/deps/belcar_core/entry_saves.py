"""A saved module of several entries (directories and files, each holding the tag of its save),
for the tests of saves that go entry by entry: a mix of two saves, or an old entry beside a new
one, shows as entries whose tags differ. Registered with the library's loader, so that
`belcar_core.load` reads it as a user's load would. Imported by the tests and by their child
processes."""

import errno
import os
import signal
import threading

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator, module

ENTRIES = ("artifacts/model.bin", "e0/part", "e1/part", "e1/more", "notes")
PAYLOAD = bytes(range(256)) * 16


def _content(tag):
    return os.fsencode(tag) + b"\n" + PAYLOAD


class Tagged(module.ModuleBase):
    MODULE_ID = "tagged-entries"

    def __init__(self, tag, parts=None):
        self.tag, self.parts = tag, parts

    def save(self, model_path):
        with module.ModuleSaver(model_path, "quilta", "1") as saver:
            for relative in ENTRIES:
                _, folder = saver.add_dir(os.path.dirname(relative) or ".")
                with open(os.path.join(folder, os.path.basename(relative)), "wb") as f:
                    f.write(_content(self.tag))
            saver.update_config({"block_id": self.MODULE_ID, "tag": self.tag})

    @classmethod
    def load(cls, model_path):
        config = module.ModuleConfig.load(model_path)
        parts = {}
        for relative in ENTRIES:
            with open(os.path.join(model_path, relative), "rb") as f:
                parts[relative] = f.read()
        return cls(config.tag, parts)

    @property
    def whole(self):
        """Every entry is of the save that its config.yml is of."""
        return all(part == _content(self.tag) for part in self.parts.values())


load_coordinator.MODULE_REGISTRY.setdefault(Tagged.MODULE_ID, Tagged)


def save(target, tag):
    Tagged(tag).save(str(target))


def load(target):
    """(tag, whole) of the module at `target`, read through the library's loader."""
    loaded = belcar_core.load(str(target))
    return loaded.tag, loaded.whole



def failure(target, tag=None, limit=300):
    """What went wrong in one save of the module `tag` into `target`, or in one load of it when
    `tag` is None: None, the error as "<class>: <text>" (cut at `limit` characters unless it is None), or
    "not whole: <tag>" for a load that mixes saves."""
    try:
        if tag is not None:
            save(target, tag)
            return None
        loaded, whole = load(target)
        return None if whole else "not whole: " + loaded
    except Exception as exc:
        return "%s: %s" % (type(exc).__name__, str(exc)[:limit])

def _refuse(*args, **kwargs):
    raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))


def _open_among_siblings(key):
    """Whether this process or another child of its parent (the test's processes) holds the
    file of (device, inode) `key` open."""
    parent, pids = os.getppid(), {str(os.getpid())}
    try:
        tasks = os.listdir("/proc/%d/task" % parent)
    except OSError:
        tasks = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                pids.update(f.read().split())
        except OSError:
            pass
    for pid in pids:
        try:
            descriptors = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in descriptors:
            try:
                status = os.stat("/proc/%s/fd/%s" % (pid, fd))
            except OSError:
                continue
            if (status.st_dev, status.st_ino) == key:
                return True
    return False


HIDDEN = ".fuse_hidden"


def hide_removed_while_open(folder):
    """Makes this process meet a file system below `folder` that keeps a file removed while it
    is open (in any of the test's processes, this one included) under a hidden name until
    its last holder closes it, as FUSE's high-level library does (".fuse_hidden<hex>"; NFS
    clients do the same with ".nfs<hex>"). The processes that hold such files must all run
    this stand-in: the last to close one removes it."""
    folder = os.path.abspath(folder) + os.sep
    real_remove, real_close, hidden = os.remove, os.close, [0]

    def path_of(path, dir_fd):
        path = os.fsdecode(path)
        if dir_fd is not None and not os.path.isabs(path):
            path = os.path.join(os.readlink("/proc/self/fd/%d" % dir_fd), path)
        return os.path.abspath(path)

    def removing(path, *, dir_fd=None):
        full = path_of(path, dir_fd)
        if full.startswith(folder):
            try:
                status = os.lstat(full)
            except OSError:
                status = None
            if status is not None and not os.path.isdir(full) and not os.path.islink(full) \
                    and _open_among_siblings((status.st_dev, status.st_ino)):
                hidden[0] += 1
                name = "%s%08x%08x" % (HIDDEN, status.st_ino & 0xFFFFFFFF,
                                       (os.getpid() << 12 | hidden[0] & 0xFFF) & 0xFFFFFFFF)
                os.rename(full, os.path.join(os.path.dirname(full), name))
                return
        real_remove(path, dir_fd=dir_fd)

    def closing(fd):
        try:
            path = os.readlink("/proc/self/fd/%d" % fd)
        except OSError:
            path = ""
        if not os.path.basename(path).startswith(HIDDEN):
            return real_close(fd)
        status = os.fstat(fd)
        real_close(fd)
        if not _open_among_siblings((status.st_dev, status.st_ino)):
            # A moment later, as a FUSE daemon's release comes after the last close, from the
            # folder it is in then (which a save may have moved meanwhile).
            try:
                parent = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            except OSError:
                return

            def release():
                try:
                    real_remove(os.path.basename(path), dir_fd=parent)
                except OSError:
                    pass
                real_close(parent)

            # Not a daemon: a process that ends right after its last close still releases the
            # file first, as the daemon would whether or not its holder went on.
            gone = threading.Timer(0.02, release)
            gone.start()

    os.remove = os.unlink = removing
    os.close = closing


def without_working_locks(target, options):
    """Makes this process meet the file system that `options` names: "enolck" (fcntl's record
    locks fail with ENOLCK, as on NFS without its lock service; flock works), "nolock" (every lock
    call fails so), "inside" (`target` counts as a mount point: saves go entry by entry),
    "hides-open" (a file removed while open is kept under a hidden name until it is closed:
    `hide_removed_while_open` of the folder that holds `target`), "no-exchange" (two directories
    cannot be exchanged in one step, as on NFS or sshfs: a swap takes two renames),
    "entries=<n>" (the module has `n` entries, at least those of `ENTRIES`)."""
    import fcntl

    global ENTRIES
    for option in options:
        if option.startswith("entries="):
            ENTRIES = ENTRIES + tuple("x%d/part" % n for n in range(int(option[len("entries="):]) - len(ENTRIES)))

    if "hides-open" in options:
        hide_removed_while_open(os.path.dirname(os.path.abspath(target)))
    if "no-exchange" in options:
        from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

        atomic_paths.swap._exchange = lambda first, second: False

    if "enolck" in options or "nolock" in options:
        fcntl.lockf = _refuse
    if "nolock" in options:
        fcntl.flock = _refuse
    if "inside" in options:
        real_ismount = os.path.ismount
        os.path.ismount = lambda path: os.path.abspath(path) == os.path.abspath(target) or real_ismount(path)


def save_killed(target, tag, kill_at):
    """Saves `tag` over the module at `target` and kills this process (SIGKILL) before the
    `kill_at`-th rename once the move into the directory began."""
    from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

    rename, replace_entries, renames = os.rename, atomic_paths.replace_entries, []

    def moving(*args, **kwargs):
        renames.append("begun")
        return replace_entries(*args, **kwargs)

    def killing_rename(source, destination):
        if renames:
            renames.append(destination)
            if len(renames) - 1 == kill_at:
                os.kill(os.getpid(), signal.SIGKILL)
        rename(source, destination)

    atomic_paths.replace_entries, os.rename = moving, killing_rename
    save(target, tag)


# The changes a save makes to the file system (each call, before it is made), as a kill sees them.
CHANGES = ("rename", "replace", "remove", "unlink", "rmdir", "mkdir", "link")


def save_killed_in_swap(target, tag, kill_at):
    """Saves `tag` over the module at `target` and kills this process (SIGKILL) before the
    `kill_at`-th change of the file system (a rename, a removal, ...; 0: right as the swap
    begins) once its swap of the old module for the new one began, up to the end of the save;
    returns normally when the save makes fewer changes."""
    from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

    real_swap, changes = atomic_paths.swap._swap, []

    def point():
        if changes:
            changes.append(None)
            if len(changes) - 1 == kill_at:
                os.kill(os.getpid(), signal.SIGKILL)

    def swapping(*args, **kwargs):
        changes.append("begun")
        if kill_at == 0:
            os.kill(os.getpid(), signal.SIGKILL)
        return real_swap(*args, **kwargs)

    def killing(real):
        def call(*args, **kwargs):
            point()
            return real(*args, **kwargs)
        return call

    atomic_paths.swap._swap = swapping
    for name in CHANGES:
        setattr(os, name, killing(getattr(os, name)))
    save(target, tag)
