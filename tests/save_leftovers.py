"""Leftovers of a save killed while it wrote, for the tests of the savers' clean-ups.

`left_by_a_killed_writer((target, kind), ...)` runs a child interpreter that claims a temporary
of `kind` ("tmp": a file, "dir": a directory) beside each target, creates it with some content
and ends without releasing anything, as a kill -9 would leave it: the temporaries and their lock
files stay, the locks die with the process. Returns the temporaries' paths.
"""

import os
import subprocess
import sys

_CHILD = """
import os, sys
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
for target, kind in zip(sys.argv[1::2], sys.argv[2::2]):
    path = atomic_paths.Claim(target, kind).path
    if kind == "tmp":
        with open(path, "wb") as f:
            f.write(b"partial")
    else:
        os.mkdir(path)
        with open(os.path.join(path, "partial"), "wb") as f:
            f.write(b"partial")
    print(path)
os._exit(0)
"""


def left_by_a_killed_writer(*targets_and_kinds):
    arguments = [str(part) for pair in targets_and_kinds for part in (os.fspath(pair[0]), pair[1])]
    done = subprocess.run([sys.executable, "-c", _CHILD, *arguments], check=True, capture_output=True, text=True)
    paths = done.stdout.split("\n")[:len(targets_and_kinds)]
    assert all(os.path.lexists(p) for p in paths)
    return paths
