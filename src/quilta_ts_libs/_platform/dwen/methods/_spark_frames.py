"""Spark helpers shared by the toolkit's forecasters: the PySpark import with a named extra,
lag features built with window functions per key, and the forecast origins of each key.

A frame holds one row per key and time stamp. For a forecast origin t the model sees the series
relative to the label's value at t (its base): the lag feature `<column>_lag<k>` is the column's
value at t - k less its value at t (k = 1 .. lags - 1, in rows of its key), and for a column
other than the label also its raw value at t (`<column>_lag0`); the target of step h
(1 .. horizon) is the label at t + h less the base. So series of different levels share one
model, and a trend continues past the levels seen in training. The horizon step is a feature of
its own, so that one model answers every step (direct multi-step forecasting).
"""

import json
import os

from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

KEY = "__dwen_key"
STEP = "step"
TARGET = "__dwen_target"
PREDICTION = "prediction"
# The folder of a saved forecaster that holds its Spark model.
SPARK_MODEL_DIR = "spark_model"


def import_pyspark(owner):
    """`pyspark.sql` and its `functions`; a missing PySpark raises `ImportError` naming the extra."""
    try:
        import pyspark.sql  # pylint: disable=import-outside-toplevel
        from pyspark.sql import functions  # pylint: disable=import-outside-toplevel
    except ImportError as err:
        raise ImportError(
            "{} needs PySpark: install it with the extra quilta_ts_libs[spark]".format(owner)
        ) from err
    return pyspark.sql, functions


def check_columns(frame, columns, owner):
    missing = [c for c in columns if c not in frame.columns]
    if missing:
        raise ValueError("{}: columns {} are not in the frame (columns: {})".format(owner, missing, frame.columns))


def with_key(frame, key_column, F):
    """The frame with the internal key column: the key column, or one constant key."""
    if key_column is None:
        return frame.withColumn(KEY, F.lit(0))
    return frame.withColumn(KEY, F.col(key_column))


BASE = "__dwen_base"


def lag_names(feature_columns, label_column, lags):
    return ["{}_lag{}".format(c, k) for c in feature_columns for k in range(lags) if k > 0 or c != label_column]


def lag_frame(frame, feature_columns, label_column, timestamp_column, lags, F, Window):
    """The frame (with the internal key) plus the base and the lag features of every row."""
    window = Window.partitionBy(KEY).orderBy(timestamp_column)
    raw = frame.select("*", *[F.lag(c, k).over(window).cast("double").alias("__raw_{}_{}".format(c, k))
                              for c in feature_columns for k in range(1, lags)])
    cols = [F.col(label_column).cast("double").alias(BASE)]
    for c in feature_columns:
        for k in range(lags):
            name = "{}_lag{}".format(c, k)
            if k > 0:
                cols.append((F.col("__raw_{}_{}".format(c, k)) - F.col(c).cast("double")).alias(name))
            elif c != label_column:
                cols.append(F.col(c).cast("double").alias(name))
    return raw.select(*frame.columns, *cols)


def training_rows(frame, feature_columns, label_column, timestamp_column, lags, horizon, F, Window):
    """One row per (origin, step) with complete lags and a known target."""
    window = Window.partitionBy(KEY).orderBy(timestamp_column)
    lagged = lag_frame(frame, feature_columns, label_column, timestamp_column, lags, F, Window)
    leads = ["__lead{}".format(h) for h in range(1, horizon + 1)]
    lagged = lagged.select("*", *[(F.lead(label_column, h).over(window).cast("double") - F.col(BASE))
                                  .alias(leads[h - 1]) for h in range(1, horizon + 1)])
    targets = F.array(*[F.struct(F.lit(h).alias(STEP), F.col(leads[h - 1]).alias(TARGET))
                        for h in range(1, horizon + 1)])
    names = lag_names(feature_columns, label_column, lags)
    rows = lagged.select(KEY, *names, F.explode(targets).alias("__t"))
    rows = rows.select(KEY, *names, F.col("__t." + STEP).cast("double").alias(STEP), F.col("__t." + TARGET).alias(TARGET))
    return rows.dropna(subset=names + [TARGET])


def origin_rows(frame, feature_columns, label_column, timestamp_column, lags, horizon, F, Window):
    """The last row of each key with its lag features, the time step of the key (difference of
    its last two time stamps, in seconds for time-stamp columns) and one row per horizon step,
    carrying the forecast's time stamp."""
    window = Window.partitionBy(KEY).orderBy(timestamp_column)
    lagged = lag_frame(frame, feature_columns, label_column, timestamp_column, lags, F, Window)
    ts_type = dict(frame.dtypes)[timestamp_column]
    is_time = ts_type.startswith("timestamp") or ts_type == "date"
    ts_num = F.unix_timestamp(F.col(timestamp_column)) if is_time else F.col(timestamp_column)
    lagged = lagged.withColumn("__ts", ts_num).withColumn("__dt", F.col("__ts") - F.lag("__ts", 1).over(window))
    last = lagged.withColumn("__rn", F.row_number().over(Window.partitionBy(KEY).orderBy(F.col(timestamp_column).desc())))
    last = last.filter(F.col("__rn") == 1)
    steps = F.explode(F.array(*[F.lit(float(h)) for h in range(1, horizon + 1)])).alias(STEP)
    out = last.select("*", steps)
    future = F.col("__ts") + F.col(STEP) * F.coalesce(F.col("__dt"), F.lit(1))
    if is_time:
        future = F.to_timestamp(F.from_unixtime(future))
    else:
        future = future.cast(ts_type)
    return out.withColumn("__future_ts", future)


