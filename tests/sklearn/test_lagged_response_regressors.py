"""Lagged goal learner: construction, fitting, forecasts against a direct recursion, exogenous
inputs and the segment model rows."""

import logging
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.impute import KNNImputer, SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import quilta_ts_libs.sklearn.lagged_response_regressors as lrr
from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowExogenousTransformer,
    SmallDataWindowTransformer,
)
from quilta_ts_libs.sklearn.lagged_response_regressors import (
    LaggedGoalLearner,
    get_future_exogenous_input,
)
from quilta_ts_libs.utils.messages.messages import Messages

NAN = np.nan


def text(code, *args):
    return Messages.get_message(*args, message_id=code)


def walk(n, m, seed=0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, m)).cumsum(axis=0) + 5.0 * rng.normal(size=m)


def plain_pipe(lookback, third=None):
    steps = [("window", SmallDataWindowTransformer(lookback)), ("impute", SimpleImputer())]
    if third is not None:
        steps.append(("scale", third))
    return Pipeline(steps + [("model", LinearRegression())])


def lookahead_pipe(lookback, columns, imputer=None):
    return Pipeline(
        [
            ("window", SmallDataWindowExogenousTransformer(lookback, columns)),
            ("impute", imputer if imputer is not None else SimpleImputer()),
            ("model", LinearRegression()),
        ]
    )


# ----------------------------------------------------------------------------- direct reference


def direct_windows(model, F, future, lookahead_columns):
    """Forecasts made row by row with an explicit history list (the independent reference).

    F: feature columns of the history, future: the completed future exogenous block (or None).
    Returns rows x (targets * H), step-major, target order.
    """
    features = list(model.feature_columns)
    targets = list(model.target_columns)
    H, n = model.prediction_horizon, F.shape[0]
    steps = model.regressor_.steps
    window, imputer, estimator = steps[0][1], steps[1][1], steps[-1][1]
    L = window.window_transformer.lookback_window if lookahead_columns else window.lookback_window
    exo = [i for i, c in enumerate(features) if c not in targets]

    def exogenous_at(t):
        return F[t, exo] if t < n else future[t - n]

    out = np.empty((n, len(targets) * H))
    for r in range(n):
        hist = [F[i].copy() for i in range(r + 1)]
        for s in range(H):
            t = len(hist) - 1
            rows = [hist[q] if q >= 0 else np.full(F.shape[1], NAN) for q in range(t - L + 1, t + 1)]
            x = np.concatenate(rows)
            if lookahead_columns:
                ahead = np.full(F.shape[1], NAN)
                ahead[exo] = exogenous_at(t + 1)
                x = np.concatenate([x, ahead[lookahead_columns]])
            yhat = estimator.predict(imputer.transform(x[None, :]))[0]
            out[r, s * len(targets) : (s + 1) * len(targets)] = yhat
            nxt = np.full(F.shape[1], NAN)
            for i, c in enumerate(features):
                if c in targets:
                    nxt[i] = yhat[targets.index(c)]
            if exo:
                nxt[exo] = exogenous_at(t + 1)
            hist.append(nxt)
    return out


def direct_row_mean(model, F):
    """Row-mean mode reference: every series window standardised by itself, rows >= L - 1."""
    L, H = model.lookback_window, model.prediction_horizon
    features, targets = list(model.feature_columns), list(model.target_columns)
    estimator = model.regressor_.steps[-1][1]
    out = np.full((F.shape[0], len(targets) * H), NAN)
    for r in range(L - 1, F.shape[0]):
        wins = [F[r - L + 1 : r + 1, s].copy() for s in range(F.shape[1])]
        for s in range(H):
            mu = np.array([w.mean() for w in wins])
            sd = np.array([w.std() for w in wins])
            z = np.concatenate([(w - m) / d for w, m, d in zip(wins, mu, sd)])
            pred = estimator.predict(z[None, :])[0] * sd + mu
            for j, c in enumerate(targets):
                out[r, s * len(targets) + j] = pred[features.index(c)]
            wins = [np.append(w[1:], p) for w, p in zip(wins, pred)]
    return out


