"""set_combiner: pooling of feature-set files, run in-process as the program it is (loading the
module runs it) on small files the tests write with the extractor's own writer."""

import pickle
import runpy
import sys

import h5py
import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import window_extractor as we

MODULE = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.set_combiner"
SETS = ["X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"]
INFOS = ["trainset_info", "devset_info", "testset_info"]


def feature_file(path, n=10, base=0, L=3, S=2, drop=(), id_base=100):
    """A feature file of n windows (8/1/1 by default fractions), distinct codes from ``base``."""
    F = base + np.arange(n * L * S, dtype=np.int64).reshape(n, L, S)
    ids = id_base + np.arange(n * L, dtype=np.int64).reshape(n, L)
    D = we.partition_features(F, 0.1, 0.1, verbose=False)
    we._complete_partitions(D, [("discrete", base + 7), ("discrete", 3)], ids)
    we.write_feature_set(str(path), D, verbose=False)
    with h5py.File(path, "a") as f:
        for key in drop:
            del f[key]
    return D


def combine(tmp_path, lines, monkeypatch, capsys):
    (tmp_path / "fof").write_text("".join(lines))
    capsys.readouterr()
    monkeypatch.setattr(sys, "argv", ["set_combiner", "-i", str(tmp_path / "fof"), "-o", str(tmp_path / "pool.h5")])
    runpy.run_module(MODULE, run_name="__main__")
    return capsys.readouterr().out.splitlines()


def read_pool(tmp_path):
    with h5py.File(tmp_path / "pool.h5") as f:
        return {k: (pickle.loads(f[k][()].tobytes()) if k in INFOS else f[k][()]) for k in f}, \
            {k: f[k].maxshape for k in f}


def test_single_input_copies_and_makes_the_sets_resizable(tmp_path, monkeypatch, capsys):
    D = feature_file(tmp_path / "a.h5")
    (tmp_path / "pool.h5").write_bytes(b"not hdf5: replaced")
    out = combine(tmp_path, ["  %s\t\r\n" % (tmp_path / "a.h5")], monkeypatch, capsys)
    assert out == ["INFO: Processing input file %s" % (tmp_path / "a.h5"),
                   "INFO: Created a pool file with X_train shape=(8, 3, 2)"]
    pool, maxshape = read_pool(tmp_path)
    assert sorted(pool) == sorted(SETS + INFOS + ["X_train_descr", "trainset_simid", "devset_simid", "testset_simid"])
    for key in SETS:
        np.testing.assert_array_equal(pool[key], D[key])
        assert maxshape[key] == (None, 3, 2)
    for key in INFOS:
        np.testing.assert_array_equal(pool[key], D[key])
    assert pool["X_train_descr"] == b'[["discrete", 7], ["discrete", 3]]'


def test_pools_rows_and_ids_of_accepted_inputs_in_order(tmp_path, monkeypatch, capsys):
    skipped = feature_file(tmp_path / "s.h5", base=5000, drop=["X_dev"])
    A = feature_file(tmp_path / "a.h5", base=0, id_base=100)
    B = feature_file(tmp_path / "b.h5", n=20, base=1000, id_base=900)
    paths = [tmp_path / "s.h5", tmp_path / "a.h5", tmp_path / "b.h5", tmp_path / "a.h5"]
    out = combine(tmp_path, ["%s\n" % p for p in paths], monkeypatch, capsys)
    assert out[0] == "WARN: Skipping %s due to missing key X_dev" % (tmp_path / "s.h5")
    assert out[-1] == "INFO: Created a pool file with X_train shape=(32, 3, 2)"
    pool, _ = read_pool(tmp_path)
    for key in SETS + INFOS:
        np.testing.assert_array_equal(pool[key], np.concatenate([A[key], B[key], A[key]]))
    # Copied keys describe the first accepted input only.
    assert pool["X_train_descr"] == b'[["discrete", 7], ["discrete", 3]]'
    np.testing.assert_array_equal(pool["devset_simid"], A["devset_simid"])
    assert not np.isin(pool["X_train"], skipped["X_train"]).any()


def test_an_input_without_ids_keeps_the_pooled_ids_on_their_rows(tmp_path, monkeypatch, capsys):
    A = feature_file(tmp_path / "a.h5", id_base=100, drop=["testset_info"])
    feature_file(tmp_path / "n.h5", n=30, base=1000, drop=["devset_info", "testset_info"])
    C = feature_file(tmp_path / "c.h5", id_base=900, drop=["testset_info"])
    out = combine(tmp_path, ["%s\n" % (tmp_path / p) for p in ("a.h5", "n.h5", "c.h5")], monkeypatch, capsys)
    assert "WARN: Could not find any content for collateral info key=testset_info" in out[-2]
    pool, _ = read_pool(tmp_path)
    assert "testset_info" not in pool
    assert len(pool["devset_info"]) == len(pool["X_dev"]) == 1 + 3 + 1
    np.testing.assert_array_equal(pool["devset_info"], np.concatenate([A["devset_info"], np.full((3, 3), -1),
                                                                       C["devset_info"]]))
    np.testing.assert_array_equal(pool["trainset_info"][-len(C["trainset_info"]):], C["trainset_info"])


def test_trainset_info_missing_everywhere_writes_no_ids(tmp_path, monkeypatch, capsys):
    feature_file(tmp_path / "a.h5", drop=["trainset_info"])
    out = combine(tmp_path, ["%s\n" % (tmp_path / "a.h5")], monkeypatch, capsys)
    assert out[-2] == ("WARN: Could not find any content for collateral info key=trainset_info SKIPPING "
                       "(check the source files)")
    pool, _ = read_pool(tmp_path)
    assert not set(INFOS) & set(pool)


def test_refusals(tmp_path, monkeypatch, capsys):
    feature_file(tmp_path / "s.h5", drop=["Y_test"])
    with pytest.raises(RuntimeError, match="^ERROR: no input"):
        combine(tmp_path, ["%s\n" % (tmp_path / "s.h5")], monkeypatch, capsys)

    feature_file(tmp_path / "a.h5")
    feature_file(tmp_path / "w.h5", L=4)
    with pytest.raises(ValueError, match="rows of shape"):
        combine(tmp_path, ["%s\n%s\n" % (tmp_path / "a.h5", tmp_path / "w.h5")], monkeypatch, capsys)

    class Boom:
        def __reduce__(self):
            return (print, ("owned",))

    with h5py.File(tmp_path / "a.h5", "a") as f:
        del f["devset_info"]
        f["devset_info"] = np.frombuffer(pickle.dumps(Boom()), dtype=np.uint8)
    with pytest.raises(pickle.UnpicklingError, match="builtins.print"):
        combine(tmp_path, ["%s\n" % (tmp_path / "a.h5")], monkeypatch, capsys)
    assert "owned" not in capsys.readouterr().out

    monkeypatch.setattr(sys, "argv", ["set_combiner", "-i", str(tmp_path / "fof")])
    with pytest.raises(SystemExit) as exc:
        runpy.run_module(MODULE, run_name="__main__")
    assert exc.value.code == 2
