"""DeepAR: an autoregressive recurrent network with a Gaussian likelihood (Keras).

Every key's label is divided by its scale (1 + its mean absolute value). At each step t the
network reads the scaled values at t - 1 and t - `season_length` and the sine and cosine of the
step's seasonal phase, and an LSTM gives the mean (as a correction to the seasonal lag) and the
spread (softplus) of a Gaussian for the scaled value at t; training minimises the Gaussian negative log-likelihood on windows of
`context_length + horizon` rows drawn from all keys. Forecasting runs the network over the last
`context_length` rows of each key and then draws `num_samples` sample paths, feeding each drawn
value back as the next input; the forecast is the paths' mean and their quantiles.
"""

import os

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_WEIGHTS_FILE = "network.weights.h5"
_SCALES_FILE = "scales.json"
QUANTILES = (0.1, 0.5, 0.9)


def _import_keras(owner):
    try:
        import keras  # pylint: disable=import-outside-toplevel
    except ImportError as err:
        raise ImportError("{} needs Keras: install it with the extra quilta_ts_libs[dl]".format(owner)) from err
    return keras


class DeepAREstimator(BaseEstimator):
    """Probabilistic forecaster: an LSTM with a Gaussian output trained on windows of all keys.

    Parameters: `feature_columns` (the value columns; the label is forecast), `label_column`
    (default the first feature column), `timestamp_column`, `key_column` (None: one series),
    `horizon`, `season_length` (the seasonal lag and phase period), `context_length` (rows read
    before forecasting), `hidden_units`, `epochs`, `batch_size`, `learning_rate`, `num_samples`
    (sample paths), `seed`.

    `predict` returns a Spark frame with the key, time stamp, `step`, `prediction` (the paths'
    mean) and `p10`, `p50`, `p90` (their quantiles) columns.
    """

    def __init__(self, feature_columns=None, label_column=None, timestamp_column="timestamp", key_column=None,
                 horizon=1, season_length=1, context_length=24, hidden_units=32, epochs=20, batch_size=32,
                 learning_rate=0.001, num_samples=100, seed=0):
        self.feature_columns = feature_columns
        self.label_column = label_column
        self.timestamp_column = timestamp_column
        self.key_column = key_column
        self.horizon = horizon
        self.season_length = season_length
        self.context_length = context_length
        self.hidden_units = hidden_units
        self.epochs = epochs
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.num_samples = num_samples
        self.seed = seed

    def _label(self):
        features = self.feature_columns
        if features is None:
            raise ValueError("DeepAREstimator: feature_columns must be set before fitting")
        features = [features] if isinstance(features, str) else list(features)
        return self.label_column if self.label_column is not None else features[0]

    def _series(self, spark_df):
        """Per key: (time stamps as numbers, values), ordered; whether the stamps were times."""
        sql, F = sf.import_pyspark(type(self).__name__)
        label = self._label()
        sf.check_columns(spark_df, [label, self.timestamp_column] + ([self.key_column] if self.key_column else []),
                         type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        ts_type = dict(frame.dtypes)[self.timestamp_column]
        is_time = ts_type.startswith("timestamp") or ts_type == "date"
        ts = F.unix_timestamp(F.col(self.timestamp_column)) if is_time else F.col(self.timestamp_column)
        local = frame.select(sf.KEY, ts.cast("double").alias("__ts"), F.col(label).cast("double").alias("__y"))
        local = local.toPandas().sort_values([sf.KEY, "__ts"])
        series = {key: (g["__ts"].to_numpy(), g["__y"].to_numpy()) for key, g in local.groupby(sf.KEY, sort=True)}
        return series, is_time, ts_type, sql

    def _inputs(self, scaled, phases):
        """Network inputs of steps 1 .. n-1 of a scaled series: previous value, seasonal lag,
        phase sine and cosine."""
        season = max(int(self.season_length), 1)
        prev = scaled[:-1]
        lagged = np.concatenate([np.full(season - 1, scaled[0]), scaled])[:len(scaled) - 1]
        angle = 2 * np.pi * phases[1:] / season
        return np.column_stack([prev, lagged, np.sin(angle), np.cos(angle)]).astype("float32")

    def _network(self, keras):
        inputs = keras.Input(shape=(None, 4))
        hidden = keras.layers.LSTM(int(self.hidden_units), return_sequences=True)(inputs)
        params = keras.layers.Dense(2)(hidden)
        # The mean is the seasonal lag plus what the network adds: an untrained network starts
        # from the seasonal naive forecast.
        shift = keras.layers.Concatenate()([inputs[..., 1:2], keras.ops.zeros_like(inputs[..., 1:2])])
        return keras.Model(inputs, keras.layers.Add()([params, shift]))

    @staticmethod
    def _nll(y_true, params):
        import keras  # pylint: disable=import-outside-toplevel

        ops = keras.ops
        mu, sigma = params[..., :1], ops.softplus(params[..., 1:]) + 1e-3
        return ops.mean(ops.log(sigma) + 0.5 * ops.square((y_true - mu) / sigma))

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Trains the network on windows of every key of `spark_df`; returns the forecaster."""
        series, _, _, _ = self._series(spark_df)
        keras = _import_keras(type(self).__name__)
        keras.utils.set_random_seed(int(self.seed))
        length = int(self.context_length) + int(self.horizon)
        windows, targets, scales = [], [], {}
        for key, (ts, y) in series.items():
            scale = 1.0 + float(np.mean(np.abs(y)))
            scales[key] = scale
            phases = self._phases(ts)
            X = self._inputs(y / scale, phases)
            target = (y[1:] / scale).astype("float32")
            for start in range(0, max(len(target) - length, 0) + 1):
                windows.append(X[start:start + length])
                targets.append(target[start:start + length, None])
        self.network_ = self._network(keras)
        self.network_.compile(optimizer=keras.optimizers.Adam(float(self.learning_rate)), loss=self._nll)
        self.network_.fit(np.stack(windows), np.stack(targets), epochs=int(self.epochs),
                          batch_size=int(self.batch_size), shuffle=True, verbose=0)
        self.scales_ = {str(k): v for k, v in scales.items()}
        return self

    def _phases(self, ts):
        season = max(int(self.season_length), 1)
        dt = ts[-1] - ts[-2] if len(ts) > 1 and ts[-1] != ts[-2] else 1.0
        return np.rint(ts / dt).astype(np.int64) % season

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Sample paths of `horizon` steps after the last row of every key of `spark_df`: their
        mean and quantiles."""
        if not hasattr(self, "network_"):
            raise NotFittedError("DeepAREstimator: fit must be called before predict")
        series, is_time, ts_type, sql = self._series(spark_df)
        rng = np.random.default_rng(int(self.seed))
        season = max(int(self.season_length), 1)
        horizon, samples = int(self.horizon), int(self.num_samples)
        rows = []
        for key, (ts, y) in series.items():
            scale = self.scales_.get(str(key), 1.0 + float(np.mean(np.abs(y))))
            dt = ts[-1] - ts[-2] if len(ts) > 1 and ts[-1] != ts[-2] else 1.0
            context = min(int(self.context_length), len(y)) + season
            history = np.tile((y[-context:] / scale)[None, :], (samples, 1))
            past_ts = ts[-context:]
            future_ts = ts[-1] + dt * np.arange(1, horizon + 1)
            all_ts = np.concatenate([past_ts, future_ts])
            phases = np.rint(all_ts / dt).astype(np.int64) % season
            for h in range(horizon):
                n = history.shape[1]
                X = np.stack([self._inputs(np.append(path, 0.0), phases[:n + 1]) for path in history])
                # Keras' compiled forward pass: called eagerly, the LSTM would step through
                # every time step in Python on each of the horizon's calls.
                params = np.asarray(self.network_.predict_on_batch(X))[:, -1, :]
                mu, sigma = params[:, 0], np.log1p(np.exp(params[:, 1])) + 1e-3
                history = np.column_stack([history, rng.normal(mu, sigma)])
            paths = history[:, -horizon:] * scale
            out = {sf.KEY: key, "__future_ts": future_ts, sf.STEP: np.arange(1, horizon + 1),
                   sf.PREDICTION: paths.mean(axis=0)}
            for q in QUANTILES:
                out["p{}".format(int(round(q * 100)))] = np.quantile(paths, q, axis=0)
            rows.append(pd.DataFrame(out))
        out = pd.concat(rows, ignore_index=True)
        if is_time:
            out["__future_ts"] = pd.to_datetime(out["__future_ts"], unit="s")
        out = out.rename(columns={"__future_ts": self.timestamp_column})
        out = out.drop(columns=[sf.KEY]) if self.key_column is None else out.rename(columns={sf.KEY: self.key_column})
        session = sql.SparkSession.getActiveSession() or sql.SparkSession.builder.getOrCreate()
        result = session.createDataFrame(out)
        if not is_time:
            result = result.withColumn(self.timestamp_column, result[self.timestamp_column].cast(ts_type))
        return result.withColumn(sf.STEP, result[sf.STEP].cast("int"))

    def save_model(self, model_path):
        """Writes the parameters, the key scales and the network's weights (Keras' own writer)."""
        import json  # pylint: disable=import-outside-toplevel

        sf.write_params(model_path, self.get_params())
        if hasattr(self, "network_"):
            self.network_.save_weights(os.path.join(model_path, _WEIGHTS_FILE))
            with open(os.path.join(model_path, _SCALES_FILE), "w", encoding="utf-8") as handle:
                json.dump(self.scales_, handle)

    @classmethod
    def load_model(cls, model_path):
        """The forecaster that `save_model` wrote under `model_path`."""
        import json  # pylint: disable=import-outside-toplevel

        model = cls(**sf.read_params(model_path))
        weights = os.path.join(model_path, _WEIGHTS_FILE)
        if os.path.exists(weights):
            keras = _import_keras(cls.__name__)
            model.network_ = model._network(keras)
            model.network_.load_weights(weights)
            with open(os.path.join(model_path, _SCALES_FILE), encoding="utf-8") as handle:
                model.scales_ = json.load(handle)
        return model