def fitted_future(model, F):
    exo = [i for i, c in enumerate(model.feature_columns) if c not in model.target_columns]
    if not exo:
        return None
    return get_future_exogenous_input(
        model.exogenous_imputer, None, F, exo, model.prediction_horizon
    )


CASES = {
    "plain": dict(features=None, targets=None, lookahead=False, row_mean=False),
    "plain reordered": dict(features=[0, 1], targets=[1, 0], lookahead=False, row_mean=False),
    "row mean": dict(features=None, targets=None, lookahead=False, row_mean=True),
    "row mean reordered": dict(features=[0, 2, 1], targets=[1, 2, 0], lookahead=False, row_mean=True),
    "exogenous": dict(features=[0, 1, 2], targets=[0, 2], lookahead=False, row_mean=False),
    "exogenous reordered": dict(features=[1, 2, 0], targets=[2, 1], lookahead=False, row_mean=False),
    "exogenous look-ahead": dict(features=[0, 1, 2], targets=[0, 1], lookahead=True, row_mean=False),
}


def build(case, L=4, H=3):
    spec = CASES[case]
    if spec["row_mean"]:
        regressor = Pipeline([("model", LinearRegression())])
    elif spec["lookahead"]:
        exo = [i for i, c in enumerate(spec["features"]) if c not in spec["targets"]]
        regressor = lookahead_pipe(L, exo)
    else:
        regressor = plain_pipe(L)
    return LaggedGoalLearner(
        feature_columns=spec["features"],
        target_columns=spec["targets"],
        regressor=regressor,
        lookback_window=L,
        prediction_horizon=H,
        row_mean_center=spec["row_mean"],
    )


def reference(model, case, X):
    F = X[:, list(model.feature_columns)]
    if CASES[case]["row_mean"]:
        return direct_row_mean(model, F)
    spec = CASES[case]
    look = None
    if spec["lookahead"]:
        look = model.regressor_.steps[0][1].lookahead_columns
    return direct_windows(model, F, fitted_future(model, F), look)


@pytest.mark.parametrize("case", list(CASES))
def test_forecasts_equal_a_direct_recursion(case):
    L, H = 4, 3
    X = walk(80, 3, seed=len(case))
    model = build(case, L, H).fit(X, None)
    k = len(model.target_columns)
    # rows with a full window of real history (the plain and row-mean windows of the first
    # rows are completed by the imputer once and then moved, not rebuilt)
    first = 0 if model.is_exogenous_pipeline_ else L - 1

    rolling = model.predict_rowwise_2d(X)
    np.testing.assert_allclose(rolling[first:], reference(model, case, X)[first:], rtol=1e-9)

    want = reference(model, case, X[-L:])[-1].reshape(-1, k)
    np.testing.assert_allclose(model.forecasts_, want, rtol=1e-9)
    np.testing.assert_allclose(model.predict(), want, rtol=1e-9)

    new = walk(6, 3, seed=99) + X[-1]
    joined = np.vstack([X[-L:], new])
    rowwise = model.predict(new, prediction_type="rowwise")
    assert rowwise.shape == (6, H, k)
    np.testing.assert_allclose(
        rowwise.reshape(6, -1), reference(model, case, joined)[L:], rtol=1e-9
    )
    np.testing.assert_allclose(
        model.predict(new), reference(model, case, joined)[-1].reshape(-1, k), rtol=1e-9
    )


