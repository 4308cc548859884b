"""A block saved over an existing one survives a kill at any point of the save and a full disk:
the folder loads as the old block or the new one, a later save works and clears what the killed
save left; paths may be any path-like object."""

import errno
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator, module
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType

X = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 2.0], [3.0, 1.0]])
Y = X @ np.array([2.0, -1.0]) + 0.5
BIG = b"x" * (1 << 20)  # written to model.pkl before the slow part of the pickle


class Regressor(et.SKLearnEstimatorMixin, et.SKLearnPredictorMixin):
    _WRAPPED_CLASS = LinearRegression
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def block_a():
    return Regressor.train(X, y=Y)


def is_a(block):
    return isinstance(block._wrapped_model, LinearRegression) and np.allclose(block.run(X), Y)


def is_b(block):
    return block._wrapped_model == [BIG, "B"]


def temporaries(folder):
    return [n for n in os.listdir(folder) if atomic_paths.is_temporary_name(n)]


# The child saves block B over the block A in `target`; at `stage` it signals through the
# file `marker` and waits to be killed. "pickle": half of model.pkl is on disk; "swap": the new
# directory is complete beside the target; "cleanup": B is in place, A's old copy not removed.
CHILD = """
import os, sys, time
import numpy as np
from sklearn.linear_model import LinearRegression
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.belcar_ts.blocks import estimator_traits as et
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType

target, stage, marker = sys.argv[1:4]

def wait_here():
    open(marker, "w").close()
    while True:
        time.sleep(1)

class Slow:
    def __reduce__(self):
        if stage == "pickle":
            wait_here()
        return (str, ("B",))

def hooked(real):
    def call(*args):
        wait_here()
    return call

if stage == "swap":
    atomic_paths.replace_directory = hooked(atomic_paths.replace_directory)
if stage == "cleanup":
    atomic_paths.remove_path = hooked(atomic_paths.remove_path)

class Regressor(et.SKLearnEstimatorMixin, et.SKLearnPredictorMixin):
    _WRAPPED_CLASS = LinearRegression
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

Regressor(model=[b"x" * (1 << 20), Slow()]).save(target)
open(marker + ".done", "w").close()
"""


@pytest.mark.slow
def test_a_kill_at_any_point_of_a_save_leaves_a_or_b(tmp_path):
    stages = {"pickle": is_a, "swap": is_a, "cleanup": is_b, "none": is_b}
    children = {}
    for stage in stages:
        target = tmp_path / stage / "block"
        block_a().save(str(target))
        marker = str(tmp_path / (stage + ".marker"))
        children[stage] = (target, marker, subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(CHILD), str(target), stage, marker]))
    deadline = time.monotonic() + 300  # a guard against a hang, not a measure
    for stage, (target, marker, child) in children.items():
        while not (os.path.exists(marker) or os.path.exists(marker + ".done")) and child.poll() is None:
            assert time.monotonic() < deadline, "the saving child never reached " + stage
            time.sleep(0.05)
        if stage == "none":
            assert child.wait() == 0
        else:
            assert os.path.exists(marker), "the child ended before " + stage
            child.send_signal(signal.SIGKILL)
            child.wait()
        assert stages[stage](Regressor.load(str(target))), stage
    for stage, (target, _, child) in children.items():
        folder = target.parent
        if stage != "none":
            # What the killed save left beside the target: its work directory or A's old copy.
            assert temporaries(folder), stage
        block_a().save(str(target))  # a later save works, and clears the dead writer's leftovers
        assert is_a(Regressor.load(str(target))) and temporaries(folder) == []


def _failing_model():
    class Full:
        def __reduce__(self):
            raise OSError(errno.ENOSPC, "No space left on device")

    return [BIG, Full()]


@pytest.mark.parametrize("where", ["model file", "config file"])
def test_a_full_disk_leaves_the_saved_block(tmp_path, monkeypatch, where):
    target = tmp_path / "block"
    block_a().save(str(target))
    before = sorted(p.relative_to(target) for p in target.rglob("*"))
    if where == "model file":
        failing = Regressor(model=_failing_model())
    else:
        failing = Regressor(model=[BIG, "B"])

        def full(*args, **kwargs):
            raise OSError(errno.ENOSPC, "No space left on device")

        monkeypatch.setattr(module, "save_yaml", full)
    with pytest.raises(OSError) as info:
        failing.save(str(target))
    assert info.value.errno == errno.ENOSPC
    assert is_a(Regressor.load(str(target)))
    assert sorted(p.relative_to(target) for p in target.rglob("*")) == before and temporaries(tmp_path) == []
    monkeypatch.undo()
    Regressor(model=[BIG, "B"]).save(str(target))
    assert is_b(Regressor.load(str(target)))


def test_a_new_save_keeps_other_entries_of_the_directory(tmp_path):
    target = tmp_path / "block"
    block_a().save(str(target))
    (target / "notes.txt").write_text("mine")
    (target / "artifacts" / "extra.bin").write_bytes(b"1")
    Regressor(model=[BIG, "B"]).save(str(target))
    assert is_b(Regressor.load(str(target)))
    assert (target / "notes.txt").read_text() == "mine" and (target / "artifacts" / "extra.bin").read_bytes() == b"1"


def test_path_objects_save_and_load(tmp_path, monkeypatch):
    monkeypatch.setitem(load_coordinator.MODULE_REGISTRY, "Regressor", Regressor)
    target = tmp_path / "block"
    block_a().save(target)
    assert is_a(Regressor.load(target)) and is_a(belcar_core.load(target))
    assert is_a(belcar_core.get_load_coordinator().resolve_and_load(Path(target)))
    with pytest.raises(TypeError, match="expected str, got bytes"):
        block_a().save(os.fsencode(str(target)))


def test_a_link_to_the_directory_stays_a_link_and_the_mode_stays(tmp_path):
    real = tmp_path / "real"
    block_a().save(str(real))
    os.chmod(real, 0o750)
    link = tmp_path / "link"
    link.symlink_to(real)
    Regressor(model=[BIG, "B"]).save(str(link))
    assert link.is_symlink() and is_b(Regressor.load(str(real)))
    assert (os.stat(real).st_mode & 0o777) == 0o750 and temporaries(tmp_path) == []


def test_saving_into_the_working_directory_leaves_the_process_in_it(tmp_path, monkeypatch):
    target = tmp_path / "block"
    target.mkdir()
    monkeypatch.chdir(target)
    block_a().save(".")
    Regressor(model=[BIG, "B"]).save(".")
    assert os.path.samefile(os.getcwd(), target) and is_b(Regressor.load("."))
    assert temporaries(tmp_path) == []
