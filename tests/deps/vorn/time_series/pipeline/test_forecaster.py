"""Forecaster: construction, input check, step configuration, fitting, the passes through the
steps, prediction input, prediction, intervals and scoring."""

import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import make_scorer, mean_absolute_error
from sklearn.metrics._scorer import neg_mean_absolute_error_scorer
from sklearn.pipeline import FeatureUnion
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from quilta_ts_libs.deps.vorn.preprocessing.transformer import XYScaler
from quilta_ts_libs.deps.vorn.preprocessing.ts_column_transformer import TSColumnTransformer
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten, TargetTransformer
from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster

L, H = 12, 3


def seasonal(n, n_cols=2, seed=0):
    """Columns: a period-12 wave plus a trend, a shifted wave, then noise columns."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=np.float64)
    cols = [np.sin(2 * np.pi * t / 12) + 0.01 * t, np.cos(2 * np.pi * t / 12)]
    cols += [rng.normal(size=n) for _ in range(max(n_cols - 2, 0))]
    return np.column_stack(cols[:n_cols])


def windows_and_targets(series, lookback, horizon):
    """Reference windowing with numpy: flattened lookback rows (oldest first, the columns of a
    row side by side) and the next `horizon` rows of every column, step-major."""
    n = series.shape[0] - lookback - horizon + 1
    inputs = sliding_window_view(series, lookback, axis=0)[:n]  # (n, cols, lookback)
    inputs = inputs.transpose(0, 2, 1).reshape(n, -1)
    targets = sliding_window_view(series[lookback:], horizon, axis=0)[:n]
    return inputs, targets.transpose(0, 2, 1).reshape(n, -1)


def forecaster(final=None, *, steps=None, **kw):
    params = dict(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=L, pred_win=H,
                  store_lookback_history=True)
    params.update(kw)
    if steps is None:
        steps = [("flatten", Flatten()), ("model", final if final is not None else Ridge(1e-3))]
    return Forecaster(steps, **params)


class Recorder(BaseEstimator, TransformerMixin):
    """Pass-through step that keeps what `transform` received; declares `feature_columns`."""

    def __init__(self, feature_columns=None):
        self.feature_columns = feature_columns

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        self.seen_ = np.array(X, copy=True)
        return X


class SetParamsSpy(BaseEstimator):
    """Declares the parameters it is built with and records every `set_params` call."""

    def __init__(self, **declared):
        self.declared = declared
        self.calls = []

    def get_params(self, deep=True):
        return dict(self.declared)

    def set_params(self, **params):
        self.calls.append(params)
        self.declared.update(params)
        return self


class IdentityTargets(TargetTransformer, BaseEstimator):
    """Target transformer whose inverse hands predictions back unchanged."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X

    def inverse_transform(self, y):
        return np.asarray(y)


class SplitConformal(BaseEstimator):
    """Split-conformal intervals: a clone of `estimator` fitted on the first part of the rows,
    bounds at the held-out absolute residuals' conformal quantile around its predictions."""

    def __init__(self, estimator=None, held_out=0.3):
        self.estimator = estimator
        self.held_out = held_out

    def fit(self, X, y):
        y = np.asarray(y).reshape(len(X), -1)
        cut = int(len(X) * (1 - self.held_out))
        self.model_ = clone(self.estimator).fit(X[:cut], y[:cut])
        self.residuals_ = np.abs(y[cut:] - self.model_.predict(X[cut:]).reshape(len(X) - cut, -1))
        return self

    def predict(self, X, alpha=0.05):
        n = self.residuals_.shape[0]
        level = min(np.ceil((n + 1) * (1 - alpha)) / n, 1.0)
        q = np.quantile(self.residuals_, level, axis=0, method="higher")
        pred = self.model_.predict(X).reshape(len(X), -1)
        return pred, np.stack([pred - q, pred + q], axis=1)


class DriftModel(StateSpaceEstimator, BaseEstimator):
    """Random walk with drift on the target columns: the last value plus the mean step."""

    def __init__(self, target_columns=None, pred_win=1):
        self.target_columns = target_columns
        self.pred_win = pred_win

    def fit(self, X, y=None):
        values = np.asarray(X[:, self.target_columns], dtype=np.float64)
        self.last_ = values[-1]
        self.drift_ = (values[-1] - values[0]) / (len(values) - 1)
        return self

    def predict(self, X=None, prediction_type="forecast"):
        steps = np.arange(1, self.pred_win + 1)[:, None]
        if prediction_type == "forecast":
            return self.last_ + steps * self.drift_
        # From every row of X whose horizon lies within X: that row plus the drift.
        values = np.asarray(X[:, self.target_columns], dtype=np.float64)
        values = values[: len(X) - self.pred_win + 1]
        return (values[:, None, :] + steps[None] * self.drift_).reshape(len(values), -1)


