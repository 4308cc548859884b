"""Linear-regression forecaster over Spark data frames (`pyspark.ml`).

One linear model answers every horizon step: each lag feature enters once per step
(`<lag>_s<h>`, the lag on rows of step h and 0 elsewhere) beside an indicator of each step, so
the fit equals one regression per step while Spark fits it once. Lag features come from Spark
window functions over the time stamp of each key.
"""

import os

from sklearn.base import BaseEstimator

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_SPARK_MODEL_DIR = "spark_model"


class LinearRegression(BaseEstimator):
    """Direct multi-step forecaster with a Spark ML linear regression on lag features.

    Parameters: `feature_columns` (the value columns whose lags are the features; one name or a
    list), `label_column` (the column forecast; default the first feature column),
    `timestamp_column`, `key_column` (None: the frame is one series), `horizon`, `lags`,
    `reg_param` and `elastic_net_param` (Spark's penalty and its L1 share).

    `predict` returns a Spark frame with the key, time stamp, `step` and `prediction` columns.
    """

    def __init__(self, feature_columns=None, label_column=None, timestamp_column="timestamp", key_column=None,
                 horizon=1, lags=12, reg_param=0.0, elastic_net_param=0.0):
        self.feature_columns = feature_columns
        self.label_column = label_column
        self.timestamp_column = timestamp_column
        self.key_column = key_column
        self.horizon = horizon
        self.lags = lags
        self.reg_param = reg_param
        self.elastic_net_param = elastic_net_param

    def _columns(self):
        features = self.feature_columns
        if features is None:
            raise ValueError("LinearRegression: feature_columns must be set before fitting")
        features = [features] if isinstance(features, str) else list(features)
        return features, self.label_column if self.label_column is not None else features[0]

    def _assembled(self, rows, F):
        from pyspark.ml.feature import VectorAssembler  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        names = sf.lag_names(features, label, int(self.lags))
        cols, inputs = [], []
        for h in range(1, int(self.horizon) + 1):
            on_step = F.col(sf.STEP) == float(h)
            cols.append(on_step.cast("double").alias("__s{}".format(h)))
            inputs.append("__s{}".format(h))
            for name in names:
                cols.append(F.when(on_step, F.col(name)).otherwise(0.0).alias("{}_s{}".format(name, h)))
                inputs.append("{}_s{}".format(name, h))
        expanded = rows.select("*", *cols)
        return VectorAssembler(inputCols=inputs, outputCol="__features").transform(expanded)

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Fits the regression on every key of `spark_df`; returns the forecaster."""
        sql, F = sf.import_pyspark(type(self).__name__)
        from pyspark.ml.regression import LinearRegression as SparkLinear  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        sf.check_columns(spark_df, features + [label, self.timestamp_column]
                         + ([self.key_column] if self.key_column else []), type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.training_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                                F, sql.Window)
        # The step indicators carry the intercepts.
        linear = SparkLinear(featuresCol="__features", labelCol=sf.TARGET, predictionCol=sf.PREDICTION,
                             fitIntercept=False, regParam=float(self.reg_param),
                             elasticNetParam=float(self.elastic_net_param), solver="normal"
                             if float(self.elastic_net_param) == 0.0 else "auto")
        assembled = self._assembled(rows, F).select("__features", sf.TARGET).cache()
        try:
            self.model_ = linear.fit(assembled)
        finally:
            assembled.unpersist()
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        sql, F = sf.import_pyspark(type(self).__name__)
        if not hasattr(self, "model_"):
            raise ValueError("LinearRegression: fit must be called before predict")
        features, label = self._columns()
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.origin_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon), F, sql.Window)
        scored = self.model_.transform(self._assembled(rows, F))
        return sf.forecast_frame(scored, self.key_column, self.timestamp_column, F)

    def save_model(self, model_path):
        """Writes the parameters and the Spark model (with its own writer) under `model_path`."""
        sf.write_params(model_path, self.get_params())
        if hasattr(self, "model_"):
            self.model_.write().overwrite().save(os.path.join(model_path, _SPARK_MODEL_DIR))

    @classmethod
    def load_model(cls, model_path):
        """The forecaster that `save_model` wrote under `model_path`."""
        sf.import_pyspark(cls.__name__)
        from pyspark.ml.regression import LinearRegressionModel  # pylint: disable=import-outside-toplevel

        model = cls(**sf.read_params(model_path))
        spark_path = os.path.join(model_path, _SPARK_MODEL_DIR)
        if os.path.isdir(spark_path):
            model.model_ = LinearRegressionModel.load(spark_path)
        return model
