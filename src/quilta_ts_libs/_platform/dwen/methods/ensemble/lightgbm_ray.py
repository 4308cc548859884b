"""LightGBM forecaster trained data-parallel with Ray Train's LightGBM trainer.

The rows are those of the Spark forecasters: lag features relative to the label's value at the
forecast origin, built in Spark with window functions over the time stamp of each key, and the
horizon step as a feature (direct multi-step forecasting). Training splits the rows into
`num_workers` contiguous shards in Ray's object store and hands them to
`ray.train.lightgbm.LightGBMTrainer`: each training worker takes the shard of its rank, and the
workers grow one model together with LightGBM's data-parallel tree learner over the network
settings the trainer gives them (each worker builds histograms on its shard, the workers merge
them). Rank 0 reports the booster as the run's checkpoint, which is read back and the run's
folder removed. The shards are placed by rank rather than streamed through Ray Data, so the
same rows meet the same worker on every run.

Left to itself, the data-parallel learner takes the bin boundaries of each feature from the rows
of one worker, so a shard holding some keys only would bin the others' values coarsely. Every
worker therefore bins with the same sample of all rows (all of them up to LightGBM's
`bin_construct_sample_cnt`, 200 000, as LightGBM in one process does), handed to it as the
reference data set: on up to that many rows the workers grow the model that LightGBM grows in
one process on all rows.

A local Ray instance is started when none runs. The checkpoint passes through a temporary folder
on this machine, so the workers must share its file system (as those of a local instance do).
"""

import os
import shutil
import tempfile

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError

from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

_MODEL_FILE = "model.txt"
# Minutes a worker waits on its peers' sockets before LightGBM gives up (a guard against a hang
# when a peer dies; Ray Train then reports the failure).
_NETWORK_TIME_OUT_MIN = 5
# Rows LightGBM samples to find bin boundaries (its `bin_construct_sample_cnt` default).
_BIN_SAMPLE_ROWS = 200_000


def _import_ray_train(owner):
    """`ray` and `ray.train.lightgbm`; a missing Ray raises `ImportError` naming the extra."""
    try:
        import ray  # pylint: disable=import-outside-toplevel
        import ray.train  # pylint: disable=import-outside-toplevel
        import ray.train.lightgbm  # pylint: disable=import-outside-toplevel
    except ImportError as err:
        raise ImportError("{} needs Ray: install it with the extra quilta_ts_libs[ray]".format(owner)) from err
    return ray, ray.train.lightgbm


def _train_worker(config):
    """One Ray Train worker: trains on the shard of its rank, binned by the shared sample; rank 0
    reports the booster as the run's checkpoint. Every worker reports once, as Ray Train
    requires."""
    import lightgbm  # pylint: disable=import-outside-toplevel
    import ray  # pylint: disable=import-outside-toplevel
    import ray.train  # pylint: disable=import-outside-toplevel
    from ray.train.lightgbm import get_network_params  # pylint: disable=import-outside-toplevel

    rank = ray.train.get_context().get_world_rank()
    features, target = ray.get(config["shards"][rank])
    params = dict(config["params"])
    if len(config["shards"]) > 1:
        params.update(get_network_params(), tree_learner="data", pre_partition=True,
                      time_out=_NETWORK_TIME_OUT_MIN)
    bins = lightgbm.Dataset(ray.get(config["bin_sample"]), params=params)
    booster = lightgbm.train(params, lightgbm.Dataset(features, label=target, reference=bins),
                             num_boost_round=config["num_boost_round"])
    if rank == 0:
        with tempfile.TemporaryDirectory() as folder:
            booster.save_model(os.path.join(folder, _MODEL_FILE))
            ray.train.report({}, checkpoint=ray.train.Checkpoint.from_directory(folder))
    else:
        ray.train.report({})


