"""Forecasting search: construction checks, settings map, data hook, and a search over two
regressors checked against a hold-out computed with numpy and scikit-learn."""

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_absolute_error
from sklearn.model_selection import TimeSeriesSplit

from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesTrainTestSplit
from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import SequenceForecastPipeline
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster

import optional_stacks

L, H = 8, 2


@pytest.mark.parametrize("kwargs, error", [
    (dict(), "prediction window should be integer"),
    (dict(pred_win=1.0), "prediction window should be integer"),
    (dict(pred_win="3"), "prediction window should be integer"),
    (dict(pred_win=3), None),
    (dict(pred_win=np.int64(3)), None),
    (dict(pred_win=True), None),
    (dict(pred_win=1, lookback_win=10), None),
    (dict(pred_win=1, lookback_win=[10, 20]),
     "length of lookback window and feature columns must be identical"),
    (dict(pred_win=1, lookback_win=[10, 20, 30]), None),
    (dict(pred_win=1, lookback_win=(10, 20)), None),
])
def test_window_checks(kwargs, error):
    make = lambda: SequenceForecastPipeline([0, 1, 2], [0], **kwargs)  # noqa: E731
    if error is None:
        assert make().pred_win == kwargs["pred_win"]
    else:
        with pytest.raises(Exception, match=error):
            make()


def test_constructed_state():
    search = SequenceForecastPipeline([0, 1], [1], 5, 2)
    assert list(search._pipeline_init_param.items()) == [
        ("feature_columns", [0, 1]), ("target_columns", [1]), ("lookback_win", 5),
        ("pred_win", 2), ("store_lookback_history", True), ("time_column", None)]
    assert search._pipeline_init_param["feature_columns"] is search.feature_columns
    assert search._pipeline_type is Forecaster
    assert isinstance(search.cv, TimeSeriesTrainTestSplit) and search.cv.n_test_size == 10
    assert search.best_estimator is None and search.best_score is None
    assert set(search.get_params()) == {"feature_columns", "target_columns", "lookback_win",
                                        "pred_win", "time_column", "store_lookback_history"}
    search.set_params(lookback_win=9)
    assert search._pipeline_init_param["lookback_win"] == 5
    with pytest.raises(NotImplementedError, match="not supported for Time Series Pipeline"):
        search.add_input_meta_data(time_column="t")
    assert search.time_column is None
    search.cv = 1
    search._init_execution_params()
    assert isinstance(search.cv, TimeSeriesTrainTestSplit)


@pytest.mark.parametrize("X, kind", [
    (pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}), "table"),
    (np.ones((2, 2)), "array"),
    (np.float64(1.0), "scalar"),
    ([[1.0, 2.0]], None),
    (None, None),
])
def test_data_hook(X, kind):
    search = SequenceForecastPipeline([0], [0], pred_win=1)
    if kind is None:
        with pytest.raises(ValueError, match="X is not an instance of numpy array"):
            search._specialdatatransforms(X, None)
        return
    out, y = search._specialdatatransforms(X, "y")
    assert y == "y" and isinstance(out, (np.ndarray, np.generic))
    if kind == "table":
        np.testing.assert_array_equal(out, X.to_numpy())
    else:
        assert out is X


