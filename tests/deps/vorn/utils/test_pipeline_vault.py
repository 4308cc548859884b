"""Search-pipeline archives and pipeline files with network steps.

Networks here are small stand-ins whose class text names a Keras module, which is how the
pipeline files recognise networks; they hold a lock, so they cannot be pickled, and save and
load their weights through a stand-in `load_model`. Real Keras networks and scikeras wrappers
are covered by test_keras_persistence.py.
"""

import os
import pickle
import sys
import threading
import types
import zipfile

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils import pipeline_vault
from quilta_ts_libs.deps.vorn.utils.pipeline_vault import (
    load_pipeline,
    save_pipeline,
    sklearn_pipeline_save,
)

X = np.arange(12.0).reshape(6, 2)
Y = X @ [0.5, -1.0] + 3.0


class Net:
    """A network stand-in: linear weights, unpicklable (it holds a lock)."""

    def __init__(self, weights):
        self.weights = np.asarray(weights, dtype=float)
        self.lock = threading.Lock()

    def fit(self, X, y):
        return self

    def predict(self, X):
        return X @ self.weights

    def save(self, path):
        with open(path, "wb") as handle:
            np.save(handle, self.weights)


Net.__module__ = "keras.src.models.functional"


def fake_load_model(path):
    with open(path, "rb") as handle:
        return Net(np.load(handle))


class Wrapper:
    """A scikit-learn wrapper stand-in: the fitted network under `model_`, a local build
    function under `model`, class predictions (thresholded network output)."""

    def __init__(self, weights):
        self.model = lambda: None
        self.model_ = Net(weights)
        self.classes_ = np.array([0, 1])

    def fit(self, X, y):
        return self

    def predict(self, X):
        return (self.model_.predict(X) > 0).astype(int)


# The class text holds "keras.wrappers"; the module is registered so that pickles find it.
Wrapper.__module__ = "standin_keras.wrappers"
for _name in ("standin_keras", "standin_keras.wrappers"):
    sys.modules.setdefault(_name, types.ModuleType(_name))
sys.modules["standin_keras.wrappers"].Wrapper = Wrapper


@pytest.fixture(autouse=True)
def stand_in_load_model(monkeypatch):
    monkeypatch.setattr(pipeline_vault, "load_model", fake_load_model, raising=False)


def ridge_pipeline(alpha=1.0):
    return Pipeline([("scale", StandardScaler()), ("ridge", Ridge(alpha=alpha))]).fit(X, Y)


def network_pipeline():
    # scaler, wrapper, bare network: neural steps at indices 1 and 2
    return Pipeline(
        [("scale", StandardScaler().fit(X)), ("clf", Wrapper([1.0, -1.0])), ("net", Net([2.0, 1.0]))]
    )


class FailsWholeOnce(ModelSearch):
    """A search whose first pickling fails: mode "path" without any network."""

    def __getstate__(self):
        if self.__dict__.pop("_fail_whole", False):
            raise TypeError("not this time")
        return super().__getstate__()


def search(best_estimator=None, best_estimators=None, cls=ModelSearch):
    found = cls()
    found.best_estimator = best_estimator
    found.best_estimators = best_estimators
    return found


def members(path):
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        assert all(info.compress_type == zipfile.ZIP_DEFLATED for info in infos)
        metadata = pickle.loads(archive.read("metadata.pkl"))
        return [info.filename for info in infos], metadata


def test_plain_search_round_trips_whole(tmp_path):
    source = search(ridge_pipeline(), [ridge_pipeline(), ridge_pipeline(3.0)])
    path = str(tmp_path / "a.zip")
    assert save_pipeline(source, path) is None
    names, metadata = members(path)
    assert names == ["metadata.pkl", "model_search.pkl"] and metadata == {"mode": "pipeline"}
    moved = tmp_path / "elsewhere" / "renamed.bin"
    moved.parent.mkdir()
    os.replace(path, moved)
    restored = load_pipeline(str(moved))
    assert type(restored) is ModelSearch and restored.pipeline_id == source.pipeline_id
    np.testing.assert_allclose(restored.best_estimators[1].predict(X), source.best_estimators[1].predict(X))


MIXED_FILES = ["sklearn_pipeline_{0}.pkl", "keras_model_p{0}s1.h5", "keras_model_p{0}s2.h5"]


