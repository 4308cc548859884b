"""Normed delta scaling: a forecaster of first differences scaled by their rolling spread.

Method, per key (fitted with grouped pandas functions over the Spark frame):

1. The label's first differences d_t = y_t - y_(t-1), in time-stamp order.
2. Their spread s_t: the standard deviation of the last `window` differences up to t (rows
   with fewer differences before them have none and stay out of the profile, unless the series
   is shorter than the window).
3. The normed differences z_t = d_t / s_t; their mean per seasonal phase (the phase of a row is
   its time stamp in steps of the key's time step, modulo `season_length`) is the key's profile.
   With `season_length` 1 the profile is the mean normed difference, a drift.
4. A forecast of step h after the last row T accumulates the profile, rescaled by the latest
   spread s_T, from each of the last `season_length` values: from y_(T-i) it is
   y_(T-i) + sum over T-i < j <= T+h of profile[phase(j)] * s_T, and the forecast is the mean
   of these over i = 0 .. season_length - 1 (anchoring on one season of values rather than on
   the last one alone keeps that value's noise out of every step).

`fit` learns the profiles; `predict` takes the last value, spread and time stamp of every key of
its own frame, so it forecasts from where the given data ends. A key not seen in `fit` gets a
flat forecast.
"""

import os

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_STATE_FILE = "state.parquet"


def _key_state(frame, label, season, window):
    """One row per phase of one key: its mean normed difference and the key's end state."""
    frame = frame.sort_values("__ts")
    y = frame[label].to_numpy(dtype=float)
    ts = frame["__ts"].to_numpy(dtype=float)
    dt = float(ts[-1] - ts[-2]) if len(ts) > 1 and ts[-1] != ts[-2] else 1.0
    diffs = np.diff(y)
    spread = pd.Series(diffs).rolling(window, min_periods=min(window, max(len(diffs), 2))).std().to_numpy()
    scale = np.where(np.isfinite(spread) & (spread > 0), spread, np.nan)
    z = diffs / scale
    phases = np.rint(ts[1:] / dt).astype(np.int64) % season
    profile = pd.Series(z).groupby(phases).mean().reindex(range(season)).fillna(0.0).to_numpy()
    last_spread = scale[-1] if len(scale) and np.isfinite(scale[-1]) else 0.0
    recent = np.full(season, np.nan)
    tail = y[::-1][:season]
    recent[:len(tail)] = tail
    # Row i holds the profile of phase i and the value i rows before the last.
    return pd.DataFrame({sf.KEY: frame[sf.KEY].iloc[0], "phase": np.arange(season), "z": profile,
                         "recent": recent, "spread": last_spread, "ts": ts[-1], "dt": dt})


