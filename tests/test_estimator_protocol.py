"""The scikit-learn protocol across the package's estimators and transformers.

Every class below is built with its required arguments only and with non-default settings, and
checked for: a parameter round trip (shallow and nested), `clone`, pickling (unfitted, and
fitted with identical outputs), `fit` returning self, leaving the parameters as they were and
making `check_is_fitted` pass (scikit-learn's pipelines rely on it), and, for plain regressors
and transformers, use inside a scikit-learn `Pipeline`.
"""

import functools
import pickle
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._boosted_alarm import (
    BoostedAlarm,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._span_sequence_trees import (
    WindowedTSIsolationForest,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten as BlockFlatten
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import TSStandardScaler
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.sklearn.quilta_forecast_chain import QuiltaForecastChain
from quilta_ts_libs.utils.forecast_chain import ForecastChain
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)
from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor
from quilta_ts_libs.vorn.estimators.time_series.models import CurveDeviationPredictor as cdp
from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import (
    MCurveDeviationPredictor,
)
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    DifferenceUnrolledBlender,
    LocalizedUnrolledBlender,
    UnrolledBlender,
    VORNTimeSeriesEstimator,
)
from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch
from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as ws

# --- tiny data -------------------------------------------------------------------------------


def _rows(n=40, width=3, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, width))
    return X, X @ np.linspace(1.0, -1.0, width) + 0.5 + 0.05 * rng.normal(size=n)


def _time(n=40):
    t = np.arange(n, dtype=np.float64).reshape(-1, 1)
    return t, 3.0 + 0.2 * t.ravel() + 0.01 * t.ravel() ** 2


def _series(n=60, width=1):
    t = np.arange(n, dtype=np.float64)
    columns = [10.0 + np.sin(2 * np.pi * t / 7) + 0.05 * t + k for k in range(width)]
    return np.column_stack(columns), None