def series(n=200, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return np.column_stack([np.sin(t / 5) + 0.01 * t + rng.normal(0, 0.05, n),
                            np.cos(t / 5)])


def holdout_mae(model, data, test_size=10):
    """Fit on all rows before the hold-out; sliding forecasts of the hold-out origins."""
    n = data.shape[0]
    train = data[: n - test_size]
    m = train.shape[0] - L - H + 1
    inputs = sliding_window_view(train, L, axis=0)[:m].transpose(0, 2, 1).reshape(m, -1)
    targets = sliding_window_view(train[L:, [0]], H, axis=0)[:m].transpose(0, 2, 1).reshape(m, -1)
    model.fit(inputs, targets)
    tail = data[n - test_size - L:]
    k = tail.shape[0] - L - H + 1
    test_in = sliding_window_view(tail, L, axis=0)[:k].transpose(0, 2, 1).reshape(k, -1)
    test_out = sliding_window_view(tail[L:, [0]], H, axis=0)[:k].transpose(0, 2, 1).reshape(k, -1)
    return mean_absolute_error(test_out, model.predict(test_in))


def test_search_picks_lower_holdout_error():
    data = series()
    search = SequenceForecastPipeline([0, 1], [0], lookback_win=L, pred_win=H)
    search.add_stages([[("flatten", Flatten())],
                       [("mean", DummyRegressor()), ("ridge", Ridge(alpha=1e-2))]])
    best, score = search.execute(pd.DataFrame(data, columns=["x", "y"]))
    errors = {"mean": holdout_mae(DummyRegressor(), data),
              "ridge": holdout_mae(Ridge(alpha=1e-2), data)}
    assert errors["ridge"] < errors["mean"]
    assert isinstance(best, Forecaster) and best.steps[-1][0] == "ridge"
    assert score == pytest.approx(-errors["ridge"], rel=1e-6)
    assert sorted(search.best_scores) == pytest.approx(sorted(-e for e in errors.values()))
    search.fit(data)
    forecast = search.predict(data)
    assert forecast.shape == (H, 1)


def test_other_splitter_and_second_stage_list():
    data = series(120)
    search = SequenceForecastPipeline([0, 1], [0], lookback_win=L, pred_win=1)
    search.add_stages([[("flatten", Flatten())], [("ridge", Ridge())]])
    search.add_stages([[("flatten2", Flatten())], [("mean", DummyRegressor())]])
    assert [[s[0] for s in path] for path in search.paths] == [["flatten", "ridge"],
                                                               ["flatten2", "mean"]]
    search.set_cross_validation(TimeSeriesSplit(n_splits=3))
    search.execute(data)
    assert len(search.best_scores) == 2 and isinstance(search.cv, TimeSeriesSplit)


# --- The same search on every back-end -----------------------------------------------------

BACK_ENDS = [
    ("single_node_complete_search", False),
    ("single_node_complete_search", True),  # execute_async: the search runs in a child process
    pytest.param("spark_node_complete_search", False, marks=pytest.mark.slow),
    pytest.param("ray_search", False, marks=pytest.mark.slow),
    ("serverless_search", False),
    ("dummy_search", False),
    ("bayesian_search", False),
    ("evolutionary_search", False),
    ("zindel_search", False),
    ("hyperband_search", False),
]


def _wait_for_winner(search):
    result = search.get_result(block=True)
    while not (isinstance(result, tuple) and len(result) == 2):
        result = search.get_result(block=True)
    return result


def _back_end_id(value):
    if isinstance(value, bool):
        return "child" if value else "here"
    return value


@pytest.mark.parametrize("exectype, in_child", BACK_ENDS, ids=_back_end_id)
def test_every_back_end_finishes_the_forecasting_search(exectype, in_child):
    """Every back-end builds the paths into forecasters (not plain pipelines, which cannot fit
    a window table), so each finds the ridge path and its hold-out error."""
    if exectype.startswith("spark"):
        optional_stacks.need_spark()
    if exectype == "ray_search":
        optional_stacks.need("test", "ray")
    data = series(80)
    search = SequenceForecastPipeline([0, 1], [0], lookback_win=L, pred_win=H)
    search.add_stages([[("flatten", Flatten())],
                       [("mean", DummyRegressor()), ("ridge", Ridge(alpha=1e-2))]])
    # no total budget: the start of a cluster's workers on a busy machine cannot leave a path
    # unscored; the two paths bound the work
    options = dict(exectype=exectype, num_option_per_pipeline=2, random_state=0, n_jobs=2,
                   total_execution_time=-1)
    if in_child:
        search.execute_async(data, **options)
        best, score = _wait_for_winner(search)
    else:
        best, score = search.execute(data, **options)
    assert isinstance(best, Forecaster) and best.steps[-1][0] == "ridge"
    assert score == pytest.approx(-holdout_mae(Ridge(alpha=1e-2), data), rel=1e-6)
    assert len(search.best_scores) == 2 and not np.isnan(search.best_scores).any()
    assert best.predict(data).shape == (H, 1)  # the winner comes back fitted


# --- Hold-outs shorter than the horizon ----------------------------------------------------


@pytest.mark.parametrize("pred_win, cv, shortest", [
    (10, None, None),                              # the default hold-out: the last 10 rows
    (11, None, 10),
    (12, None, 10),
    (4, TimeSeriesTrainTestSplit(n_test_size=4), None),
    (5, TimeSeriesTrainTestSplit(n_test_size=4), 4),
    (6, TimeSeriesSplit(n_splits=3, test_size=5), 5),
    (6, [(np.arange(80), np.arange(80, 90)), (np.arange(90), np.arange(90, 95))], 5),
])
def test_holdout_shorter_than_the_horizon_is_refused(pred_win, cv, shortest):
    data = series(100)
    search = SequenceForecastPipeline([0, 1], [0], lookback_win=L, pred_win=pred_win)
    search.add_stages([[("flatten", Flatten())], [("ridge", Ridge())]])
    if cv is not None:
        search.set_cross_validation(cv)
    if shortest is None:
        best, score = search.execute(data, n_jobs=1)
        assert np.isfinite(score) and best.steps[-1][0] == "ridge"
        return
    with pytest.raises(ValueError, match=r"pred_win=%d is longer than the hold-out: the test "
                                         r"rows of the cross-validation number %d"
                                         % (pred_win, shortest)):
        search.execute(data, n_jobs=1)
    assert search._is_execution_finished == "not started" and search.best_estimator is None
