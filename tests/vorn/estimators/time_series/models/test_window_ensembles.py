"""Windowed ensemble forecaster: presets on the sunspot series and on a small three-column series,
prediction paths checked against direct computations through the same fitted window step and
regressor, value schemes, parameters, pickling."""

import copy
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import mean_absolute_error
from sklearn.neighbors import KNeighborsRegressor
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend
from quilta_ts_libs.vorn.estimators.time_series.models import window_ensembles as we
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    DifferenceUnrolledBlender,
    LocalizedUnrolledBlender,
    UnrolledBlender,
    VORNTimeSeriesEstimator,
)
from quilta_ts_libs.vorn.transformers.feature_engineering.base import TargetTransformer
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (
    DifferenceFlatten,
    DifferenceFlattenX,
    DifferenceNormalizedFlatten,
    Flatten,
    LocalizedFlatten,
    LocalizedFlattenX,
    NormalizedFlatten,
)

DATA = Path(__file__).resolve().parents[5] / "examples" / "data" / "sunspots.csv"
LOOKBACK = 11
SHORT = 4  # lookback of the small-series tests
PRESETS = [UnrolledBlender, DifferenceUnrolledBlender, LocalizedUnrolledBlender]
SEARCH = dict(
    execution_platform="single_node_random_search",
    n_leaders_for_ensemble=2,
    n_estimators_for_pred_interval=4,
    # budgets (minutes) far beyond what the small plan needs
    total_execution_time=60,
    execution_time_per_pipeline=60,
)


def small_plan():
    """Six paths of fast regressors: the presets' search runs all of them well within its
    budget on any machine, so the leaders it keeps do not depend on the machine's speed."""
    return [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
            [("linearregression", LinearRegression()), ("ridge", Ridge()),
             ("kneighborsregressor", KNeighborsRegressor())]]


@pytest.fixture(scope="module")
def sunspots():
    return pd.read_csv(DATA)[["SUNACTIVITY"]].to_numpy(dtype=np.float64)


@pytest.fixture(scope="module")
def train(sunspots):
    return sunspots[:250]


@pytest.fixture(scope="module")
def fitted(train):
    """Each preset fitted once (lookback history stored); tests that change one use a copy."""
    models = {}
    for cls in PRESETS:
        model = cls([0], [0], LOOKBACK, 1, store_lookback_history=True, **SEARCH)
        model.set_params(AutoEnsemble__leader_search__stages=small_plan())
        models[cls.__name__] = model.fit(train)
        search = model.steps[-1][1].leader_search
        assert np.isfinite(search.explored_score).all()  # every candidate was scored
    return models


def _linear(step, columns=(0,), **kwargs):
    """A forecaster of `step` and a plain linear regressor on the given columns."""
    columns = list(columns)
    return VORNTimeSeriesEstimator(
        [("window", step), ("lr", LinearRegression())],
        feature_columns=columns,
        target_columns=list(columns),
        lookback_win=step.lookback_win,
        pred_win=step.pred_win,
        **kwargs,
    )


def _direct_one_step(model, X):
    """One-step predictions of every window of X through the fitted step and regressor."""
    step = model.transformer_steps[0]
    Xt = step.transform(X)[0]
    pred = model.estimator.predict(Xt).reshape(-1, 1)
    if isinstance(step, TargetTransformer):
        pred = step.inverse_transform(pred).reshape(-1, 1)
    return pred


def _lags(series, lookback):
    """Rows of `lookback` consecutive values, oldest first, one per window position."""
    return sliding_window_view(series, lookback)


# --- presets: fit, forecast, sliding window, intervals, pickling, cloning ---------------------


@pytest.mark.parametrize("name", [cls.__name__ for cls in PRESETS])
def test_preset_predictions_match_direct_computation(fitted, sunspots, train, name):
    model = fitted[name]
    assert isinstance(model.estimator, LeaderBlend) and model.name() == name

    sliding = model.predict(sunspots, prediction_type="SLIDING_WINDOW")
    assert sliding.shape == (len(sunspots), 1)
    assert all(v is None for v in sliding[:LOOKBACK, 0])
    np.testing.assert_allclose(
        sliding[LOOKBACK:].astype(float), _direct_one_step(model, sunspots), rtol=1e-12
    )

    forecast = model.predict(train)
    window = np.vstack([train[-LOOKBACK:], [[0.0]]])
    assert forecast.shape == (1, 1)
    np.testing.assert_allclose(forecast, _direct_one_step(model, window), rtol=1e-12)
    # The stored history stands in for the caller's rows.
    np.testing.assert_allclose(model.predict(), forecast, rtol=1e-12)
    if name == "UnrolledBlender":
        direct = model.estimator.predict(train[-LOOKBACK:].T)
        np.testing.assert_allclose(forecast.ravel(), direct, rtol=1e-12)