def _train(ray, ray_lightgbm, X, y, workers, params, num_boost_round):
    """The booster that `workers` Ray Train workers grow on contiguous shards of `X`, `y`."""
    import lightgbm  # pylint: disable=import-outside-toplevel

    shards = [ray.put((X[idx], y[idx])) for idx in np.array_split(np.arange(len(y)), workers)]
    if len(y) > _BIN_SAMPLE_ROWS:
        sample = np.sort(np.random.default_rng(params["seed"]).choice(len(y), _BIN_SAMPLE_ROWS, replace=False))
        bin_sample = ray.put(X[sample])
    else:
        bin_sample = ray.put(X)
    storage = tempfile.mkdtemp(prefix="dwen_lightgbm_ray_")
    try:
        trainer = ray_lightgbm.LightGBMTrainer(
            _train_worker,
            train_loop_config={"shards": shards, "bin_sample": bin_sample, "params": params,
                               "num_boost_round": num_boost_round},
            scaling_config=ray.train.ScalingConfig(num_workers=workers, resources_per_worker={"CPU": 1}),
            run_config=ray.train.RunConfig(storage_path=storage, name="lightgbm"))
        result = trainer.fit()
        with result.checkpoint.as_directory() as folder:
            with open(os.path.join(folder, _MODEL_FILE), encoding="utf-8") as handle:
                return lightgbm.Booster(model_str=handle.read())
    finally:
        shutil.rmtree(storage, ignore_errors=True)


class RayDistributedLightGBM(BaseEstimator):
    """Direct multi-step forecaster with LightGBM trained data-parallel by Ray Train.

    Parameters: `feature_columns` (the value columns whose lags are the features; one name or a
    list), `label_column` (default the first feature column), `timestamp_column`, `key_column`
    (None: the frame is one series), `horizon`, `lags`, `num_workers` (Ray Train workers training
    together, one CPU each), `num_boost_round`, `learning_rate`, `num_leaves`, `min_data_in_leaf`,
    `seed`.

    A local Ray instance with `num_workers` CPUs is started when none runs; a running instance
    must have at least that many CPUs. `predict` returns a Spark frame with the key, time stamp,
    `step` and `prediction` columns.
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
        """Fits one model on every key of `spark_df` with `num_workers` Ray Train workers;
        returns the forecaster."""
        sql, F = sf.import_pyspark(type(self).__name__)
        ray, ray_lightgbm = _import_ray_train(type(self).__name__)

        features, label = self._columns()
        sf.check_columns(spark_df, features + [label, self.timestamp_column]
                         + ([self.key_column] if self.key_column else []), type(self).__name__)
        frame = sf.with_key(spark_df, self.key_column, F)
        rows = sf.training_rows(frame, features, label, self.timestamp_column, int(self.lags), int(self.horizon),
                                F, sql.Window).select(*self._inputs(), sf.TARGET).toPandas()
        X = rows[self._inputs()].to_numpy(dtype=float)
        y = rows[sf.TARGET].to_numpy(dtype=float)
        if len(y) == 0:
            raise ValueError("RayDistributedLightGBM: no training rows: every key is shorter than lags + 1 rows")
        workers = max(1, min(int(self.num_workers), len(y)))
        if not ray.is_initialized():
            ray.init(num_cpus=workers, include_dashboard=False, log_to_driver=False)
        available = ray.cluster_resources().get("CPU", 0)
        if available < workers:
            raise ValueError("RayDistributedLightGBM: num_workers={} needs as many CPUs, the running Ray "
                             "instance has {:g}".format(workers, available))
        self.booster_ = _train(ray, ray_lightgbm, X, y, workers, self._params(), int(self.num_boost_round))
        return self

    def predict(self, spark_df, *args, **kwargs):  # pylint: disable=unused-argument
        """Forecasts `horizon` steps after the last row of every key of `spark_df`."""
        if not hasattr(self, "booster_"):
            raise NotFittedError("RayDistributedLightGBM: fit must be called before predict")
        sql, F = sf.import_pyspark(type(self).__name__)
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
