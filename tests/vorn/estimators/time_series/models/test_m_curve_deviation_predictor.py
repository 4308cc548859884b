"""Multi-target trend-to-residual forecaster: construction and lookback rules, per-target column
blocks against single-target forecasters fitted directly, the joins of forecasts, sliding windows
and intervals, sequential and joblib roads, refits after parameter changes, persistence and the
holdout-aligned predictions built on it."""

import importlib
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import GridSearchCV
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.utils.predict import Predict
from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    CurveDeviationPredictor,
)
from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import (
    MCurveDeviationPredictor,
)

TRAIN = 150


def panel(n=220, seed=0):
    """Five columns: three seasonal targets of different periods and two exogenous drivers."""
    t = np.arange(n, dtype=np.float64)
    rng = np.random.default_rng(seed)
    drive = np.cos(2 * np.pi * t / 9)
    return np.column_stack([
        2 + np.sin(2 * np.pi * t / 12) + 0.01 * t + 0.1 * rng.normal(size=n),
        drive,
        5 + np.sin(2 * np.pi * t / 7) + 0.5 * drive + 0.1 * rng.normal(size=n),
        rng.normal(size=n),
        -1 + 0.02 * t + np.sin(2 * np.pi * t / 10) + 0.1 * rng.normal(size=n),
    ])


X_ALL = panel()
X_FIT, X_NEW = X_ALL[:TRAIN], X_ALL[TRAIN:]


def code_of(code, *args):
    return Messages.get_message(*args, message_id=code)


def direct(block, **params):
    """A single-target forecaster fitted on the given columns of the training rows."""
    return CurveDeviationPredictor(**params).fit(X_FIT[:, block])


# --- construction and lookback --------------------------------------------------------------


def test_defaults_and_name():
    m = MCurveDeviationPredictor()
    assert (m.time_column, m.feature_columns, m.target_columns) == (-1, None, [0])
    assert (m.trend, m.residual, m.prediction_win, m.n_jobs) == ("Linear", "Linear", 12, 1)
    assert m.lookback_window == m.lookback_win == "auto" and m.is_auto_lookback_win_
    assert m.trained_models == [] and m.base_model.lookback_win == "auto"
    assert isinstance(m, VORNTimeSeriesForecaster) and m.name() == "MCurveDeviationPredictor"
    assert set(m.get_params()) == {"time_column", "feature_columns", "target_columns", "trend",
                                   "residual", "lookback_win", "prediction_win", "n_jobs"}
    with pytest.raises(NotFittedError):
        check_is_fitted(m)


@pytest.mark.parametrize("requested, targets, cpus, expected", [
    (-1, 3, 8, 3), (-1, 10, 8, 7), (-1, 10, 1, 1), (0, 2, 8, 1), (-5, 2, 8, 1),
    (16, 4, 8, 4), (2, 0, 8, 0),
])
def test_worker_count(monkeypatch, requested, targets, cpus, expected):
    module = importlib.import_module(MCurveDeviationPredictor.__module__)
    monkeypatch.setattr(module, "usable_cpu_count", lambda: cpus)
    m = MCurveDeviationPredictor(target_columns=list(range(targets)), n_jobs=requested)
    assert m.n_jobs == expected


@pytest.mark.parametrize("lookback, ok", [
    (7, True), (True, True), ("auto", True),
    (7.0, False), ("7", False), ("AUTO", False), (np.int64(7), False), (None, False),
])
def test_lookback_requests(lookback, ok):
    if ok:
        m = MCurveDeviationPredictor(lookback_win=lookback)
        assert m.lookback_win == lookback and m.base_model.lookback_win == lookback
        m.set_params(lookback_win=lookback)  # the parameter can be set like any other
        assert m.lookback_win == lookback
        return
    with pytest.raises(Exception, match=code_of("QUILTATSLIBS0086E")):
        MCurveDeviationPredictor(lookback_win=lookback)
    with pytest.raises(Exception, match=code_of("QUILTATSLIBS0086E")):
        MCurveDeviationPredictor().set_params(lookback_win=lookback)


def test_automatic_lookback_is_the_largest_per_target_one():
    m = MCurveDeviationPredictor(target_columns=[0, 2, 4], n_jobs=1).fit(X_ALL)
    detected = [t.i_lookback_win for t in m.trained_models]
    assert all(isinstance(v, int) for v in detected) and len(set(detected)) > 1
    assert m.lookback_window == m.lookback_win == m.get_params()["lookback_win"] == max(detected)
    m.lookback_window = 5
    assert m.lookback_win == 5
    m.lookback_window = "auto"
    assert m.lookback_win == max(detected)
    m.lookback_window = 2.5  # recorded unchecked, refused when read
    with pytest.raises(Exception, match=code_of("QUILTATSLIBS0086E")):
        m.lookback_win
    fixed = MCurveDeviationPredictor(target_columns=[0, 2], lookback_win=7).fit(X_ALL)
    assert fixed.lookback_win == 7
    assert [t.i_lookback_win for t in fixed.trained_models] == [7, 7]


