"""FUSE pass-through mounts of a folder (tests/deps/belcar_core/fuse_passthrough.py, over fusepy)
for tests outside that folder. Two mounts of one folder stand in for two hosts of a share whose
locks stay local to each host: the kernel keeps the locks of each mount's files apart."""

import contextlib
import os
import subprocess
import sys
import time

import pytest

from optional_stacks import in_ci, require

_DAEMON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deps", "belcar_core", "fuse_passthrough.py")


@contextlib.contextmanager
def mounted_pass_through(under, mount, options=None):
    """`under` mounted at `mount` (made here) until the block ends, with the mount `options`
    ("name=value,...") where given. fusepy and libfuse come with the
    test set-up (missing under CI, they fail the test); a machine that gives no FUSE (not root,
    no /dev/fuse, or a mount refused) skips the test."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to mount a FUSE folder (CI runs as root)")
    require("test", "fuse")
    if not os.path.exists("/dev/fuse"):
        pytest.skip("this machine gives no FUSE (no /dev/fuse)")
    os.makedirs(mount, exist_ok=True)
    with open(str(mount) + ".log", "w+") as log:
        daemon = subprocess.Popen([sys.executable, _DAEMON, str(under), str(mount)] + ([options] if options else []),
                                  stdout=log, stderr=log)
        try:
            for _ in range(6000):  # (a guard against a daemon that neither mounts nor ends)
                if os.path.ismount(mount) or daemon.poll() is not None:
                    break
                time.sleep(0.01)
            if not os.path.ismount(mount):
                log.seek(0)
                said = log.read()[-2000:]
                if "libfuse" in said and in_ci():
                    pytest.fail("libfuse is missing, which the test set-up installs: " + said, pytrace=False)
                pytest.skip("the FUSE pass-through could not mount here: " + said)
            yield mount
        finally:
            subprocess.run(["umount", "-l", str(mount)], check=False, capture_output=True)
            daemon.terminate()
            try:
                daemon.wait(60)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
