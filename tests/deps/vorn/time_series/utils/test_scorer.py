"""Forecast scorer: metric of the sliding forecasts against the true horizons, lined up at the
end."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import BaseEstimator
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_absolute_error, mean_squared_error

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
from quilta_ts_libs.deps.vorn.time_series.utils.scorer import make_ts_scorer

L, H = 6, 2


def series(n=120):
    t = np.arange(n, dtype=float)
    return np.column_stack([np.sin(t / 4) + 0.02 * t, np.cos(t / 4)])


def reference_windows(data, lookback, horizon, targets):
    n = data.shape[0] - lookback - horizon + 1
    inputs = sliding_window_view(data, lookback, axis=0)[:n].transpose(0, 2, 1).reshape(n, -1)
    out = sliding_window_view(data[lookback:, targets], horizon, axis=0)[:n]
    return inputs, out.transpose(0, 2, 1).reshape(n, -1)


@pytest.mark.parametrize("history", [True, False])
@pytest.mark.parametrize("metric, sign", [(mean_absolute_error, -1), (mean_squared_error, 1)])
def test_forecaster_scored_against_reference(history, metric, sign):
    data = series()
    train, test = data[:100], data[100:]
    model = Forecaster([("flatten", Flatten()), ("ridge", Ridge(1e-3))], feature_columns=[0, 1],
                       target_columns=[0], lookback_win=L, pred_win=H,
                       store_lookback_history=history).fit(train)
    score = make_ts_scorer(metric, greater_is_better=sign > 0)(model, test, None)
    inputs, targets = reference_windows(data[:100], L, H, [0])
    ridge = Ridge(1e-3).fit(inputs, targets)
    start = 100 - L if history else 100
    test_in, test_out = reference_windows(data[start:], L, H, [0])
    expected = metric(test_out, ridge.predict(test_in))
    assert score == pytest.approx(sign * expected, rel=1e-6)


class Fixed(BaseEstimator):
    def __init__(self, values=None):
        self.values = values

    def predict(self, X):
        return np.asarray(self.values)


@pytest.mark.parametrize("predictions, y, expected", [
    ([1.0, 2.0], [5.0, 1.0, 2.0], 0.0),          # lined up with the last two values
    ([2.0, 2.0, 2.0], [1.0, 2.0, 3.0], -2 / 3),
])
def test_plain_estimator_alignment(predictions, y, expected):
    scorer = make_ts_scorer(mean_absolute_error, greater_is_better=False)
    assert scorer(Fixed(predictions), np.zeros((3, 1)), np.array(y)) == pytest.approx(expected)


@pytest.mark.parametrize("predictions, y, message", [
    ([1.0, 2.0, 3.0], [1.0, 2.0], "cannot be lined up"),
    ([1.0], None, "true values y are needed"),
    ([], [1.0], "no prediction"),
])
def test_plain_estimator_refusals(predictions, y, message):
    scorer = make_ts_scorer(mean_absolute_error)
    with pytest.raises(ValueError, match=message):
        scorer(Fixed(predictions), np.zeros((2, 1)), None if y is None else np.array(y))
