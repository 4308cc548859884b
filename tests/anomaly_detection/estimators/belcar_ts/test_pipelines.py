"""The ten ready-made anomaly pipelines: what each hands its base (through a recording base),
their default steps, the multi-target rule of the boosted pipeline, their names, and that each
one really fits the planted series and beats the all-normal prediction."""

import importlib
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import BaggingRegressor, IsolationForest, RandomForestRegressor
from sklearn.linear_model import LinearRegression
from sklearn.metrics import f1_score
from sklearn.multioutput import MultiOutputRegressor
from sklearn.svm import OneClassSVM
from xgboost import XGBRegressor

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import (
    Base as ResidualBase,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import (
    Base as SpanBase,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import ExtendedBase
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector._sparse_link_alarm import (
    SparseLinkAlarm,
)
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import (
    DetectorAdapter,
    GaussianGraphicalModel,
    GraphQUIC,
)
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import (
    CurveDeviationPredictor,
    MCurveDeviationPredictor,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import (
    DataStationarizer,
    Flatten,
    TSStandardScaler,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.timeseries_isolation_forest import (
    TSIsolationForest,
)

PKG = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts."
NAMED = ["steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
         "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
         "scoring_threshold"]

# class, module, base, name, lookback_win, pred_win, distance_metric, scoring_threshold,
# default step names and classes
PIPELINES = [
    ("BoostedAlarm", "residual_detector._boosted_alarm", ResidualBase, "XGB", 50, 1, "euclidean", 10,
     [("ts", TSStandardScaler), ("flatten", Flatten), ("xgboost", XGBRegressor)]),
    ("BootstrapAlarm", "residual_detector._bootstrap_alarm", ResidualBase, "Bagging", 10, 1, "euclidean", 10,
     [("ts", TSStandardScaler), ("flatten", Flatten), ("blackforest", BaggingRegressor)]),
    ("TreeVoteAlarm", "residual_detector._tree_vote_alarm", ResidualBase, "RandomForest", 50, 1, "euclidean", 2,
     [("ts", TSStandardScaler), ("flatten", Flatten), ("randomforest", RandomForestRegressor)]),
    ("CurveDeviationPredictorAD", "residual_detector._curve_deviation_predictor_ad", ResidualBase,
     "CurveDeviationPredictor", 10, 1, "euclidean", 10, [("t2r", CurveDeviationPredictor)]),
    ("MCurveDeviationPredictorAD", "residual_detector._mcurve_deviation_predictor_ad", ResidualBase,
     "CurveDeviationPredictor", 10, 1, "euclidean", 10, [("mt2r", MCurveDeviationPredictor)]),
    ("ExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees", ExtendedBase,
     "ExtendedWindowIsolationForest", 50, 0, "mse", 2,
     [("Flatten", Flatten), ("IsolationForest", DetectorAdapter)]),
    ("DSExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees", ExtendedBase,
     "DataStationExtendedWindowIsolationForest", 10, 0, "mse", 2,
     [("DataStationarity", DataStationarizer), ("Flatten", Flatten), ("IsolationForest", DetectorAdapter)]),
    ("BroadSpanBoundary", "span_detector._broad_span_boundary", ExtendedBase,
     "ExtendedWindowOneClassSVM", 10, 0, "mse", 2, [("Flatten", Flatten), ("OneClassSVM", DetectorAdapter)]),
    ("WindowedTSIsolationForest", "span_detector._span_sequence_trees", SpanBase,
     "WindowTSIsolationForest", 1, 0, "mse", 2, [("Flatten", Flatten), ("IsolationForest", DetectorAdapter)]),
    ("UnivariateSparseLinkAlarm", "coupling_detector._univariate_sparse_link_alarm", SparseLinkAlarm,
     None, None, 0, "mse", 2, [("flatten", Flatten), ("GGM_GraphLasso", DetectorAdapter)]),
]
IDS = [row[0] for row in PIPELINES]


def load(name, module):
    return getattr(importlib.import_module(PKG + module), name)


def default_steps(cls):
    """The default of the constructor's one positional parameter, `steps`."""
    (steps,) = cls.__init__.__defaults__
    return steps


@pytest.fixture
def recorded(monkeypatch):
    """Replace the bases' constructors by one that records how it was called."""
    calls = []

    def record(self, *args, **kwargs):
        calls.append((args, list(kwargs.items())))

    for base in (ResidualBase, SpanBase, SparseLinkAlarm):
        monkeypatch.setattr(base, "__init__", record)
    return calls


@pytest.mark.parametrize("row", PIPELINES, ids=IDS)
def test_defaults_reach_the_base_by_keyword_in_order(row, recorded):
    name, module, _, _, lookback, pred_win, metric, threshold, _ = row
    cls = load(name, module)
    cls()
    (args, kwargs), = recorded
    assert args == () and [k for k, _ in kwargs] == NAMED
    values = dict(kwargs)
    assert values["steps"] is default_steps(cls)
    assert {k: values[k] for k in NAMED[1:]} == {
        "feature_columns": None, "target_columns": None, "lookback_win": lookback,
        "pred_win": pred_win, "time_column": None, "store_lookback_history": True,
        "distance_metric": metric, "observation_window": 10, "scoring_method": "otsu_label",
        "scoring_threshold": threshold,
    }


@pytest.mark.parametrize("row", PIPELINES, ids=IDS)
def test_given_steps_none_steps_and_extra_keywords_pass_unchanged(row, recorded):
    cls = load(row[0], row[1])
    mine = [("only", LinearRegression())]
    cls(mine, lookback_win=3, scoring_noise_adjustment=0.5)
    cls(None)
    (_, given), (_, empty) = recorded
    assert dict(given)["steps"] is mine and dict(given)["lookback_win"] == 3
    assert given[-1] == ("scoring_noise_adjustment", 0.5) and dict(empty)["steps"] is None
    with pytest.raises(TypeError):
        cls(mine, None)
    with pytest.raises(TypeError):
        cls(mine, steps=mine)


@pytest.mark.parametrize("row", PIPELINES, ids=IDS)
def test_class_base_name_and_default_step_list(row):
    name, module, base, pipeline_name, *_, steps = row
    cls = load(name, module)
    assert cls.__bases__ == (base,)
    defaults = default_steps(cls)
    assert [(n, type(s)) for n, s in defaults] == steps
    instance = cls([("x", LinearRegression())])
    assert instance.get_pipeline_name() == (pipeline_name or "UnivariateSparseLinkAlarm")
    assert "get_pipeline_name" in vars(cls) or pipeline_name is None


def _settings(estimator, names):
    params = estimator.get_params(deep=False)
    return {n: params[n] for n in names}


FOREST = {"random_state": 42, "max_depth": None, "max_features": 1.0, "max_samples": None,
          "min_samples_leaf": 1, "min_samples_split": 2, "bootstrap": True, "n_estimators": 100}
BOOST = {"random_state": 42, "n_estimators": 100, "learning_rate": 0.01, "booster": "gbtree",
         "tree_method": "auto"}


def _adapter(step):
    return step.get_params(deep=False)


def test_regressor_settings_of_the_default_steps():
    boost = default_steps(load("BoostedAlarm", "residual_detector._boosted_alarm"))[-1][1]
    assert _settings(boost, BOOST) == BOOST
    forest = default_steps(load("TreeVoteAlarm", "residual_detector._tree_vote_alarm"))[-1][1]
    assert _settings(forest, FOREST) == FOREST
    bagging = default_steps(load("BootstrapAlarm", "residual_detector._bootstrap_alarm"))[-1][1]
    assert _settings(bagging, ["n_estimators", "max_features", "bootstrap_features", "max_samples",
                               "random_state"]) == {
        "n_estimators": 2, "max_features": 0.5, "bootstrap_features": False, "max_samples": 1.0,
        "random_state": 42}
    assert isinstance(bagging.estimator, RandomForestRegressor)
    assert _settings(bagging.estimator, FOREST) == FOREST


def test_detector_settings_of_the_default_steps(monkeypatch):
    module = importlib.import_module(PKG + "span_detector._broad_span_boundary")
    monkeypatch.setitem(module.params, "nu", 0.9)  # later changes do not reach the default list
    svm = _adapter(default_steps(module.BroadSpanBoundary)[-1][1])
    assert isinstance(svm["base_learner"], OneClassSVM)
    assert _settings(svm["base_learner"], ["nu", "kernel", "degree", "coef0", "tol"]) == {
        "nu": 0.5, "kernel": "rbf", "degree": 3, "coef0": 0.0, "tol": 0.001}
    assert list(module.params) == ["nu", "kernel", "degree", "coef0", "tol"]
    trees = load("ExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees")
    ds_trees = load("DSExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees")
    forests = [_adapter(default_steps(c)[-1][1]) for c in (trees, ds_trees)]
    assert forests[0]["base_learner"] is not forests[1]["base_learner"]
    for adapter in forests + [svm]:
        assert (adapter["fit_function"], adapter["predict_function"], adapter["score_sign"]) == (
            "fit", "decision_function", -1)
    assert all(isinstance(a["base_learner"], IsolationForest) and a["base_learner"].random_state == 42
               for a in forests)
    ts_forest = _adapter(default_steps(load("WindowedTSIsolationForest", "span_detector._span_sequence_trees"))[-1][1])
    assert isinstance(ts_forest["base_learner"], TSIsolationForest)
    assert _settings(ts_forest["base_learner"], ["random_state", "n_extra_estimators", "fit_mode"]) == {
        "random_state": 42, "n_extra_estimators": 200, "fit_mode": "offline"}
    graph = _adapter(default_steps(load("UnivariateSparseLinkAlarm",
                                        "coupling_detector._univariate_sparse_link_alarm"))[-1][1])
    assert (graph["fit_function"], graph["predict_function"], graph["score_sign"]) == ("fit", "predict", 1)
    model = graph["base_learner"]
    assert isinstance(model, GaussianGraphicalModel) and isinstance(model.get_params()["base_learner"], GraphQUIC)
    assert model.get_params()["sliding_window_size"] == 0 and model.get_params()["scale"] is True


def _boosted():
    return load("BoostedAlarm", "residual_detector._boosted_alarm")


@pytest.mark.parametrize("targets, given, expect", [
    (None, False, "default"),      # None stands for the one default target
    ([0], False, "default"),
    ([2], True, "given"),
    ([0, 1], False, "multi"),
    ([0, 1], True, "multi"),
])
def test_boosted_alarm_multi_target_rule(targets, given, expect):
    cls = _boosted()
    mine = [("only", LinearRegression())]
    pipe = cls(mine, target_columns=targets) if given else cls(target_columns=targets)
    if expect == "default":
        assert pipe.steps is default_steps(cls)
    elif expect == "given":
        assert pipe.steps is mine
    else:
        assert [n for n, _ in pipe.steps] == ["ts", "flatten", "xgboost"]
        last = pipe.steps[-1][1]
        assert isinstance(last, MultiOutputRegressor) and isinstance(last.estimator, XGBRegressor)
        assert _settings(last.estimator, BOOST) == BOOST
        assert all(s is not d for (_, s), (_, d) in zip(pipe.steps, default_steps(cls)))
        # rebuilt from its own parameters it gets fresh objects again, and clone accepts that
        twin = clone(pipe)
        assert twin.steps[-1][1] is not last and twin.target_columns == [0, 1]


@pytest.mark.parametrize("scores, expected", [
    ([[0.1, 0.5], [np.nan, 0.2], [np.nan, np.nan]], [[0.5], [0.2], [np.nan]]),
    ([[0.3], [np.nan], [2.0]], [[0.3], [np.nan], [2.0]]),
])
def test_multi_target_curve_decision_function_takes_row_maxima(scores, expected, monkeypatch):
    cls = load("MCurveDeviationPredictorAD", "residual_detector._mcurve_deviation_predictor_ad")
    pipe = cls()
    seen = []
    monkeypatch.setattr(pipe, "anomaly_score", lambda *a, **k: seen.append((a, k)) or np.array(scores))
    np.testing.assert_array_equal(pipe.decision_function("X"), expected)
    assert seen == [(("X",), {})]


def _threaded_once(pipe):
    # XGBoost takes every core by default; one thread keeps a busy test machine responsive.
    steps = [(n, clone(s)) for n, s in pipe.steps]
    for _, step in steps:
        if isinstance(step, XGBRegressor):
            step.set_params(n_jobs=1)
    return pipe.set_params(steps=steps)


@pytest.mark.parametrize("row", PIPELINES, ids=IDS)
def test_each_pipeline_beats_the_all_normal_prediction(row, planted):
    train, test, labels = planted
    cls = load(row[0], row[1])
    defaults = default_steps(cls)
    untouched = pickle.dumps(defaults)
    pipe = cls()
    if row[0] == "BoostedAlarm":
        pipe = _threaded_once(pipe)
    predicted = np.asarray(pipe.fit(train).predict(test)).ravel()
    all_normal = f1_score(labels, np.ones_like(labels), pos_label=-1, zero_division=0.0)
    assert predicted.shape == labels.shape
    assert f1_score(labels, predicted, pos_label=-1) > all_normal
    assert pickle.dumps(defaults) == untouched  # the shared default steps were not fitted


def test_residual_pipeline_scores_are_real_forecast_errors(planted):
    """The boosted pipeline with a linear regressor in place of XGBoost: its scores of new rows
    are the absolute one-step errors of a least-squares fit on the lookback windows."""
    train, test, _ = planted
    lookback = 12
    pipe = _boosted()([("ts", TSStandardScaler()), ("flatten", Flatten()), ("lr", LinearRegression())],
                      lookback_win=lookback).fit(train)
    scores = np.asarray(pipe.anomaly_score(test)).ravel()
    series = np.concatenate([train, test]).ravel()
    windows = np.lib.stride_tricks.sliding_window_view(series, lookback + 1)
    design = np.column_stack([windows[:, :-1], np.ones(len(windows))])
    n_fit = len(train) - lookback
    coef, *_ = np.linalg.lstsq(design[:n_fit], windows[:n_fit, -1], rcond=None)
    expected = np.abs(design[-len(test):] @ coef - test.ravel())
    np.testing.assert_allclose(scores, expected, rtol=1e-6, atol=1e-9)
