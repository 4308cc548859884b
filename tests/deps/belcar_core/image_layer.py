"""A stand-in for an overlay's lower layer (a model directory shipped in a container image):
the directories under a folder cannot be renamed (EXDEV), neither by `os.rename` nor by the
directory exchange of the save code. Used in-process by the tests and inside their child
processes."""

import errno
import os

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths


def freeze_directories(target, rename):
    """Refusing stand-ins `(pins, exdev_rename, exchange)` for the directories under `target` as
    they are now. They are held open (`pins`, to close when done) so that no directory made later
    takes their inode numbers; `exdev_rename` calls `rename` for everything else."""
    pins, frozen = [], set()
    for folder, _, _ in os.walk(target):
        pins.append(os.open(folder, os.O_RDONLY))
        frozen.add(atomic_paths.identity(folder))

    def lower(path):
        return os.path.isdir(path) and not os.path.islink(path) and atomic_paths.identity(path) in frozen

    def exdev_rename(source, destination):
        if lower(source):
            raise OSError(errno.EXDEV, os.strerror(errno.EXDEV), source, destination)
        rename(source, destination)

    def exchange(first, second):
        if lower(first) or lower(second):
            raise OSError(errno.EXDEV, os.strerror(errno.EXDEV), second)
        return False

    return pins, exdev_rename, exchange
