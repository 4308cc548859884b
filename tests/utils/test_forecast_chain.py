"""Forecasting pipeline: column roles, restore, exogenous state, future exogenous values and
forecasts past the trained horizon (pass mechanics and end to end against a direct
recursion)."""

import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

from quilta_ts_libs.sklearn.cached_lag_builders import SmallDataWindowTransformer
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner
from quilta_ts_libs.transforms.imputers import previous
from quilta_ts_libs.utils.forecast_chain import ForecastChain
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import UnrolledBlender

NAN = np.nan
LOGGER = "quilta_ts_libs.utils.forecast_chain"


def text(code):
    return Messages.get_message(message_id=code)


class Recorder(BaseEstimator):
    """Final step that records every call; its forecast of step i after a series of n rows
    is n + i (1-based), repeated over `width` columns."""

    def __init__(self, horizon=3, width=1):
        self.horizon = horizon
        self.width = width

    def fit(self, X, y=None):
        self.calls_ = []
        return self

    def predict(self, X=None, **kwargs):
        self.calls_.append((None if X is None else np.array(X, copy=True), kwargs))
        start = 0 if X is None else len(X)
        steps = start + np.arange(1.0, self.horizon + 1)
        return np.repeat(steps[:, None], self.width, axis=1)


def fitted(chain, X=None):
    return chain.fit(np.zeros((4, 1)) if X is None else X)


def records(chain):
    return chain.steps[-1][1].calls_


# --------------------------------------------------------------------- construction, roles


@pytest.mark.parametrize("kwargs, targets, features, exogenous, shared", [
    ({}, [], [], False, False),
    ({"target_columns": [0], "feature_columns": -1}, [0], [0], False, True),
    ({"target_columns": [0], "feature_columns": [0, 1, 2]}, [0], [0, 1, 2], True, False),
    ({"target_columns": [1, 0], "feature_columns": [0, 1, 1]}, [1, 0], [0, 1, 1], False, False),
    ({"target_columns": [0]}, [0], [], True, False),
    ({"feature_columns": -1}, [], [], False, True),
])
def test_construction_resolves_column_roles(kwargs, targets, features, exogenous, shared):
    chain = ForecastChain([("model", Recorder())], **kwargs)
    assert chain.target_columns == targets and chain.feature_columns == features
    assert (chain.feature_columns is chain.target_columns) is shared
    assert chain.is_exogenous_pipeline_ is exogenous
    assert chain.prediction_horizon == 1
    assert chain.exogenous_state_ is None and chain.future_exogenous_cache_ is None
    model = chain.default_exogenous_model_
    assert type(model) is previous and model.default_value == 0
    assert chain.get_params(deep=False) == {
        "steps": chain.steps, "feature_columns": features, "target_columns": targets,
        "prediction_horizon": 1, "exogenous_state_": None,
    }


def test_constructor_keeps_state_and_hands_pipeline_options_on():
    state = np.array([1.0, 2.0])
    chain = ForecastChain([("model", Recorder())], [0, 1, 2], [0], 4, state, verbose=True)
    assert chain.exogenous_state_ is state and chain.prediction_horizon == 4
    assert chain.verbose is True
    with pytest.raises(ValueError):
        ForecastChain([("model", Recorder())], feature_columns=np.array([0, 1]))


def test_clone_and_set_params_keep_roles_and_exogenous_flag_in_step():
    state = np.array([3.0])
    chain = ForecastChain([("model", Recorder())], [0, 1], [0], 2, state)
    twin = clone(chain)
    assert twin is not chain and twin.steps[0][1] is not chain.steps[0][1]
    assert (twin.feature_columns, twin.target_columns, twin.prediction_horizon) == ([0, 1], [0], 2)
    assert twin.is_exogenous_pipeline_ is True
    np.testing.assert_array_equal(twin.exogenous_state_, state)

    # (params, targets, features, exogenous), applied one after the other
    for params, targets, features, exogenous in [
        ({"feature_columns": [0]}, [0], [0], False),
        ({"target_columns": [1], "feature_columns": -1}, [1], [1], False),
        ({"target_columns": [2]}, [2], [1], True),
        ({"feature_columns": None}, [2], [], True),
        ({"target_columns": None, "feature_columns": None}, [], [], False),
        ({"prediction_horizon": 5, "model__horizon": 5}, [], [], False),
    ]:
        assert chain.set_params(**params) is chain
        assert (chain.target_columns, chain.feature_columns) == (targets, features)
        assert chain.is_exogenous_pipeline_ is exogenous
    assert chain.prediction_horizon == 5 and chain.steps[0][1].horizon == 5