def test_recursive_multi_step_forecast_and_sliding_window(fitted, sunspots, train, monkeypatch):
    model = copy.deepcopy(fitted["UnrolledBlender"])
    model.set_params(multistep_prediction_strategy="recursive", multistep_prediction_win=3)
    regressor = model.estimator

    def recursive(window):
        window, out = list(window), []
        for _ in range(3):
            out.append(regressor.predict(np.array([window[-LOOKBACK:]]))[0])
            window.append(out[-1])
        return out

    forecast = model.predict(train)
    np.testing.assert_allclose(forecast.ravel(), recursive(train[-LOOKBACK:, 0]), rtol=1e-12)

    segment = sunspots[200:230]
    results = {}
    for workers in (1, 3):
        monkeypatch.setattr(we, "_pool_size", lambda w=workers: w)
        results[workers] = model.predict_multi_step_sliding_window(segment)
        assert model.is_recursive_multi_step_sliding is False
    n_windows = len(segment) - LOOKBACK - 3 + 1
    assert results[1].shape == (n_windows * 3, 1)
    np.testing.assert_array_equal(results[1], results[3])
    starts = range(LOOKBACK, LOOKBACK + n_windows)
    expected = [recursive(segment[i - LOOKBACK : i, 0]) for i in starts]
    np.testing.assert_allclose(results[3].ravel(), np.ravel(expected), rtol=1e-12)


def test_pool_never_has_zero_workers(monkeypatch):
    monkeypatch.setattr(we, "usable_cpu_count", lambda: 1)
    assert we._pool_size() == 1
    monkeypatch.setattr(we, "usable_cpu_count", lambda: 8)
    assert we._pool_size() == 7


def test_intervals_contain_forecasts_and_widen_with_confidence(fitted, sunspots, train):
    model = copy.deepcopy(fitted["UnrolledBlender"])
    segment = sunspots[220:260]
    widths = {}
    for percentile in (50, 99):
        model.set_params(AutoEnsemble__prediction_percentile=percentile)
        bounds = model.predict_proba(segment)
        n_windows = len(segment) - LOOKBACK + 1
        assert bounds.shape == (1, n_windows, 2)
        point = np.append(
            model.predict(segment, prediction_type="sliding_window")[LOOKBACK:, 0].astype(float),
            model.predict(segment),
        )
        assert np.all(bounds[0, :, 0] <= point + 1e-9) and np.all(point <= bounds[0, :, 1] + 1e-9)
        widths[percentile] = bounds[0, :, 1] - bounds[0, :, 0]
    assert np.all(widths[99] >= widths[50] - 1e-9) and np.any(widths[99] > widths[50])

    model.set_params(multistep_prediction_strategy="recursive", multistep_prediction_win=3)
    steps = model.predict_proba(train[-LOOKBACK:])
    forecast = model.predict(train).ravel()
    assert steps.shape == (3, 1, 2) and not hasattr(model, "recursive_cnt")
    assert np.all(steps[:, 0, 0] <= forecast + 1e-9) and np.all(forecast <= steps[:, 0, 1] + 1e-9)


def test_pickled_forecaster_predicts_identically(fitted, sunspots, train):
    model = fitted["DifferenceUnrolledBlender"]
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(train), model.predict(train))
    recent = train[-40:]
    np.testing.assert_array_equal(restored.predict_proba(recent), model.predict_proba(recent))
    np.testing.assert_array_equal(
        restored.predict(sunspots, prediction_type="sliding_window")[LOOKBACK:].astype(float),
        model.predict(sunspots, prediction_type="sliding_window")[LOOKBACK:].astype(float),
    )


@pytest.mark.parametrize("cls", PRESETS)
def test_clone_of_unfitted_and_fitted_presets(cls, fitted):
    unfitted = cls([0], [0], 5, 2, n_jobs=8)
    params = unfitted.get_params()
    # the attribute holds the adjusted count, the parameter the request it came from
    assert "estimator" not in params and params["n_jobs"] == 8 and unfitted.n_jobs == 2
    copy_ = clone(unfitted)
    assert type(copy_) is cls and copy_.get_params(deep=False).keys() == params.keys()
    assert copy_.steps[1][1] is not unfitted.steps[1][1]

    model = fitted[cls.__name__]
    assert model.get_params()["estimator"] is model.estimator
    refit_ready = clone(model)
    assert isinstance(refit_ready.estimator, LeaderBlend)
    assert refit_ready.estimator is not model.estimator