def test_restored_state_defaults():
    fitted = MCurveDeviationPredictor(target_columns=[0, 2], lookback_win=3).fit(X_FIT)
    state = dict(fitted.__getstate__())
    for key in ("feature_columns", "time_column", "lookback_window_", "is_auto_lookback_win_"):
        del state[key]
    old = MCurveDeviationPredictor.__new__(MCurveDeviationPredictor)
    old.__setstate__(state)
    assert (old.feature_columns, old.time_column) == (None, -1)
    assert old.lookback_win == 3  # automatic again: the per-target lookback, 3 here
    assert old.lookback_window_ == "auto" and old.is_auto_lookback_win_
    np.testing.assert_array_equal(old.predict(), fitted.predict())


# --- column blocks and fitting ----------------------------------------------------------------

BLOCKS = [
    # feature_columns, target_columns, column block of each target
    (None, [2, 0], [[2], [0]]),
    ([0, 1, 2, 3], [3, 1], [[3, 0, 2], [1, 0, 2]]),
    ([0, 2], [2, 0], [[2], [0]]),
    ([0, 1, 1], [0], [[0, 1, 1]]),
    ([0, 1, 2], [2, 0], [[2, 1], [0, 1]]),
]


@pytest.mark.parametrize("features, targets, blocks", BLOCKS)
def test_each_target_is_fitted_and_asked_on_its_own_block(features, targets, blocks):
    m = MCurveDeviationPredictor(feature_columns=features, target_columns=targets,
                                 prediction_win=4, n_jobs=1).fit(X_FIT)
    assert len(m.trained_models) == len(targets)
    width = 1 if features is None else len(blocks[0])
    supporting = None if width == 1 else np.full((4, width - 1), 0.3)
    for p, (model, block) in enumerate(zip(m.trained_models, blocks)):
        assert model.feature_columns == list(range(width)) and model.target_columns == [0]
        ref = direct(block, feature_columns=list(range(width)), prediction_win=4)
        kwargs = {} if supporting is None else {"supporting_features": supporting}
        np.testing.assert_allclose(
            m.predict(X_NEW[:20], **kwargs)[:, p], ref.predict(X_NEW[:20, block], **kwargs)
        )
        np.testing.assert_allclose(m.predict()[:, p], ref.predict())
        np.testing.assert_allclose(
            m.predict_sliding_window(X_NEW)[:, p], ref.predict_sliding_window(X_NEW[:, block])
        )
        np.testing.assert_allclose(
            m.predict_proba(X_NEW[:20])[:, p, :], ref.predict_interval(X_NEW[:20, block])
        )


@pytest.mark.parametrize("features, targets, exogenous", [
    ([0, 1, 2], [0], True), ([0, 1], [0, 1], False), ([1, 2], [0], False), (None, [0], False),
    ([], [], False),
])
def test_exogenous_rule_and_column_adjustment(features, targets, exogenous):
    m = MCurveDeviationPredictor(feature_columns=features, target_columns=targets)
    assert m.is_exogenous_pipeline_ is exogenous
    assert m.is_future_exogenous_pipeline_ is exogenous
    if exogenous:
        with pytest.raises(RuntimeError, match="exogenous pipeline"):
            m._adjust_indices([1], [1])
        assert (m.feature_columns, m.target_columns) == (features, targets)
    else:
        m._adjust_indices()
        assert (m.feature_columns, m.target_columns) == ([], [])


def test_fit_refuses_targets_outside_the_features():
    for features, targets in (([1, 2], [0]), ([], [0])):
        m = MCurveDeviationPredictor(feature_columns=features, target_columns=targets)
        with pytest.raises(Exception, match="target_col_index"):
            m.fit(X_FIT)
        assert m.trained_models == []
    empty = MCurveDeviationPredictor(feature_columns=[], target_columns=[]).fit(X_FIT)
    assert empty.trained_models == []


