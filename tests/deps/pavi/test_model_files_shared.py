"""Model files that several users, hosts or kinds of file share a path with: the owner, group
and mode a file keeps when another user saves over it, links planted at the path in shared
folders, loads of what is not a regular file, and two hosts saving one file on a share whose
locks each host keeps to itself."""

import ast
import contextlib
import os
import re
import resource
import signal
import stat

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters
from shared_folders import (OTHER, OWNER, as_user, finished, in_child, link_cases, need_root, open_folder, plant, refused,
                            running, started, unchanged)


def _trained(n, model=None):
    model = model if model is not None else forecasters.arima()
    y = 10 + np.sin(np.arange(n) * 0.7) + np.random.default_rng(n).standard_normal(n) * 0.1
    model.update_model(list(range(n)), [float(v) for v in y])
    return model


# ------------------------------------------------------------ owner, group and mode after a save

ROOT = 0
# (the file's owner and group, its mode, who saves (uid, gid, supplementary groups), umask)
#   -> (owner, group, mode) after the save
OWNER_CASES = [
    # Root (a cron job) saving over a user's file: the file stays the user's, as it was.
    ((OWNER, OWNER), 0o600, (ROOT, ROOT, ()), 0o022, (OWNER, OWNER, 0o600)),
    ((OWNER, OWNER), 0o640, (ROOT, ROOT, ()), 0o077, (OWNER, OWNER, 0o640)),
    ((OWNER, OTHER), 0o640, (ROOT, ROOT, ()), 0o022, (OWNER, OTHER, 0o640)),
    ((OWNER, OWNER), 0o644, (ROOT, ROOT, ()), 0o077, (OWNER, OWNER, 0o644)),
    ((ROOT, ROOT), 0o600, (ROOT, ROOT, ()), 0o022, (ROOT, ROOT, 0o600)),
    # The owner saving over its own file: its group kept where it belongs to it; where not, the
    # new group gets no more than everyone else had.
    ((OWNER, OWNER), 0o600, (OWNER, OWNER, ()), 0o022, (OWNER, OWNER, 0o600)),
    ((OWNER, OTHER), 0o640, (OWNER, OWNER, (OTHER,)), 0o022, (OWNER, OTHER, 0o640)),
    ((OWNER, OTHER), 0o640, (OWNER, OWNER, ()), 0o022, (OWNER, OWNER, 0o600)),
    ((OWNER, OTHER), 0o664, (OWNER, OWNER, ()), 0o077, (OWNER, OWNER, 0o644)),
    # Another user, who cannot give the file its owner: the mode a new file takes (never a private
    # mode of a file its owner could then not read), the group kept where the saver belongs to it.
    ((OWNER, OWNER), 0o600, (OTHER, OTHER, ()), 0o022, (OTHER, OTHER, 0o644)),
    ((OWNER, OWNER), 0o640, (OTHER, OTHER, (OWNER,)), 0o022, (OTHER, OWNER, 0o644)),
    ((OWNER, OWNER), 0o644, (OTHER, OTHER, ()), 0o002, (OTHER, OTHER, 0o664)),
    ((ROOT, ROOT), 0o600, (OTHER, OTHER, ()), 0o022, (OTHER, OTHER, 0o644)),
]


def _readable_by(path, uid, gid, groups=()):
    return as_user(uid, gid, lambda: forecasters.load(path).forecast_at(85), groups)


@pytest.mark.parametrize("owned,mode,saver,umask,after", OWNER_CASES)
def test_a_save_over_a_file_keeps_its_owner_group_and_mode_where_the_saver_may(owned, mode, saver, umask, after):
    need_root()
    model, older = _trained(80), _trained(40)
    with open_folder() as top:
        folder = os.path.join(top, "models")
        os.mkdir(folder)
        os.chmod(folder, 0o777)  # (anyone may replace a file here)
        path = os.path.join(folder, "m.qtse")
        older.save(path)
        os.chown(path, *owned)
        os.chmod(path, mode)
        uid, gid, groups = saver
        said = as_user(uid, gid, lambda: model.save(path), groups, umask)
        assert said == "None", said
        status = os.stat(path)
        assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == after
        assert sorted(os.listdir(folder)) == ["m.qtse"]
        # Its owner reads it still wherever the mode lets the owner read (every case but those
        # that a private umask makes private to the saver).
        owner_reads = _readable_by(path, owned[0], owned[1])
        assert owner_reads == str(model.forecast_at(85)) or not _mode_lets(status, owned), owner_reads


def _mode_lets(status, owned):
    mode = stat.S_IMODE(status.st_mode)
    if status.st_uid == owned[0]:
        return bool(mode & 0o400)
    if status.st_gid == owned[1]:
        return bool(mode & 0o040)
    return bool(mode & 0o004)


# ------------------------------------------------------------------ links at the path of a save

