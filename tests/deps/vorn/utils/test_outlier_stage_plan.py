"""The anomaly-detection search space: its lists as data, and every entry scoring planted
outliers in the direction its sign gives."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.metrics import roc_auc_score

import quilta_ts_libs.deps.vorn.utils.outlier_stage_plan as plan

# Keras entries train in the network detectors' own test (a child interpreter).
NETWORK_KEYS = {"neuralnetworknsa", "DNNAutoEncoder"}


def planted(n=300, d=4, k=10, seed=0):
    rng = np.random.default_rng(seed)
    A = rng.normal(size=(2, d))
    X = rng.normal(size=(n, 2)) @ A + 0.15 * rng.normal(size=(n, d))
    u = rng.normal(size=(k, d))
    X[:k] = 6.0 * u / np.linalg.norm(u, axis=1, keepdims=True)
    y = np.zeros(n)
    y[:k] = 1
    return X, y


def level_shift(n=300, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 4))
    X[250:] += 3.0
    return X, (np.arange(n) >= 250).astype(float)


def test_lists_hold_the_tables():
    assert plan.RANDOM_STATE == 42
    assert plan.__doc__ == (
        "This is an utility file to properly document the anomaly detector compatible with\nvorn pipeline"
    )
    assert (len(plan.outlier_stage_plan), len(plan.extended_outlier_stage_plan), len(plan.outlier_algorithms)) == (
        29, 52, 4)
    assert plan.pyod_algorithms == []
    assert all(a is b for a, b in zip(plan.outlier_stage_plan, plan.extended_outlier_stage_plan))
    for entries in (plan.outlier_stage_plan, plan.extended_outlier_stage_plan, plan.outlier_algorithms):
        keys = [e[3] for e in entries]
        assert len(set(keys)) == len(keys)
        assert all(k == k.lower() or k == "DNNAutoEncoder" for k in keys)
        assert all(len(e) == 4 and e[1] in (1, -1) for e in entries)
    negative = {e[3] for e in plan.extended_outlier_stage_plan + plan.outlier_algorithms if e[1] == -1}
    assert negative == {"isolationforest", "neuralnetworknsa", "samplesvdd", "oneclasssvm", "kerneldensity", "spad",
                        "extendedspad"}
    assert [e[3] for e in plan.outlier_algorithms] == ["hbos", "sparsestructurelearning", "kde", "pca"]
    assert type(plan.outlier_algorithms[3][0]) is plan.AnomalyPCA
    assert {e[2] for e in plan.outlier_algorithms} == {"decision_function"}


def test_entries_are_built_with_their_rows_arguments():
    by_key = {e[3]: e[0] for e in plan.extended_outlier_stage_plan}
    nsa = by_key["nsa"]
    assert (nsa.scale, nsa.sample_ratio, nsa.sample_delta, nsa.base_model.random_state) == (True, 25.0, 0.05, 2)
    scale = {k: by_key[k].scale for k in by_key if k.startswith("gaussiangraphicalmodel")}
    assert scale == {"gaussiangraphicalmodel": False, "gaussiangraphicalmodel_base": True,
                     "gaussiangraphicalmodel_scale": False, "gaussiangraphicalmodel_scale_lo": True,
                     "gaussiangraphicalmodel_lo": False}
    assert all(by_key[k].sliding_window_size == 0 for k in scale)
    assert type(by_key["gaussiangraphicalmodel_scale"].base_learner) is plan.GraphQUIC
    assert type(by_key["gaussiangraphicalmodel_lo"].base_learner) is plan.GraphPgscps
    mixtures = [(k, e.covariance_type, e.method) for k, e in by_key.items() if "gmmoutlier" in k]
    order = ["tied", "diag", "full", "spherical"]
    assert [c for k, c, m in mixtures if c is not None] == order * 4
    assert sorted(k for k, c, m in mixtures if c is None) == [
        "bayesiangmmoutlier_quantile", "bayesiangmmoutlier_stddev", "gmmoutlier", "gmmoutlier_stddev"]
    nn = by_key["neuralnetworknsa"]
    assert (nn.batch_size, nn.epochs, nn.dropout, nn.layer_width, nn.n_hidden_layers) == (10, 1, 0.85, 150, 2)
    assert by_key["isolationforest"].random_state == 42 and by_key["DNNAutoEncoder"].random_state == 42


ENTRIES = [e for e in plan.extended_outlier_stage_plan + plan.outlier_algorithms if e[3] not in NETWORK_KEYS]


@pytest.mark.parametrize("entry", ENTRIES, ids=[e[3] for e in ENTRIES])
def test_entry_scores_grow_with_anomalousness(entry):
    est, sign, method, key = entry
    X, y = level_shift() if key == "cusum" else planted()
    fitted = clone(est).fit(X)
    if key == "hotellingt2":
        # The Hotelling test scores a batch of at least two rows by its mean: each row is scored
        # as the batch of itself twice (no spread within the batch).
        scores = np.array([fitted.decision_function(X[[i, i]]) for i in range(len(X))])
    else:
        scores = np.asarray(getattr(fitted, method)(X), dtype=float)
        # The Gaussian graphical model scores each attribute of a row: the row's score is their sum.
        scores = scores.sum(axis=1) if scores.ndim == 2 else scores
    assert scores.shape == (len(X),) and np.all(np.isfinite(scores))
    assert roc_auc_score(y, sign * scores) >= 0.9
    # The shared instance itself stays unfitted.
    assert not hasattr(est, "n_features_in_")
