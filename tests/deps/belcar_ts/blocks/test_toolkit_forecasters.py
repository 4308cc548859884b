"""The forecasting toolkit's Spark forecasters and their blocks: registration, parameters,
forecasts per key against seasonal naive and scikit-learn, saving and loading by id, and the
named errors when PySpark is missing."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY

import optional_stacks

SEASON, HORIZON, LENGTH = 12, 12, 96
KEYS = ("a", "b", "c")

RAY_ID = "e1652219-f4fb-4c19-b5e2-0bada1039a06"
# One fit of the Ray forecaster serves both of its tests: each fit starts Ray Train's workers.
RAY_PARAMS = {"lags": SEASON, "num_workers": 2}

BLOCKS = [
    # module, class, alias, id, display name, further parameters of the forecast test
    ("dwen_random_forest", "RandomForestRegressor", "WrappedRandomForestRegressor",
     "27757ceb-876b-42ae-8976-bc16a1a7f658", "Random Forest Regressor", {"num_trees": 20, "lags": SEASON}),
    ("dwen_linear_regression", "LinearRegression", "WrappedRegressor",
     "27757ceb-876b-42ae-8976-bc16a1a7f672", "Linear Regression", {"lags": SEASON}),
    ("dwen_delta_scaling", "NormedDeltaScaling", "WrappedEstimator",
     "a73fa4e8-5c41-11ec-8cef-acde48001122", "DeltaScaling Forecaster", {"season_length": SEASON}),
    ("dwen_lightgbm_ray", "RayDistributedLightGBM", "WrappedRayDistributedLightGBM",
     RAY_ID, "Lightgbm Ray", RAY_PARAMS),
]


def series_frame():
    """Three keyed series: a trend, a season of 12 rows of differing amplitude, a little noise."""
    rng = np.random.default_rng(3)
    t = np.arange(LENGTH)
    parts = []
    for i, key in enumerate(KEYS):
        y = 10.0 * (i + 1) + 0.05 * t + (2 + i) * np.sin(2 * np.pi * t / SEASON) + rng.normal(0, 0.2, LENGTH)
        parts.append(pd.DataFrame({"key": key, "timestamp": pd.date_range("2024-01-01", periods=LENGTH, freq="h"),
                                   "y": y}))
    return pd.concat(parts, ignore_index=True)


@pytest.fixture(scope="module", autouse=True)
def stop_ray():
    """The Ray forecaster starts a local Ray instance when none runs: stopped after this file."""
    yield
    ray = sys.modules.get("ray")
    if ray is not None and ray.is_initialized():
        ray.shutdown()


@pytest.fixture(scope="module")
def trainer_runs():
    """Every run of Ray Train's LightGBM trainer in this file, as (workers, run folder)."""
    runs = []
    try:
        import ray.train.lightgbm as ray_lightgbm
    except ImportError:
        yield runs
        return

    class Recording(ray_lightgbm.LightGBMTrainer):
        def fit(self):
            result = super().fit()
            runs.append((self.scaling_config.num_workers, result.path))
            return result

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(ray_lightgbm, "LightGBMTrainer", Recording)
        yield runs


@pytest.fixture(scope="module")
def fitted_block(spark, trainer_runs):  # pylint: disable=unused-argument
    """`fitted_block(block_id, **params)`: the block fitted on the training part of the three
    series, once per file for each id and parameters (a Ray fit starts Ray Train's workers)."""
    import importlib

    fitted = {}
    for module in BLOCKS:  # the blocks register themselves when their modules load
        importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.forecasting." + module[0])

    def get(block_id, **params):
        key = (block_id, tuple(sorted(params.items())))
        if key not in fitted:
            blk = MODULE_REGISTRY[block_id](feature_columns=["y"], label_column="y", key_column="key",
                                            timestamp_column="timestamp", horizon=HORIZON, **params)
            assert blk.fit(spark.createDataFrame(split(series_frame())[0])) is blk
            fitted[key] = blk
        return fitted[key]

    return get


