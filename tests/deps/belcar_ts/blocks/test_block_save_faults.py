"""A block saved over an existing one survives a kill at any point of the save and a full disk:
the folder loads as the old block or the new one, a later save works and clears what the killed
save left; paths may be any path-like object."""

import errno
import os
import shutil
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
from optional_stacks import in_ci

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


def need_root():
    """Mounts and pid namespaces want root: skipped without it, failed under CI (which runs as
    root, so a skip there would switch these tests off unnoticed)."""
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        return
    if in_ci():
        pytest.fail("these tests need root, which the CI run has", pytrace=False)
    pytest.skip("needs root (mounts, pid namespaces)")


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
if stage.startswith("cwd "):  # the process works in the module directory and saves "."
    os.chdir(target)
    target, stage = ".", stage[len("cwd "):]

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
    def call(*args, **kwargs):
        wait_here()
    return call

if stage == "swap":
    atomic_paths.replace_directory = hooked(atomic_paths.replace_directory)
if stage == "cleanup":
    atomic_paths.swap.remove_path = hooked(atomic_paths.swap.remove_path)
# "renames": no rename-exchange here; stops once the old directory is moved aside. "moves": a
# save inside a mount point; stops once the first new entry is in place.
rename = os.rename
def stopping_rename(source, destination):
    rename(source, destination)
    if stage == "renames" and destination.endswith(".old") \
            or stage == "moves" and os.path.dirname(source).endswith(".dir"):
        wait_here()
if stage == "renames":
    atomic_paths.swap._exchange = lambda first, second: False
if stage in ("renames", "moves"):
    os.rename = stopping_rename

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


def _start_child(tmp_path, target, stage):
    marker = str(tmp_path / "child.marker")
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD), str(target), stage, marker])
    deadline = time.monotonic() + 300  # a guard against a hang, not a measure
    while not os.path.exists(marker):
        assert child.poll() is None, "the saving child ended before " + stage
        assert time.monotonic() < deadline, "the saving child never reached " + stage
        time.sleep(0.05)
    return child


def _kill(child):
    child.send_signal(signal.SIGKILL)
    child.wait()


@pytest.mark.parametrize("stage", [
    "renames",     # no rename-exchange: killed with the old block moved aside, the new one beside
    "cwd pickle",  # the process works in the module directory: killed halfway through model.pkl
])
def test_a_killed_save_leaves_the_old_block_to_the_next_save(tmp_path, stage):
    target = tmp_path / "block"
    block_a().save(str(target))
    _kill(_start_child(tmp_path, target, stage))
    assert temporaries(tmp_path)
    atomic_paths.remove_leftovers(tmp_path)  # what the next save does first
    assert is_a(Regressor.load(str(target))) and temporaries(tmp_path) == []


@pytest.mark.parametrize("below", [".", "notes"])
def test_saving_from_inside_the_module_directory_swaps_and_moves_the_process(tmp_path, monkeypatch, below):
    target = tmp_path / "block"
    block_a().save(str(target))
    (target / "notes").mkdir()
    monkeypatch.chdir(target / below)
    Regressor(model=[BIG, "B"]).save(str(target))
    # The directory was replaced (a new one at the path), and the process is in the new one.
    assert os.path.samefile(".", target / below) and is_b(Regressor.load(str(target)))
    assert temporaries(tmp_path) == [] and temporaries(target) == []


def test_a_save_whose_work_directory_was_removed_by_another_writer_raises(tmp_path):
    target = tmp_path / "block"
    block_a().save(str(target))

    class TakenAway:  # a clean-up elsewhere removes the work directory halfway through the save
        def __reduce__(self):
            for name in temporaries(tmp_path):
                if name.endswith(".dir"):
                    atomic_paths.remove_path(str(tmp_path / name))
            return (str, ("B",))

    with pytest.raises(OSError, match="removed by someone else"):
        Regressor(model=[BIG, TakenAway()]).save(str(target))
    assert is_a(Regressor.load(str(target))) and temporaries(tmp_path) == []


@pytest.fixture(params=["tmpfs", "bind"])
def mount_point(request, tmp_path):
    """The module directory as a mount point: its own tmpfs, or a bind mount of a folder of the
    same file system (which `os.path.ismount` does not see; only the rename tells)."""
    need_root()
    target = tmp_path / "block"
    target.mkdir()
    if request.param == "tmpfs":
        command = ["mount", "-t", "tmpfs", "tmpfs", str(target)]
    else:
        (tmp_path / "volume").mkdir()
        command = ["mount", "--bind", str(tmp_path / "volume"), str(target)]
    subprocess.run(command, check=True)
    yield target
    subprocess.run(["umount", "-l", str(target)], check=True)