def _tiny_plan():
    return [
        [("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
        [("linearregression", LinearRegression()), ("ridge", Ridge())],
    ]


SEARCH = dict(
    execution_platform="single_node_random_search",
    cv=2,
    num_options_per_pipeline_for_random_search=1,
    # far beyond what the four candidates of the tiny plan need (minutes): they all finish on
    # any machine, so two fits agree
    total_execution_time=60,
)
BLENDER = dict(
    execution_platform="single_node_random_search",
    dag_granularity="flat",
    # no budget: the search scores exactly its first candidate, on any machine
    total_execution_time=0,
    execution_time_per_pipeline=0.001,
    n_leaders_for_ensemble=2,
    n_estimators_for_pred_interval=2,
)

# --- the classes -----------------------------------------------------------------------------


def _predict(model, X):
    return model.predict(X)


def _transform(model, X):
    return model.transform(X)


def _window_forecast(model, X):
    return model.predict(X[-12:])


@dataclass
class Case:
    make: Callable  # construction with the required arguments only
    custom: Callable  # construction with non-default settings (the one that is fitted)
    data: Optional[Callable] = None  # () -> (X, y) for a cheap fit; y None for a series
    output: Callable = _predict  # (fitted model, X) -> what users read from it
    pipeline: Optional[str] = None  # "regressor" or "transformer" for plain pipeline steps


CASES = {
    "Bypass": Case(Bypass, Bypass, _rows, _transform, "transformer"),
    "ModelbasedFeatureGenerator": Case(
        lambda: ModelbasedFeatureGenerator(LinearRegression()),
        lambda: ModelbasedFeatureGenerator(Ridge(alpha=2.0)),
        _rows,
        _transform,
        "transformer",
    ),
    "StackRegressor": Case(
        lambda: StackRegressor([LinearRegression()], LinearRegression()),
        lambda: StackRegressor(
            [LinearRegression(), Ridge(alpha=3.0)], Ridge(), use_meta_features_only=False
        ),
        _rows,
        pipeline="regressor",
    ),
    "PredictiveUncertaintyEstimator": Case(
        lambda: PredictiveUncertaintyEstimator([LinearRegression()], 3, "mean", True, 1.0),
        lambda: PredictiveUncertaintyEstimator(
            [LinearRegression(), Ridge()], 4, "median", False, 0.8
        ),
        _rows,
        lambda model, X: (model.predict(X), model.predict_interval(X, 90)),
        "regressor",
    ),
    "LeaderSearch": Case(
        LeaderSearch,
        lambda: LeaderSearch(level="Late", stages=_tiny_plan(), **SEARCH),
        _rows,
        pipeline="regressor",
    ),
    "LeaderBlend": Case(
        LeaderBlend,
        lambda: LeaderBlend(
            stages=_tiny_plan(), n_leaders_for_ensemble=2, n_estimators_for_pred_interval=3,
            ensemble_type="stacked", prediction_percentile=80, **SEARCH,
        ),
        _rows,
        lambda model, X: (model.predict(X), model.predict_proba(X)),
        "regressor",
    ),
    "MeanEstimator": Case(
        cdp.MeanEstimator, lambda: cdp.MeanEstimator(time_column=[1]), _time,
        pipeline="regressor",
    ),
    "PolyEstimator": Case(
        cdp.PolyEstimator, lambda: cdp.PolyEstimator(degree=3), _time, pipeline="regressor"
    ),
    "TrendEstimator": Case(
        cdp.TrendEstimator,
        lambda: cdp.TrendEstimator(base_model=Ridge(alpha=0.5)),
        _time,
        pipeline="regressor",
    ),
    "FourierTermEstimator": Case(
        lambda: cdp.FourierTermEstimator(12),
        lambda: cdp.FourierTermEstimator(7, terms=9, feature_columns=[1]),
        _time,
    ),
    "GeneralizedDifferenceRegressor": Case(
        cdp.GeneralizedDifferenceRegressor,
        lambda: cdp.GeneralizedDifferenceRegressor(model=Ridge(alpha=0.1)),
        _rows,
        pipeline="regressor",
    ),
    "GeneralizedMeanRegressor": Case(
        cdp.GeneralizedMeanRegressor,
        lambda: cdp.GeneralizedMeanRegressor(model=Ridge(alpha=0.1)),
        _rows,
        pipeline="regressor",
    ),
    "CurveDeviationPredictor": Case(
        cdp.CurveDeviationPredictor,
        lambda: cdp.CurveDeviationPredictor(
            trend="Poly", residual="Difference", lookback_win=4, prediction_win=5
        ),
        _series,
        lambda model, X: (model.predict(), model.predict_interval(), model.predict(X[-3:])),
    ),
    "CurveDeviationPredictor-exogenous": Case(
        lambda: cdp.CurveDeviationPredictor(feature_columns=[0, 1], target_columns=[0]),
        lambda: cdp.CurveDeviationPredictor(
            feature_columns=[0, 1], target_columns=[0], residual="GeneralizedMean",
            lookback_win=3, prediction_win=4,
        ),
        lambda: _series(width=2),
        lambda model, X: (model.predict(), model.predict_sliding_window(X[-6:])),
    ),
    "MCurveDeviationPredictor": Case(
        MCurveDeviationPredictor,
        lambda: MCurveDeviationPredictor(
            feature_columns=[0, 1, 2], target_columns=[2, 0], trend="Poly", lookback_win=4,
            prediction_win=5, n_jobs=1,
        ),
        lambda: _series(width=3),
        lambda model, X: (model.predict(), model.predict_proba(), model.predict(X[-3:])),
    ),
    "VORNTimeSeriesEstimator": Case(
        lambda: VORNTimeSeriesEstimator(
            [("window", ws.Flatten([0], [0])), ("lr", LinearRegression())], [0], [0]
        ),
        lambda: VORNTimeSeriesEstimator(
            [("window", ws.DifferenceFlatten([0], [0], lookback_win=4, pred_win=2)),
             ("ridge", Ridge())],
            [0], [0], lookback_win=4, pred_win=2, data_transformation_scheme="mean_division",
            multistep_prediction_strategy="multioutput", multistep_prediction_win=2,
            store_lookback_history=True,
        ),
        _series,
        lambda model, X: (model.predict(), model.predict(X[-12:], "sliding_window")),
    ),
    "UnrolledBlender": Case(
        lambda: UnrolledBlender([0], [0], 4, 1),
        lambda: UnrolledBlender([0], [0], 4, 1, data_transformation_scheme="log", **BLENDER),
        _series,
        _window_forecast,
    ),
    "UnrolledBlender-doubled-budgets": Case(
        lambda: UnrolledBlender(list(range(20)), list(range(20)), 2, 100),
        lambda: UnrolledBlender(list(range(20)), list(range(20)), 2, 100, n_jobs=2),
    ),
    "DifferenceUnrolledBlender": Case(
        lambda: DifferenceUnrolledBlender([0], [0], 4, 1),
        lambda: DifferenceUnrolledBlender([0], [0], 4, 1, ensemble_type="stacked", **BLENDER),
        _series,
        _window_forecast,
    ),
    "LocalizedUnrolledBlender": Case(
        lambda: LocalizedUnrolledBlender([0, 1], [0], 4, 1),
        lambda: LocalizedUnrolledBlender([0, 1], [0], 4, 1, n_jobs=1, **BLENDER),
        lambda: _series(width=2),
        lambda model, X: model.predict(X[-12:], supporting_features=None),
    ),
    "QuiltaForecastChain": Case(
        lambda: QuiltaForecastChain([("model", cdp.CurveDeviationPredictor())]),
        lambda: QuiltaForecastChain(
            [("pass", Bypass()),
             ("model", VORNTimeSeriesEstimator(
                 [("window", ws.Flatten([0], [0], lookback_win=3)), ("lr", LinearRegression())],
                 [0], [0], lookback_win=3))]
        ),
        _series,
        lambda model, X: model.predict(X[-3:]),
    ),
    "ForecastChain": Case(
        lambda: ForecastChain([("model", cdp.CurveDeviationPredictor())]),
        lambda: ForecastChain(
            [("model", cdp.CurveDeviationPredictor(
                feature_columns=[0, 1], target_columns=[0], lookback_win=4, prediction_win=2))],
            [0, 1], [0], 2,
        ),
        lambda: _series(width=2),
        lambda model, X: model.predict(X[-3:], forecast_window=5),
    ),
    "TimeTensorTransformer": Case(
        lambda: ws.TimeTensorTransformer([0], [0]),
        lambda: ws.TimeTensorTransformer(
            [0, 1], [1], look_ahead_fcol_index=[2], lookback_win=3, pred_win=2, skip_observation=1
        ),
        lambda: _series(width=3),
        _transform,
    ),
    "Flatten": Case(
        lambda: ws.Flatten([0], [0]),
        lambda: ws.Flatten([0, 1], [0], look_ahead_fcol_index=[2], lookback_win=[3, [1, 2]],
                           pred_win=2),
        lambda: _series(width=3),
        _transform,
    ),
    "LocalizedFlatten": Case(
        lambda: ws.LocalizedFlatten([0], [0]),
        lambda: ws.LocalizedFlatten([0, 1], [0, 1], lookback_win=3, pred_win=2),
        lambda: _series(width=2),
        _transform,
    ),
    "NormalizedFlatten": Case(
        lambda: ws.NormalizedFlatten([0], [0]),
        lambda: ws.NormalizedFlatten([0, 1], [0, 1], lookback_win=3, skip_observation=2),
        lambda: _series(width=2),
        _transform,
    ),
    "DifferenceFlatten": Case(
        lambda: ws.DifferenceFlatten([0], [0]),
        lambda: ws.DifferenceFlatten([0], [0], lookback_win=4, pred_win=3),
        _series,
        _transform,
    ),
    "DifferenceNormalizedFlatten": Case(
        lambda: ws.DifferenceNormalizedFlatten([0], [0]),
        lambda: ws.DifferenceNormalizedFlatten([0, 1], [0, 1], lookback_win=4, pred_win=2),
        lambda: _series(width=2),
        _transform,
    ),
    "DifferenceFlattenX": Case(
        lambda: ws.DifferenceFlattenX([0, 1], [0]),
        lambda: ws.DifferenceFlattenX([0, 1], [0], lookback_win=[4, 2], pred_win=2),
        lambda: _series(width=2),
        _transform,
    ),
    "LocalizedFlattenX": Case(
        lambda: ws.LocalizedFlattenX([0, 1], [0]),
        lambda: ws.LocalizedFlattenX([0, 1], [0], look_ahead_fcol_index=[1], lookback_win=3),
        lambda: _series(width=2),
        _transform,
    ),
    "NormalizedFlattenX": Case(
        lambda: ws.NormalizedFlattenX([0, 1], [0]),
        lambda: ws.NormalizedFlattenX([0, 1, 2], [0, 1], lookback_win=3, pred_win=2),
        lambda: _series(width=3),
        _transform,
    ),
    **{
        cls.__name__: Case(
            lambda cls=cls: cls([0], [0]),
            lambda cls=cls: cls([0, 1], [1], lookback_win=5, pred_win=2, n_jobs=1),
            lambda: _series(width=2),
            _transform,
        )
        for cls in (ws.BandStatistics, ws.FFTFeatures, ws.SummaryStatistics,
                    ws.AdvancedSummaryStatistics, ws.HigherOrderStatistics,
                    ws.TimeSeriesFeatureUnion)
    },
    "customTimeSeriesFeatures": Case(
        lambda: ws.customTimeSeriesFeatures([0], [0], ["abs_energy"], None),
        lambda: ws.customTimeSeriesFeatures(
            [0, 1], [0], ["abs_energy", "mean_change"], ["max"], lookback_win=5, n_jobs=1
        ),
        lambda: _series(width=2),
        _transform,
    ),
    "RandomTimeTensorTransformer": Case(
        lambda: ws.RandomTimeTensorTransformer([0], [0]),
        lambda: ws.RandomTimeTensorTransformer(
            [0, 1], [1], lookback_win=4, pred_win=2, n_intervals=0.5, random_state=3
        ),
        lambda: _series(width=2),
        lambda model, X: (model.transform(X), model.predict_transform(X)),
    ),
    "RandomTimeSeriesFeatures": Case(
        lambda: ws.RandomTimeSeriesFeatures([0], [0]),
        lambda: ws.RandomTimeSeriesFeatures(
            [0, 1], [1], lookback_win=5, n_intervals="log", random_state=1,
            n_random_features=2, baseline_feature="abs_energy", n_jobs=1,
        ),
        lambda: _series(width=2),
        _transform,
    ),
    "BoostedAlarm": Case(
        BoostedAlarm,
        lambda: BoostedAlarm(
            [("ts", TSStandardScaler()), ("flatten", BlockFlatten()), ("lr", LinearRegression())],
            lookback_win=6, scoring_method="std_label", scoring_threshold=3,
        ),
        _series,
        lambda model, X: (model.decision_function(X[-12:]), model.predict(X[-12:])),
    ),
    "WindowedTSIsolationForest": Case(
        WindowedTSIsolationForest,
        lambda: WindowedTSIsolationForest(lookback_win=4, scoring_method="max_label"),
        _series,
        lambda model, X: (model.decision_function(X[-12:]), model.predict(X[-12:])),
    ),
}

# Failures that the classes' documented behaviour requires: (case, check) -> reason.
_REPORTS_REGRESSOR = "fit records the regressor, which get_params reports as 'estimator'"
EXPECTED_FAILURES = {
    ("LeaderSearch", "fit"): "get_params reports the best pipeline the search found",
    ("VORNTimeSeriesEstimator", "fit"): _REPORTS_REGRESSOR,
    ("UnrolledBlender", "fit"): _REPORTS_REGRESSOR,
    ("DifferenceUnrolledBlender", "fit"): _REPORTS_REGRESSOR,
    ("LocalizedUnrolledBlender", "fit"): _REPORTS_REGRESSOR,
    ("FourierTermEstimator", "fit"): "fit lowers terms to the period",
    ("ForecastChain", "fit"): "fit saves the exogenous state, a constructor parameter",
}


def _params(names, test):
    out = []
    for name in names:
        reason = EXPECTED_FAILURES.get((name, test))
        marks = [pytest.mark.xfail(reason=reason, strict=True)] if reason else []
        out.append(pytest.param(name, id=name, marks=marks))
    return out


ALL = list(CASES)
FITTED = [name for name in ALL if CASES[name].data is not None]
PIPELINE = [name for name in ALL if CASES[name].pipeline is not None]


# --- comparison helpers ----------------------------------------------------------------------


def _same(a, b):
    """Structural equality of parameter values and outputs (estimators by class and params)."""
    if hasattr(a, "get_params") and not isinstance(a, type):
        return type(a) is type(b) and _same(a.get_params(deep=False), b.get_params(deep=False))
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return (
            type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
        )
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        if a.dtype == object or b.dtype == object:
            return a.shape == b.shape and all(_same(x, y) for x, y in zip(a.ravel(), b.ravel()))
        return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return a == b


def _assert_same(a, b):
    assert _same(a, b), f"{a!r}\n!=\n{b!r}"


def _both(name):
    case = CASES[name]
    return [("default", case.make()), ("custom", case.custom())]


@functools.cache
def _fitted(name):
    """The custom instance fitted once: (model, what fit returned, params before fit, X)."""
    case = CASES[name]
    model = case.custom()
    before = model.get_params(deep=False)
    X, y = case.data()
    returned = model.fit(X) if y is None else model.fit(X, y)
    return model, returned, before, X


# --- the checks ------------------------------------------------------------------------------


@pytest.mark.parametrize("name", _params(ALL, "params"))
def test_parameter_round_trip(name):
    default, custom = (model for _, model in _both(name))
    params = custom.get_params(deep=False)
    assert default.set_params(**params) is default
    _assert_same(default.get_params(deep=False), params)
    deep = custom.get_params(deep=True)
    assert custom.set_params(**deep) is custom
    _assert_same(custom.get_params(deep=True), deep)


@pytest.mark.parametrize("name", _params(ALL, "clone"))
def test_clone_of_unfitted_instances(name):
    for label, model in _both(name):
        copy = clone(model)
        assert copy is not model, label
        _assert_same(copy.get_params(deep=False), model.get_params(deep=False))
        _assert_same(clone(copy).get_params(deep=False), model.get_params(deep=False))


@pytest.mark.parametrize("name", _params(ALL, "pickle"))
def test_pickle_of_unfitted_instances(name):
    for _, model in _both(name):
        restored = pickle.loads(pickle.dumps(model))
        _assert_same(restored.get_params(deep=False), model.get_params(deep=False))


@pytest.mark.parametrize("name", FITTED)
def test_fit_returns_self_and_marks_the_fitted_state(name):
    model, returned, _, _ = _fitted(name)
    assert returned is model
    check_is_fitted(model)
    if name != "Bypass":  # stateless
        for unfitted in (CASES[name].custom(), clone(model)):
            with pytest.raises(NotFittedError):
                check_is_fitted(unfitted)


@pytest.mark.parametrize("name", _params(FITTED, "fit"))
def test_fit_leaves_the_parameters_unchanged(name):
    model, _, before, _ = _fitted(name)
    _assert_same(model.get_params(deep=False), before)


@pytest.mark.parametrize("name", _params(FITTED, "pickle_fitted"))
def test_pickle_of_fitted_instances_gives_identical_outputs(name):
    model, _, _, X = _fitted(name)
    output = CASES[name].output
    restored = pickle.loads(pickle.dumps(model))
    _assert_same(output(restored, X), output(model, X))


@pytest.mark.parametrize("name", _params(PIPELINE, "pipeline"))
def test_inside_a_pipeline(name):
    case = CASES[name]
    X, y = case.data()
    model = case.custom()
    apply = "predict" if case.pipeline == "regressor" else "transform"
    Xs = StandardScaler().fit_transform(X)
    expected = getattr(clone(model).fit(Xs, y), apply)(Xs)
    pipe = Pipeline([("scale", StandardScaler()), ("model", model)])
    fitted = clone(pipe).fit(X, y)
    result = getattr(fitted, apply)(X)
    np.testing.assert_allclose(result, expected, rtol=1e-10, atol=1e-12)
    restored = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(getattr(restored, apply)(X), result)
