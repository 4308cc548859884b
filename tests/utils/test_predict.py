"""Holdout-aligned predictions: call dispatch by pipeline kind, trimming, overlap averaging,
missing-truth removal and the scorers."""

import importlib
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.metrics import mean_absolute_error
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.utils import predict as predict_module
from quilta_ts_libs.utils.predict import Predict, _AnomalDectionScorer, _PredictScorer
from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    VORNTimeSeriesEstimator,
)

compute_on_one_series = Predict._Predict__compute_on_one_series


def staggered_table_mean(values, ph):
    """The averaging rule written out: one row per window, shifted by its index, column means."""
    windows = np.asarray(values, dtype=float).reshape(-1, ph)
    table = np.full((windows.shape[0], windows.shape[0] - 1 + ph), np.nan)
    for k, w in enumerate(windows):
        table[k, k:k + ph] = w
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(table, axis=0)


@pytest.mark.parametrize("values, ph, expected", [
    ([1, 2, 3, 4, 5, 6], 3, [1, 3, 4, 6]),
    ([1, 2, 3, 4, 5, 6], 2, [1, 2.5, 4.5, 6]),
    ([1, 2, 3, 4, 5, 6], 1, [1, 2, 3, 4, 5, 6]),
    ([np.nan, 2, 3, np.nan], 2, [np.nan, 2.5, np.nan]),
])
def test_overlap_averaging_examples(values, ph, expected):
    out = compute_on_one_series(np.array(values, dtype=float), ph)
    assert out.shape == (len(expected), 1)
    np.testing.assert_allclose(out.ravel(), expected)


def test_overlap_averaging_matches_the_table_rule_on_random_windows():
    rng = np.random.default_rng(3)
    values = rng.normal(size=300 * 7)
    values[rng.random(values.size) < 0.1] = np.nan
    np.testing.assert_allclose(
        compute_on_one_series(values, 7).ravel(), staggered_table_mean(values, 7), rtol=1e-12
    )
    with pytest.raises(ValueError, match="windows of 4"):
        compute_on_one_series(np.arange(6.0), 4)


def test_trim_keeps_the_head_of_each_block():
    vals = np.array([0, 1, 2, 3, 10, 11, 12, 13])
    np.testing.assert_array_equal(Predict._trim_pred_vals(vals, 2, 4, 2), [0, 1, 10, 11])
    assert Predict._trim_pred_vals(vals, 4, 4, 2) is vals


def test_adjust_prediction_array_and_list_forms():
    y = np.zeros((4, 2))
    pred = np.column_stack([[1, 2, 3, 4, 5, 6], [6, 5, 4, 3, 2, 1]]).astype(float)
    out = Predict.adjust_prediction(y, pred, 3)
    np.testing.assert_allclose(out, [[1, 6], [3, 4], [4, 3], [6, 1]])
    listed = Predict.adjust_prediction([np.zeros(2), np.zeros(2)],
                                       [np.array([1.0, 2.0]), np.array([3.0, 4.0])], 5)
    assert [c.shape for c in listed] == [(2, 1), (2, 1)]
    assert Predict.adjust_prediction(np.zeros((3, 0)), np.zeros((3, 0)), 1) is None


class Recorder:
    """Answers each predict call with a fixed result and records its arguments."""

    def __init__(self, result, horizon=1):
        self.result = np.asarray(result, dtype=float)
        self.prediction_horizon = horizon
        self.calls = []

    def predict(self, *args, **kwargs):
        self.calls.append(("predict", args, kwargs))
        return self.result

    def predict_multi_step_sliding_window(self, *args, **kwargs):
        self.calls.append(("predict_multi_step_sliding_window", args, kwargs))
        return self.result


class TrendFamily(Recorder, VORNTimeSeriesForecaster):
    pass


class NamedEngine(Recorder):
    def name(self):
        return "TessMarTimeSeriesJointOptimizer"


class EngineFrame(TessMarForecaster):
    def __init__(self, result=None):
        self.result = result
        self.prediction_horizon = 3
        self.calls = []

    def predict(self, *args, **kwargs):
        self.calls.append(("predict", args, kwargs))
        return self.result


class Windowed(Recorder, VORNTimeSeriesEstimator):
    pass


class RowwiseStep(BaseEstimator):
    """Last pipeline step whose row-wise prediction is its row index (times 10 per step)."""

    def __init__(self, prediction_horizon=1):
        self.prediction_horizon = prediction_horizon

    def fit(self, X, y=None):
        self.fitted_ = True
        return self

    def predict(self, X, prediction_type=None):
        assert prediction_type == "rowwise_2d"
        rows = np.arange(np.shape(X)[0], dtype=float)[:, None]
        return rows * 10 + np.arange(self.prediction_horizon)[None, :]


def kwargs_of(model):
    (name, args, kwargs), = model.calls
    return name, np.shape(args[0]) if args else None, kwargs