class DimensionedRidge(Ridge):
    """A regressor that declares deep-learning sizing parameters without being one."""

    def __init__(self, alpha=1.0, input_dimension=(1,), output_dimension=1):
        super().__init__(alpha=alpha)
        self.input_dimension = input_dimension
        self.output_dimension = output_dimension


class ColumnRidge(Ridge):
    """A regressor that declares `feature_columns` and `lookback_win`."""

    def __init__(self, alpha=1.0, feature_columns=None, lookback_win=None):
        super().__init__(alpha=alpha)
        self.feature_columns = feature_columns
        self.lookback_win = lookback_win


class OutputTypedRidge(Ridge):
    """A regressor that declares `output_type`: its predictions skip the inverse pass."""

    def __init__(self, alpha=1.0, output_type="flatten"):
        super().__init__(alpha=alpha)
        self.output_type = output_type


# ---------------------------------------------------------------- construction and input check

ELEVEN = ["steps", "feature_columns", "target_columns", "time_column", "id_column",
          "lookback_win", "pred_win", "store_lookback_history", "scoring",
          "pred_interval_regressor", "look_ahead_columns"]


def test_defaults_parameters_and_constructor_binding():
    steps = [("model", Ridge())]
    f = Forecaster(steps)
    assert f.steps is steps
    for name in ELEVEN[1:]:
        expected = {"store_lookback_history": False, "scoring": neg_mean_absolute_error_scorer,
                    "look_ahead_columns": []}.get(name)
        assert getattr(f, name) == expected, name
    assert f.scoring is neg_mean_absolute_error_scorer
    assert set(ELEVEN) | {"model", "model__alpha"} <= set(f.get_params())
    assert not hasattr(f, "memory") and not hasattr(f, "lookback_data_X")
    with pytest.raises(TypeError):
        Forecaster(steps, [0])
    with pytest.raises(TypeError):
        Forecaster(steps, memory=None)
    f.set_params(model__alpha=3.0)
    assert f.named_steps["model"].alpha == 3.0 and len(f) == 1 and f[0] is steps[0][1]
    scorer = object()
    assert f.set_scoring(scorer) is None and f.scoring is scorer


def _float_array():
    return np.arange(20.0).reshape(5, 4)


def _with_text(col):
    X = np.arange(20.0).reshape(5, 4).astype(object)
    X[:, col] = [f"2024-01-0{i + 1}" for i in range(5)]
    return X


@pytest.mark.parametrize(
    "make, features, targets, dtype",
    [
        (_float_array, [0, 1], [1, 2], np.float64),
        (lambda: _with_text(3), [0, 1], [1, 2], object),
        (lambda: np.arange(20).reshape(5, 4), [0], [1], np.float64),
        (lambda: np.arange(20).reshape(5, 4).astype(object), [0], [1], np.float64),
        (lambda: np.array([[1.5, 2**60]] * 3, dtype=object), [0], [0], object),
        (_float_array, [], [], np.float64),
    ],
    ids=["float", "text-outside", "int", "object-numbers", "big-int-outside", "no-columns"],
)
def test_check_X_copies_and_casts_value_columns(make, features, targets, dtype):
    X = make()
    before = X.copy()
    got = forecaster(feature_columns=features, target_columns=targets)._check_X(X)
    assert got is not X and got.dtype == dtype
    np.testing.assert_array_equal(X, before)  # the caller's array is untouched
    for c in set(features) | set(targets):
        assert all(type(v) in (float, np.float64) for v in got[:, c])
        np.testing.assert_array_equal(got[:, c].astype(float), X[:, c].astype(float))
    for c in set(range(X.shape[1])) - set(features) - set(targets):
        assert list(got[:, c]) == list(X[:, c])  # other cells keep their values exactly