def smape(actual, forecast):
    return float(np.mean(2 * np.abs(forecast - actual) / (np.abs(actual) + np.abs(forecast))))


def split(frame):
    train = frame.groupby("key").head(LENGTH - HORIZON)
    test = frame.groupby("key").tail(HORIZON)
    return train, test


@pytest.mark.parametrize("module,name,alias,block_id,display,extra", BLOCKS)
def test_block_registration_and_parameters(module, name, alias, block_id, display, extra):
    import importlib

    mod = importlib.import_module("quilta_ts_libs.deps.belcar_ts.blocks.forecasting." + module)
    cls = getattr(mod, name)
    assert MODULE_REGISTRY[block_id] is cls and cls.MODULE_ID == block_id and cls.MODULE_NAME == display
    wrapped = getattr(mod, alias)
    assert cls._WRAPPED_CLASS is wrapped and wrapped.__name__ == name and wrapped is not cls
    assert cls._VAL_COLS_PARAM == "feature_columns" and cls._INTERNAL_TIMESERIES_IMPL == "spark"
    assert cls.__doc__ == mod.__doc__ and "DWEN" in cls.__doc__
    blk = cls(feature_columns=["y"], key_column="key", horizon=3)
    params = blk.get_params()
    assert params["feature_columns"] == ["y"] and params["horizon"] == 3
    blk.set_params(horizon=5)
    assert blk.get_params()["horizon"] == 5
    assert type(blk._wrapped_model)(**blk.get_params()).get_params() == blk.get_params()


@pytest.mark.slow
@pytest.mark.parametrize("module,name,alias,block_id,display,extra", BLOCKS)
def test_keyed_forecasts_beat_seasonal_naive_and_load_back_by_id(spark, fitted_block, tmp_path, module, name,
                                                                   alias, block_id, display, extra):
    """Fit on three keyed series, forecast the held-out season of each, save, load back by id."""
    from quilta_ts_libs.deps import belcar_core

    frame = series_frame()
    train, test = split(frame)
    cls = MODULE_REGISTRY[block_id]
    blk = fitted_block(block_id, **extra)
    forecast = blk.predict(spark.createDataFrame(train)).toPandas()
    assert list(forecast.columns) == ["key", "timestamp", "step", "prediction"]
    assert forecast.groupby("key").size().to_dict() == {k: HORIZON for k in KEYS}
    for key in KEYS:
        got = forecast[forecast.key == key]
        want = test[test.key == key]
        assert list(got.timestamp) == list(want.timestamp)
        naive = train[train.key == key].y.to_numpy()[-SEASON:]
        assert smape(want.y.to_numpy(), got.prediction.to_numpy()) <= smape(want.y.to_numpy(), naive)

    blk.save(str(tmp_path / "saved"))
    loaded = belcar_core.load(str(tmp_path / "saved"))
    assert type(loaded) is cls
    again = loaded.predict(spark.createDataFrame(train)).toPandas()
    np.testing.assert_allclose(again.prediction, forecast.prediction)


@pytest.mark.slow
def test_linear_regression_matches_per_step_least_squares(spark):
    """One Spark fit over step-interacted lags equals one scikit-learn regression per step on
    the lags relative to the last value."""
    from sklearn.linear_model import LinearRegression as SkLinear

    from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression

    frame = series_frame()
    train, _ = split(frame)
    lags, horizon = 4, 3
    model = LinearRegression(feature_columns="y", key_column="key", horizon=horizon, lags=lags)
    forecast = model.fit(spark.createDataFrame(train)).predict(spark.createDataFrame(train)).toPandas()
    for h in range(1, horizon + 1):
        X, Y, last = [], [], {}
        for key in KEYS:
            y = train[train.key == key].y.to_numpy()
            for t in range(lags - 1, len(y) - h):
                X.append(y[t - lags + 1:t][::-1] - y[t])
                Y.append(y[t + h] - y[t])
            last[key] = y[-lags:-1][::-1] - y[-1], y[-1]
        ref = SkLinear().fit(np.array(X), np.array(Y))
        for key in KEYS:
            got = forecast[(forecast.key == key) & (forecast.step == h)].prediction.item()
            lags_now, base = last[key]
            assert got == pytest.approx(base + ref.predict(lags_now[None, :])[0], rel=1e-6, abs=1e-6)