def test_one_step_dispatch_by_estimator_kind():
    X, y = np.zeros((10, 1)), np.zeros((4, 1))
    fam = TrendFamily([1, 2, 3, 4])
    _, pred = Predict.predict_and_adjust_by_imputation_mask(fam, X, y)
    assert kwargs_of(fam) == ("predict", (4, 1), {"prediction_type": "sliding_window"})
    np.testing.assert_array_equal(pred.ravel(), [1, 2, 3, 4])

    win = Windowed(np.arange(10.0))
    _, pred = Predict.predict_and_adjust_by_imputation_mask(win, X, y)
    assert kwargs_of(win) == ("predict", (10, 1), {"prediction_type": "sliding_window"})
    np.testing.assert_array_equal(pred.ravel(), [6, 7, 8, 9])

    # Row-wise: X of 10 rows, holdout of 4 -> rows 5..8 of the row-wise answer.
    pipe = Pipeline([("id", FunctionTransformer()), ("m", RowwiseStep())]).fit(X)
    _, pred = Predict.predict_and_adjust_by_imputation_mask(pipe, X, y)
    np.testing.assert_array_equal(pred.ravel(), [50, 60, 70, 80])


@pytest.mark.parametrize("model, ho, expected_call, expected", [
    # trend-to-residual family, holdout shorter than the horizon: plain forecast, trimmed
    (TrendFamily([1, 2, 3, 4, 5], 5), 2, ("predict", (2, 1), {}), [1, 2]),
    (TrendFamily([1, 2, 3, 4, 5, 6], 3), 4,
     ("predict", (4, 1), {"prediction_type": "sliding_window"}), [1, 3, 4, 6]),
    (NamedEngine([[1, 2, 3], [4, 5, 6]], 3), 4,
     ("predict", (4, 1), {"prediction_horizon": 3, "prediction_type": "sliding_window"}),
     [1, 3, 4, 6]),
    (Windowed([1, 2, 3, 4, 5, 6], 3), 4, ("predict", (10, 1), {"prediction_type": "sliding_window"}),
     [1, 3, 4, 6]),
    (Windowed([7, 8, 9], 3), 2, ("predict", (8, 1), {}), [7, 8]),
])
def test_multi_step_dispatch(model, ho, expected_call, expected):
    X, y = np.zeros((6 + ho, 1)), np.zeros((ho, 1))
    truth, pred = Predict.predict_and_adjust_by_imputation_mask(model, X, y)
    assert truth is y
    assert kwargs_of(model) == expected_call
    np.testing.assert_allclose(pred.ravel(), expected)


def test_engine_forecaster_class_is_of_the_family():
    eng = EngineFrame(result=[[1, 2, 3], [4, 5, 6]])
    _, pred = Predict.predict_and_adjust_by_imputation_mask(eng, np.zeros((8, 1)), np.zeros((4, 1)))
    assert kwargs_of(eng)[2] == {"prediction_horizon": 3, "prediction_type": "sliding_window"}
    np.testing.assert_allclose(pred.ravel(), [1, 3, 4, 6])


def test_rowwise_multi_step_windows_are_averaged():
    X, y = np.zeros((10, 1)), np.zeros((4, 1))
    pipe = Pipeline([("m", RowwiseStep(prediction_horizon=2))]).fit(X)
    # rows 5..7 of the row-wise answer: (50, 51), (60, 61), (70, 71)
    _, pred = Predict.predict_and_adjust_by_imputation_mask(pipe, X, y)
    np.testing.assert_allclose(pred.ravel(), [50, (51 + 60) / 2, (61 + 70) / 2, 71])
    _, short = Predict.predict_and_adjust_by_imputation_mask(
        Pipeline([("m", RowwiseStep(prediction_horizon=5))]).fit(X), X, np.zeros((2, 1)))
    np.testing.assert_allclose(short.ravel(), [70, 71])  # row lookback - 1 = 7


def test_missing_truths_stay_in_place():
    y = np.array([[1.0], [np.nan], [3.0]])
    truth, pred = Predict.predict_and_adjust_by_imputation_mask(TrendFamily([5, 6, 7]),
                                                                np.zeros((5, 1)), y)
    assert truth is y
    np.testing.assert_array_equal(pred.ravel(), [5, 6, 7])


@pytest.mark.parametrize("model, X, y, error, text", [
    (object(), np.zeros((5, 1)), np.zeros((2, 1)), TypeError, "object"),
    (TrendFamily([1], horizon=0), np.zeros((5, 1)), np.zeros((2, 1)), ValueError, "at least 1"),
    (Pipeline([("m", RowwiseStep())]), np.zeros((3, 1)), np.zeros((3, 1)), ValueError, "history"),
    (TrendFamily([1]), np.zeros((5, 1)), np.zeros(2), ValueError, "unpack"),
])
def test_unusable_requests_fail_clearly(model, X, y, error, text, capsys):
    with pytest.raises(error, match=text):
        Predict.predict_and_adjust_by_imputation_mask(model, X, y)
    if type(model) is object:
        assert capsys.readouterr().out.startswith("Unknown Pipeline Type<object object")