def test_check_X_passes_tables_and_refuses_bad_arrays():
    f = forecaster(feature_columns=[0, 1], target_columns=[1, 3])
    table = pd.DataFrame(_float_array(), columns=list("abcd"))
    assert f._check_X(table) is table
    with pytest.raises(ValueError):
        f._check_X(_with_text(3))  # text in a target column
    with pytest.raises(ValueError, match="two-dimensional"):
        f._check_X(np.arange(4.0))
    with pytest.raises(TypeError, match="feature_columns and target_columns"):
        forecaster(feature_columns=None)._check_X(_float_array())


@pytest.mark.parametrize(
    "declared, expected",
    [
        ({"lookback_win": 7, "pred_win": 9}, [{"lookback_win": None, "pred_win": 2}]),
        ({"look_ahead_columns": [5], "alpha": 1}, [{"look_ahead_columns": []}]),
        ({"alpha": 1, "inner__lookback_win": 3}, []),
        ({"id_column": 1, "feature_columns": 0, "time_column": 4},
         [{"feature_columns": [0], "time_column": 3, "id_column": None}]),
    ],
)
def test_set_steps_for_fit_pushes_declared_window_parameters_once(declared, expected):
    spy = SetParamsSpy(**declared)
    f = Forecaster([("spy", spy), ("model", Ridge())], feature_columns=[0],
                   target_columns=[1], time_column=3, pred_win=2)
    f._set_steps_for_fit()
    assert spy.calls == expected
    for call in expected:  # key order follows the fixed parameter order
        assert list(call) == [k for k in ["feature_columns", "target_columns", "lookback_win",
                                          "pred_win", "time_column", "id_column",
                                          "look_ahead_columns"] if k in call]


# ---------------------------------------------------------------- fitting and the kept history

@pytest.mark.parametrize(
    "lookback, n_rows, kept",
    [(5, 100, slice(95, 100)), ([3, [1, 5]], 100, slice(94, 100)), (0, 100, None),
     ([], 100, None), (10, 4, slice(0, 4))],
)
def test_kept_history_rows(lookback, n_rows, kept):
    X = seasonal(n_rows)
    f = forecaster(lookback_win=lookback)
    f._store_lookback_history_X(X)
    if kept is None:
        assert f.lookback_data_X is None
    else:
        np.testing.assert_array_equal(f.lookback_data_X, X[kept])
        X[:] = -1.0
        assert (f.lookback_data_X != -1.0).all()
    assert not hasattr(f, "look_ahead_mean")


def test_fit_keeps_a_copy_and_the_look_ahead_means():
    X = seasonal(100, 4)
    X[:, 2] = np.nan
    X[96, 0] = np.nan
    f = forecaster(lookback_win=5, look_ahead_columns=[2, 0])
    f._store_lookback_history_X(X)
    expected_row = [np.nan, np.nanmean(X[95:, 0])]
    np.testing.assert_array_equal(f.look_ahead_mean, np.tile(expected_row, (H, 1)))
    g = forecaster(steps=[("flatten", Flatten()), ("model", Ridge())], lookback_win=5)
    X = seasonal(100)
    g.fit(X)
    np.testing.assert_array_equal(g.lookback_data_X, X[95:])
    X[95:] = 0.0
    assert (g.lookback_data_X != 0.0).any()


def test_fit_without_lookback_or_history():
    spy = SetParamsSpy(lookback_win=3)
    f = forecaster(steps=[("spy", spy), ("model", Ridge())], lookback_win=None)
    with pytest.raises(Exception, match="^Set the lookback window to integer value$"):
        f.fit(seasonal(50))
    with pytest.raises(Exception, match="^Set the lookback window$"):
        f._get_fit_X_y(seasonal(50))
    assert spy.calls == [] and spy.declared == {"lookback_win": 3}
    g = forecaster(store_lookback_history=False).fit(seasonal(60))
    assert not hasattr(g, "lookback_data_X")
    with pytest.raises(Exception, match="^Lookback information is not stored inside model$"):
        g._store_lookback_history_X(seasonal(60))
    with pytest.raises(Exception, match="^Lookback information is not stored inside model$"):
        forecaster(store_lookback_history=False, lookback_win=0)._add_lookback_history_to_X(None)


def test_fit_with_interval_regressor_fits_a_clone_in_place_of_the_last_estimator():
    final = Ridge(alpha=0.5)
    regressor = SplitConformal()
    f = forecaster(final, pred_interval_regressor=regressor).fit(seasonal(200))
    assert not hasattr(final, "coef_")
    assert regressor.estimator is not final
    assert regressor.estimator.get_params() == final.get_params()
    assert hasattr(regressor, "model_")


