"""Small block saves on a host with many mounts (container layers, volumes).

A save asks which mounts lie at or below its target (a mount point, or a volume mounted below
a module directory, is saved entry by entry instead of being swapped). This bench times the
median of many small block saves into an ordinary directory, first with the mounts this
process sees and then with `--mounts` more tmpfs mounts made in a mount namespace of its own
(so nothing outside the process sees them), and prints both medians and their ratio. It also
counts how often a save opens the mount table.

It needs root (mounts and a namespace of their own); elsewhere it says so and ends.

Usage: python bench/bench_saves_many_mounts.py [--mounts N] [--saves N] [--quick]
"""

import argparse
import builtins
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import time

from _quick import parse_args

CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 1 << 18


def _libc():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
    return libc


def _check(result, what):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, "{}: {}".format(what, os.strerror(code)))


def _namespace_of_its_own(libc):
    _check(libc.unshare(CLONE_NEWNS), "unshare")
    _check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "making the mounts private")


def _mount_many(libc, folder, count):
    for index in range(count):
        point = os.path.join(folder, "m{:05d}".format(index))
        os.mkdir(point)
        _check(libc.mount(b"tmpfs", os.fsencode(point), b"tmpfs", 0, b"size=64k"), "mounting " + point)


def _mount_table_lines():
    with open("/proc/self/mountinfo", "rb") as f:
        return len(f.read().splitlines())


def _block():
    import numpy as np
    from sklearn.linear_model import LinearRegression

    from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
    from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType

    class Regressor(et.SKLearnEstimatorMixin, et.SKLearnPredictorMixin):
        _WRAPPED_CLASS = LinearRegression
        _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    X = np.arange(20.0).reshape(10, 2)
    return Regressor.train(X, y=X @ [1.0, -2.0])


def _median_save(block, target, saves):
    times = []
    for _ in range(saves):
        start = time.perf_counter()
        block.save(target)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def _table_opens_per_save(block, target, saves=20):
    opens, real_open, real_os_open = [0], builtins.open, os.open

    def counted(opener):
        def call(path, *args, **kwargs):
            if isinstance(path, str) and path.endswith("/mountinfo"):
                opens[0] += 1
            return opener(path, *args, **kwargs)
        return call

    builtins.open, os.open = counted(real_open), counted(real_os_open)
    try:
        for _ in range(saves):
            block.save(target)
    finally:
        builtins.open, os.open = real_open, real_os_open
    return opens[0] / saves


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mounts", type=int, default=1000, help="tmpfs mounts to add (default 1000)")
    parser.add_argument("--saves", type=int, default=400, help="saves timed per case (default 400)")
    args = parse_args(parser, argv, mounts=50, saves=30)
    if not sys.platform.startswith("linux") or os.geteuid() != 0:
        print("skipped: needs root on Linux (tmpfs mounts in a mount namespace of its own)")
        return
    libc = _libc()
    _namespace_of_its_own(libc)
    block = _block()
    work = tempfile.mkdtemp(prefix="bench-saves-")
    try:
        target = os.path.join(work, "block")
        block.save(target)  # (imports and first reads out of the timing)
        base_lines = _mount_table_lines()
        base = _median_save(block, target, args.saves)
        folder = os.path.join(work, "mounts")
        os.mkdir(folder)
        _mount_many(libc, folder, args.mounts)
        lines = _mount_table_lines()
        block.save(target)
        many = _median_save(block, target, args.saves)
        opens = _table_opens_per_save(block, target)
        print("block save, {:5d} mounts in the table: median {:7.2f} ms".format(base_lines, base * 1e3))
        print("block save, {:5d} mounts in the table: median {:7.2f} ms   ({:.2f}x)".format(
            lines, many * 1e3, many / base))
        print("mount table opened per save: {:.2f}".format(opens))
    finally:
        for index in range(args.mounts):
            libc.umount2(os.fsencode(os.path.join(work, "mounts", "m{:05d}".format(index))), 2)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