def test_imputation_mask_removal():
    y = np.array([[1.0], [2.0], [3.0]])
    truths, preds = Predict._adjust_y_test_y_pred_by_imputation_mask(y, y + 1)
    assert truths[0].shape == (3, 1) and preds[0].shape == (3, 1)
    assert Predict._adjust_y_test_y_pred_by_imputation_mask(np.full((3, 1), np.nan), y) == (None, None)
    assert Predict._adjust_y_test_y_pred_by_imputation_mask(y, np.ones((2, 1))) == (None, None)

    y2 = np.array([[1.0, np.nan], [2.0, 5.0]])
    truths, preds = Predict._adjust_y_test_y_pred_by_imputation_mask(y2, np.arange(4.0).reshape(4, 1))
    np.testing.assert_array_equal(truths[0], [1, 2])
    np.testing.assert_array_equal(truths[1], [5])
    np.testing.assert_array_equal(preds[0], [0, 2])
    np.testing.assert_array_equal(preds[1], [3])
    y3 = np.array([[1.0, np.nan], [2.0, np.nan]])
    assert Predict._adjust_y_test_y_pred_by_imputation_mask(y3, np.zeros((2, 2))) == (None, None)


def test_predict_scorer_signs_and_keywords():
    X, y = np.zeros((7, 1)), np.array([[1.0], [2.0], [3.0], [5.0]])
    model = TrendFamily([1, 2, 3, 4, 5, 6], 3)   # averaged: 1, 3, 4, 6
    scorer = _PredictScorer(mean_absolute_error, -1, {})
    assert scorer(model, X, y) == pytest.approx(-mean_absolute_error(y, [1, 3, 4, 6]))
    assert scorer(model, X, y, sample_weight=np.array([9, 0, 0, 0])) == pytest.approx(-0.75)

    seen = {}

    def score(truth, pred, **kw):
        seen.update(kw)
        return 2.0

    assert _PredictScorer(score, 3, {"alpha": 1}).__call__(model, X, y) == 6.0
    assert seen == {"alpha": 1}
    with pytest.raises(TypeError):
        _PredictScorer(score, 1, None)(model, X, y)
    with pytest.raises(ValueError):
        _PredictScorer(mean_absolute_error, 1, {})(model, X, np.array([[1.0], [np.nan], [3.0], [5.0]]))


def test_anomaly_scorer_returns_the_result_unchanged():
    result = {"f1": 0.5}
    scorer = _AnomalDectionScorer(lambda est, X, y: result, -1, {"ignored": True})
    assert scorer(object(), np.zeros((2, 1)), None, sample_weight=np.ones(2)) is result


# ------------------------------------------------- the optional operator framework


@pytest.fixture
def packages(tmp_path, monkeypatch):
    """Three importable packages: `opsok` (whose `operators` defines the two pipeline classes),
    `opsbroken` (whose `operators` imports a module that does not exist) and `opsfaulty`
    (whose own `__init__` fails)."""
    for name, init, operators in [
        ("opsok", "", "class TrainablePipeline:\n    pass\n\n\nclass TrainedPipeline:\n    pass\n"),
        ("opsbroken", "", "import no_such_dependency_of_operators\n"),
        ("opsfaulty", "raise ImportError('faulty package')\n", ""),
    ]:
        folder = tmp_path / name
        folder.mkdir()
        (folder / "__init__.py").write_text(init)
        (folder / "operators.py").write_text(operators)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield
    for name in list(sys.modules):
        if name.split(".")[0] in ("opsok", "opsbroken", "opsfaulty"):
            del sys.modules[name]


@pytest.mark.parametrize(
    "name, exists",
    [
        ("json", True),
        ("opsok.operators", True),
        ("opsbroken.operators", True),  # present; its failure shows when it is imported
        ("quilta_ts_libs.no_such_module", False),
        ("quilta_ts_libs.no_such_package.operators", False),
        ("no_such_top_level.operators", False),
    ],
)
def test_module_exists_tells_absence_apart(packages, name, exists):
    assert predict_module._module_exists(name) is exists


def test_module_exists_raises_a_failure_inside_an_existing_package(packages):
    with pytest.raises(ImportError, match="faulty package"):
        predict_module._module_exists("opsfaulty.operators")


def test_operator_pipeline_classes_are_found_absent_or_raised(packages, monkeypatch):
    monkeypatch.setattr(predict_module, "_OPERATORS", "quilta_ts_libs.no_such_package.operators")
    assert predict_module._operator_pipeline_classes() == ()
    monkeypatch.setattr(predict_module, "_OPERATORS", "opsok.operators")
    monkeypatch.setitem(sys.modules, "quilta_ts_libs._platform.tavo.operators",
                        importlib.import_module("opsok.operators"))
    assert [c.__name__ for c in predict_module._operator_pipeline_classes()] == [
        "TrainablePipeline", "TrainedPipeline"]
    monkeypatch.setattr(predict_module, "_OPERATORS", "opsbroken.operators")
    monkeypatch.setitem(sys.modules, "quilta_ts_libs._platform.tavo.operators", None)
    with pytest.raises(ImportError):
        predict_module._operator_pipeline_classes()