@pytest.mark.slow
def test_two_ray_workers_grow_the_single_process_model(spark, fitted_block, trainer_runs):
    """Two Ray Train workers with the data-parallel learner forecast as LightGBM trained in one
    process on all rows; the fit ran Ray Train's LightGBM trainer once and left no run folder."""
    import os
    import tempfile

    import lightgbm
    import ray
    from pyspark.sql import Window
    from pyspark.sql import functions as F

    from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf

    blk = fitted_block(RAY_ID, **RAY_PARAMS)
    model = blk._wrapped_model
    assert ray.is_initialized()
    [(workers, path)] = trainer_runs
    assert workers == 2 and path.startswith(tempfile.gettempdir()) and not os.path.exists(path)
    frame = spark.createDataFrame(split(series_frame())[0])
    got = model.predict(frame).toPandas()
    keyed = sf.with_key(frame, "key", F)
    rows = sf.training_rows(keyed, ["y"], "y", "timestamp", SEASON, HORIZON, F, Window).toPandas()
    inputs = model._inputs()
    single = lightgbm.train(model._params(), lightgbm.Dataset(rows[inputs].to_numpy(), label=rows[sf.TARGET]),
                            num_boost_round=model.num_boost_round)
    origins = sf.origin_rows(keyed, ["y"], "y", "timestamp", SEASON, HORIZON, F, Window).toPandas()
    origins = origins.sort_values([sf.KEY, sf.STEP])
    want = single.predict(origins[inputs].to_numpy()) + origins[sf.BASE].to_numpy()
    np.testing.assert_allclose(got.prediction.to_numpy(), want, rtol=1e-9)


@pytest.mark.slow
def test_ray_forecaster_refuses_more_workers_than_the_instance_has_cpus(spark):
    """Ray Train would wait for the missing CPUs without end: the fit says so at once."""
    import ray

    from quilta_ts_libs._platform.dwen.methods.ensemble.lightgbm_ray import RayDistributedLightGBM

    if not ray.is_initialized():
        ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    workers = int(ray.cluster_resources()["CPU"]) + 1
    model = RayDistributedLightGBM(feature_columns=["y"], key_column="key", horizon=2, lags=4, num_workers=workers)
    with pytest.raises(ValueError, match="num_workers={} needs as many CPUs".format(workers)):
        model.fit(spark.createDataFrame(split(series_frame())[0]))


@pytest.mark.slow
def test_single_data_model_series_reaches_the_forest_as_spark(spark):
    """A data-model series without keys is converted to Spark for the block and forecast."""
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.dwen_random_forest import RandomForestRegressor
    from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries

    one = series_frame().query("key == 'a'").drop(columns="key").reset_index(drop=True)
    series = MultiTimeSeries(one, timestamp_column="timestamp", value_columns=["y"])
    blk = RandomForestRegressor(feature_columns=["y"], horizon=4, lags=SEASON, num_trees=10,
                                max_depth=3)  # small trees: the forecast is checked only roughly
    forecast = blk.fit(series).predict(series).toPandas()
    assert list(forecast.columns) == ["timestamp", "step", "prediction"] and len(forecast) == 4
    assert forecast.timestamp.iloc[0] == one.timestamp.iloc[-1] + pd.Timedelta(hours=1)
    # the forest follows the season into the next hours: within 1.5 of the noise-free curve on
    # average (a range of 8; the series' mean is 3.5 off, a constant or shifted forecast fails)
    t = np.arange(LENGTH, LENGTH + 4)
    truth = 10.0 + 0.05 * t + 2 * np.sin(2 * np.pi * t / SEASON)
    assert np.mean(np.abs(forecast.prediction.to_numpy() - truth)) < 1.5