@pytest.mark.parametrize(
    "with_best, best_list, expected_names, expected_keys",
    [
        (True, None, [f.format("best_est") for f in MIXED_FILES], ["mode", "best_estimator"]),
        (True, 2, [f.format(i) for i in ("best_est", 0, 1) for f in MIXED_FILES],
         ["mode", "best_estimator", "best_estimators"]),
        (False, 0, [], ["mode", "best_estimators"]),
        (False, None, [], ["mode"]),
    ],
)
def test_path_mode_members_records_and_restore(
    tmp_path, with_best, best_list, expected_names, expected_keys
):
    best = network_pipeline() if with_best else None
    listed = None if best_list is None else [network_pipeline() for _ in range(best_list)]
    source = search(best, listed, cls=ModelSearch if with_best else FailsWholeOnce)
    source._fail_whole = True
    path = str(tmp_path / "a.zip")
    kept = (source.best_estimator, source.best_estimators)
    save_pipeline(source, path)
    assert source.best_estimator is kept[0] and source.best_estimators is kept[1]
    names, metadata = members(path)
    assert names == expected_names + ["metadata.pkl", "model_search.pkl"]
    assert list(metadata) == expected_keys and metadata["mode"] == "path"
    if with_best:
        assert metadata["best_estimator"] == {
            "pipeline_save_path": "sklearn_pipeline_best_est.pkl",
            "model_pathlist": [0, "keras_model_pbest_ests1.h5", "keras_model_pbest_ests2.h5"],
        }
    restored = load_pipeline(path)
    assert (restored.best_estimators is None) is (best_list is None)
    assert (restored.best_estimator is None) is not with_best
    restored_pipelines = [restored.best_estimator] if with_best else []
    for pipe in restored_pipelines + list(restored.best_estimators or []):
        assert [name for name, _ in pipe.steps] == ["scale", "clf", "net"]
        assert type(pipe.steps[1][1]) is Wrapper and type(pipe.steps[2][1]) is Net
        scaled = pipe.steps[0][1].transform(X)
        reference = network_pipeline()
        for step in (1, 2):
            np.testing.assert_array_equal(
                pipe.steps[step][1].predict(scaled), reference.steps[step][1].predict(scaled)
            )


def unpicklable_step_search():
    # a non-network step that cannot be pickled: the pipeline copy fails
    return search(Pipeline([("lock", threading.Lock())]))


def unpicklable_rest_search():
    found = search(network_pipeline())
    found.extra = threading.Lock()  # fails the detached pickling too
    return found


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: Pipeline([("r", Ridge())]), Exception, "Pipeline is not an VORN Pipeline"),
        (unpicklable_step_search, Exception, "Model cannot be pickled!"),
        (unpicklable_rest_search, TypeError, "lock"),
    ],
)
def test_failed_save_keeps_the_previous_archive(tmp_path, make, error, message):
    path = tmp_path / "a.zip"
    save_pipeline(search(ridge_pipeline()), str(path))
    good = path.read_bytes()
    source = make()
    kept = getattr(source, "best_estimator", None), getattr(source, "best_estimators", None)
    with pytest.raises(error, match=message):
        save_pipeline(source, str(path))
    assert path.read_bytes() == good and os.listdir(tmp_path) == ["a.zip"]
    if isinstance(source, ModelSearch):
        assert (source.best_estimator, source.best_estimators) == kept
        assert source.best_estimator is kept[0]


def write_archive(path, metadata, extra=()):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("metadata.pkl", pickle.dumps(metadata))
        archive.writestr("model_search.pkl", pickle.dumps(search(ridge_pipeline())))
        for name, data in extra:
            archive.writestr(name, data)


def test_unknown_mode_loads_as_whole_and_members_stay_inside(tmp_path):
    path = str(tmp_path / "a.zip")
    write_archive(path, {"mode": "other"}, extra=[("../../escaped.txt", b"x")])
    restored = load_pipeline(path)
    assert isinstance(restored.best_estimator, Pipeline)
    assert not (tmp_path.parent / "escaped.txt").exists() and not (tmp_path / "escaped.txt").exists()


@pytest.mark.parametrize("entry", ["../outside.pkl", "/tmp/keras_model.h5", "sub/keras_model.h5", "../keras_model.h5"])
def test_record_entries_must_be_member_names(tmp_path, entry):
    outside = tmp_path / "outside.pkl"
    outside.write_bytes(pickle.dumps("never read"))
    record = {"pipeline_save_path": "sklearn_pipeline_0.pkl", "model_pathlist": [entry]}
    if entry.endswith(".pkl"):
        record = {"pipeline_save_path": entry, "model_pathlist": []}
    path = str(tmp_path / "a.zip")
    pipeline_file = pickle.dumps(Pipeline([("net", None)]))
    write_archive(path, {"mode": "path", "best_estimator": record},
                  extra=[("sklearn_pipeline_0.pkl", pipeline_file)])
    with pytest.raises(Exception, match="not a member name"):
        load_pipeline(path)