# -------------------------------------------------------------------------------- restore


class Settings(BaseEstimator):
    """Final step that only carries the settings the restore reads."""

    def __init__(self, **attrs):
        self.__dict__.update(attrs)

    def fit(self, X, y=None):
        return self


def restored(chain, drop):
    state = dict(chain.__getstate__())
    for name in drop:
        state.pop(name, None)
    out = ForecastChain.__new__(ForecastChain)
    out.__setstate__(state)
    return out


ROLES = ("is_exogenous_pipeline_", "feature_columns", "target_columns", "prediction_horizon")


@pytest.mark.parametrize("attrs, keep, expected, warned", [
    ({"target_column_indices": [2], "prediction_win": 3}, {},
     {"feature_columns": [2], "target_columns": [2], "prediction_horizon": 3}, False),
    ({"target_column_indices": [2], "prediction_win": 3}, {"target_columns": [0, 1]},
     {"feature_columns": [2], "target_columns": [0, 1], "prediction_horizon": 3}, False),
    ({}, {}, {"feature_columns": [], "target_columns": [], "prediction_horizon": 1}, True),
    ({"pred_win": 4}, {}, {"feature_columns": [], "target_columns": [], "prediction_horizon": 4},
     True),
])
def test_restore_infers_missing_roles_from_the_final_estimator(attrs, keep, expected, warned,
                                                               caplog):
    chain = ForecastChain([("model", Settings(**attrs))], [7], [7], 9)
    for name, value in keep.items():
        setattr(chain, name, value)
    drop = [name for name in ROLES if name not in keep] + ["exogenous_state_"]
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = restored(chain, drop)
    assert out.is_exogenous_pipeline_ is False and out.exogenous_state_ is None
    for name, value in expected.items():
        assert getattr(out, name) == value
    messages = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]
    assert messages[0] == ("INFO", "Inferring parameters")
    assert (("WARNING", "Encounter an issue inferring parameters") in messages) is warned
    assert messages[-1][0] == "INFO" and "'prediction_horizon'" in messages[-1][1]


def test_restore_of_a_complete_state_infers_nothing(caplog):
    chain = fitted(ForecastChain([("model", Recorder())], [0, 1], [0], 3), np.ones((2, 2)))
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = restored(chain, ["exogenous_state_"])
        back = pickle.loads(pickle.dumps(chain))
    assert not [r for r in caplog.records if r.name == LOGGER]
    assert out.exogenous_state_ is None
    assert (back.feature_columns, back.target_columns, back.is_exogenous_pipeline_) == (
        [0, 1], [0], True)
    np.testing.assert_array_equal(back.exogenous_state_, chain.exogenous_state_)


def test_restore_without_steps_ends_with_the_window_error():
    chain = ForecastChain([("model", Recorder())])
    state = dict(chain.__getstate__())
    state["steps"] = []
    for name in ROLES:
        state.pop(name)
    with pytest.raises(IndexError):
        ForecastChain.__new__(ForecastChain).__setstate__(state)


# ------------------------------------------------------------------ fit and exogenous state


@pytest.mark.parametrize("features, targets, X, indices, state", [
    ([0, 1, 2], [1], [[NAN, 1, 2], [3, 4, 5], [6, NAN, 8]], [0, 2], [6, 8]),
    ([3, 0], [0], [[0, 0, 0, 1], [0, 0, 0, 2]], [3], [2]),
    ([0, 1, 2], [0], [[1, 10, 20], [2, NAN, 21], [3, NAN, 22], [4, NAN, 23]], [1, 2], [10, 23]),
    ([2, 0, 2], [1], [[1, 0, 5], [2, 0, 6]], [2, 0, 2], [6, 2, 6]),
    ([0], [0, 1], [[1, 2], [3, 4]], [], []),
])
def test_fit_saves_the_last_exogenous_row(features, targets, X, indices, state):
    chain = ForecastChain([("model", Recorder())], features, targets)
    assert chain._get_exogenous_indices() == indices
    X = np.array(X, dtype=float)
    assert chain.fit(X) is chain
    assert chain.exogenous_state_.shape == (len(state),)
    np.testing.assert_array_equal(chain.exogenous_state_, state)
    # the saved state is no view of the caller's array
    X[:] = -1.0
    np.testing.assert_array_equal(chain.exogenous_state_, state)


def test_fit_of_a_non_exogenous_pipeline_keeps_the_state_and_passes_fit_params():
    seen = {}

    class Weighted(Recorder):
        def fit(self, X, y=None, sample_weight=None):
            seen["w"] = sample_weight
            return super().fit(X, y)

    chain = ForecastChain([("model", Weighted())], -1, [0], exogenous_state_="kept")
    chain.fit(np.ones((3, 1)), model__sample_weight=[1, 2, 3])
    assert chain.exogenous_state_ == "kept" and seen["w"] == [1, 2, 3]