def test_get_fit_X_y_returns_the_windowed_pair_unfitted():
    X = seasonal(80)
    f = forecaster()
    Xt, yt = f._get_fit_X_y(X)
    ref_X, ref_y = windows_and_targets(X, L, H)
    np.testing.assert_array_equal(Xt, ref_X)
    np.testing.assert_array_equal(yt, ref_y)
    assert not hasattr(f.named_steps["model"], "coef_")
    np.testing.assert_array_equal(f.lookback_data_X, X[-L:])


def test_non_deep_learning_estimator_gets_no_dimensions():
    f = forecaster(DimensionedRidge(input_dimension=(1, 1), output_dimension=99))
    f.fit(seasonal(100))
    assert f.named_steps["model"].input_dimension == (1, 1)
    assert f.named_steps["model"].output_dimension == 99


# ---------------------------------------------------------------- passes through the steps

def _square_first_three():
    return TSColumnTransformer([("square", FunctionTransformer(np.square), [0, 1, 2])])


def _keep_all():
    return FeatureUnion([("same", FunctionTransformer())])


@pytest.mark.parametrize(
    "adder, lookback, columns, lookbacks",
    [
        (_square_first_three, 10, [0, 2, 5, 6, 7], [10, 10, 1, 1, 1]),
        (_square_first_three, [10, 4], [0, 2, 5, 6, 7], [10, 4, 1, 1, 1]),
        (_keep_all, 10, [0, 2], [10, 10]),
    ],
)
def test_column_adding_step_extends_later_steps(adder, lookback, columns, lookbacks):
    recorder = Recorder()
    f = Forecaster(
        [("add", adder()), ("record", recorder), ("flatten", Flatten()), ("model", ColumnRidge())],
        feature_columns=[0, 2], target_columns=[0], lookback_win=lookback, pred_win=1,
    )
    X = seasonal(120, 5)
    f.fit(X)
    flatten = f.named_steps["flatten"]
    assert flatten.feature_columns == columns and flatten.lookback_win == lookbacks
    assert recorder.feature_columns == [0, 2]  # declares only one of the two
    final = f.named_steps["model"]  # the last estimator keeps the pushed values
    assert final.feature_columns == [0, 2] and final.lookback_win == lookback
    # A refit starts again from the forecaster's own values.
    f.fit(X)
    assert flatten.feature_columns == columns and flatten.lookback_win == lookbacks
    assert f.predict(X[-30:], prediction_type="training").shape[1] == 1


def test_narrowing_step_is_logged(caplog):
    select = FunctionTransformer(lambda X: X[:, :4])
    f = Forecaster([("select", select), ("model", Ridge())], feature_columns=[0],
                   target_columns=[0], lookback_win=1, pred_win=1)
    X = seasonal(40, 6)
    with caplog.at_level(logging.INFO, logger=Forecaster.__module__):
        f.fit(X, X[:, 0])
    assert [r.getMessage() for r in caplog.records] == [
        "Applying select has reduced the number of columns. It may results in violation"
    ]


def _rows(n, width):
    return np.arange(n * width, dtype=np.float64).reshape(n, width)


@pytest.mark.parametrize(
    "pred_win, z, expected",
    [
        (3, _rows(4, 3), np.array([[0, 3, 1, 4, 2, 5], [6, 9, 7, 10, 8, 11]], dtype=float)),
        (3, _rows(5, 3), np.array([[0, 3, 1, 4, 2, 5], [6, 9, 7, 10, 8, 11]], dtype=float)),
        (3, _rows(1, 3), np.empty((0, 6))),
        (1, np.arange(10.0), np.arange(10.0).reshape(5, 2)),
    ],
    ids=["four-rows", "fifth-dropped", "one-row", "one-step"],
)
def test_inverse_pass_relays_target_blocks(pred_win, z, expected):
    f = Forecaster([("targets", IdentityTargets()), ("model", Ridge())], target_columns=[0, 1],
                   pred_win=pred_win)
    got = f._inverse_data_transformation(z)
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)


def test_passes_with_only_the_last_estimator_and_the_inverse_order():
    X, y = seasonal(10), np.arange(10.0)
    f = Forecaster([("model", Ridge())], target_columns=[0], pred_win=1)
    for Xo, yo in (f._forward_fit_data_transformation(X, y), f._forward_data_transformation(X, y)):
        assert Xo is X and yo is y
    assert f._inverse_data_transformation(y) is y
    scaler = XYScaler(StandardScaler()).fit(X, _rows(10, 3) ** 2)
    g = Forecaster([("scale", scaler), ("targets", IdentityTargets()), ("model", Ridge())],
                   target_columns=[0], pred_win=3)
    z = _rows(4, 3)
    np.testing.assert_allclose(g._inverse_data_transformation(z),
                               scaler.y_scaler_.inverse_transform(z))


