"""Random-forest forecaster over Spark data frames (`pyspark.ml`).

The forest learns, over all keys at once, the label `step` rows ahead of a forecast origin from
the last `lags` values of every feature column at that origin and the step itself (direct
multi-step forecasting; lag features come from Spark window functions over the time stamp of
each key). `predict` forecasts `horizon` steps after the last row of every key of its frame.
"""

import os

from sklearn.base import BaseEstimator

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_SPARK_MODEL_DIR = "spark_model"


class RandomForestRegressor(BaseEstimator):
    """Direct multi-step forecaster with a Spark ML random forest on lag features.

    Parameters: `feature_columns` (the value columns whose lags are the features; one name or a
    list), `label_column` (the column forecast; default the first feature column),
    `timestamp_column`, `key_column` (None: the frame is one series), `horizon` (steps
    forecast), `lags` (values per feature column), `num_trees`, `max_depth`, `feature_subset_strategy` (Spark's features per split; "all" lets
    every split pair the step with its lag), `seed`.

    `predict` returns a Spark frame with the key, time stamp, `step` and `prediction` columns.
    """

    def __init__(self, feature_columns=None, label_column=None, timestamp_column="timestamp", key_column=None,
                 horizon=1, lags=12, num_trees=50, max_depth=10, feature_subset_strategy="all", seed=0):
        self.feature_columns = feature_columns
        self.label_column = label_column
        self.timestamp_column = timestamp_column
        self.key_column = key_column
        self.horizon = horizon
        self.lags = lags
        self.num_trees = num_trees
        self.max_depth = max_depth
        self.feature_subset_strategy = feature_subset_strategy
        self.seed = seed

    def _columns(self):
        features = self.feature_columns
        if features is None:
            raise ValueError("RandomForestRegressor: feature_columns must be set before fitting")
        features = [features] if isinstance(features, str) else list(features)
        return features, self.label_column if self.label_column is not None else features[0]

    def _assembled(self, rows):
        from pyspark.ml.feature import VectorAssembler  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        inputs = sf.lag_names(features, label, int(self.lags)) + [sf.STEP]
        return VectorAssembler(inputCols=inputs, outputCol="__features").transform(rows)

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Fits the forest on every key of `spark_df`; returns the forecaster."""
        sql, F = sf.import_pyspark(type(self).__name__)
        from pyspark.ml.regression import RandomForestRegressor as SparkForest  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        sf.check_columns(spark_df, features + [label, self.timestamp_column]
                         + ([self.key_column] if self.key_column else []), type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.training_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                                F, sql.Window)
        forest = SparkForest(featuresCol="__features", labelCol=sf.TARGET, predictionCol=sf.PREDICTION,
                             numTrees=int(self.num_trees), maxDepth=int(self.max_depth), seed=int(self.seed),
                             featureSubsetStrategy=self.feature_subset_strategy)
        # The forest passes over its rows once per tree level: they are computed once.
        assembled = self._assembled(rows).select("__features", sf.TARGET).cache()
        try:
            self.model_ = forest.fit(assembled)
        finally:
            assembled.unpersist()
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        sql, F = sf.import_pyspark(type(self).__name__)
        if not hasattr(self, "model_"):
            raise ValueError("RandomForestRegressor: fit must be called before predict")
        features, label = self._columns()
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.origin_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon), F, sql.Window)
        scored = self.model_.transform(self._assembled(rows))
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
        from pyspark.ml.regression import RandomForestRegressionModel  # pylint: disable=import-outside-toplevel

        model = cls(**sf.read_params(model_path))
        spark_path = os.path.join(model_path, _SPARK_MODEL_DIR)
        if os.path.isdir(spark_path):
            model.model_ = RandomForestRegressionModel.load(spark_path)
        return model