def test_state_that_stays_missing_is_refused_before_any_step_is_fitted():
    chain = ForecastChain([("model", Recorder())], [0, 1], [0], exogenous_state_="old")
    chain.default_exogenous_model_ = FunctionTransformer()  # fills nothing
    with pytest.raises(ValueError, match="Unable to properly save state for exogenous features"):
        chain.fit(np.array([[1.0, 2.0], [3.0, NAN]]))
    assert chain.exogenous_state_ == "old" and not hasattr(chain.steps[0][1], "calls_")


def test_adjust_indices_reaches_the_steps_of_a_non_exogenous_pipeline_only():
    learner = LaggedGoalLearner([0], [0])
    chain = ForecastChain([("id", FunctionTransformer()), ("model", learner)], -1, [0])
    chain._adjust_indices()
    assert chain.target_columns == [] and learner.target_columns == []
    targets, features = [1, 2], [2, 1]
    chain._adjust_indices(target_columns=targets, feature_columns=features)
    assert chain.target_columns is targets and chain.feature_columns is features
    assert learner.target_columns is targets and learner.feature_columns is features
    assert chain.is_exogenous_pipeline_ is False

    exogenous = ForecastChain([("model", learner)], [0, 1], [0])
    with pytest.raises(RuntimeError, match="Should not call adjust_indices on an exogenous"):
        exogenous._adjust_indices(target_columns=[0], feature_columns=[0])
    assert exogenous.target_columns == [0] and exogenous.feature_columns == [0, 1]


# ------------------------------------------------------------------------- pass mechanics


@pytest.mark.parametrize("horizon, window, n_obs, seen, expected", [
    (3, None, 0, [None], [1, 2, 3]),
    (6, 4, 0, [None], [1, 2, 3, 4]),
    (3, 3, 5, [5], [6, 7, 8]),
    (3, 7, 0, [None, 3, 6], [1, 2, 3, 4, 5, 6, 7]),
    (3, 7, 10, [10, 13, 16], [11, 12, 13, 14, 15, 16, 17]),
    (2, 5, 1, [1, 3, 5], [2, 3, 4, 5, 6]),
])
def test_passes_feed_forecasts_back(horizon, window, n_obs, seen, expected):
    chain = fitted(ForecastChain([("model", Recorder(horizon))], -1, [0], horizon))
    X = np.arange(1.0, n_obs + 1).reshape(-1, 1) if n_obs else None
    kwargs = {} if window is None else {"forecast_window": window}
    out = chain.predict(X, **kwargs)
    np.testing.assert_array_equal(out.ravel(), expected)
    calls = records(chain)
    assert [None if x is None else len(x) for x, _ in calls] == seen
    assert all(kw == {} for _, kw in calls)
    # each pass sees the caller's rows, then the earlier forecasts as observations
    if len(calls) > 1:
        np.testing.assert_array_equal(calls[-1][0].ravel(), np.arange(1.0, seen[-1] + 1))


@pytest.mark.parametrize("window", [0, -2])
def test_forecast_window_below_one_is_refused_before_any_step(window):
    chain = fitted(ForecastChain([("model", Recorder())], -1, [0], 3))
    with pytest.raises(Exception, match=text("QUILTATSLIBS0106E")):
        chain.predict(forecast_window=window)
    assert records(chain) == []


def test_rows_appended_between_passes_keep_the_series_layout():
    # targets in columns 2 and 0, column 1 unused: forecasts land on their own columns, the
    # unused column keeps its last value, the result is in target order
    chain = fitted(ForecastChain([("model", Recorder(2, 2))], -1, [2, 0], 2), np.zeros((3, 3)))
    X = np.array([[1.0, 7.0, 1.0], [2.0, 8.0, 2.0]])
    out = chain.predict(X, forecast_window=3)
    np.testing.assert_array_equal(out, [[3, 3], [4, 4], [5, 5]])
    second = records(chain)[1][0]
    np.testing.assert_array_equal(second, [[1, 7, 1], [2, 8, 2], [3, 8, 3], [4, 8, 4]])
    with pytest.raises(ValueError, match="at least 3 columns"):
        chain.predict(X[:, :2], forecast_window=3)
    wrong = fitted(ForecastChain([("model", Recorder(2, 1))], -1, [0, 1], 2))
    with pytest.raises(ValueError, match="forecast 1 columns per step"):
        wrong.predict(forecast_window=3)