def _seeded(model):
    """The preset with its search state filled in (two leaders), so that fit only bags them."""
    search = model.steps[-1][1].leader_search
    search.explored_estimator = [LinearRegression(), Ridge(alpha=1.0)]
    search.explored_score = [-1.0, -2.0]
    return model


@pytest.fixture(scope="module")
def series3():
    rng = np.random.default_rng(3)
    t = np.arange(80)
    return np.column_stack(
        [10 + np.sin(t / 3) + 0.1 * rng.standard_normal(80), 5 + np.cos(t / 4), 2 + np.sin(t / 5)]
    )


def _direct(model, X, bounds=False):
    """Predictions (or the two interval bounds) of every window of X through the fitted window
    step and regressor, one step-major row per window, on the scale of X."""
    step, n_targets, pred_win = (
        model.transformer_steps[0],
        len(model.target_columns),
        model.pred_win,
    )
    columns = sorted(set(model.feature_columns) | set(model.target_columns))
    X = np.array(X, dtype=np.float64)
    if model.data_transformation_scheme == "log":
        X[:, columns] = np.sign(X[:, columns]) * np.log1p(np.abs(X[:, columns]))
    rows = step.transform(X)[0]
    per_target = not isinstance(step, Flatten)
    if model.multivariate_column_encoding and isinstance(
        step, (LocalizedFlatten, DifferenceFlatten)
    ):
        rows = np.hstack([rows, np.tile(np.eye(n_targets), (len(rows) // n_targets, 1))])
    if bounds:
        intervals = np.asarray(model.estimator.predict_proba(rows))  # (outputs,) rows x 2
        outputs = [np.moveaxis(intervals[..., k], -1, 0) for k in (0, 1)]
    else:
        outputs = [model.estimator.predict(rows)]
    result = []
    for out in outputs:
        out = np.asarray(out, dtype=np.float64).reshape(len(rows), -1)
        if per_target:  # rows of (window, target), one column per step -> step-major rows
            out = np.asarray(step.inverse_transform(out), dtype=np.float64)
            out = out.reshape(-1, n_targets, pred_win).transpose(0, 2, 1)
            out = out.reshape(-1, n_targets * pred_win)
        if model.data_transformation_scheme == "log":
            out = np.sign(out) * np.expm1(np.abs(out))
        result.append(out)
    return result if bounds else result[0]


@pytest.mark.parametrize(
    "cls, features, targets, look_ahead, pred_win, extra",
    [
        (DifferenceUnrolledBlender, [0, 1], [0], None, 1, {}),
        (LocalizedUnrolledBlender, [0, 1, 2], [0], [2], 1, {"data_transformation_scheme": "log"}),
        (UnrolledBlender, [0, 1, 2], [0, 1], [2], 2, {}),
        (DifferenceUnrolledBlender, [0, 1, 2], [0, 1], [2], 2, {}),
        (LocalizedUnrolledBlender, [0, 1], [0, 1], None, 2, {"multivariate_column_encoding": True}),
    ],
)
def test_preset_exogenous_and_multioutput_paths_match_direct_computation(
    series3, cls, features, targets, look_ahead, pred_win, extra
):
    if pred_win > 1:
        extra = dict(extra, multistep_prediction_strategy="multioutput")
    model = cls(
        features,
        targets,
        SHORT,
        pred_win,
        look_ahead_fcolumns=look_ahead,
        store_lookback_history=True,
        multistep_prediction_win=pred_win,
        n_leaders_for_ensemble=2,
        n_estimators_for_pred_interval=4,
        **extra,
    )
    model = _seeded(model).fit(series3[:60])
    n_targets = len(targets)

    def window(history, future):
        block = np.zeros((pred_win, series3.shape[1]))
        if look_ahead:
            block[:, look_ahead] = future
        return np.vstack([history[-SHORT:], block])

    given = series3[60 : 60 + pred_win, look_ahead] if look_ahead else None
    forecast = model.predict(series3[50:60], supporting_features=given)
    assert forecast.dtype == np.float64 and forecast.shape == (pred_win, n_targets)
    expected = _direct(model, window(series3[:60], given)).reshape(-1, n_targets)
    np.testing.assert_allclose(forecast, expected, rtol=1e-10)
    # Stored history and, for look-ahead columns, their stored means stand in for the caller.
    means = np.nanmean(series3[60 - SHORT : 60, look_ahead], axis=0) if look_ahead else None
    expected = _direct(model, window(series3[:60], means)).reshape(-1, n_targets)
    np.testing.assert_allclose(model.predict(), expected, rtol=1e-10)

    segment = series3[:70]
    sliding = model.predict(segment, prediction_type="sliding_window")
    expected = _direct(model, segment).reshape(-1, n_targets)
    if pred_win == 1:
        assert sliding.shape == (70, n_targets) and all(v is None for v in sliding[:SHORT].ravel())
        sliding = sliding[SHORT:].astype(float)
    np.testing.assert_allclose(sliding, expected, rtol=1e-10)

    recent = series3[40:60]
    intervals = model.predict_proba(recent)
    lower, upper = _direct(model, np.vstack([recent, np.zeros((pred_win, 3))]), bounds=True)
    assert intervals.shape == (pred_win * n_targets, len(lower), 2)
    np.testing.assert_allclose(intervals[..., 0], lower.T, rtol=1e-10)
    np.testing.assert_allclose(intervals[..., 1], upper.T, rtol=1e-10)

    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(
        restored.predict(series3[50:60], given), model.predict(series3[50:60], given)
    )
    np.testing.assert_array_equal(restored.predict_proba(recent), intervals)


@pytest.mark.parametrize("cls", [DifferenceUnrolledBlender, LocalizedUnrolledBlender])
def test_recursive_paths_of_per_variable_presets(series3, cls, monkeypatch):
    monkeypatch.setattr(we, "_pool_size", lambda: 1)
    steps = 3
    model = cls(
        [0, 1],
        [0, 1],
        SHORT,
        1,
        multistep_prediction_strategy="recursive",
        multistep_prediction_win=steps,
        n_leaders_for_ensemble=2,
        n_estimators_for_pred_interval=4,
    )
    model = _seeded(model).fit(series3[:60])

    def one_step(history, bounds=False):
        out = _direct(model, np.vstack([history, np.zeros((1, 3))]), bounds=bounds)
        return [b[-1] for b in out] if bounds else out[-1]

    def recursive(history, bounds=False):
        history, points, intervals = history.copy(), [], []
        for _ in range(steps):
            points.append(one_step(history))
            intervals.append(one_step(history, bounds=True))
            history = np.vstack([history[1:], [[*points[-1], 0.0]]])
        return (np.array(points), np.array(intervals)) if bounds else np.array(points)

    points, bounds = recursive(series3[60 - SHORT : 60], bounds=True)  # bounds: step x 2 x target
    np.testing.assert_allclose(model.predict(series3[:60]), points, rtol=1e-10)
    intervals = model.predict_proba(series3[60 - SHORT : 60])
    assert intervals.shape == (steps * 2, 1, 2) and not hasattr(model, "recursive_cnt")
    np.testing.assert_allclose(intervals[:, 0, 0], bounds[:, 0].ravel(), rtol=1e-10)
    np.testing.assert_allclose(intervals[:, 0, 1], bounds[:, 1].ravel(), rtol=1e-10)

    segment = series3[40:60]
    sliding = model.predict_multi_step_sliding_window(segment)
    starts = range(SHORT, len(segment) - steps + 1)
    expected = np.vstack([recursive(segment[i - SHORT : i]) for i in starts])
    np.testing.assert_allclose(sliding, expected, rtol=1e-10)

    # A multi-output forecast of a one-step model: rows without a window are NaN, not None.
    model.set_params(multistep_prediction_strategy="multioutput")
    out = model.predict(series3[:60])
    assert out.dtype == np.float64 and np.isnan(out[:SHORT]).all()
    np.testing.assert_allclose(out[SHORT : SHORT + 1], points[:1], rtol=1e-10)


# --- preset construction and text form --------------------------------------------------------


@pytest.mark.parametrize(
    "cls, features, targets, look_ahead, expected",
    [
        (DifferenceUnrolledBlender, [0, 1, 2], [0], None, DifferenceFlattenX),
        (DifferenceUnrolledBlender, [0, 1], [0, 1], None, DifferenceFlatten),
        (DifferenceUnrolledBlender, [0, 1], [0, 1], [2], DifferenceFlattenX),
        (LocalizedUnrolledBlender, [0, 1, 2], [0], None, LocalizedFlattenX),
        (LocalizedUnrolledBlender, [0, 1], [0, 1], None, LocalizedFlatten),
        (UnrolledBlender, [0, 1, 2], [0], [2], Flatten),
    ],
)
def test_presets_choose_their_window_transformer(cls, features, targets, look_ahead, expected):
    model = cls(features, targets, 5, 1, look_ahead_fcolumns=look_ahead)
    assert type(model.steps[0][1]) is expected and model.steps[1][0] == "AutoEnsemble"
    assert model.look_ahead_fcolumns == (look_ahead or [])


@pytest.mark.parametrize(
    "cls, n_targets, pred_win, n_jobs, expected_jobs, budgets",
    [
        (UnrolledBlender, 1, 1, -1, 1, (2, 1)),
        (UnrolledBlender, 2, 3, 8, 6, (2, 1)),
        (UnrolledBlender, 19, 100, 0, 1, (2, 1)),
        (UnrolledBlender, 20, 99, 1, 1, (2, 1)),
        (DifferenceUnrolledBlender, 2, 3, 8, 3, (2, 1)),
        (LocalizedUnrolledBlender, 1, 3, 0, 1, (2, 1)),
    ],
)
def test_preset_defaults_job_counts_and_budgets(
    cls, n_targets, pred_win, n_jobs, expected_jobs, budgets
):
    columns = list(range(n_targets))
    model = cls(columns, columns, 5, pred_win, n_jobs=n_jobs)
    assert model.n_jobs == expected_jobs
    assert (model.total_execution_time, model.execution_time_per_pipeline) == budgets
    window, blend = model.steps[0][1], model.steps[1][1]
    assert (window.lookback_win, window.pred_win) == (5, pred_win)
    settings = {
        "total_execution_time": budgets[0],
        "execution_time_per_pipeline": budgets[1],
        "execution_platform": "spark_node_random_search",
        "n_leaders_for_ensemble": 5,
        "n_estimators_for_pred_interval": 30,
        "max_samples_for_pred_interval": 1.0,
        "ensemble_type": "voting",
    }
    assert {key: blend.get_params(deep=False)[key] for key in settings} == settings
    defaults = model.get_params(deep=False)
    assert defaults["dag_granularity"] == "default" and defaults["multistep_prediction_win"] == 1
    assert defaults["data_transformation_scheme"] is None and defaults["look_ahead_fcolumns"] == []


def test_preset_construction_errors_and_budget_doubling():
    with pytest.raises(Exception, match="QUILTATSLIBS0035E"):
        DifferenceUnrolledBlender([1, 0], [0, 1], 5, 1)
    with pytest.raises(Exception, match="QUILTATSLIBS0037E"):
        UnrolledBlender([0], [0], 5, 1, dag_granularity="Tiny")
    wide = list(range(20))
    doubled = UnrolledBlender(wide, wide, 5, 100)
    assert (doubled.total_execution_time, doubled.execution_time_per_pipeline) == (4, 2)
    assert doubled.steps[1][1].total_execution_time == 4
    kept = DifferenceUnrolledBlender(wide, wide, 5, 100)
    assert (kept.total_execution_time, kept.execution_time_per_pipeline) == (2, 1)


def test_text_form():
    text = str(UnrolledBlender([0], [0], 5, 1, estimator=LinearRegression()))
    lines = text.split(",\n\t\t\t\t")
    assert lines[0] == "UnrolledBlender(dag_granularity=default"
    assert lines[1] == "data_transformation_scheme=None"
    assert "look_ahead_fcolumns=[]" in lines and len(lines) == 20
    assert lines.index("look_ahead_fcolumns=[]") < lines.index("lookback_win=5")
    assert text.endswith("total_execution_time=2)")
    assert not any(line.startswith("estimator=") for line in lines)


# --- parameters -------------------------------------------------------------------------------


def test_set_params_routes_step_keys_and_rejects_unknown_keys():
    model = UnrolledBlender([0], [0], 5, 1)
    blend = model.steps[1][1]
    model.set_params(lookback_win=8, AutoEnsemble__prediction_percentile=80, total_execution_time=5)
    assert model.lookback_win == 8 and model.steps[0][1].lookback_win == 8
    assert blend.prediction_percentile == 80
    assert not hasattr(model, "AutoEnsemble__prediction_percentile")
    assert model.total_execution_time == 5 and blend.total_execution_time == 2
    assert model.set_params(multivariate_column_encoding=True) is model
    with pytest.raises(ValueError, match="lookbak_win"):
        model.set_params(lookbak_win=3, pred_win=4)
    assert model.pred_win == 1 and not hasattr(model, "lookbak_win")

    columns = [0]
    model.set_params(feature_columns=columns)
    columns.append(1)
    assert model.feature_columns == [0]


@pytest.mark.parametrize("cls", PRESETS)
@pytest.mark.parametrize("settings", [
    {"n_jobs": -1}, {"n_jobs": 0}, {"n_jobs": 5}, {"n_jobs": 1},
    {"total_execution_time": 3, "execution_time_per_pipeline": 0.5},
])
def test_clone_after_set_params_and_of_adjusted_settings(cls, settings):
    wide = list(range(20))
    for columns, pred_win, built in (([0], 2, {"n_jobs": 1}), (wide, 100, settings)):
        model = cls(columns, columns, 5, pred_win, **built).set_params(**settings)
        params = model.get_params(deep=False)
        assert {key: params[key] for key in settings} == settings
        copy_ = clone(model)
        assert {key: copy_.get_params(deep=False)[key] for key in settings} == settings
        # the clone is what the constructor makes of the same arguments
        again = cls(columns, columns, 5, pred_win, **{**built, **settings})
        for name in ("n_jobs", "total_execution_time", "execution_time_per_pipeline"):
            assert getattr(copy_, name) == getattr(again, name), name
    # built with the settings: the doubled budgets and the adjusted count stay in the attributes
    doubled = UnrolledBlender(wide, wide, 5, 100, n_jobs=-1)
    twin = clone(clone(doubled))
    assert (twin.total_execution_time, twin.execution_time_per_pipeline) == (4, 2)
    assert twin.get_params()["total_execution_time"] == 2 and twin.get_params()["n_jobs"] == -1
    assert twin.n_jobs == doubled.n_jobs >= 1


def test_grid_search_result_over_the_job_count_clones():
    from sklearn.model_selection import GridSearchCV

    series = np.sin(np.arange(60.0) / 3).reshape(-1, 1)
    model = UnrolledBlender([0], [0], SHORT, 1, estimator=LinearRegression(),
                            execution_platform="single_node_random_search",
                            total_execution_time=0, execution_time_per_pipeline=0.001,
                            dag_granularity="flat", n_leaders_for_ensemble=1,
                            n_estimators_for_pred_interval=1, n_jobs=1)
    grid = GridSearchCV(model, {"n_jobs": [-1]}, cv=[(np.arange(40), np.arange(40, 60))],
                        error_score="raise").fit(series)
    assert grid.best_params_ == {"n_jobs": -1}
    copy_ = clone(grid.best_estimator_)
    assert copy_.get_params()["n_jobs"] == -1 and copy_.n_jobs == 1


# --- fitting and prediction paths with a plain regressor ---------------------------------------


def test_multioutput_per_target_steps_are_regrouped_step_major(sunspots):
    series = np.hstack([sunspots[:120], 2.0 * sunspots[10:130] + 1.0])
    step = LocalizedFlatten([0, 1], [0, 1], lookback_win=6, pred_win=3)
    model = _linear(
        step,
        columns=(0, 1),
        multistep_prediction_strategy="multioutput",
        multistep_prediction_win=3,
        multivariate_column_encoding=True,
    ).fit(series)
    assert model.estimator.n_features_in_ == 6 + 2

    windows = np.stack([_lags(series[:, j], 6)[: len(series) - 6 - 3 + 1] for j in (0, 1)], axis=1)
    rows = windows.reshape(-1, 6)  # one row per (window, target), window-major
    indicators = np.tile(np.eye(2), (len(rows) // 2, 1))
    per_target = model.estimator.predict(np.hstack([rows, indicators]))  # (2 * windows, 3 steps)
    step_major = per_target.reshape(-1, 2, 3).transpose(0, 2, 1).reshape(-1, 2)

    sliding = model.predict(series, prediction_type="sliding_window")
    np.testing.assert_allclose(sliding, step_major, rtol=1e-12)
    forecast = model.predict(series)
    last = np.hstack([series[-6:].T, np.eye(2)])
    np.testing.assert_allclose(forecast, model.estimator.predict(last).T, rtol=1e-12)


def test_future_exogenous_values_are_used_and_missing_ones_refused(sunspots):
    target = sunspots[:150, 0]
    exog = np.sin(np.arange(150) / 3.0)
    series = np.column_stack([target, exog])
    step = Flatten([0], [0], look_ahead_fcol_index=[1], lookback_win=5, pred_win=1)
    model = VORNTimeSeriesEstimator(
        [("Flatten", step), ("lr", LinearRegression())],
        [0],
        [0],
        look_ahead_fcolumns=[1],
        lookback_win=5,
        store_lookback_history=True,
    ).fit(series)
    assert model.is_exogenous_pipeline_ and model.is_future_exogenous_pipeline_

    recent = series[-5:]
    direct = model.estimator.predict(np.append(target[-5:], 0.25)[None, :]).ravel()
    given = model.predict(recent, supporting_features=np.array([0.25]))
    np.testing.assert_allclose(given.ravel(), direct)
    fallback = model.estimator.predict(np.append(target[-5:], exog[-5:].mean())[None, :]).ravel()
    np.testing.assert_allclose(model.predict(recent).ravel(), fallback)
    with pytest.raises(Exception, match="QUILTATSLIBS0067E"):
        model.predict(recent, supporting_features=np.array([np.nan]))
    with pytest.raises(AssertionError, match="should match with pred win"):
        model.predict(recent, supporting_features=np.array([1.0, 2.0]))


@pytest.mark.parametrize("scheme", ["mean_substraction", "mean_division", "mean_division_log"])
def test_mean_schemes_use_the_training_means(sunspots, scheme):
    train = sunspots[:200] + 1.0
    step = Flatten([0], [0], lookback_win=6, pred_win=1)
    model = _linear(step, data_transformation_scheme=scheme).fit(train)
    mean = train.mean()

    def forward(v):
        v = v - mean if scheme == "mean_substraction" else v / mean
        return np.log1p(v) if scheme.endswith("_log") else v

    def inverse(v):
        v = np.expm1(v) if scheme.endswith("_log") else v
        return v + mean if scheme == "mean_substraction" else v * mean

    recent = sunspots[200:230] + 1.0
    direct = inverse(model.estimator.predict(forward(recent[-6:].T))).ravel()
    np.testing.assert_allclose(model.predict(recent).ravel(), direct, rtol=1e-10)
    # A window's prediction does not depend on the other rows handed in with it.
    whole = model.predict(recent, prediction_type="sliding_window")[-1].astype(float)
    short = model.predict(recent[-7:], prediction_type="sliding_window")[-1].astype(float)
    np.testing.assert_allclose(whole, short, rtol=1e-12)


def test_default_scorer_is_negated_mae_of_the_windows(sunspots):
    model = _linear(Flatten([0], [0], lookback_win=4, pred_win=1)).fit(sunspots[:200])
    rows = _lags(sunspots[200:260, 0], 4)[:-1]
    expected = -mean_absolute_error(sunspots[204:260, 0], model.estimator.predict(rows))
    assert model.score(sunspots[200:260]) == pytest.approx(expected, rel=1e-12)
    assert model.set_scoring(lambda est, X, y: 7.0).score(sunspots[200:260]) == 7.0


@pytest.mark.parametrize(
    "kwargs, call, code",
    [
        ({}, lambda m, X: m.predict(X, prediction_type="batch"), "QUILTATSLIBS0046E"),
        ({}, lambda m, X: m.predict(X[:3]), "QUILTATSLIBS0047E"),
        ({}, lambda m, X: m.predict(np.where(X > 100, np.nan, X)), "QUILTATSLIBS0067E"),
        ({"multistep_prediction_win": 2}, lambda m, X: m.predict(X), "QUILTATSLIBS0051E"),
        ({}, lambda m, X: m.predit_recursive_multi_step(X[:5]), "QUILTATSLIBS0048E"),
        ({}, lambda m, X: m.predict_proba(X), "QUILTATSLIBS0053E"),
        ({"data_transformation_scheme": "Log"}, lambda m, X: m.fit(X), "QUILTATSLIBS0042E"),
        ({}, lambda m, X: m._add_lookback_history_to_X(X), "QUILTATSLIBS0045E"),
    ],
)
def test_coded_failures(sunspots, kwargs, call, code):
    model = _linear(Flatten([0], [0], lookback_win=4, pred_win=1), **kwargs)
    if "data_transformation_scheme" not in kwargs:
        model.fit(sunspots[:100])
    with pytest.raises(Exception, match=code):
        call(model, sunspots[100:140])


# --- value schemes and column encoding ---------------------------------------------------------


@pytest.mark.parametrize(
    "scheme, reference",
    [
        ("log", lambda v: np.sign(v) * np.log1p(np.abs(v))),
        ("sqrt", np.sqrt),
        ("reciprocal", lambda v: 1.0 / (v + 1.0)),
        ("anscombe", lambda v: 2.0 * np.sqrt(v + 0.375)),
        ("fisher", lambda v: np.arctanh(np.clip(v, -0.99999999, 0.99999999))),
        ("mean_substraction", lambda v: v - v.mean()),
        ("mean_division_log", lambda v: np.log1p(v / v.mean())),
    ],
)
def test_value_schemes_round_trip(scheme, reference):
    X = np.array([[0.1, 5.0, -2.0], [0.4, 7.0, 3.0], [0.7, 9.0, 4.0], [0.2, 1.0, 8.0]])
    original = X.copy()
    model = _linear(Flatten([0], [0]), data_transformation_scheme=scheme)
    model.feature_columns, model.target_columns = [0, 1], [0]
    out = model._input_data_transformation(X, learn_means=True)
    np.testing.assert_array_equal(X, original)
    expected = np.column_stack([reference(X[:, 0]), reference(X[:, 1])])
    np.testing.assert_allclose(out[:, :2], expected)
    np.testing.assert_array_equal(out[:, 2], X[:, 2])
    np.testing.assert_allclose(model._output_data_transformation(out[:, :1]), X[:, :1], rtol=1e-9)


def test_auto_scheme_and_log_edge_values():
    model = _linear(Flatten([0], [0]), data_transformation_scheme="auto")
    positive = np.array([[1.0, 2.0], [3.0, 4.0]])
    model._input_data_transformation(positive)
    assert model.get_params()["data_transformation_scheme"] == "log"
    assert model.algorithm == "_auto"
    log = model._input_data_transformation(np.array([[-3.0, 1.0], [0.0, np.nan]]))
    np.testing.assert_allclose(log[:, 0], [-np.log(4.0), 0.0])
    assert np.isnan(log[1, 1])

    model.set_params(data_transformation_scheme="auto")
    with_zero = np.array([[1.0, 0.0], [3.0, 4.0]])
    assert model._input_data_transformation(with_zero) is with_zero
    assert model.data_transformation_scheme is None


def test_column_encoder_marks_the_target_of_each_row():
    model = _linear(LocalizedFlatten([0, 1], [0, 1]), columns=(0, 1))
    model._init_transformer_and_estimator()
    encoded = model._multi_variate_col_encoder(np.ones((5, 3), dtype=int))
    assert encoded.dtype == np.float64
    np.testing.assert_array_equal(encoded[:, 3:], [[1, 0], [0, 1], [1, 0], [0, 1], [0, 0]])
    flat = _linear(Flatten([0, 1], [0, 1]), columns=(0, 1))
    flat._init_transformer_and_estimator()
    Xt = np.ones((4, 3))
    assert flat._multi_variate_col_encoder(Xt) is Xt


# --- recursive sliding window: all windows at once ---------------------------------------------


def _per_window_recursion(model, X):
    """Reference: every window forecast on its own through `predit_recursive_multi_step`."""
    lookback, steps = model._lookback_rule_a(), model.multistep_prediction_win
    model.is_recursive_multi_step_sliding = True
    try:
        rows = [
            np.ravel(model.predit_recursive_multi_step(X[i - lookback : i]))
            for i in range(lookback, len(X) - steps + 1)
        ]
    finally:
        model.is_recursive_multi_step_sliding = False
    return np.array(rows, dtype=np.float64).reshape(-1, len(model.target_columns))


@pytest.mark.parametrize(
    "step, columns, extra",
    [
        (Flatten([0], [0], lookback_win=5), (0,), {"data_transformation_scheme": "log"}),
        (Flatten([0, 1], [0, 1], lookback_win=4), (0, 1), {}),
        (Flatten([0], [0], lookback_win=3), (0,), {"data_transformation_scheme": "mean_division"}),
        (LocalizedFlatten([0, 1], [0, 1], lookback_win=4), (0, 1),
         {"multivariate_column_encoding": True}),
        (DifferenceFlatten([0, 1], [0, 1], lookback_win=5), (0, 1), {}),
        (NormalizedFlatten([0], [0], lookback_win=6), (0,), {}),
        (DifferenceNormalizedFlatten([0, 1], [0, 1], lookback_win=5), (0, 1), {}),
    ],
)
def test_recursive_sliding_window_matches_per_window_forecasts(
    series3, step, columns, extra, monkeypatch
):
    model = _linear(step, columns=columns, multistep_prediction_strategy="recursive",
                    multistep_prediction_win=4, **extra).fit(series3[:60] + 1.0)
    segment = series3[30:80] + 1.0
    expected = _per_window_recursion(model, segment)
    results = {}
    monkeypatch.setattr(we, "_POOL_MIN_WINDOWS", 1)
    for workers in (1, 3):
        monkeypatch.setattr(we, "_pool_size", lambda w=workers: w)
        results[workers] = model.predict_multi_step_sliding_window(segment)
    assert results[1].shape == expected.shape == ((50 - step.lookback_win - 3) * 4, len(columns))
    np.testing.assert_array_equal(results[1], results[3])
    np.testing.assert_allclose(results[1], expected, rtol=1e-10)
    # Windows taken in groups of one give the same forecasts.
    monkeypatch.setattr(we, "_BLOCK_CELLS", 1)
    np.testing.assert_allclose(model.predict_multi_step_sliding_window(segment), expected,
                               rtol=1e-10)


def test_recursive_sliding_window_refuses_missing_values_and_one_step_settings(series3):
    model = _linear(Flatten([0], [0], lookback_win=4), multistep_prediction_strategy="recursive",
                    multistep_prediction_win=3).fit(series3[:60])
    gappy = series3[:30].copy()
    gappy[10, 0] = np.nan
    with pytest.raises(Exception, match="QUILTATSLIBS0067E"):
        model.predict_multi_step_sliding_window(gappy)
    assert model.is_recursive_multi_step_sliding is False
    assert model.predict_multi_step_sliding_window(series3[:6]).shape == (0, 1)
    model.set_params(feature_columns=[0, 1])
    with pytest.raises(Exception, match="QUILTATSLIBS0050E"):
        model.predict_multi_step_sliding_window(series3[:30])
