"""Forecast-residual anomaly search: construction without checks, settings map, and a search
whose winner flags an injected level shift."""

import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import Ridge
from sklearn.model_selection import TimeSeriesSplit

from quilta_ts_libs.deps.vorn.pipeline.signal_outlier import SignalOutlier
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import ResidualDetector


@pytest.mark.parametrize("kwargs, expected", [
    (dict(), dict(feature_columns=[0, 1], target_columns=[1], lookback_win=None, pred_win=None,
                  store_lookback_history=True, time_column=None)),
    (dict(lookback_win=5, pred_win=2, time_column=0),
     dict(feature_columns=[0, 1], target_columns=[1], lookback_win=5, pred_win=2,
          store_lookback_history=True, time_column=0)),
    (dict(lookback_win=[10, 20], pred_win=1.0, store_lookback_history=False),
     dict(feature_columns=[0, 1], target_columns=[1], lookback_win=[10, 20], pred_win=1.0,
          store_lookback_history=False, time_column=None)),
])
def test_construction_and_settings_map(kwargs, expected):
    search = SignalOutlier([0, 1], [1], **kwargs)
    assert list(search._pipeline_init_param) == [
        "feature_columns", "target_columns", "lookback_win", "pred_win",
        "store_lookback_history", "time_column"]
    assert search._pipeline_init_param == expected
    assert search._pipeline_type is ResidualDetector
    assert isinstance(search.cv, TimeSeriesSplit) and search.cv.n_splits == 2
    assert type(search.scoring).__name__ == "_TimeSeriesScorer" and search.scoring._sign == -1
    with pytest.raises(NotImplementedError, match="not supported for Time Series Pipeline"):
        search.add_input_meta_data()
    with pytest.raises(ValueError, match="X is not an instance of numpy array"):
        search.execute([[1.0, 2.0]])


def test_cv_of_one_stays():
    search = SignalOutlier([0], [0])
    search.cv = 1
    search._init_execution_params()
    assert search.cv == 1


def test_search_flags_level_shift():
    rng = np.random.default_rng(0)
    n = 400
    t = np.arange(n + 60, dtype=float)
    signal = np.sin(2 * np.pi * t / 25) + rng.normal(0, 0.05, t.size)
    signal[n + 30:] += 2.0
    data = signal[:, None]
    search = SignalOutlier([0], [0], lookback_win=25, pred_win=1)
    search.add_stages([[("flatten", Flatten())],
                       [("mean", DummyRegressor()), ("ridge", Ridge(alpha=1e-3))]])
    best, score = search.execute(data[:n])
    assert best.steps[-1][0] == "ridge" and score == max(search.best_scores)
    detector = search.best_estimator
    detector.set_anomaly_scoring_params(10, "iid", 0.5)  # squared residual above 0.5
    detector.fit(data[:n])
    labels = detector.predict(data[n:], prediction_type="sliding").ravel()
    assert len(labels) == 60
    assert labels[30] == -1
    assert (labels[:30] == 1).all()