def test_supporting_features_of_a_non_exogenous_pipeline_warn_and_pass_per_step(caplog):
    chain = fitted(ForecastChain([("model", Recorder(2))], -1, [0], 2))
    S = np.arange(8.0).reshape(4, 2)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        chain.predict(supporting_features=S)
        chain.predict(supporting_features=S, forecast_window=4)
    assert [r.getMessage() for r in caplog.records] == [text("QUILTATSLIBS0011W")] * 2
    calls = records(chain)
    assert calls[0][1] == {}
    np.testing.assert_array_equal(calls[1][1]["supporting_features"], S[:2])
    np.testing.assert_array_equal(calls[2][1]["supporting_features"], S[2:])
    np.testing.assert_array_equal(calls[2][0], [[1.0], [2.0]])


# ----------------------------------------------------------------- future exogenous values


def exogenous_chain(horizon, state=(5.0, 50.0)):
    chain = ForecastChain([("model", Recorder(horizon))], [0, 1, 2], [0], horizon)
    chain.exogenous_state_ = np.array(state)
    return chain


@pytest.mark.parametrize("horizon, requested, X, S, expected", [
    # no caller values, no X: every row is the state (3 passes of 3)
    (3, 7, None, None, [[5, 50]] * 9),
    # two complete rows for a 6-step request: the rest take the values of row 1
    (6, 6, None, [[1, 10], [2, 20]], [[1, 10], [2, 20]] + [[2, 20]] * 4),
    # a gap in row 0 takes the newest value of X, not the older state
    (2, 2, [[0, 7, 70], [0, 8, 80]], [[NAN, 11], [NAN, NAN]], [[8, 11], [8, 11]]),
    # zero-length caller values count as absent
    (2, 3, [[0, 7, 70]], np.empty((0, 2)), [[7, 70]] * 4),
    # a short caller block, the rest carried forward over the rounded-up horizon
    (2, 3, None, [[NAN, 1]], [[5, 1], [5, 1], [5, 1], [5, 1]]),
])
def test_future_exogenous_values(horizon, requested, X, S, expected):
    chain = exogenous_chain(horizon)
    X = None if X is None else np.array(X, dtype=float)
    S = None if S is None else np.array(S, dtype=float)
    out = chain._get_future_exogenous(X, S, ph_requested=requested, unused="ignored")
    np.testing.assert_array_equal(out, expected)
    assert chain.future_exogenous_cache_ is out
    # independent reference: forward fill of state, X's exogenous rows and the future rows
    future = np.full((len(expected), 2), NAN)
    if S is not None and S.size:
        future[: len(S)] = S[: len(expected)]
    table = [np.array([chain.exogenous_state_])]
    if X is not None:
        table.append(X[:, [1, 2]])
    table = pd.DataFrame(np.vstack(table + [future])).ffill().to_numpy()
    np.testing.assert_array_equal(out, table[-len(expected):])


def test_future_exogenous_checks_and_warnings(caplog):
    chain = exogenous_chain(6)
    S = np.arange(40.0).reshape(20, 2)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        out = chain._get_future_exogenous(None, S, ph_requested=6)
        chain._get_future_exogenous(None, np.empty((0, 2)))
    np.testing.assert_array_equal(out, S[:6])
    assert [r.getMessage() for r in caplog.records] == [
        "Using the first 6 rows of provided future exogenous."]
    cache = chain.future_exogenous_cache_
    with pytest.raises(ValueError, match="must be None or have 2 columns"):
        chain._get_future_exogenous(None, np.ones((2, 3)))
    assert chain.future_exogenous_cache_ is cache
    chain.exogenous_state_ = None
    with pytest.raises(ValueError, match="no exogenous state"):
        chain._get_future_exogenous(None, None)


def test_exogenous_predict_hands_completed_blocks_to_every_pass(caplog):
    chain = fitted(exogenous_chain(3), np.array([[0.0, 5.0, 50.0]] * 2))
    S = np.array([[1.0, NAN], [NAN, NAN], [3.0, 30.0], [NAN, 40.0]])
    with caplog.at_level(logging.INFO, logger=LOGGER):
        out = chain.predict(supporting_features=S, forecast_window=7, verbose=True)
    np.testing.assert_array_equal(out.ravel(), np.arange(1.0, 8.0))
    future = np.array([[1, 50], [1, 50], [3, 30], [3, 40]] + [[3, 40]] * 5, dtype=float)
    np.testing.assert_array_equal(chain.future_exogenous_cache_, future)
    calls = records(chain)
    for p, (X, kwargs) in enumerate(calls):
        assert set(kwargs) == {"supporting_features"}  # verbose is consumed
        np.testing.assert_array_equal(kwargs["supporting_features"], future[3 * p : 3 * p + 3])
    # appended rows: forecast in column 0, the step's exogenous values in columns 1 and 2
    np.testing.assert_array_equal(calls[2][0][:, 0], np.arange(1.0, 7.0))
    np.testing.assert_array_equal(calls[2][0][:, 1:], future[:6])
    infos = [r.getMessage() for r in caplog.records if r.levelname == "INFO"]
    assert len(infos) == 2
    assert infos[0].startswith("Future exogenous in: [[ 1. nan]")
    assert infos[1].startswith("Future exogenous out: [[ 1. 50.]") and "float64" in infos[1]