class PipelineSubclass(Pipeline):
    pass


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, "sklearn_pipeline_0.pkl"),
        ({"artifact_name": "run1", "artifact_id": 7}, "run1_sklearn_pipeline_7.pkl"),
        ({"artifact_id": "best_est"}, "sklearn_pipeline_best_est.pkl"),
    ],
)
def test_pipeline_file_names(tmp_path, monkeypatch, kwargs, expected):
    monkeypatch.chdir(tmp_path)
    artifact_id = kwargs.get("artifact_id", 0)
    record = sklearn_pipeline_save(network_pipeline(), **kwargs)
    assert record == {
        "pipeline_save_path": str(tmp_path / expected),
        "model_pathlist": [0] + [str(tmp_path / "keras_model_p{}s{}.h5".format(artifact_id, j))
                                 for j in (1, 2)],
    }
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(p) for p in
                                                  [record["pipeline_save_path"]] + record["model_pathlist"][1:])
    with open(record["pipeline_save_path"], "rb") as handle:
        stored = pickle.load(handle)
    # the wrapper stays as a shell without its network; a bare network leaves None
    assert type(stored.steps[1][1]) is Wrapper and stored.steps[1][1].model_ is None
    assert stored.steps[2] == ("net", None)


def test_plain_pipeline_file_is_a_default_pipeline(tmp_path):
    source = PipelineSubclass([("scale", StandardScaler()), ("ridge", Ridge())], verbose=True)
    source.fit(X, Y)
    record = sklearn_pipeline_save(source, save_dir=str(tmp_path), artifact_id=3)
    assert record["model_pathlist"] == [0, 0] and os.listdir(tmp_path) == ["sklearn_pipeline_3.pkl"]
    with open(record["pipeline_save_path"], "rb") as handle:
        stored = pickle.load(handle)
    assert type(stored) is Pipeline and stored.verbose is False
    np.testing.assert_allclose(stored.predict(X), source.predict(X))
    assert source.steps[1][1] is not stored.steps[1][1]


def test_a_full_disk_raises_its_own_error_and_keeps_the_previous_archive(tmp_path, monkeypatch):
    import errno

    from quilta_ts_libs.deps.vorn.utils import pipeline_vault

    path = tmp_path / "a.zip"
    save_pipeline(search(ridge_pipeline()), path)  # a path object
    good = path.read_bytes()
    real = pipeline_vault._pickle_to

    def full(obj, target):
        with open(target, "wb") as handle:
            handle.write(b"half")
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(pipeline_vault, "_pickle_to", full)
    with pytest.raises(OSError) as info:
        save_pipeline(search(ridge_pipeline(2.0)), path)
    assert info.value.errno == errno.ENOSPC
    assert path.read_bytes() == good and os.listdir(tmp_path) == ["a.zip"]
    monkeypatch.setattr(pipeline_vault, "_pickle_to", real)
    assert type(load_pipeline(path)) is ModelSearch


def test_work_folder_is_beside_the_target_and_leftovers_of_killed_saves_go(tmp_path, monkeypatch):
    from quilta_ts_libs.deps.vorn.utils import pipeline_vault
    from save_leftovers import left_by_a_killed_writer

    path = tmp_path / "a.zip"
    left_by_a_killed_writer((path, "dir"), (path, "tmp"))
    (tmp_path / "a.zip.{}.part".format("cd" * 6)).write_bytes(b"cut")  # an earlier version's, a day old
    os.utime(tmp_path / "a.zip.{}.part".format("cd" * 6), (0, 0))
    seen = []
    real = pipeline_vault._pickle_to
    monkeypatch.setattr(pipeline_vault, "_pickle_to", lambda obj, target: seen.append(target) or real(obj, target))
    save_pipeline(search(ridge_pipeline()), str(path))
    assert os.path.dirname(os.path.dirname(seen[0])) == str(tmp_path)
    assert os.listdir(tmp_path) == ["a.zip"]


def test_a_save_through_a_link_replaces_the_archive_it_names_and_keeps_the_link(tmp_path):
    from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths

    (tmp_path / "store").mkdir()
    real = tmp_path / "store" / "a.zip"
    save_pipeline(search(ridge_pipeline()), real)
    link = tmp_path / "current.zip"
    link.symlink_to(real)
    save_pipeline(search(ridge_pipeline(2.0)), link)
    assert link.is_symlink() and os.readlink(link) == str(real)
    for path in (real, link):
        np.testing.assert_allclose(load_pipeline(path).best_estimator.predict(X), ridge_pipeline(2.0).predict(X))
    assert not any(atomic_paths.is_temporary_name(n) for folder in (tmp_path, real.parent)
                   for n in os.listdir(folder))