def test_a_block_saves_into_a_mount_point_in_place_of_the_old(mount_point, tmp_path, caplog):
    target = mount_point
    mounted = atomic_paths.identity(target)
    block_a().save(str(target))
    assert is_a(Regressor.load(str(target)))
    (target / "notes.txt").write_text("mine")
    (target / "artifacts" / "extra.bin").write_bytes(b"1")
    Regressor(model=[BIG, "B"]).save(str(target))
    assert is_b(Regressor.load(str(target))) and atomic_paths.identity(target) == mounted
    assert (target / "notes.txt").read_text() == "mine" and (target / "artifacts" / "extra.bin").read_bytes() == b"1"
    assert temporaries(target) == [] and temporaries(tmp_path) == []
    assert any(str(target) in r.getMessage() and r.levelname == "WARNING" for r in caplog.records)


def test_a_save_into_a_mount_point_killed_midway_leaves_the_old_block(mount_point):
    target = mount_point
    block_a().save(str(target))
    _kill(_start_child(target.parent, target, "moves"))
    assert temporaries(target)
    atomic_paths.remove_leftovers(target)  # what the next save into it does first
    assert is_a(Regressor.load(str(target))) and temporaries(target) == []
    Regressor(model=[BIG, "B"]).save(str(target))
    assert is_b(Regressor.load(str(target)))


# A writer in a pid namespace of its own (another container): its process id means nothing
# here, so it is chosen to be one that no process of this namespace has. It stops halfway
# through model.pkl until `go` exists, then writes "saved" or the error to `result`.
NAMESPACED = CHILD.replace('''Regressor(model=[b"x" * (1 << 20), Slow()]).save(target)
open(marker + ".done", "w").close()''', '''go, result, pid = sys.argv[4], sys.argv[5], int(sys.argv[6])

def wait_here():
    open(marker, "w").close()
    while not os.path.exists(go):
        time.sleep(0.05)

with open("/proc/sys/kernel/ns_last_pid", "w") as f:
    f.write(str(pid - 1))
child = os.fork()
if child:
    os._exit(os.waitpid(child, 0)[1])
assert os.getpid() == pid
try:
    Regressor(model=[b"x" * (1 << 20), Slow()]).save(target)
    outcome = "saved"
except Exception as exc:
    outcome = repr(exc)
with open(result, "w") as f:
    f.write(outcome)''')


def _pid_nobody_has():
    with open("/proc/sys/kernel/pid_max") as f:
        top = min(int(f.read()), 1 << 22)
    return next(p for p in range(top - 1, 300, -1) if not os.path.exists("/proc/{}".format(p)))


def test_a_writer_in_another_pid_namespace_keeps_its_work_directory(tmp_path):
    need_root()
    if shutil.which("unshare") is None:
        if in_ci():
            pytest.fail("unshare (util-linux) is missing", pytrace=False)
        pytest.skip("needs unshare (util-linux)")
    target = tmp_path / "block"
    block_a().save(str(target))
    marker, go, result = (str(tmp_path / n) for n in ("marker", "go", "result"))
    child = subprocess.Popen(["unshare", "-p", "-f", "--mount-proc", sys.executable, "-c",
                              textwrap.dedent(NAMESPACED), str(target), "pickle", marker, go, result,
                              str(_pid_nobody_has())])
    deadline = time.monotonic() + 300  # a guard against a hang, not a measure
    while not os.path.exists(marker):
        assert child.poll() is None, "the namespaced writer ended early"
        assert time.monotonic() < deadline
        time.sleep(0.05)
    block_a().save(str(tmp_path / "other"))  # another save into the same folder clears leftovers
    assert any(n.endswith(".dir") for n in temporaries(tmp_path))  # the writer's work is still there
    open(go, "w").close()
    assert child.wait() == 0
    with open(result) as f:
        assert f.read() == "saved"
    assert is_b(Regressor.load(str(target))) and temporaries(tmp_path) == []


def test_threads_saving_one_block_all_succeed_and_leave_it_whole(tmp_path):
    import threading

    target, errors = str(tmp_path / "block"), []

    def saves(index):
        for round_ in range(6):
            try:
                (block_a() if (index + round_) % 2 else Regressor(model=[BIG, "B"])).save(target)
            except Exception as exc:  # pragma: no cover - the failure is what the test reports
                errors.append(exc)

    threads = [threading.Thread(target=saves, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    loaded = Regressor.load(target)
    assert (is_a(loaded) or is_b(loaded)) and temporaries(tmp_path) == [] and temporaries(target) == []
