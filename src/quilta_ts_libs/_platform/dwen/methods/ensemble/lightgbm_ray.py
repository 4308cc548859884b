"""LightGBM forecaster trained data-parallel on a local Ray instance.

The rows are those of the Spark forecasters: lag features relative to the label's value at the
forecast origin, built in Spark with window functions over the time stamp of each key, and the
horizon step as a feature (direct multi-step forecasting). Training splits the rows into
`num_workers` shards, one per Ray actor, and the actors grow one model together with LightGBM's
own data-parallel tree learner over local sockets (each worker finds the best splits on its shard,
the workers merge their histograms). One worker trains alone.
"""

import os
import socket

import numpy as np
from sklearn.base import BaseEstimator

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_MODEL_FILE = "model.txt"


def _import_ray(owner):
    try:
        import ray  # pylint: disable=import-outside-toplevel
    except ImportError as err:
        raise ImportError("{} needs Ray: install it with the extra quilta_ts_libs[ray]".format(owner)) from err
    return ray


def _free_ports(count):
    """`count` loopback ports free at the time of asking."""
    sockets = []
    try:
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind(("127.0.0.1", 0))
            sockets.append(sock)
        return [sock.getsockname()[1] for sock in sockets]
    finally:
        for sock in sockets:
            sock.close()


def _train_shard(features, target, params, num_boost_round):
    """One worker's part of the training; the model as LightGBM's text."""
    import lightgbm  # pylint: disable=import-outside-toplevel

    booster = lightgbm.train(params, lightgbm.Dataset(features, label=target), num_boost_round=num_boost_round)
    return booster.model_to_string()


class RayDistributedLightGBM(BaseEstimator):
    """Direct multi-step forecaster with LightGBM trained data-parallel on Ray actors.

    Parameters: `feature_columns` (the value columns whose lags are the features; one name or a
    list), `label_column` (default the first feature column), `timestamp_column`, `key_column`
    (None: the frame is one series), `horizon`, `lags`, `num_workers` (Ray actors training
    together), `num_boost_round`, `learning_rate`, `num_leaves`, `min_data_in_leaf`, `seed`.

    A local Ray instance is started when none runs. `predict` returns a Spark frame with the key,
    time stamp, `step` and `prediction` columns.
    """

    def __init__(self, feature_columns=None, label_column=None, timestamp_column="timestamp", key_column=None,
                 horizon=1, lags=12, num_workers=2, num_boost_round=200, learning_rate=0.05, num_leaves=31,
                 min_data_in_leaf=5, seed=0):
        self.feature_columns = feature_columns
        self.label_column = label_column
        self.timestamp_column = timestamp_column
        self.key_column = key_column
        self.horizon = horizon
        self.lags = lags
        self.num_workers = num_workers
        self.num_boost_round = num_boost_round
        self.learning_rate = learning_rate
        self.num_leaves = num_leaves
        self.min_data_in_leaf = min_data_in_leaf
        self.seed = seed

    def _columns(self):
        features = self.feature_columns
        if features is None:
            raise ValueError("RayDistributedLightGBM: feature_columns must be set before fitting")
        features = [features] if isinstance(features, str) else list(features)
        return features, self.label_column if self.label_column is not None else features[0]

    def _inputs(self):
        features, label = self._columns()
        return sf.lag_names(features, label, int(self.lags)) + [sf.STEP]

    def _params(self):
        return {"objective": "regression", "learning_rate": float(self.learning_rate),
                "num_leaves": int(self.num_leaves), "min_data_in_leaf": int(self.min_data_in_leaf),
                "seed": int(self.seed), "deterministic": True, "verbosity": -1, "num_threads": 1}

    def fit(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Fits one model on every key of `spark_df` with `num_workers` Ray actors; returns the
        forecaster."""
        sql, F = sf.import_pyspark(type(self).__name__)
        ray = _import_ray(type(self).__name__)
        import lightgbm  # pylint: disable=import-outside-toplevel

        features, label = self._columns()
        sf.check_columns(spark_df, features + [label, self.timestamp_column]
                         + ([self.key_column] if self.key_column else []), type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.training_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                                F, sql.Window).select(*self._inputs(), sf.TARGET).toPandas()
        X = rows[self._inputs()].to_numpy(dtype=float)
        y = rows[sf.TARGET].to_numpy(dtype=float)
        workers = max(1, min(int(self.num_workers), len(y)))
        if not ray.is_initialized():
            ray.init(num_cpus=max(workers, 1), include_dashboard=False, log_to_driver=False)
        remote = ray.remote(num_cpus=1)(_train_shard)
        params = self._params()
        if workers == 1:
            futures = [remote.remote(X, y, params, int(self.num_boost_round))]
        else:
            ports = _free_ports(workers)
            machines = ",".join("127.0.0.1:{}".format(p) for p in ports)
            shards = np.array_split(np.arange(len(y)), workers)
            futures = [remote.remote(X[idx], y[idx], dict(params, tree_learner="data", num_machines=workers,
                                                          machines=machines, local_listen_port=port,
                                                          pre_partition=True, time_out=5),
                                     int(self.num_boost_round))
                       for idx, port in zip(shards, ports)]
        texts = ray.get(futures)
        self.booster_ = lightgbm.Booster(model_str=texts[0])
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        sql, F = sf.import_pyspark(type(self).__name__)
        if not hasattr(self, "booster_"):
            raise ValueError("RayDistributedLightGBM: fit must be called before predict")
        features, label = self._columns()
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.origin_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                              F, sql.Window)
        local = rows.select(sf.KEY, "__future_ts", sf.BASE, *self._inputs()).toPandas()
        local[sf.PREDICTION] = self.booster_.predict(local[self._inputs()].to_numpy(dtype=float))
        session = sql.SparkSession.getActiveSession() or sql.SparkSession.builder.getOrCreate()
        scored = session.createDataFrame(local[[sf.KEY, "__future_ts", sf.STEP, sf.BASE, sf.PREDICTION]],
                                         schema=rows.select(sf.KEY, "__future_ts", sf.STEP, sf.BASE).schema
                                         .add(sf.PREDICTION, "double"))
        return sf.forecast_frame(scored, self.key_column, self.timestamp_column, F)

    def save_model(self, model_path):
        """Writes the parameters and the booster (LightGBM's own text format) under `model_path`."""
        sf.write_params(model_path, self.get_params())
        if hasattr(self, "booster_"):
            self.booster_.save_model(os.path.join(model_path, _MODEL_FILE))

    @classmethod
    def load_model(cls, model_path):
        """The forecaster that `save_model` wrote under `model_path`."""
        import lightgbm  # pylint: disable=import-outside-toplevel

        model = cls(**sf.read_params(model_path))
        path = os.path.join(model_path, _MODEL_FILE)
        if os.path.exists(path):
            model.booster_ = lightgbm.Booster(model_file=path)
        return model
