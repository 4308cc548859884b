"""A load of a path reads the entry that a save of the same path writes, where a ".." in the path
comes after a symbolic link: the save takes the ".." from where the link leads, as the kernel
does, and so does every load road (`belcar_core.load`, a block's own load, `ModuleLoader`,
`Score.load`, the pipeline vault, the online model's file, a module unpacked by `extract` or an
archive downloaded), and the names beside a target that loads and saves look for (swap marks,
temporaries, claims), a load that settles a killed swap included. A module left at the place
that the text cut before the ".." would name is never read there, nor changed. The same paths
with plain folders in place of the link (no ".." after a link) are read as ever."""

import io
import os
import random
import shutil
import signal
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = os.path.dirname(HERE)
for folder in (HERE, MODULES):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import entry_saves  # noqa: E402
import save_roads  # noqa: E402
from shared_folders import PLANTER, need_root  # noqa: E402

from quilta_ts_libs.deps import belcar_core  # noqa: E402
from quilta_ts_libs.deps.belcar_core import module  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit.web import WebClient  # noqa: E402
from quilta_ts_libs.deps.pavi import forecasters  # noqa: E402


def _layout(top, rng, ordinary=False):
    """Below `top`: a folder `elsewhere/dest` (with 0 to 2 folders below it) and a link `hop` to
    it (absolute, relative, or through a second link), or with `ordinary` a plain folder `hop`
    at `top/elsewhere` (the same names, no link). Returns (the path of a save as text below
    `top`, ending in "m"; the place the kernel takes it to; the place that the text, cut before
    each "..", names: the same where `ordinary`)."""
    subs = ["sub%d" % i for i in range(rng.randint(0, 2))]
    ups = [rng.choice(["..", "./..", "..//"]) for _ in range(len(subs) + 1)]
    if ordinary:
        os.makedirs(os.path.join(top, "elsewhere", "hop", *subs))
        relative = "/".join(["elsewhere", "hop"] + subs + ups + ["m"])
        place = os.path.join(top, "elsewhere", "m")
        return relative, place, place
    dest = os.path.join(top, "elsewhere", "dest")
    os.makedirs(os.path.join(dest, *subs))
    form = rng.choice(["absolute", "relative", "chained"])
    if form == "absolute":
        os.symlink(dest, os.path.join(top, "hop"))
    elif form == "relative":
        os.symlink(os.path.join("elsewhere", "dest"), os.path.join(top, "hop"))
    else:
        os.symlink(dest, os.path.join(top, "hop2"))
        os.symlink("hop2", os.path.join(top, "hop"))
    relative = "/".join(["hop"] + subs + ups + ["m"])
    return relative, os.path.join(top, "elsewhere", "m"), os.path.join(top, "m")


def _path(top, relative, rng, monkeypatch):
    if rng.random() < 0.5:
        return os.path.join(top, relative)
    monkeypatch.chdir(top)
    return relative


def _online(tag):
    model = forecasters.arima()
    n = 40 + len(tag)
    y = 10 + np.sin(np.arange(n) * 0.7) + np.random.default_rng(n).standard_normal(n) * 0.1
    model.update_model(list(range(n)), [float(v) for v in y])
    return model


class _Body(io.BytesIO):
    length = 0  # (all that was announced arrived)


def _archive(tag, scratch):
    folder = os.path.join(scratch, tag)
    if not os.path.exists(folder + ".zip"):
        entry_saves.save(os.path.join(folder, "m"), tag)
        shutil.make_archive(folder, "zip", os.path.join(folder, "m"))
    return folder + ".zip"


def _save(road, path, tag, scratch, monkeypatch):
    if road in ("coordinator", "loader"):
        entry_saves.save(path, tag)
    elif road == "online":
        _online(tag).save(path)
    elif road == "extract":
        belcar_core.get_load_coordinator().extract(_archive(tag, scratch), path, force_overwrite=True)
    elif road == "download":
        with open(_archive(tag, scratch), "rb") as f:
            body = f.read()
        monkeypatch.setattr(WebClient, "request", staticmethod(lambda *a, **k: (_Body(body), None)))
        WebClient.request_chunks("https://example.invalid/m.zip", "u", "p", path)
    else:
        save_roads.save(road, path, tag)


def _load(road, path):
    """(tag, whole) of what a load of `path` reads on `road`."""
    if road in ("coordinator", "extract", "download"):
        return entry_saves.load(path)
    if road == "loader":
        loader = module.ModuleLoader(path)
        with open(os.path.join(loader.model_path, entry_saves.ENTRIES[0]), "rb") as f:
            return loader.config.tag, f.read() == entry_saves._content(loader.config.tag)
    if road == "online":
        loaded = forecasters.load(path)
        for tag in ("new", "stale"):
            if loaded.forecast_at(120) == _online(tag).forecast_at(120):
                return tag, True
        return None, False
    return save_roads.load(road, path)


ROADS = ("coordinator", "loader", "block", "score", "pipeline", "online", "extract", "download")
CASES = [(road, seed, kind) for road in ROADS for seed in range(3) for kind in ("after a link", "ordinary")]