class NormedDeltaScaling(BaseEstimator):
    """Forecaster of the label's first differences, normed by their rolling spread per key.

    Parameters: `feature_columns` (the value columns; the label is forecast), `label_column`
    (default the first feature column), `timestamp_column`, `key_column` (None: the frame is
    one series), `horizon`, `season_length` (phases of the difference profile), `window` (rows of
    the rolling spread).

    `predict` returns a Spark frame with the key, time stamp, `step` and `prediction` columns.
    """

    def __init__(self, feature_columns=None, label_column=None, timestamp_column="timestamp", key_column=None,
                 horizon=1, season_length=1, window=24):
        self.feature_columns = feature_columns
        self.label_column = label_column
        self.timestamp_column = timestamp_column
        self.key_column = key_column
        self.horizon = horizon
        self.season_length = season_length
        self.window = window

    def _label(self):
        features = self.feature_columns
        if features is None:
            raise ValueError("NormedDeltaScaling: feature_columns must be set before fitting")
        features = [features] if isinstance(features, str) else list(features)
        return self.label_column if self.label_column is not None else features[0]

    def _states(self, spark_df):
        """Per key and phase: the profile value and the key's end state, as a pandas frame."""
        sql, F = sf.import_pyspark(type(self).__name__)
        from pyspark.sql import types as T  # pylint: disable=import-outside-toplevel

        label = self._label()
        sf.check_columns(spark_df, [label, self.timestamp_column] + ([self.key_column] if self.key_column else []),
                         type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        ts_type = dict(frame.dtypes)[self.timestamp_column]
        is_time = ts_type.startswith("timestamp") or ts_type == "date"
        ts = F.unix_timestamp(F.col(self.timestamp_column)) if is_time else F.col(self.timestamp_column)
        frame = frame.select(sf.KEY, F.col(label).cast("double").alias(label), ts.cast("double").alias("__ts"))
        key_type = frame.schema[sf.KEY].dataType
        schema = T.StructType([T.StructField(sf.KEY, key_type)] + [
            T.StructField(name, T.LongType() if name == "phase" else T.DoubleType())
            for name in ("phase", "z", "recent", "spread", "ts", "dt")])
        season, window = int(self.season_length), int(self.window)
        states = frame.groupBy(sf.KEY).applyInPandas(lambda pdf: _key_state(pdf, label, season, window), schema)
        return states.toPandas(), is_time, ts_type, sql

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Learns the normed-difference profile of every key; returns the forecaster."""
        states, _, _, _ = self._states(spark_df)
        self.profiles_ = states[[sf.KEY, "phase", "z"]].reset_index(drop=True)
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        if not hasattr(self, "profiles_"):
            raise NotFittedError("NormedDeltaScaling: fit must be called before predict")
        states, is_time, ts_type, sql = self._states(spark_df)
        season = int(self.season_length)
        rows = []
        for key, state in states.groupby(sf.KEY, sort=True):
            profile = self.profiles_[self.profiles_[sf.KEY] == key].set_index("phase")["z"]
            profile = profile.reindex(range(season)).fillna(0.0).to_numpy()
            state = state.sort_values("phase")
            first = state.iloc[0]
            recent = state["recent"].to_numpy()
            anchors = np.flatnonzero(np.isfinite(recent))
            steps = np.arange(1, int(self.horizon) + 1)
            # Rows T - season + 1 .. T + horizon (offsets from T), their phases and scaled profile.
            offsets = np.arange(-season + 1, int(self.horizon) + 1)
            phases = np.rint((first["ts"] + offsets * first["dt"]) / first["dt"]).astype(np.int64) % season
            climb = np.cumsum(profile[phases] * first["spread"])
            at = {int(o): climb[k] for k, o in enumerate(offsets)}
            values = np.mean([[recent[i] + at[h] - at[-i] for h in steps] for i in anchors], axis=0)
            future_ts = first["ts"] + steps * first["dt"]
            rows.append(pd.DataFrame({sf.KEY: key, "__future_ts": future_ts, sf.STEP: steps, sf.PREDICTION: values}))
        out = pd.concat(rows, ignore_index=True)
        if is_time:
            out["__future_ts"] = pd.to_datetime(out["__future_ts"], unit="s")
        out = out.rename(columns={"__future_ts": self.timestamp_column})
        if self.key_column is None:
            out = out.drop(columns=[sf.KEY])
        else:
            out = out.rename(columns={sf.KEY: self.key_column})
        session = sql.SparkSession.getActiveSession() or sql.SparkSession.builder.getOrCreate()
        result = session.createDataFrame(out)
        if not is_time:
            result = result.withColumn(self.timestamp_column, result[self.timestamp_column].cast(ts_type))
        return result.withColumn(sf.STEP, result[sf.STEP].cast("int"))

    def save_model(self, model_path):
        """Writes the parameters and the profiles (pandas' Parquet writer) under `model_path`."""
        sf.write_params(model_path, self.get_params())
        if hasattr(self, "profiles_"):
            self.profiles_.to_parquet(os.path.join(model_path, _STATE_FILE), index=False)

    @classmethod
    def load_model(cls, model_path):
        """The forecaster that `save_model` wrote under `model_path`."""
        model = cls(**sf.read_params(model_path))
        state = os.path.join(model_path, _STATE_FILE)
        if os.path.exists(state):
            model.profiles_ = pd.read_parquet(state)
        return model
