"""Synthetic anomaly generators and the anomaly fold loop."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.metrics import f1_score
from sklearn.model_selection import KFold, cross_validate
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

from quilta_ts_libs.anomaly_detection.estimators.constants import ANOMALY, SYNTHESIZED_ANOMALY
from quilta_ts_libs.deps.vorn.anomaly_detection import chain_tools as ct
from quilta_ts_libs.deps.vorn.anomaly_detection.fold_results import (
    cross_validate_anomaly,
    cross_validate_score_anomaly,
)

POINT = [ct.ExtremeOutlier, ct.DeviationbasedExtremeOutlier, ct.LocalizedExtremeOutlier]
SEGMENT = [ct.FlatLineOutlier, ct.LevelShiftOutlier, ct.JitterOutlier, ct.SpreadFault, ct.RampFault]
ALL = POINT + SEGMENT


def _series(n=300, seed=0):
    rng = np.random.RandomState(seed)
    t = np.arange(n)
    return np.column_stack([t.astype(float), np.sin(t / 6.0) + rng.normal(0, 0.05, n), rng.normal(5, 1, n)])


def _make(cls, **kw):
    params = dict(n_iteration=3, random_state=4, columns_to_ignore=[0], anomaly_size=0.05)
    if cls in SEGMENT:
        params["n_consecutive"] = 5
    params.update(kw)
    return cls(**params)


def test_constants():
    assert ANOMALY == ct.ANOMALY == -1
    assert {(k["pattern"], k["type"]) for k in SYNTHESIZED_ANOMALY} >= {
        ("Point", "LocalizedExtreme"),
        ("Segment", "LevelShift"),
        ("Segment", "Variance"),
        ("Segment", "Trend"),
    }


@pytest.mark.parametrize("cls", ALL, ids=lambda c: c.__name__)
def test_injection_places_labels_and_reproducibility(cls):
    data = _series()
    train, holdout = data[:150], data[150:]
    before = data.copy()
    gen = _make(cls)
    folds = list(gen.split((train, holdout)))
    assert len(folds) == gen.get_n_splits() == 3
    np.testing.assert_array_equal(data, before)  # caller's data untouched

    segment = 5 if cls in SEGMENT else 1
    expected_rows = round(0.05 * 150 / segment) * segment
    rows_seen = []
    for X_train, X_test, y_test in folds:
        assert X_train is train
        assert set(np.unique(y_test)) <= {1, ANOMALY}
        labelled = np.flatnonzero(y_test == ANOMALY)
        assert len(labelled) == expected_rows
        # The labelled rows come in runs of the segment length.
        runs = np.split(labelled, np.flatnonzero(np.diff(labelled) != 1) + 1)
        assert all(len(r) % segment == 0 for r in runs)
        np.testing.assert_array_equal(X_test[:, 0], holdout[:, 0])  # ignored column
        changed = np.flatnonzero((X_test != holdout).any(axis=1))
        assert set(changed) <= set(labelled)  # only labelled rows altered
        if cls is ct.SpreadFault:  # a run's changes are magnified; one opening the holdout has none at its first row
            assert len(changed) >= len(labelled) - 1
        else:
            np.testing.assert_array_equal(changed, labelled)
        rows_seen.append(tuple(labelled))
    assert len(set(rows_seen)) > 1  # repetitions differ
    again = list(_make(cls).split((train, holdout)))
    for (_, a, ya), (_, b, yb) in zip(folds, again):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(ya, yb)


def test_each_kind_injects_what_its_name_says():
    x = _series()[150:]
    col = 1
    std, span = x[:, col].std(), np.ptp(x[:, col])

    def one(cls, **kw):
        _, out, y = next(_make(cls, n_iteration=1, **kw).split((x, x)))
        return out[:, col], np.flatnonzero(y == ANOMALY)

    out, rows = one(ct.ExtremeOutlier, anomaly_factor=2)
    np.testing.assert_allclose(np.abs(out[rows] - x[rows, col]), 2 * span)
    out, rows = one(ct.DeviationbasedExtremeOutlier, anomaly_factor=3)
    np.testing.assert_allclose(np.abs(out[rows] - x[rows, col]), 3 * std)
    out, rows = one(ct.LocalizedExtremeOutlier, anomaly_factor=2)
    r = rows[0]
    local = x[max(r - 10, 0):r + 11, col].std()
    assert abs(out[r] - x[r, col]) == pytest.approx(2 * local)
    out, rows = one(ct.FlatLineOutlier)
    start = rows[0]
    assert np.all(out[rows[:5]] == x[max(start - 1, 0), col])
    out, rows = one(ct.LevelShiftOutlier, anomaly_factor=2)
    shift = out[rows[:5]] - x[rows[:5], col]
    np.testing.assert_allclose(np.abs(shift), 2 * std)
    assert np.ptp(shift) < 1e-12
    out, rows = one(ct.RampFault, anomaly_factor=2)
    ramp = out[rows[:5]] - x[rows[:5], col]
    np.testing.assert_allclose(np.abs(ramp), 2 * std * np.arange(1, 6) / 5)
    out, rows = one(ct.SpreadFault, anomaly_factor=4)
    seg = rows[:5]
    assert np.var(np.diff(out[seg])) > 4 * np.var(np.diff(x[seg, col]))
    out, rows = one(ct.JitterOutlier, anomaly_factor=3)
    assert np.std(out[rows] - x[rows, col]) > std


@pytest.mark.parametrize(
    "cls, kw, holdout_rows, match",
    [
        (ct.FlatLineOutlier, {"n_consecutive": 12}, 10, "shorter than one injected segment"),
        (ct.RampFault, {"n_consecutive": 11}, 10, "shorter than one injected segment"),
        (ct.ExtremeOutlier, {"columns_to_ignore": [0, 1, 2]}, 50, "Every column is ignored"),
        (ct.ExtremeOutlier, {"anomaly_size": 0}, 50, "anomaly_size"),
    ],
)
def test_refusals(cls, kw, holdout_rows, match):
    data = _series(60)
    with pytest.raises(ValueError, match=match):
        next(_make(cls, **kw).split((data, data[:holdout_rows])))


def test_one_series_splits_into_halves():
    data = _series(100)
    X_train, X_test, y = next(_make(ct.ExtremeOutlier).split(data))
    np.testing.assert_array_equal(X_train, data[:50])
    assert X_test.shape == (50, 3) and y.shape == (50,)


def _window(X):
    # Per non-time column: the value, its change from the previous row and the spread of the
    # window of four rows ending at it.
    v = np.asarray(X)[:, 1:]
    padded = np.vstack([np.repeat(v[:1], 3, axis=0), v])
    spread = np.lib.stride_tricks.sliding_window_view(padded, 4, axis=0).std(axis=-1)
    return np.hstack([v, np.vstack([np.zeros((1, v.shape[1])), np.diff(v, axis=0)]), np.log(spread + 1e-3)])


def _forest():
    return make_pipeline(FunctionTransformer(_window), IsolationForest(n_estimators=25, contamination=0.03, random_state=0))


class _AlwaysNormal(BaseEstimator):
    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.ones(len(X), dtype=int)


def test_isolation_forest_beats_constant_predictor_under_every_generator():
    data = _series(400)
    pair = (data[:200], data[200:])
    for cls in ALL:
        kind = {"n_consecutive": 6} if cls is ct.FlatLineOutlier else {"anomaly_factor": 4}
        gen = _make(cls, n_iteration=2, anomaly_size=0.03, **kind)
        forest = cross_validate_score_anomaly(_forest(), pair, cv=gen)
        constant = cross_validate_score_anomaly(_AlwaysNormal(), pair, cv=gen)
        assert np.all(constant == 0)
        assert forest.mean() > 0.3, cls.__name__


def test_fold_loop_layout_parallel_and_reference_scores():
    data = _series(300)
    gen = _make(ct.LevelShiftOutlier, n_iteration=3, anomaly_factor=4)
    res = cross_validate_anomaly(
        _forest(), (data[:150], data[150:]), cv=gen, return_train_score=True, return_estimator=True,
        return_prediction=True, scoring={"f1": lambda e, X, y: f1_score(y, e.predict(X), pos_label=-1), "acc": "accuracy"},
    )
    assert set(res) == {"fit_time", "score_time", "test_f1", "test_acc", "train_f1", "train_acc", "estimator", "predictions"}
    assert all(len(res[k]) == 3 for k in res)
    # Scores recomputed from the returned predictions and the generator's labels.
    for pred, est, (_, X_test, y_test), f1, acc in zip(
        res["predictions"], res["estimator"], gen.split((data[:150], data[150:])), res["test_f1"], res["test_acc"]
    ):
        np.testing.assert_array_equal(pred, est.predict(X_test))
        assert f1 == pytest.approx(f1_score(y_test, pred, pos_label=-1))
        assert acc == pytest.approx(np.mean(pred == y_test))
    parallel = cross_validate_anomaly(_forest(), (data[:150], data[150:]), cv=gen, n_jobs=2, return_prediction=True)
    serial = cross_validate_anomaly(_forest(), (data[:150], data[150:]), cv=gen, n_jobs=1, return_prediction=True)
    np.testing.assert_array_equal(parallel["test_score"], serial["test_score"])
    for a, b in zip(parallel["predictions"], serial["predictions"]):
        np.testing.assert_array_equal(a, b)


def test_index_splitter_matches_sklearn_cross_validate():
    data = _series(120)[:, 1:]
    y = np.where(np.abs(data[:, 1] - 5) > 1.5, -1, 1)
    scorer = "accuracy"
    ours = cross_validate_anomaly(IsolationForest(n_estimators=10, random_state=0), data, y=y, cv=KFold(3), scoring=scorer)
    theirs = cross_validate(IsolationForest(n_estimators=10, random_state=0), data, y, cv=KFold(3), scoring=scorer)
    # scikit-learn fits with the labels too; an isolation forest ignores them.
    np.testing.assert_allclose(ours["test_score"], theirs["test_score"])


def test_old_defaults_and_error_score():
    data = _series(200)
    # "warn" folds and "raise-deprecating" are read as the default folds and "raise".
    scores = cross_validate_score_anomaly(_AlwaysNormal(), data, cv="warn", error_score="raise-deprecating")
    assert scores.shape == (5,)

    class Broken(_AlwaysNormal):
        def fit(self, X, y=None):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        cross_validate_anomaly(Broken(), data, error_score="raise-deprecating")
    with pytest.warns(UserWarning):
        res = cross_validate_anomaly(Broken(), data, cv=2, error_score=np.nan)
    assert np.isnan(res["test_score"]).all()