@pytest.mark.parametrize("kind,folder_owner,link_owner,way", link_cases())
def test_a_link_at_the_path_is_followed_only_where_the_kernels_rule_for_shared_folders_would(
        kind, folder_owner, link_owner, way):
    # Root saves to a path where a link points at a private file of root's: in a sticky
    # world-writable folder a link of another user (neither root nor the folder's owner) is
    # refused, naming it, and nothing changes; anywhere else it is followed and the link stays.
    need_root()
    model = _trained(60)
    with open_folder() as top:
        path, real = plant(top, kind, folder_owner, link_owner, way)
        if refused(kind, folder_owner, link_owner):
            with pytest.raises(ValueError, match="will not write .* through the link '.*(m.qtse|hop)'.*sticky"):
                model.save(path)
            assert unchanged(path, real, way)
            assert sorted(os.listdir(os.path.dirname(real))) == ([] if way == "dangling" else ["secret"])
        else:
            model.save(path)
            assert os.path.islink(path) and os.path.isfile(real) and not os.path.islink(real)
            assert forecasters.load(path).forecast_at(65) == model.forecast_at(65)
            assert sorted(os.listdir(os.path.dirname(real))) == ["secret"]


# ------------------------------------------------------------------ loads of what is no model file

def _not_regular(tmp_path, kind):
    path = tmp_path / "m.qtse"
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    elif kind == "link to /dev/null":
        path.symlink_to("/dev/null")
    elif kind == "directory":
        path.mkdir()
    elif kind == "socket":
        import socket
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(path))
        sock.close()
    return path


def _bounded_load(path):
    # A load that waited on a FIFO, or read /dev/zero without end, would never come back: the
    # child's memory is bounded, and an alarm ends a child that waits (a guard, not a measure).
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    signal.alarm(120)
    return forecasters.load(path)


@pytest.mark.parametrize("kind,said", [("fifo", "a FIFO"), ("link to /dev/zero", "a character device"),
                                       ("link to /dev/null", "a character device"), ("directory", "a directory"),
                                       ("socket", "No such device or address|a socket")])
def test_a_load_of_what_is_not_a_regular_file_is_refused_without_reading_it(tmp_path, kind, said):
    path = str(_not_regular(tmp_path, kind))
    out = in_child(lambda: _bounded_load(path))
    assert out.startswith("ValueError:") and path in out and re.search(said, out), out


# ------------------------------------------- two hosts saving one file, each keeping its locks

@contextlib.contextmanager
def _two_mounts(tmp_path):
    """Two FUSE pass-through mounts of one folder, each a host of a share whose locks stay local
    to each (locks taken through one mount are not seen through the other). Each looks a name and
    its attributes up afresh at every open, as an NFS client does (close-to-open): a mount that
    kept them would read a file another host renamed into place to the size of the one before."""
    from fuse_folders import mounted_pass_through
    under = tmp_path / "under"
    under.mkdir()
    fresh = "attr_timeout=0,entry_timeout=0,negative_timeout=0"
    with mounted_pass_through(under, tmp_path / "host1", fresh) as one, \
            mounted_pass_through(under, tmp_path / "host2", fresh) as two:
        yield under, one, two


def _saves(model, path, rounds):
    """Saves `model` to `path` `rounds` times: (saves failed, those whose error does not say that
    another save removed the temporary, as its text)."""
    failed = []
    for _ in range(rounds):
        try:
            model.save(path)
        except ValueError as exc:
            failed.append(str(exc))
    unclear = sorted({f.replace(path, "P") for f in failed if path not in f or "removed by another save" not in f})
    return repr((len(failed), unclear))


def test_two_hosts_saving_one_file_whose_locks_stay_local_never_tear_it(tmp_path):
    with _two_mounts(tmp_path) as (under, one, two):
        first = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
        _trained(900, first)
        first.save(str(under / "m.qtse"))
        expected = {first.forecast_at(2100)}
        models = []
        for n in (600, 2000):
            models.append(forecasters.hws(samples_per_season=12, initial_training_seasons=4))
            models[-1].update_model(list(range(n)), [float(v) for v in 10 + np.sin(np.arange(n) * 0.7)])
        expected |= {m.forecast_at(2100) for m in models}
        savers = [started(lambda m=m, host=host: _saves(m, str(host / "m.qtse"), 60))
                  for host, m in zip((one, two), models)]
        # Loads go through the folder itself while the savers run: through a mount, FUSE's
        # high-level library answers the size of an open file by its name (what the name names
        # now), so a load there while the other host renames would read one file to another's
        # size, which no share does. Once the savers are done, loads go through each mount too.
        torn, loads = {}, 0
        while any(running(s) for s in savers):
            loads += 1
            try:
                got = forecasters.load(str(under / "m.qtse")).forecast_at(2100)
            except ValueError as exc:
                got = str(exc).replace(str(under), "U")[:120]
            if got not in expected:
                torn[got] = torn.get(got, 0) + 1
        said = [ast.literal_eval(finished(s)) for s in savers]
        assert not torn, (torn, loads, said)
        assert all(unclear == [] for _, unclear in said), said
        for where in (under, one, two):
            assert forecasters.load(str(where / "m.qtse")).forecast_at(2100) in expected
        assert sorted(os.listdir(under)) == ["m.qtse"]