@pytest.mark.parametrize("road,seed,kind", CASES)
def test_a_load_reads_what_a_save_of_the_same_path_wrote(tmp_path, monkeypatch, road, seed, kind):
    rng = random.Random("%s %d %s" % (road, seed, kind))
    top = str(tmp_path / "top")
    relative, place, cut = _layout(top, rng, ordinary=kind == "ordinary")
    scratch = str(tmp_path / "scratch")
    os.mkdir(scratch)
    if cut != place:
        _save(road, cut, "stale", scratch, monkeypatch)  # where the text cut before the ".." leads
        stale = sorted(os.listdir(cut)) if os.path.isdir(cut) else os.stat(cut).st_mtime_ns
    path = _path(top, relative, rng, monkeypatch)
    _save(road, path, "new", scratch, monkeypatch)
    # The path as given, and the place the kernel takes it to, read what the save wrote; the
    # module at the place the text names is neither read nor changed.
    assert _load(road, path) == ("new", True)
    assert _load(road, place) == ("new", True)
    if cut != place:
        assert _load(road, cut) == ("stale", True)
        assert (sorted(os.listdir(cut)) if os.path.isdir(cut) else os.stat(cut).st_mtime_ns) == stale
    # The names beside the target that loads look for are those beside the place saved.
    with atomic_paths.held_temporary(path) as claimed:
        for beside in (atomic_paths.names.swap_mark(path), atomic_paths.temporary_path(path), claimed):
            assert os.path.abspath(os.path.dirname(beside)) == os.path.dirname(place)
    # A second save and load through the same path: the same entry again.
    _save(road, path, "new", scratch, monkeypatch)
    assert _load(road, path) == ("new", True)


# Saves "A" at the path, then saves "B" through it and is killed (SIGKILL) before the
# `kill_at`-th change of the file system once its swap began, where two directories cannot be
# exchanged in one step (the old module is moved aside before the new one moves in).
KILLED_IN_SWAP = "import sys; sys.path.insert(0, %r)\n" % MODULES + """
import os, sys
import entry_saves
top, path, kill_at = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(top)
entry_saves.without_working_locks(path, ["no-exchange"])
entry_saves.save(path, "A")
entry_saves.save_killed_in_swap(path, "B", kill_at)
"""


@pytest.mark.parametrize("seed", range(2))
def test_a_load_after_a_killed_swap_looks_beside_the_place_saved(tmp_path, monkeypatch, seed):
    # A save through a ".." after a link killed at each change of its two-rename swap: a load
    # of the same path reads the old module or the new one, whole, from the place saved (it
    # finds the swap mark there and puts an old module moved aside back), and the next save
    # leaves nothing but the module there; nothing appears where the text cut names.
    rng = random.Random(seed)
    for kill_at in range(60):
        top = str(tmp_path / ("top%d" % kill_at))
        relative, place, cut = _layout(top, rng)
        path = os.path.join(top, relative) if rng.random() < 0.5 else relative
        done = subprocess.run([sys.executable, "-c", KILLED_IN_SWAP, top, path, str(kill_at)],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode in (0, -signal.SIGKILL), done.stderr[-3000:]
        monkeypatch.chdir(top)
        tag, whole = entry_saves.load(path)
        assert whole and tag in ("A", "B") and (tag == "B" or done.returncode != 0), (kill_at, tag)
        assert os.path.isdir(place) and not os.path.lexists(cut)
        entry_saves.save(path, "C")
        assert entry_saves.load(path) == ("C", True)
        assert sorted(os.listdir(os.path.dirname(place))) == ["dest", "m"], kill_at
        if done.returncode == 0:
            assert kill_at > 2  # (killed at some changes before it ran through)
            break
    else:
        raise AssertionError("the save was killed at each of 60 changes")


PLANTED_CASES = [(road, seed) for road in ("coordinator", "loader", "block") for seed in range(2)]


@pytest.mark.parametrize("road,seed", PLANTED_CASES)
def test_a_load_through_a_planted_link_never_reads_where_the_text_cut_leads(tmp_path, monkeypatch, road, seed):
    # A link of another user in a sticky world-writable folder with a ".." after it, which a
    # save refuses: a load leaves the path to the system (which follows the link or refuses it,
    # as its setting says) and never reads the module that the text, cut before the "..", names.
    need_root()
    rng = random.Random(seed)
    top = str(tmp_path / "top")
    relative, place, cut = _layout(top, rng)
    os.chmod(top, 0o1777)
    os.lchown(os.path.join(top, "hop"), PLANTER, PLANTER)
    scratch = str(tmp_path / "scratch")
    os.mkdir(scratch)
    _save(road, place, "new", scratch, monkeypatch)
    _save(road, cut, "stale", scratch, monkeypatch)
    path = _path(top, relative, rng, monkeypatch)
    with pytest.raises(ValueError, match="will not follow the link"):
        _save(road, path, "other", scratch, monkeypatch)
    try:
        read = _load(road, path)
    except (OSError, ValueError) as exc:  # (the system refuses the link)
        read = exc
    assert read == ("new", True) or not isinstance(read, tuple), read