def test_windowing_then_scaling_end_to_end():
    X = seasonal(150)
    f = forecaster(steps=[("flatten", Flatten()), ("scale", XYScaler(StandardScaler())),
                          ("model", Ridge(1.0))], store_lookback_history=False)
    f.fit(X)
    inputs, targets = windows_and_targets(X, L, H)
    xs, ys = StandardScaler().fit(inputs), StandardScaler().fit(targets)
    ref = Ridge(1.0).fit(xs.transform(inputs), ys.transform(targets))
    expected = ys.inverse_transform(ref.predict(xs.transform(X[-L:].reshape(1, -1))))
    np.testing.assert_allclose(f.predict(X[-L:]), expected.reshape(H, 2), rtol=1e-9)


# ---------------------------------------------------------------- prediction input

@pytest.mark.parametrize(
    "look_ahead, exogenous, error",
    [
        ([4], np.array([7.0, 8.0, 9.0]), None),
        ([4], np.array([7.0, 8.0]), "number of rows in exogenous cols should match with pred win."),
        ([1, 4], np.array([7.0, 8.0, 9.0]), "exogenous cols not in proper format."),
        ([4, 1], np.array([[7.0, 1.0], [8.0, 2.0], [9.0, 3.0]]), None),
    ],
)
def test_add_exogenous_rows(look_ahead, exogenous, error):
    X = _rows(10, 6)
    f = forecaster(look_ahead_columns=look_ahead)
    if error:
        with pytest.raises(AssertionError, match=f"^{error}$".replace(".", r"\.")):
            f._add_exogenous_to_X(X, exogenous)
        return
    got = f._add_exogenous_to_X(X, exogenous)
    assert got.shape == (13, 6)
    np.testing.assert_array_equal(got[:10], X)
    values = exogenous.reshape(3, -1)
    for i, c in enumerate(look_ahead):
        np.testing.assert_array_equal(got[10:, c], values[:, i])
    others = [c for c in range(6) if c not in look_ahead]
    assert np.isnan(got[10:, others]).all()


def test_add_lookback_history():
    kept = _rows(6, 2)
    f = forecaster(lookback_win=0)
    f.lookback_data_X = kept
    X = _rows(3, 2)
    assert f._add_lookback_history_to_X(X) is X and f._add_lookback_history_to_X(None) is None
    f.lookback_win = []
    assert f._add_lookback_history_to_X(X) is X
    f.lookback_win = 6
    copy = f._add_lookback_history_to_X(None)
    copy[:] = -1
    assert (f.lookback_data_X != -1).all()
    f.lookback_win = [2, [0, 3]]
    np.testing.assert_array_equal(f._add_lookback_history_to_X(X), np.vstack([kept, X]))


# ---------------------------------------------------------------- prediction

@pytest.mark.parametrize(
    "prediction_type, rows_seen, shape",
    [("forecast", L + H, (H, 2)), ("rolling", L + 30 + H, (31 * H, 2)),
     ("training", 30, (30 - L - H + 1, 2 * H)), ("sliding", L + 30, (30 - H + 1, 2 * H)),
     ("batch", L + 30, (30 - H + 1, 2 * H))],
)
def test_prediction_types(prediction_type, rows_seen, shape):
    X = seasonal(230)
    f = forecaster(steps=[("record", Recorder()), ("flatten", Flatten()), ("model", Ridge(1e-3))])
    f.fit(X[:200])
    got = f.predict(X[200:], prediction_type=prediction_type)
    seen = f.named_steps["record"].seen_
    assert got.shape == shape and seen.shape == (rows_seen, 2)
    if prediction_type == "forecast":
        np.testing.assert_array_equal(seen[:L], X[-L:])
        assert (seen[L:] == 0).all()
    if prediction_type in ("sliding", "batch"):
        np.testing.assert_array_equal(seen, X[200 - L:])


