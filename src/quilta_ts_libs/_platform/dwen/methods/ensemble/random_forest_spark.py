"""Random-forest forecaster over Spark data frames (`pyspark.ml`).

The forest learns, over all keys at once, the label `step` rows ahead of a forecast origin from
the last `lags` values of every feature column at that origin and the step itself (direct
multi-step forecasting; lag features come from Spark window functions over the time stamp of
each key). `predict` forecasts `horizon` steps after the last row of every key of its frame.
"""

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf


class RandomForestRegressor(sf.SparkLagForecaster):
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

    def _assembled(self, rows, F):  # pylint: disable=unused-argument
        from pyspark.ml.feature import VectorAssembler  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        inputs = sf.lag_names(features, label, int(self.lags)) + [sf.STEP]
        return VectorAssembler(inputCols=inputs, outputCol="__features").transform(rows)

    def _spark_estimator(self):
        from pyspark.ml.regression import RandomForestRegressor as SparkForest  # pylint: disable=import-outside-toplevel

        return SparkForest(featuresCol="__features", labelCol=sf.TARGET, predictionCol=sf.PREDICTION,
                           numTrees=int(self.num_trees), maxDepth=int(self.max_depth), seed=int(self.seed),
                           featureSubsetStrategy=self.feature_subset_strategy)

    @staticmethod
    def _spark_model_class():
        from pyspark.ml.regression import RandomForestRegressionModel  # pylint: disable=import-outside-toplevel

        return RandomForestRegressionModel
