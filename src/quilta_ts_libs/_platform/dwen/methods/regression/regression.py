"""Linear-regression forecaster over Spark data frames (`pyspark.ml`).

One linear model answers every horizon step: each lag feature enters once per step
(`<lag>_s<h>`, the lag on rows of step h and 0 elsewhere) beside an indicator of each step, so
the fit equals one regression per step while Spark fits it once. Lag features come from Spark
window functions over the time stamp of each key.
"""

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf


class LinearRegression(sf.SparkLagForecaster):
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

    def _spark_estimator(self):
        from pyspark.ml.regression import LinearRegression as SparkLinear  # pylint: disable=import-outside-toplevel

        # The step indicators carry the intercepts.
        return SparkLinear(featuresCol="__features", labelCol=sf.TARGET, predictionCol=sf.PREDICTION,
                           fitIntercept=False, regParam=float(self.reg_param),
                           elasticNetParam=float(self.elastic_net_param), solver="normal"
                           if float(self.elastic_net_param) == 0.0 else "auto")

    @staticmethod
    def _spark_model_class():
        from pyspark.ml.regression import LinearRegressionModel  # pylint: disable=import-outside-toplevel

        return LinearRegressionModel