def test_forecast_from_history_equals_the_fitted_regressor_on_the_last_window():
    X = seasonal(300)
    f = forecaster().fit(X)
    inputs, targets = windows_and_targets(X, L, H)
    reference = Ridge(1e-3).fit(inputs, targets)
    last = X[-L:].reshape(1, -1)  # oldest row first, the columns of a row side by side
    expected = reference.predict(last).reshape(H, 2)
    np.testing.assert_allclose(f.predict(), expected, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(f.predict(X[-L:], prediction_type="forecast"),
                               f.predict(None), rtol=1e-12)


def test_sliding_equals_the_regressor_on_every_window_and_score_is_minus_mae():
    X = seasonal(360)
    train, new = X[:300], X[300:] + np.random.default_rng(1).normal(0, 0.05, (60, 2))
    f = forecaster().fit(train)
    inputs, targets = windows_and_targets(np.vstack([train[-L:], new]), L, H)
    reference = Ridge(1e-3).fit(*windows_and_targets(train, L, H))
    got = f.predict(new, prediction_type="sliding")
    np.testing.assert_allclose(got, reference.predict(inputs), rtol=1e-9, atol=1e-12)
    truth = sliding_window_view(new, H, axis=0).transpose(0, 2, 1).reshape(-1, 2 * H)
    np.testing.assert_array_equal(truth, targets)
    expected = -np.mean(np.abs(truth - got))
    assert f.score(new) == pytest.approx(expected, rel=1e-12)
    assert f.score(new, y=np.ones(3)) == f.score(new)  # y is never read
    weights = np.linspace(1, 2, len(truth))
    assert f.score(new, sample_weight=weights) == pytest.approx(
        -mean_absolute_error(truth, got, sample_weight=weights), rel=1e-12)


def test_forecast_row_checks_and_missing_input():
    X = seasonal(100)
    f = forecaster(store_lookback_history=False).fit(X)
    too_long = r"^lookback window cannot be greater than the data-set size\.$"
    with pytest.raises(Exception, match=too_long):
        f.predict(X[-L + 1:])
    assert f.predict(X[-L:]).shape == (H, 2)
    with pytest.raises(ValueError, match="no rows to predict from"):
        f.predict()
    g = forecaster(pred_win=0, steps=[("record", Recorder()), ("flatten", Flatten()),
                                      ("model", Ridge())]).fit(X)
    g.predict(prediction_type="forecast")
    assert g.named_steps["record"].seen_.shape == (L, 2)
    g.predict(X[:20], prediction_type="rolling")
    assert g.named_steps["record"].seen_.shape == (L + 20, 2)


def _look_ahead_forecaster():
    # Column 2 is known in advance; the windows carry its values over the horizon.
    return forecaster(steps=[("record", Recorder()), ("flatten", Flatten()),
                             ("model", Ridge(1e-3))],
                      feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2])


MATRIX_WARNING = pytest.mark.filterwarnings("ignore:the matrix subclass:PendingDeprecationWarning")


@MATRIX_WARNING
def test_look_ahead_forecast_rows():
    X = seasonal(200, 3)
    f = _look_ahead_forecaster().fit(X)
    recorder = f.named_steps["record"]
    future = np.array([1.0, 2.0, 3.0])
    with_values = f.predict(supporting_features=np.asmatrix(future).T)
    np.testing.assert_array_equal(recorder.seen_[L:, 2], future)
    assert (recorder.seen_[L:, :2] == 0).all()
    np.testing.assert_array_equal(recorder.seen_[:L], X[-L:])
    assert with_values.shape == (H, 1)
    f.predict()
    np.testing.assert_allclose(recorder.seen_[L:, 2], np.full(H, np.mean(X[-L:, 2])))
    # A gap in the history reaches the steps as a gap; only the future rows are filled.
    gap = X[-5:].copy()
    gap[1, 0] = np.nan
    with pytest.raises(ValueError):  # the regressor refuses the missing value
        f.predict(gap)
    assert np.isnan(recorder.seen_[L - 4, 0]) and not np.isnan(recorder.seen_[L:]).any()
    # The forward pass in _get_predict_X sees zeros in the future rows.
    Xt = f._get_predict_X(None)
    assert (Xt[0, -H:] == 0).all()


@MATRIX_WARNING
def test_look_ahead_matrix_with_two_columns_and_one_step():
    X = seasonal(200, 4)
    f = forecaster(feature_columns=[0, 1], target_columns=[0], look_ahead_columns=[2, 3],
                   pred_win=1).fit(X)
    with pytest.raises(AssertionError, match="should match with pred win"):
        f.predict(supporting_features=np.matrix([[1.0, 2.0]]))
    assert f.predict(supporting_features=np.array([[1.0, 2.0]])).shape == (1, 1)