def test_model_is_fitted_on_real_next_step_pairs_only():
    L = 3
    X = walk(40, 2, seed=3)
    model = LaggedGoalLearner(regressor=plain_pipe(L), lookback_window=L).fit(X, None)
    windows = np.hstack(
        [np.vstack([np.full((L - 1 - i, 2), NAN), X[: 40 - (L - 1 - i)]]) for i in range(L)]
    )[:-1]
    want = LinearRegression().fit(SimpleImputer().fit_transform(windows), X[1:])
    got = model.regressor_.steps[-1][1]
    np.testing.assert_allclose(got.coef_, want.coef_, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(got.intercept_, want.intercept_, rtol=1e-9, atol=1e-12)
    # three rows 1, 2, 4: two real pairs, no invented third target
    small = LaggedGoalLearner(regressor=plain_pipe(1), lookback_window=1)
    small.fit(np.array([[1.0], [2.0], [4.0]]), None)
    np.testing.assert_allclose(small.regressor_.steps[-1][1].coef_, [[2.0]])


# ------------------------------------------------------------------------------- construction


def test_defaults_and_parameter_protocol():
    m = LaggedGoalLearner()
    expected = dict(
        feature_columns=None, target_columns=None, regressor=None, lookback_window=10,
        prediction_horizon=1, scaling_func=None, inverse_scaling_func=None, check_inverse=False,
        short_name="", one_shot=False, row_mean_center=False, estimator_prediction_type="forecast",
        time_column=-1, random_state=42,
    )
    assert m.get_params(deep=False) == expected
    assert (m.is_exogenous_pipeline_, m.debug, m.use_target_columns_) == (False, False, True)
    assert m.cached_last_window_train_set_ is None and m.forecasts_ is None
    assert m.exogenous_imputer is None and m.transformer is None
    assert repr(m) == "None" and m.get_estimators == [None]
    pipe = plain_pipe(3)
    m2 = LaggedGoalLearner(regressor=pipe)
    assert repr(m2) == repr(pipe)
    assert m2.get_estimators[0] is pipe and m2.get_estimators is not m2.get_estimators
    assert clone(m2).get_params()["regressor"] is not pipe


@pytest.mark.parametrize(
    "features,targets,exogenous",
    [
        ([0, 1, 2], [2, 1, 0], False),
        ([0, 1, 1], [1, 0], False),
        ([0, 1, 2], [0], True),
        ([0, 1], None, False),
        ([0, 1], [], False),
        ([], [], False),
    ],
)
def test_exogenous_flag(features, targets, exogenous):
    assert LaggedGoalLearner(features, targets).is_exogenous_pipeline_ is exogenous


@pytest.mark.parametrize(
    "kwargs,error,message",
    [
        (dict(time_column=0), Exception, text("QUILTATSLIBS0058E")),
        (dict(time_column=0, row_mean_center=True, feature_columns=[0, 1], target_columns=[0]),
         Exception, text("QUILTATSLIBS0058E")),
        (dict(row_mean_center=True, feature_columns=[0, 1], target_columns=[0]), RuntimeError,
         "Row mean center is not supported for exogenous use cases."),
    ],
)
def test_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as info:
        LaggedGoalLearner(**kwargs)
    assert str(info.value) == message


def test_set_params_derives_and_checks_again():
    m = LaggedGoalLearner([0, 1], [0, 1])
    m.set_params(feature_columns=[0, 1, 2])
    assert m.is_exogenous_pipeline_ is True
    with pytest.raises(RuntimeError):
        m.set_params(row_mean_center=True)
    assert m.row_mean_center is False and m.is_exogenous_pipeline_ is True
    with pytest.raises(Exception, match="QUILTATSLIBS0058E"):
        m.set_params(time_column=1)
    assert m.time_column == -1
    m.set_params(feature_columns=[0, 1])
    assert m.is_exogenous_pipeline_ is False


@pytest.mark.parametrize(
    "features,targets,time_column,want",
    [
        (None, None, -1, [0, 1, 2, 3]),
        ([], [], -1, [0, 1, 2, 3]),
        (None, None, 2, [0, 1, 3]),
    ],
)
def test_column_lists_filled_by_fit(features, targets, time_column, want):
    m = LaggedGoalLearner(features, targets, regressor=plain_pipe(2), lookback_window=2)
    m.time_column = time_column  # an attribute set directly is not checked
    m.fit(walk(20, 4), None)
    assert m.feature_columns == want and m.target_columns is m.feature_columns
    if time_column == -1:
        assert clone(m).feature_columns == want


@pytest.mark.parametrize("features,targets", [([0, 1], None), ([0, 1], [])])
def test_fit_needs_both_column_lists(features, targets):
    m = LaggedGoalLearner(features, targets, regressor=plain_pipe(2))
    with pytest.raises(ValueError, match="they must both be specified"):
        m.fit(walk(20, 2), None)
    assert m.forecasts_ is None


def test_column_selection_and_adjust_indices():
    X = np.arange(12.0).reshape(3, 4)
    m = LaggedGoalLearner([2, 0], [0])
    np.testing.assert_array_equal(m._input_data_transformation(X), X[:, [2, 0]])
    np.testing.assert_array_equal(m._output_data_transformation(X), X[:, [0]])
    empty = []
    m._adjust_indices(target_columns=empty)
    assert m.target_columns is empty and m.feature_columns == []
    assert m._input_data_transformation(X) is X and m._output_data_transformation(X) is X
    del m.feature_columns
    assert m._input_data_transformation(X) is X


# ------------------------------------------------------------------------------------ fitting


@pytest.mark.parametrize("n,cached_rows", [(4, 4), (5, 4), (3, 3)])
def test_cached_window_is_a_copy_of_the_last_rows(n, cached_rows):
    X = walk(n, 2)
    m = LaggedGoalLearner(regressor=plain_pipe(2), lookback_window=4).fit(X, None)
    np.testing.assert_array_equal(m.cached_last_window_train_set_, X[n - cached_rows :])
    before = m.predict()
    X[:] = 0.0
    np.testing.assert_array_equal(m.predict(), before)
    m.predict()[:] = -1.0
    np.testing.assert_array_equal(m.predict(), before)


def test_targets_from_columns_or_from_y():
    X = walk(50, 2)
    base = LaggedGoalLearner(regressor=plain_pipe(3), lookback_window=3, prediction_horizon=2)
    a = clone(base).fit(X, None)
    b = clone(base).fit(X, X * 7.0)  # ignored while the targets come from the columns
    np.testing.assert_array_equal(a.forecasts_, b.forecasts_)
    c = clone(base)
    c.use_target_columns_ = False
    c.fit(X, X[:, ::-1] * 2.0)
    assert c.forecasts_.shape == (2, 2)
    assert not np.allclose(c.forecasts_, a.forecasts_)
    d = clone(base)
    del d.use_target_columns_  # restored from an older state: targets from the columns
    np.testing.assert_array_equal(d.fit(X, None).forecasts_, a.forecasts_)


def test_exogenous_imputer_fitted_on_exogenous_positions():
    X = walk(30, 6)
    m = LaggedGoalLearner([0, 2, 5], [2], regressor=plain_pipe(2), lookback_window=2).fit(X, None)
    np.testing.assert_allclose(m.exogenous_imputer.statistics_, X[:, [0, 5]].mean(axis=0))


def test_byte_swapped_input_gives_the_same_model():
    X = walk(40, 2)
    m = LaggedGoalLearner(
        regressor=Pipeline([("m", LinearRegression())]), lookback_window=3, row_mean_center=True
    )
    a = clone(m).fit(X, None).forecasts_
    b = clone(m).fit(X.astype(X.dtype.newbyteorder()), None).forecasts_
    np.testing.assert_allclose(a, b, rtol=1e-12)


def test_pickle_and_clone_of_a_fitted_learner():
    X = walk(40, 3)
    m = build("exogenous look-ahead").fit(X, None)
    restored = pickle.loads(pickle.dumps(m))
    np.testing.assert_array_equal(restored.predict_rowwise_2d(X), m.predict_rowwise_2d(X))
    assert restored.func.__self__ is restored
    assert clone(m).get_params(deep=False).keys() == m.get_params(deep=False).keys()


# ---------------------------------------------------------------------------- future exogenous


class MeanImputer:
    """Column means 2.0 and 10.0, and a record of the calls."""

    def __init__(self):
        self.inner = SimpleImputer().fit(np.array([[1.0, 9.0], [3.0, 11.0]]))
        self.calls = 0

    def transform(self, Z):
        self.calls += 1
        return self.inner.transform(Z)


@pytest.mark.parametrize(
    "supporting,want",
    [
        (None, [[2, 10], [2, 10], [2, 10]]),
        ([[5.0, NAN]], [[5, 10], [2, 10], [2, 10]]),
        ([[1, 2], [3, NAN], [5, 6], [7, 8], [9, 9]], [[1, 2], [3, 10], [5, 6]]),
        ([[1, 2], [3, 4], [5, 6]], [[1, 2], [3, 4], [5, 6]]),
    ],
)
def test_future_exogenous_block(supporting, want):
    history = np.array([[0.0, 1.0, 8.0], [0.0, 3.0, 12.0]])
    block = None if supporting is None else np.array(supporting, dtype=float)
    got = get_future_exogenous_input(MeanImputer(), block, history, [1, 2], 3)
    np.testing.assert_array_equal(got, np.array(want, dtype=float))


def test_future_exogenous_block_of_wrong_width_is_refused_before_imputing():
    imputer = MeanImputer()
    with pytest.raises(ValueError, match=r"supporting_features.shape\[1\] is incorrect"):
        get_future_exogenous_input(imputer, np.ones((3, 3)), np.ones((2, 3)), [1, 2], 3)
    assert imputer.calls == 0


@pytest.mark.parametrize(
    "features,targets,shape,ok,warned",
    [
        ([0, 1, 2], [0], (3, 2), True, None),
        ([0, 1, 2], [0], (2, 2), False, (3, 2)),
        ([0, 1, 2], [0], (3, 3), False, (3, 2)),
        ([0, 1], [0, 1], (3, 1), False, (3, 0)),
        ([0, 1], [0, 1], (3, 0), True, None),
        ([1, 1, 2], [2], (3, 1), True, None),
    ],
)
def test_check_future_exogenous(caplog, features, targets, shape, ok, warned):
    m = LaggedGoalLearner(features, targets, prediction_horizon=3)
    with caplog.at_level(logging.WARNING, logger=lrr.__name__):
        assert m._check_future_exogenous(np.ones(shape)) is ok
    messages = [r.getMessage() for r in caplog.records]
    assert messages == ([] if warned is None else [text("QUILTATSLIBS0008W", *warned)])


def test_check_future_exogenous_refuses_lists():
    with pytest.raises(ValueError, match="QUILTATSLIBS0090E"):
        LaggedGoalLearner([0, 1], [0])._check_future_exogenous([[1.0], [2.0]])


# ---------------------------------------------------------------------------------- prediction


def test_exogenous_forecast_uses_given_future_values(caplog):
    X = walk(60, 3)
    m = build("exogenous look-ahead").fit(X, None)
    F = X[:, [0, 1, 2]]
    future = np.array([[1.0], [NAN], [-2.0]])
    completed = get_future_exogenous_input(m.exogenous_imputer, future, F, [2], 3)
    want = direct_windows(m, F[-4:], completed, [2])[-1].reshape(-1, 2)
    np.testing.assert_allclose(m.predict(supporting_features=future), want, rtol=1e-9)
    with caplog.at_level(logging.WARNING, logger=lrr.__name__):
        got = m.predict(supporting_features=np.ones((2, 1)))
    np.testing.assert_allclose(got, m.forecasts_, rtol=1e-12)
    assert len(caplog.records) == 1
    plain = build("plain").fit(X, None)
    np.testing.assert_array_equal(plain.predict(supporting_features=np.ones((3, 0))), plain.forecasts_)


def test_prediction_errors():
    X = walk(30, 2)
    m = LaggedGoalLearner(regressor=plain_pipe(3), lookback_window=3).fit(X, None)
    with pytest.raises(ValueError, match="QUILTATSLIBS0011E"):
        m.predict(prediction_type="sliding_window")
    bad = X[:3].copy()
    bad[1, 1] = NAN
    with pytest.raises(Exception, match="QUILTATSLIBS0067E"):
        m.predict(bad, prediction_type="rowwise")
    infinite = X[:3].copy()
    infinite[1, 1] = np.inf  # passes the NaN check; the pipeline's imputer is what refuses it
    with pytest.raises(ValueError, match="infinity"):
        m.predict(infinite, prediction_type="rowwise_2d")
    with pytest.raises(Exception, match="QUILTATSLIBS0055E"):
        m.predict_forecast(X[:2, :1])
    with pytest.raises(ValueError, match="QUILTATSLIBS0090E"):
        m.predict_rowwise(None, supporting_features=[[1.0]])
    with pytest.raises(ValueError, match="QUILTATSLIBS0012E"):
        m.predict_rowwise(None)
    unfitted = LaggedGoalLearner()
    assert unfitted.predict_forecast() is None
    with pytest.raises(Exception, match="QUILTATSLIBS0055E"):
        unfitted.predict_forecast(X)


def test_long_new_data_makes_the_training_window_irrelevant():
    X = walk(60, 2)
    m = LaggedGoalLearner(regressor=plain_pipe(3), lookback_window=3, prediction_horizon=2)
    a = m.fit(X[:30], None).predict(X[52:])
    m.cached_last_window_train_set_ = X[40:43] * 5.0
    np.testing.assert_array_equal(m.predict(X[52:]), a)
    assert not np.allclose(m.predict(X[52:54]), a)


def test_row_mean_mode_needs_a_one_step_pipeline_and_ignores_future_values():
    X = walk(40, 2)
    m = LaggedGoalLearner(
        regressor=Pipeline([("m", LinearRegression())]), lookback_window=4,
        prediction_horizon=2, row_mean_center=True,
    ).fit(X, None)
    np.testing.assert_array_equal(
        m.predict_rowwise_2d(X, supporting_features=np.ones((2, 0))), m.predict_rowwise_2d(X)
    )
    m.regressor_ = plain_pipe(4).fit(X, X)
    for call in (m.predict_rowwise_2d, m.predict_rowwise):
        with pytest.raises(ValueError, match="QUILTATSLIBS0013E"):
            call(X)


class Mean:
    def predict(self, Z):
        return Z.reshape(Z.shape[0], -1, 3).mean(axis=2) * 0.0 + 1.0


@pytest.mark.parametrize("remaining,columns", [(0, 2), (1, 2), (-3, 2), (3, 6)])
def test_recursive_step_count(remaining, columns):
    m = LaggedGoalLearner(lookback_window=3)
    windows = walk(5, 6)
    before = windows.copy()
    got = m._predict_rolling_recursive(windows, model=Mean(), remaining_prediction_horizon=remaining)
    assert got.shape == (5, columns)
    np.testing.assert_array_equal(windows, before)


def test_rolling_pipeline_positions_and_debug(capsys):
    X = walk(50, 2)
    svr = LaggedGoalLearner(
        regressor=plain_pipe(3, StandardScaler()), lookback_window=3, prediction_horizon=2,
        short_name="linSVR",
    ).fit(X, None)
    model, scaler = svr.regressor_.steps[-1][1], svr.regressor_.steps[2][1]
    W = SimpleImputer().fit(
        SmallDataWindowTransformer(3).transform(X[:-1])
    ).transform(SmallDataWindowTransformer(3).transform(X))
    np.testing.assert_allclose(svr.predict_rowwise_2d(X)[:, :2], model.predict(scaler.transform(W)))
    none = LaggedGoalLearner(regressor=plain_pipe(3), lookback_window=3, prediction_horizon=0)
    none.regressor_ = svr.regressor_
    none.feature_columns = none.target_columns = [0, 1]
    assert none._predict_rolling(X) is None
    svr.debug = True
    capsys.readouterr()
    svr.predict_rowwise_2d(X)
    lines = capsys.readouterr().out.splitlines()
    heads = [line.split(" ")[0] for line in lines if line.split(" ")[0] in ("targets:", "exogenous:", "Xt:", "yt")]
    assert heads.count("targets:") == 1 and heads.count("exogenous:") == 1 and heads.count("yt") == 2


# ---------------------------------------------------------------------- exogenous segment rows


@pytest.mark.parametrize(
    "imputer", [SimpleImputer(), KNNImputer(n_neighbors=3)], ids=["row-wise", "per-segment"]
)
@pytest.mark.parametrize("lookahead", [True, False])
def test_batched_segment_rows_equal_the_per_segment_path(monkeypatch, imputer, lookahead):
    X = walk(40, 3, seed=5)
    regressor = lookahead_pipe(3, [1], imputer) if lookahead else Pipeline(
        [("window", SmallDataWindowTransformer(3)), ("impute", imputer), ("model", LinearRegression())]
    )
    m = LaggedGoalLearner([0, 1, 2], [0, 2], regressor=regressor, lookback_window=3,
                          prediction_horizon=4).fit(X, None)
    batched = m.predict_rowwise_2d(X)
    seen = []
    real = lrr._batched_segment_rows

    def spy(*args):
        rows = real(*args)
        seen.append(rows is not None)
        return None

    monkeypatch.setattr(lrr, "_batched_segment_rows", spy)
    per_segment = m.predict_rowwise_2d(X)
    assert all(seen) and len(seen) == 4
    np.testing.assert_allclose(batched, per_segment, rtol=1e-12, atol=1e-12)


def test_segments_of_a_foreign_window_step_and_lookahead_limit():
    class Window(SmallDataWindowExogenousTransformer):
        pass

    X = walk(30, 3)
    m = LaggedGoalLearner([0, 1, 2], [0], regressor=Pipeline(
        [("window", Window(2, [1, 2])), ("impute", SimpleImputer()), ("model", LinearRegression())]
    ), lookback_window=2, prediction_horizon=2).fit(X, None)
    assert lrr._batched_segment_rows(m.regressor_.steps[0][1], None, None, 1, np.ones((1, 4, 3))) is None
    np.testing.assert_allclose(
        m.predict_rowwise_2d(X), direct_windows(m, X, fitted_future(m, X), [1, 2]), rtol=1e-9
    )
    m.regressor_.steps[0][1].lookahead_window = 2
    with pytest.raises(ValueError, match="lookahead greater than one"):
        m.predict_rowwise_2d(X)


def test_single_row_zero_horizon_and_debug_of_segments(capsys):
    X = walk(30, 3)
    m = build("exogenous look-ahead", L=3, H=2).fit(X, None)
    one = m.predict_rowwise_2d(X[-1:])
    np.testing.assert_allclose(
        one, direct_windows(m, X[-1:], fitted_future(m, X[-1:]), [2]), rtol=1e-9
    )
    m.prediction_horizon = 0
    assert m._predict_rolling_exog(X) is None
    m.prediction_horizon, m.debug = 2, True
    capsys.readouterr()
    m.predict_rowwise_2d(X)
    heads = [line.split(" ")[0] for line in capsys.readouterr().out.splitlines()]
    assert [h for h in heads if h in ("targets:", "exogenous:", "yt", "yt:")] == [
        "targets:", "exogenous:", "yt", "yt:", "yt", "yt:",
    ]
