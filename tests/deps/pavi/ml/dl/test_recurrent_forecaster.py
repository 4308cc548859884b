"""Recurrent forecaster: the windows it trains on and its recursive forecast, with a stand-in
for the network (no TensorFlow here; test_recurrent_network.py trains a real one)."""

import importlib

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import clone

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import interpolators
from quilta_ts_libs.deps.pavi.ml.dl.config import Config

module = importlib.import_module("quilta_ts_libs.deps.pavi.ml.dl.RecurrentForecaster")
RecurrentForecaster = module.RecurrentForecaster


class StepNet:
    """Stands in for the Keras network: records its inputs and forecasts the newest row + 1."""

    def __init__(self):
        self.inputs = []

    def predict_on_batch(self, x):
        self.inputs.append(np.array(x))
        return x[:, -1:, :] + 1


class StubNetwork:
    def __init__(self, config):
        self.config = config
        self.trained = None
        self.net = StepNet()

    def train(self, x, y, batch_size, epochs, shuffle=True):
        self.trained = dict(x=x, y=y, batch_size=batch_size, epochs=epochs, shuffle=shuffle)

    def get_model(self):
        return self.net


@pytest.fixture
def calls(monkeypatch):
    """The keyword arguments of every window preparation; the network is the stand-in."""
    monkeypatch.setattr(module, "RecurrentNetwork", StubNetwork)
    seen = []
    real = module.training_examples.prepare_predictions

    def recording(**kwargs):
        seen.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(module.training_examples, "prepare_predictions", recording)
    return seen


def _forecaster(sampling_rate=1, seq_len=3, num_features=1, interpolator=None):
    interpolator = interpolators.linear() if interpolator is None else interpolator
    return RecurrentForecaster(num_features, sampling_rate, interpolator, seq_len, Config())


def _series(values, ticks=None):
    values = np.asarray(values, dtype=np.float64)
    ticks = np.arange(len(values)) if ticks is None else np.asarray(ticks)
    return pavi.observations(ticks, values).to_time_series()


@pytest.mark.parametrize(
    "sampling_rate, seq_len, expected",
    [(2, 3, (4, 2, (5, 6), (0, 4))), (1, 10, (9, 1, (10, 10), (0, 9)))],
)
def test_window_deltas(calls, sampling_rate, seq_len, expected):
    _forecaster(sampling_rate, seq_len).fit(_series(np.arange(40.0)))
    got = calls[0]
    assert (got["left_delta"], got["right_delta"], got["label_range"], got["feature_range"]) == expected
    assert set(got) == {"data_time_series", "left_delta", "right_delta", "label_range", "feature_range"}


def test_fit_trains_on_complete_windows_in_order(calls):
    x = np.arange(10.0) ** 2
    forecaster = _forecaster(seq_len=3)
    assert forecaster.fit(_series(x)) is forecaster
    trained = forecaster.model.trained
    # Every run of three values followed by a fourth; the short windows at both ends are dropped.
    np.testing.assert_array_equal(trained["x"][..., 0], sliding_window_view(x, 3)[:-1])
    np.testing.assert_array_equal(trained["y"][:, :, 0], x[3:, None])
    assert trained["x"].dtype == np.float32 and trained["y"].shape == (7, 1, 1)
    assert (trained["batch_size"], trained["epochs"], trained["shuffle"]) == (100, 5, True)
    first = forecaster.model
    forecaster.fit(_series(x))
    assert forecaster.model is not first


def test_fit_resamples_and_stacks_vector_values(calls):
    # Period 2 over ticks 0..10 with 6 missing: the grid value at 6 repeats the one at 4.
    ticks = np.array([0, 2, 4, 8, 10])
    rows = np.stack([ticks * 1.0, -ticks * 1.0], axis=1)
    forecaster = _forecaster(sampling_rate=2, seq_len=2, num_features=2, interpolator=interpolators.prev())
    forecaster.fit(_series(rows, ticks))
    x, y = forecaster.model.trained["x"], forecaster.model.trained["y"]
    grid = np.array([0.0, 2.0, 4.0, 4.0, 8.0, 10.0])
    np.testing.assert_array_equal(x[:, :, 0], sliding_window_view(grid, 2)[:-1])
    np.testing.assert_array_equal(x[:, :, 1], -sliding_window_view(grid, 2)[:-1])
    np.testing.assert_array_equal(y[:, 0, :], np.stack([grid[2:], -grid[2:]], axis=1))


def test_no_complete_window_still_trains_on_empty_arrays(calls):
    forecaster = _forecaster(seq_len=3, num_features=2).fit(_series(np.ones((2, 2))))
    assert forecaster.model.trained["x"].shape == (0, 3, 2)
    assert forecaster.model.trained["y"].shape == (0, 1, 2)


@pytest.mark.parametrize("seq_len, steps", [(4, 7), (4, 1), (2, 5)])
def test_recursion_feeds_windows_of_seq_len_rows(calls, seq_len, steps):
    x = np.arange(20.0) * 3
    forecaster = _forecaster(seq_len=seq_len).fit(_series(x))
    forecast = forecaster.predict(_series(x), steps)
    inputs = forecaster.model.net.inputs
    assert [i.shape for i in inputs] == [(1, seq_len, 1)] * steps
    # The first window ends with the newest value; each later one drops its oldest row for
    # the forecast just made.
    expected_values = x[-1] + np.arange(1, steps + 1)
    history = np.concatenate([x[-seq_len:], expected_values])
    for k, window in enumerate(inputs):
        np.testing.assert_array_equal(window[0, :, 0], history[k:k + seq_len])
    assert [o.value for o in forecast] == [[v] for v in expected_values]  # lists of one number
    assert [o.time_tick for o in forecast] == list(range(20, 20 + steps))


def test_forecast_ticks_count_from_the_last_raw_tick(calls):
    ticks = np.array([0, 2, 4, 6, 8, 9])  # the last tick lies between two grid points
    forecaster = _forecaster(sampling_rate=2, seq_len=2).fit(_series(ticks * 1.0, ticks))
    forecast = forecaster.predict(_series(ticks * 1.0, ticks), 3)
    assert [o.time_tick for o in forecast] == [11, 13, 15]
    assert forecast[0].value == [9.0]  # from the grid values 6 and 8


def test_nothing_to_forecast_and_bad_arguments(calls):
    x = _series(np.arange(10.0))
    forecaster = _forecaster().fit(x)
    for steps in (0, -2):
        assert len(forecaster.predict(x, steps)) == 0
    assert forecaster.model.net.inputs == []
    with pytest.raises(TypeError):
        forecaster.predict(x, 2.5)
    assert forecaster.model.net.inputs == []
    with pytest.raises(IndexError):
        forecaster.predict(_series([1.0, 2.0]), 2)  # no window of three values
    with pytest.raises(AttributeError):
        _forecaster().predict(x, 1)  # not fitted


def test_parameters_follow_the_estimator_protocol():
    config = Config()
    forecaster = RecurrentForecaster(num_features=2, sampling_rate=5, interpolator=None, seq_len=8, config=config)
    assert forecaster.get_params() == dict(num_features=2, sampling_rate=5, interpolator=None, seq_len=8,
                                           config=config)
    copy = clone(forecaster)
    assert (copy.num_feats, copy.seq_len, copy.model) == (2, 8, None)
    assert "num_features=2" in repr(copy)
    copy.set_params(num_features=3)
    assert copy.num_feats == 3