def test_predict_uses_the_interval_regressors_point_predictions():
    X = seasonal(300)
    regressor = SplitConformal()
    f = forecaster(pred_interval_regressor=regressor).fit(X)
    window = X[-L:].reshape(1, -1)
    np.testing.assert_allclose(f.predict(), regressor.model_.predict(window).reshape(H, 2))


def test_output_type_estimator_skips_the_inverse_pass():
    X = seasonal(200)
    f = forecaster(OutputTypedRidge(1e-3)).fit(X)
    plain = forecaster().fit(X)
    np.testing.assert_allclose(f.predict(), plain.predict(), rtol=1e-9)
    raw = f.predict(X[-40:], prediction_type="sliding")
    assert raw.shape == (40 - H + 1, 2 * H)


# ---------------------------------------------------------------- state-space last estimator

def test_state_space_road():
    X = seasonal(120)
    recorder = Recorder()
    f = Forecaster([("record", recorder), ("drift", DriftModel())], feature_columns=[0, 1],
                   target_columns=[0, 1], pred_win=H, store_lookback_history=True)
    f.fit(X)
    assert not hasattr(f, "lookback_data_X") and f.named_steps["drift"].pred_win == H
    drift = (X[-1] - X[0]) / (len(X) - 1)
    np.testing.assert_allclose(f.predict(), X[-1] + np.arange(1, H + 1)[:, None] * drift)
    assert f._get_predict_X(None) is None
    new = X[:20]
    sliding = f.predict(new, prediction_type="sliding")
    assert sliding.shape == (20 - H + 1, 2 * H)
    np.testing.assert_array_equal(recorder.seen_, new)  # no history in front
    truth = sliding_window_view(new, H, axis=0).transpose(0, 2, 1).reshape(-1, 2 * H)
    assert f.score(new) == pytest.approx(-np.mean(np.abs(truth - sliding)))
    with pytest.raises(ValueError, match="state-space"):
        clone(f).set_params(pred_interval_regressor=SplitConformal()).fit(X)


# ---------------------------------------------------------------- intervals

def test_interval_blocks_for_two_targets():
    X = seasonal(400) + np.random.default_rng(2).normal(0, 0.05, (400, 2))
    regressor = SplitConformal()
    f = forecaster(pred_interval_regressor=regressor).fit(X[:340])
    got = f.predict_interval(None)
    assert got.shape == (H, 6)
    lower, middle, upper = got[:, :2], got[:, 2:4], got[:, 4:]
    np.testing.assert_allclose(middle, f.predict())
    n = regressor.residuals_.shape[0]
    q = np.quantile(regressor.residuals_, np.ceil((n + 1) * 0.95) / n, axis=0, method="higher")
    np.testing.assert_allclose(upper - middle, q.reshape(H, 2))
    np.testing.assert_allclose(middle - lower, q.reshape(H, 2))
    shapes = {t: f.predict_interval(X[340:], t).shape for t in ("sliding", "training", "rolling")}
    assert shapes == {"sliding": (60 - H + 1, 6 * H), "training": (60 - L - H + 1, 6 * H),
                      "rolling": (60 + 1, 6 * H)}
    sliding = f.predict_interval(X[340:], "sliding")
    np.testing.assert_allclose(sliding[:, 2 * H:4 * H],
                               f.predict(X[340:], prediction_type="sliding"))
    short = clone(f).set_params(store_lookback_history=False).fit(X[:340])
    with pytest.raises(Exception, match="lookback window cannot"):
        short.predict_interval(X[:L - 1])
    assert short.predict_interval(X[:L]).shape == (H, 6)


def test_intervals_surround_the_forecast_with_look_ahead_values():
    X = seasonal(300, 3)
    f = _look_ahead_forecaster().set_params(pred_interval_regressor=SplitConformal()).fit(X)
    got = f.predict_interval(None)
    np.testing.assert_allclose(got[:, 1:2], f.predict())
    assert (got[:, 0] <= got[:, 1]).all() and (got[:, 1] <= got[:, 2]).all()


def test_intervals_need_a_regressor():
    X = seasonal(100)
    f = forecaster().fit(X)
    with pytest.raises(ValueError, match="pred_interval_regressor"):
        f.predict_interval(None)
    assert f.predict().shape == (H, 2)