@pytest.mark.parametrize("features", [None, [0, 1, 2]])
def test_refits_follow_the_current_parameters(features):
    m = MCurveDeviationPredictor(feature_columns=features, target_columns=[0, 2],
                                 prediction_win=4, n_jobs=1).fit(X_FIT)
    first = list(m.trained_models)
    m.fit(X_FIT, y=np.zeros(TRAIN))  # same settings: same objects, refitted in place
    assert all(a is b for a, b in zip(first, m.trained_models))

    m.set_params(prediction_win=6, trend="Poly", lookback_win=5)
    m.fit(X_FIT)
    assert m.predict().shape == (6, 2)
    block = [0] if features is None else [0, 1]
    ref = direct(block, feature_columns=list(range(len(block))), trend="Poly", lookback_win=5,
                 prediction_win=6)
    np.testing.assert_allclose(m.predict()[:, 0], ref.predict())

    if features is None:
        m.set_params(target_columns=[0, 2, 4])
    else:
        m.set_params(target_columns=[0, 2, 4], feature_columns=[0, 1, 2, 4])
    m.fit(X_FIT)
    assert len(m.trained_models) == 3 and m.predict().shape == (6, 3)
    m.set_params(target_columns=[2])
    if features is not None:
        m.set_params(feature_columns=[2, 1])
    m.fit(X_FIT)
    assert len(m.trained_models) == 1 and m.predict().shape == (6, 1)


def test_grid_search_tunes_the_lookback():
    search = GridSearchCV(
        MCurveDeviationPredictor(target_columns=[0, 2], prediction_win=3),
        {"lookback_win": [3, 6]}, cv=[(np.arange(100), np.arange(100, 150))],
        scoring=lambda est, X, y=None: -float(np.abs(est.predict(X[:0])).mean()),
    )
    search.fit(X_FIT)
    assert search.best_params_["lookback_win"] in (3, 6)
    assert search.best_estimator_.lookback_win == search.best_params_["lookback_win"]


# --- forecasts ---------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", [None, "forecast", "Forecast", "FORECAST", "Sliding_Window"])
def test_prediction_types(kind):
    m = MCurveDeviationPredictor(target_columns=[0, 2], prediction_win=3).fit(X_FIT)
    result = m.predict(X_NEW[:10], prediction_type=kind)
    if kind == "Sliding_Window":
        np.testing.assert_array_equal(result, m.predict_multi_step_sliding_window(X_NEW[:10], 3))
    else:
        np.testing.assert_array_equal(result, m._sequential_predict(X_NEW[:10]))


@pytest.mark.parametrize("X, kind, horizon, code, arg", [
    (X_NEW[:5], "batch", 3, "QUILTATSLIBS0046E", "batch"),
    (X_NEW[:5], "Sliding_Window", 0, "QUILTATSLIBS0046E", "Sliding_Window"),
    (np.where(np.eye(5, 5) > 0, np.nan, 1.0), "batch", 3, "QUILTATSLIBS0067E", None),
    (np.where(np.eye(5, 5) > 0, np.nan, 1.0), "sliding_window", 3, "QUILTATSLIBS0067E", None),
])
def test_input_and_type_errors(X, kind, horizon, code, arg):
    m = MCurveDeviationPredictor(target_columns=[0, 2], prediction_win=3).fit(X_FIT)
    m.prediction_win = horizon
    expected = code_of(code) if arg is None else code_of(code, arg)
    with pytest.raises(Exception) as info:
        m.predict(X, prediction_type=kind)
    assert str(info.value) == expected


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_per_target_failures_on_new_rows_carry_the_forecast_code(n_jobs):
    m = MCurveDeviationPredictor(target_columns=[0, 2], n_jobs=n_jobs).fit(X_FIT)
    with pytest.raises(Exception, match="QUILTATSLIBS0055E") as info:
        m.predict(X_NEW[:5, 0])  # one-dimensional: the column block cannot be cut
    assert info.value.__cause__ is not None


def test_supporting_features_reach_the_forecasters_with_exogenous_columns():
    m = MCurveDeviationPredictor(feature_columns=[0, 1, 2], target_columns=[2, 0],
                                 prediction_win=3).fit(X_FIT)
    future = np.array([[1.0], [-1.0], [0.5]])
    ref = direct([2, 1], feature_columns=[0, 1], prediction_win=3)
    np.testing.assert_allclose(m.predict(supporting_features=future)[:, 0],
                               ref.predict(supporting_features=future))
    assert not np.allclose(m.predict(supporting_features=future), m.predict())


# --- sliding windows ---------------------------------------------------------------------------


def step_major_reference(per_target):
    """The (W * P, T) layout written out cell by cell from (W, P) per-target results."""
    W, P = per_target[0].shape
    out = np.empty((W * P, len(per_target)))
    for i, r in enumerate(per_target):
        for j in range(W):
            for k in range(P):
                out[j * P + k, i] = r[j, k]
    return out