def test_preset_without_future_exogenous_columns_warns(caplog):
    blender = UnrolledBlender([0, 1], [0], 3, 2)
    chain = ForecastChain([("model", blender)], [0, 1], [0], 2, np.array([1.0]))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        # the warning comes before the fitted check, which then refuses the unfitted chain
        with pytest.raises(NotFittedError):
            chain.predict(supporting_features=np.ones((2, 1)))
    assert [r.getMessage() for r in caplog.records] == [text("QUILTATSLIBS0010W")]


# ------------------------------------------------- end to end over a lag-window regressor


def walk(n, m, seed):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, m)).cumsum(axis=0) * 0.3 + rng.normal(size=m)


def learner_chain(features, targets, L=4, H=3):
    regressor = Pipeline([
        ("window", SmallDataWindowTransformer(L)),
        ("impute", SimpleImputer()),
        ("model", LinearRegression()),
    ])
    learner = LaggedGoalLearner(list(features), list(targets), regressor, lookback_window=L,
                                prediction_horizon=H)
    return ForecastChain([("model", learner)], list(features), list(targets), H)


def recursion(chain, history, future, steps):
    """Direct recursive forecast with the fitted linear model: one step at a time, each
    forecast (and the step's exogenous values) appended as a new row."""
    learner = chain.steps[-1][1]
    features, targets = list(learner.feature_columns), list(learner.target_columns)
    L = learner.lookback_window
    lr = learner.regressor_.steps[-1][1]
    rows = [r for r in np.asarray(history, dtype=float)[:, features]]
    exo = [i for i, c in enumerate(features) if c not in targets]
    out = []
    for s in range(steps):
        yhat = lr.coef_ @ np.concatenate(rows[-L:]) + lr.intercept_
        out.append(yhat)
        new = np.empty(len(features))
        for i, c in enumerate(features):
            if c in targets:
                new[i] = yhat[targets.index(c)]
        new[exo] = future[s]
        rows.append(new)
    return np.array(out)


LAYOUTS = {
    "two targets": ([0, 1], [0, 1], 2),
    "two targets reordered": ([1, 0], [1, 0], 2),
    "target leads": ([0, 1], [0], 2),
    "target trails": ([0, 1], [1], 2),
    "exogenous first, unused column": ([2, 0], [0], 4),
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("with_X", [False, True])
def test_long_forecasts_equal_a_direct_recursion(layout, with_X):
    features, targets, width = LAYOUTS[layout]
    data = walk(70, width, seed=len(layout))
    train, new = data[:60], (data[60:] if with_X else None)
    chain = learner_chain(features, targets).fit(train)
    exo = [c for c in features if c not in targets]
    history = train if new is None else np.vstack([train, new])

    given = None
    if exo:
        # two known future rows, a gap, the rest left to the state / newest observation
        given = np.full((3, len(exo)), NAN)
        given[0], given[2] = 1.5, -0.5
        future = pd.DataFrame(np.vstack([history[-1:, exo], given, np.full((6, len(exo)), NAN)]))
        future = future.ffill().to_numpy()[1:]
    else:
        future = np.empty((9, 0))

    out = chain.predict(new, forecast_window=8, supporting_features=given)
    assert out.shape == (8, len(targets))
    np.testing.assert_allclose(out, recursion(chain, history, future, 8), rtol=1e-9, atol=1e-12)
    # within the trained horizon the chain answers like its final step
    np.testing.assert_allclose(
        chain.predict(new, forecast_window=2, supporting_features=given), out[:2], rtol=1e-12)

    # a pickled chain and a refitted clone forecast the same
    back = pickle.loads(pickle.dumps(chain))
    np.testing.assert_array_equal(
        back.predict(new, forecast_window=8, supporting_features=given), out)
    twin = clone(chain).fit(train)
    np.testing.assert_allclose(
        twin.predict(new, forecast_window=8, supporting_features=given), out, rtol=1e-12)