# ---------------------------------------------------------------- scoring

@pytest.mark.parametrize(
    "n_rows, pred_win, targets, expected",
    [
        (5, 1, [1], _rows(5, 3)[:, [1]]),
        (3, 3, [0], np.array([[0.0, 3.0, 6.0]])),
        (4, 3, [2, 0], np.array([[2, 0, 5, 3, 8, 6], [5, 3, 8, 6, 11, 9]], dtype=float)),
    ],
    ids=["one-step", "exactly-pred_win-rows", "two-targets-step-major"],
)
def test_ground_truth_layout(n_rows, pred_win, targets, expected):
    f = forecaster(target_columns=targets, pred_win=pred_win)
    np.testing.assert_array_equal(f._generate_ground_truth(_rows(n_rows, 3)), expected)


@pytest.mark.parametrize(
    "store, lookback, cut",
    [(False, 5, 5), (False, [2, [1, 6]], 7), (True, 5, 0), (True, [2, [1, 6]], 0)],
)
def test_score_lookback_cut(store, lookback, cut):
    X = seasonal(150)
    f = forecaster(lookback_win=lookback, store_lookback_history=store,
                   feature_columns=[0, 1]).fit(X[:120])
    new = X[120:]
    truth = f._generate_ground_truth(new)[cut:]
    pred = f.predict(new, prediction_type="sliding")
    assert pred.shape[0] == truth.shape[0] == 30 - H + 1 - cut
    assert f.score(new) == pytest.approx(-mean_absolute_error(truth, pred))


def test_score_edges():
    t = np.arange(200.0)
    line = np.column_stack([t, 2 * t])
    f = forecaster(LinearRegression()).fit(line[:150])
    assert f.score(line[150:]) == pytest.approx(0.0, abs=1e-6)
    with pytest.raises(ValueError, match="fewer than pred_win"):
        f.score(line[:2])
    g = Forecaster([("drift", DriftModel())], feature_columns=[0], target_columns=[0],
                   pred_win=2, lookback_win=4).fit(line)
    with pytest.raises(ValueError, match="cannot be scored"):
        g.score(line[:10])  # the lookback cut leaves fewer true rows than predictions
    f.set_scoring(make_scorer(mean_absolute_error, greater_is_better=False, sample_weight=None))
    with pytest.raises(TypeError):  # sample_weight given twice
        f.score(line[150:], sample_weight=np.ones(48))


# ---------------------------------------------------------------- clone and pickle

def test_clone_and_pickle_unfitted_and_fitted():
    X = seasonal(200)
    f = forecaster(look_ahead_columns=[])
    copy = clone(f)
    assert copy.get_params(deep=False).keys() == f.get_params(deep=False).keys()
    assert copy.steps[0][1] is not f.steps[0][1]
    restored = pickle.loads(pickle.dumps(f))
    assert restored.get_params()["flatten__lookback_win"] == 1
    f.fit(X)
    again = pickle.loads(pickle.dumps(f))
    np.testing.assert_array_equal(again.predict(), f.predict())
    np.testing.assert_array_equal(again.predict(X[-40:], prediction_type="sliding"),
                                  f.predict(X[-40:], prediction_type="sliding"))
    refit = clone(f).fit(X)
    np.testing.assert_allclose(refit.predict(), f.predict())


class _LastWindowRow(BaseEstimator):
    """Forecasts the last row of each window tensor: shows which columns were windowed."""

    def fit(self, X, y=None):
        return self

    def predict(self, X):
        return np.asarray(X)[:, -1, :]


def test_window_tensor_step_windows_the_pipelines_columns():
    # the window step of the sequence-network search space is built before the pipeline knows
    # its columns: the pipeline points it at them (column 0 is time, not a target)
    from quilta_ts_libs.deps.vorn.utils.forecast_stage_plan import get_timeseries_DL_forcaster_dag

    series = np.column_stack([np.arange(40.0), seasonal(40, n_cols=2)])
    _, window = get_timeseries_DL_forcaster_dag()[1][0]
    forecaster = Forecaster([("TimeTensorTransformer", window), ("last", _LastWindowRow())],
                            feature_columns=[2, 1], target_columns=[2, 1], lookback_win=4,
                            pred_win=1).fit(series)
    assert (window.feature_col_index, window.target_col_index) == ([2, 1], [2, 1])
    np.testing.assert_array_equal(np.ravel(forecaster.predict(series)), series[-1, [2, 1]])