def test_missing_pyspark_names_the_extra():
    code = """
import sys
sys.modules['pyspark'] = None
sys.modules['pyspark.sql'] = None
from quilta_ts_libs._platform.dwen.methods.ensemble.random_forest_spark import RandomForestRegressor
from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression
from quilta_ts_libs._platform.dwen.methods.delta_scaling.delta_scaling_scalable import NormedDeltaScaling
from quilta_ts_libs._platform.dwen.methods.ensemble.lightgbm_ray import RayDistributedLightGBM
for cls in (RandomForestRegressor, LinearRegression, NormedDeltaScaling, RayDistributedLightGBM):
    try:
        cls(feature_columns=['y']).fit(None)
    except ImportError as err:
        print(err)
# With PySpark back and Ray missing, the Ray forecaster names its own extra.
for name in ('pyspark', 'pyspark.sql'):
    del sys.modules[name]
sys.modules['ray'] = None
try:
    RayDistributedLightGBM(feature_columns=['y']).fit(None)
except ImportError as err:
    print(err)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, check=True)
    lines = out.stdout.strip().splitlines()
    assert lines == ["RandomForestRegressor needs PySpark: install it with the extra quilta_ts_libs[spark]",
                     "LinearRegression needs PySpark: install it with the extra quilta_ts_libs[spark]",
                     "NormedDeltaScaling needs PySpark: install it with the extra quilta_ts_libs[spark]",
                     "RayDistributedLightGBM needs PySpark: install it with the extra quilta_ts_libs[spark]",
                     "RayDistributedLightGBM needs Ray: install it with the extra quilta_ts_libs[ray]"]


@pytest.mark.slow
def test_deepar_block_sample_paths_and_load_back_by_id(spark, tmp_path):
    """A few epochs on three keyed series: the paths' mean within 1.5 times the seasonal naive
    sMAPE over all keys, ordered quantiles, the same forecast after loading by id."""
    optional_stacks.require("dl", "keras")
    from quilta_ts_libs.deps import belcar_core
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import dwen_deepar_estimator as module

    cls = MODULE_REGISTRY["bbe45e15-ece7-451d-93fb-8df3b8792ba8"]
    assert cls is module.DeepAREstimator and cls.MODULE_NAME == "DeepAR Estimator"
    assert cls._WRAPPED_CLASS is module.WrappedEstimator and module.WrappedEstimator.__name__ == "DeepAREstimator"
    train, test = split(series_frame())
    frame = spark.createDataFrame(train)
    blk = cls(feature_columns=["y"], key_column="key", horizon=HORIZON, season_length=SEASON, epochs=5,
              num_samples=50).fit(frame)
    forecast = blk.predict(frame).toPandas()
    assert list(forecast.columns) == ["key", "timestamp", "step", "prediction", "p10", "p50", "p90"]
    assert forecast.groupby("key").size().to_dict() == {k: HORIZON for k in KEYS}
    assert (forecast.p10 <= forecast.p50).all() and (forecast.p50 <= forecast.p90).all()
    actual = test.sort_values(["key", "timestamp"]).y.to_numpy()
    naive = train.groupby("key").tail(SEASON).y.to_numpy()
    assert smape(actual, forecast.prediction.to_numpy()) <= 1.5 * smape(actual, naive)

    blk.save(str(tmp_path / "deepar"))
    again = belcar_core.load(str(tmp_path / "deepar")).predict(frame).toPandas()
    np.testing.assert_allclose(again.prediction, forecast.prediction, rtol=1e-5)