@pytest.mark.parametrize("features, targets, rows", [
    (None, [4, 0], 30), ([0, 1, 2, 4], [2, 4, 0], 25), ([0, 1, 2], [0], 9), (None, [2, 0], 3),
])
def test_multi_step_windows_are_joined_step_major(features, targets, rows):
    P = 4
    m = MCurveDeviationPredictor(feature_columns=features, target_columns=targets,
                                 prediction_win=P).fit(X_FIT)
    result = m.predict_multi_step_sliding_window(X_NEW[:rows], P)
    exo = [] if features is None else [c for c in features if c not in targets]
    per_target = [
        t.predict_multi_step_sliding_window(X_NEW[:rows, [c] + exo], P)
        for t, c in zip(m.trained_models, targets)
    ]
    windows = max(rows - P + 1, 0)
    assert result.shape == (windows * P, len(targets))
    assert [r.shape for r in m.ret_ans] == [(windows, P)] * len(targets)
    if windows:
        np.testing.assert_array_equal(result, step_major_reference(per_target))
        np.testing.assert_array_equal(result[:P, 0], per_target[0][0])  # window 0, steps 1..P
    single = m.predict_sliding_window(X_NEW[:rows])
    assert single.shape == (rows, len(targets))
    assert [r.shape for r in m.ret_ans] == [(rows,)] * len(targets)
    # A horizon of 1 gives the single-step layout.
    np.testing.assert_array_equal(m.predict_multi_step_sliding_window(X_NEW[:rows], 1), single)


# --- intervals ---------------------------------------------------------------------------------


def test_intervals_join_targets_in_list_order():
    m = MCurveDeviationPredictor(target_columns=[3, 0], prediction_win=5).fit(X_FIT)
    result = m.predict_proba()
    assert result.shape == (5, 2, 2)
    for p, c in enumerate([3, 0]):
        reference = direct([c], prediction_win=5).predict_interval()
        np.testing.assert_allclose(result[:, p, :], reference)
    assert np.all(result[:, :, 0] < result[:, :, 1])


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_intervals_fail_without_forecasters(n_jobs):
    with pytest.raises(NotFittedError):
        MCurveDeviationPredictor(target_columns=[0, 2], n_jobs=n_jobs).predict_proba()
    empty = MCurveDeviationPredictor(feature_columns=[], target_columns=[], n_jobs=n_jobs)
    empty.n_jobs = n_jobs
    with pytest.raises(ValueError, match="no target columns"):
        empty.fit(X_FIT).predict_proba()


# --- the two roads and persistence ---------------------------------------------------------------


def outputs(m):
    future = np.full((4, 2), 0.2)
    return [
        m.predict(),
        m.predict(X_NEW[:30]),
        m.predict(X_NEW[:30], supporting_features=future),
        m.predict(X_NEW[:30], prediction_type="sliding_window"),
        m.predict_sliding_window(X_NEW[:30]),
        m.predict_proba(),
        m.predict_proba(X_NEW[:30]),
    ]


@pytest.mark.parametrize("features", [None, [0, 1, 2, 3, 4]])
def test_sequential_and_parallel_roads_and_pickles_agree(features):
    kwargs = dict(feature_columns=features, target_columns=[4, 0, 2], prediction_win=4)
    serial = MCurveDeviationPredictor(n_jobs=1, **kwargs).fit(X_FIT)
    parallel = MCurveDeviationPredictor(n_jobs=2, **kwargs)
    unfitted_copies = list(parallel.trained_models)
    parallel.fit(X_FIT)
    assert parallel.n_jobs == 2 and len(parallel.trained_models) == 3
    assert not any(a is b for a in unfitted_copies for b in parallel.trained_models)
    expected = outputs(serial)
    assert [o.shape for o in expected] == [(4, 3), (4, 3), (4, 3), (108, 3), (30, 3),
                                          (4, 3, 2), (4, 3, 2)]
    for other in (parallel, pickle.loads(pickle.dumps(serial)),
                  pickle.loads(pickle.dumps(parallel))):
        for a, b in zip(outputs(other), expected):
            np.testing.assert_array_equal(a, b)
    assert clone(serial).get_params() == serial.get_params()


# --- holdout-aligned predictions -----------------------------------------------------------------


def test_holdout_predictions_average_the_overlapping_windows():
    P, history = 3, 10
    m = MCurveDeviationPredictor(feature_columns=[0, 1, 2], target_columns=[2, 0],
                                 prediction_win=P).fit(X_FIT)
    X_test = X_ALL[TRAIN - history:TRAIN + 30]
    y_test = X_ALL[TRAIN:TRAIN + 30][:, [2, 0]]
    truth, pred = Predict.predict_and_adjust_by_imputation_mask(m, X_test, y_test)
    assert truth is y_test and pred.shape == (30, 2)
    for p, block in enumerate([[2, 1], [0, 1]]):
        reference = direct(block, feature_columns=[0, 1], prediction_win=P)
        windows = reference.predict_multi_step_sliding_window(X_ALL[TRAIN:TRAIN + 30, block], P)
        times = np.arange(windows.shape[0])[:, None] + np.arange(P)[None, :]
        mean = np.bincount(times.ravel(), windows.ravel()) / np.bincount(times.ravel())
        np.testing.assert_allclose(pred[:, p], mean, rtol=1e-12)