def forecast_frame(rows, key_column, timestamp_column, F, extra=(PREDICTION,)):
    """The forecasts as key, time stamp, step and prediction columns, ordered; the predictions
    (relative to the base) get the base back."""
    cols = ([F.col(KEY).alias(key_column)] if key_column is not None else [])
    cols += [F.col("__future_ts").alias(timestamp_column), F.col(STEP).cast("int").alias(STEP)]
    cols += [(F.col(c) + F.col(BASE)).alias(c) for c in extra]
    order = ([key_column] if key_column is not None else []) + [STEP]
    return rows.select(*cols).orderBy(*order)


def write_params(path, params):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "params.json"), "w", encoding="utf-8") as handle:
        json.dump(params, handle)


def read_params(path):
    with open(os.path.join(path, "params.json"), encoding="utf-8") as handle:
        return json.load(handle)


class SparkLagForecaster(BaseEstimator):
    """Base of the forecasters that fit one Spark ML model on the lag rows of every key.

    A subclass gives `_assembled(rows, F)` (the rows with the model's `__features` vector),
    `_spark_estimator()` (the unfitted Spark estimator, reading `__features` and the target and
    writing `prediction`) and `_spark_model_class()` (the fitted model's class, for loading).
    """

    def _check_fit_input(self, spark_df, need_frame=True):
        """A forecaster that can fit, and (`need_frame`) a Spark frame to fit on; TypeError saying
        what is needed."""
        owner = type(self).__name__
        if not hasattr(self, "_spark_estimator"):
            raise TypeError(
                "{} is the base of the Spark lag forecasters and fits no model itself: use one of its "
                "subclasses (LinearRegression or RandomForestRegressor of quilta_ts_libs._platform.dwen.methods), "
                "giving feature_columns and timestamp_column".format(owner)
            )
        if need_frame and not (hasattr(spark_df, "columns") and hasattr(spark_df, "withColumn")):
            raise TypeError(
                "{}.fit takes a Spark DataFrame whose columns are named by feature_columns, label_column, "
                "timestamp_column and key_column, got {}; make one with SparkSession.createDataFrame".format(
                    owner, type(spark_df).__name__)
            )

    def _columns(self):
        features = getattr(self, "feature_columns", None)
        if features is None:
            raise ValueError("{}: feature_columns must be set before fitting".format(type(self).__name__))
        features = [features] if isinstance(features, str) else list(features)
        return features, self.label_column if self.label_column is not None else features[0]

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Fits the model on every key of `spark_df`; returns the forecaster."""
        self._check_fit_input(spark_df, need_frame=False)
        sql, F = import_pyspark(type(self).__name__)
        self._check_fit_input(spark_df)
        features, label = self._columns()
        check_columns(spark_df, features + [label, self.timestamp_column]
                      + ([self.key_column] if self.key_column else []), type(self).__name__)
        frame = with_key(spark_df, self.key_column, F)
        rows = training_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                             F, sql.Window)
        estimator = self._spark_estimator()
        # Spark's learners pass over their rows several times: they are computed once.
        assembled = self._assembled(rows, F).select("__features", TARGET).cache()
        try:
            self.model_ = estimator.fit(assembled)
        finally:
            assembled.unpersist()
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        if not hasattr(self, "model_"):
            raise NotFittedError("{}: fit must be called before predict".format(type(self).__name__))
        sql, F = import_pyspark(type(self).__name__)
        features, label = self._columns()
        frame = with_key(spark_df, self.key_column, F)
        rows = origin_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon), F,
                           sql.Window)
        scored = self.model_.transform(self._assembled(rows, F))
        return forecast_frame(scored, self.key_column, self.timestamp_column, F)

    def save_model(self, model_path):
        """Writes the parameters and the Spark model (with its own writer) under `model_path`."""
        write_params(model_path, self.get_params())
        if hasattr(self, "model_"):
            self.model_.write().overwrite().save(os.path.join(model_path, SPARK_MODEL_DIR))

    @classmethod
    def load_model(cls, model_path):
        """The forecaster that `save_model` wrote under `model_path`."""
        import_pyspark(cls.__name__)
        model = cls(**read_params(model_path))
        spark_path = os.path.join(model_path, SPARK_MODEL_DIR)
        if os.path.isdir(spark_path):
            model.model_ = cls._spark_model_class().load(spark_path)
        return model
