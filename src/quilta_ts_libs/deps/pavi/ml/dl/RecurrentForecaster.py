"""Recurrent forecaster of engine series: windows of the resampled series train an LSTM network
that then forecasts step by step."""

import numpy as np
from sklearn.base import BaseEstimator

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.ml import training_examples
from quilta_ts_libs.deps.pavi.ml.dl.config import Config  # noqa: F401  (the configuration it takes)
from quilta_ts_libs.deps.pavi.ml.dl.recurrent_network import RecurrentNetwork

# Each example's label is the one resampled value after its window.
_PRED_LEN = 1


class RecurrentForecaster(BaseEstimator):
    """Forecasts an engine series with a recurrent network.

    `fit` resamples the series every `sampling_rate` ticks, cuts it into examples of `seq_len`
    consecutive values and the value after them, and trains a new network built from `config`
    on them (5 epochs in batches of 100, shuffled). `predict` forecasts recursively from the
    newest window of the series it is given, each forecast feeding the next window.

    Parameters
    ----------
    num_features : int
        Values per observation (1 for a series of plain numbers; vector values otherwise).
    sampling_rate : int
        Resampling period in ticks; also the spacing of the forecast ticks.
    interpolator : interpolator or callable
        How `resample` fills the grid (``functions.interpolators``).
    seq_len : int
        Resampled values in one input window.
    config : Config
        The layer configuration of the network; its output for one window must have the
        shape (1, num_features) (a "value" head).

    Attributes
    ----------
    model : RecurrentNetwork or None
        The network of the last `fit`; None before.
    """

    def __init__(self, num_features, sampling_rate, interpolator, seq_len, config):
        self.sampling_rate = sampling_rate
        self.interpolator = interpolator
        self.seq_len = seq_len
        self.config = config
        self.model = None
        self.num_features = num_features

    @property
    def num_feats(self):
        """The number of values per observation (`num_features`)."""
        return self.num_features

    @num_feats.setter
    def num_feats(self, value):
        self.num_features = value

    def _windows(self, ts):
        """The prepared examples of the resampled `ts`."""
        sr, n, p = self.sampling_rate, self.seq_len, _PRED_LEN
        resampled = ts.resample(sr, self.interpolator)
        return training_examples.prepare_predictions(
            data_time_series=resampled,
            left_delta=sr * (n - 1),
            right_delta=sr,
            label_range=(sr * (n - p) + 1, sr * n),
            feature_range=(0, sr * (n - 1)),
        )

    def fit(self, ts):
        """Train a new network on the complete windows of `ts` (an engine series).

        A window is complete when it holds `seq_len` values and the one value after them;
        windows cut short at the ends of the series are left out. Returns the forecaster.
        """
        n, p, f = self.seq_len, _PRED_LEN, self.num_feats
        feats = self._windows(ts)
        complete = [record for record in feats if len(record[2]) == n and len(record[1]) == p]
        features = np.asarray([record[2] for record in complete]).astype(np.float32).reshape(-1, n, f)
        labels = np.asarray([record[1] for record in complete]).astype(np.float32).reshape(-1, p, f)
        network = RecurrentNetwork(self.config)
        network.train(features, labels, batch_size=100, epochs=5, shuffle=True)
        self.model = network
        return self

    def predict(self, ts, num_predictions):
        """Forecast the `num_predictions` steps after the last observation of `ts`.

        The first input is the newest window of `seq_len` resampled values of `ts`; every
        further step drops the window's oldest row and appends the forecast just made, so
        the network always sees `seq_len` rows. The k-th forecast is stamped at T + k *
        `sampling_rate`, T being the last tick of `ts`.

        Returns
        -------
        BoundTimeSeries
            One observation per step (none when `num_predictions` is 0 or negative), each
            value the list of the `num_features` forecast numbers.

        Raises
        ------
        IndexError
            No window of `seq_len` values.
        TypeError
            A `num_predictions` that is not an integer.
        """
        sr, n, f = self.sampling_rate, self.seq_len, self.num_feats
        steps = range(num_predictions)
        feats = self._windows(ts)
        # A window to forecast from needs its values only: the newest one has no value after it.
        usable = [record[2] for record in feats if len(record[2]) == n]
        features = np.asarray(usable).astype(np.float32).reshape(-1, n, f)
        prediction_tt = ts.materialize().last().time_tick
        last_feature = features[len(features) - 1].reshape(-1, n, f)
        ts_builder = pavi.builder()
        if len(steps) == 0:
            return ts_builder.result()
        network = self.model.get_model()
        window = last_feature
        for _ in steps:
            new_prediction = np.asarray(network.predict_on_batch(window))
            prediction_tt = prediction_tt + sr
            ts_builder.add((prediction_tt, new_prediction[0, -1].tolist()))
            window = np.concatenate([window, new_prediction.astype(np.float32)], axis=1)[:, -n:, :]
        return ts_builder.result()
