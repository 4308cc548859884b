"""The toolkit's Spark, Ray and DeepAR forecasters beside single-process peers.

On N rows (default 100 000: K keyed seasonal series of N/K rows, season S = 24, horizon and lags
S):
* the Spark random forest and linear regression (fit on a local Spark master, then forecast)
  beside scikit-learn's `RandomForestRegressor` and `LinearRegression` fitted on the same lag
  rows collected to pandas (the same trees count and depth for the forests);
* the Ray LightGBM forecaster with 2 workers (Ray Train's LightGBM trainer) beside
  `lightgbm.train` in this process on the same rows and parameters.
Then DeepAR on D simulated series (default 50 of L = 240 rows, the last season held out)
beside statsforecast's `AutoETS` with the same season.

Printed per method: fit-plus-forecast seconds, sMAPE of the held-out last season of every key,
and the ratio of the times within this run. Spark, Ray and statsforecast's compilation are
warmed before timing; a Ray fit still starts its own Ray Train worker group, which its time
includes.
With --quick the sizes are tiny and nothing is warmed: a smoke run, not a measurement.
Usage: python bench/bench_toolkit_forecasters.py [--n N] [--keys K] [--trees T] [--depth D] [--season S]
       [--rounds R] [--deepar-series D] [--deepar-length L] [--epochs E] [--quick]
"""

import argparse
import time

import numpy as np
import pandas as pd

from _quick import parse_args

def frame(n, keys, season, seed=0):
    rng = np.random.default_rng(seed)
    length = n // keys
    t = np.arange(length)
    parts = []
    for k in range(keys):
        y = 20 + k + 0.01 * t + (1 + k % 5) * np.sin(2 * np.pi * t / season) + rng.normal(0, 0.3, length)
        parts.append(pd.DataFrame({"key": k, "timestamp": t, "y": y}))
    return pd.concat(parts, ignore_index=True)


def smape(actual, forecast):
    return float(np.mean(2 * np.abs(forecast - actual) / (np.abs(actual) + np.abs(forecast))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--keys", type=int, default=50)
    parser.add_argument("--trees", type=int, default=20)
    parser.add_argument("--depth", type=int, default=10, help="depth of the forests' trees")
    parser.add_argument("--season", type=int, default=24, help="season length, also the horizon and lags")
    parser.add_argument("--rounds", type=int, default=100, help="LightGBM boosting rounds")
    parser.add_argument("--deepar-series", type=int, default=50)
    parser.add_argument("--deepar-length", type=int, default=240)
    parser.add_argument("--epochs", type=int, default=10, help="DeepAR training epochs")
    parser.add_argument("--samples", type=int, default=100, help="DeepAR sample paths per forecast")
    args = parse_args(parser, n=400, keys=2, trees=2, depth=3, season=4, rounds=2, deepar_series=2,
                      deepar_length=32, epochs=1, samples=10)
    if args.quick:
        # Ray Train's controller looks at its workers every 2 s by default: a smoke run's fit
        # is over long before the next look.
        import os

        os.environ.setdefault("RAY_TRAIN_HEALTH_CHECK_INTERVAL_S", "0.2")
    SEASON = args.season

    import lightgbm
    import ray
    from pyspark.sql import SparkSession, Window
    from pyspark.sql import functions as F
    from sklearn.ensemble import RandomForestRegressor as SkForest
    from sklearn.linear_model import LinearRegression as SkLinear

    from quilta_ts_libs._platform.dwen.methods import _spark_frames as sf
    from quilta_ts_libs._platform.dwen.methods.ensemble.lightgbm_ray import RayDistributedLightGBM
    from quilta_ts_libs._platform.dwen.methods.ensemble.random_forest_spark import RandomForestRegressor
    from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression

    # The lag rows (horizon x rows, some 2.4 million at full size) are collected to the driver.
    spark = (SparkSession.builder.master("local[2]").config("spark.ui.enabled", "false")
             .config("spark.driver.memory", "4g").config("spark.sql.shuffle.partitions", "2").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)

    data = frame(args.n, args.keys, SEASON)
    train = data.groupby("key").head(len(data) // args.keys - SEASON)
    test = data.groupby("key").tail(SEASON).sort_values(["key", "timestamp"])
    sdf = spark.createDataFrame(train).cache()
    sdf.count()
    common = dict(feature_columns=["y"], key_column="key", horizon=SEASON, lags=SEASON)

    # The same lag rows for the single-process peers.
    keyed = sf.with_key(sdf, "key", F)
    names = sf.lag_names(["y"], "y", SEASON) + [sf.STEP]
    rows = sf.training_rows(keyed, ["y"], "y", "timestamp", SEASON, SEASON, F, Window).toPandas()
    origins = sf.origin_rows(keyed, ["y"], "y", "timestamp", SEASON, SEASON, F, Window).toPandas()
    origins = origins.sort_values([sf.KEY, sf.STEP])
    X, y, Xo, base = rows[names].to_numpy(), rows[sf.TARGET].to_numpy(), origins[names].to_numpy(), origins[sf.BASE]

    def per_step_linear():
        """One least-squares fit per horizon step: the step-interacted regression that the Spark
        model fits at once, without its rows x (lags x steps) design matrix."""
        out = np.empty(len(Xo))
        for h in range(1, SEASON + 1):
            on, at = X[:, -1] == h, Xo[:, -1] == h
            out[at] = SkLinear().fit(X[on, :-1], y[on]).predict(Xo[at, :-1])
        return out + base.to_numpy()

    def timed(fn):
        start = time.perf_counter()
        out = fn()
        return time.perf_counter() - start, out

    def ours(model):
        return lambda: model.fit(sdf).predict(sdf).toPandas().sort_values(["key", "step"]).prediction.to_numpy()

    if not args.quick:
        RandomForestRegressor(num_trees=2, max_depth=3, **common).fit(sdf)  # warms the JVM's code paths
    # Each line is printed when measured, so that a long run shows its numbers as it goes.
    actual = test.y.to_numpy()
    naive = train.groupby("key").tail(SEASON).y.to_numpy()
    print(f"{args.n} rows, {args.keys} keys, horizon {SEASON}; seasonal naive sMAPE {smape(actual, naive):.4f}",
          flush=True)
    t_ours, f_ours = timed(ours(RandomForestRegressor(num_trees=args.trees, max_depth=args.depth, **common)))
    t_peer, f_peer = timed(lambda: SkForest(n_estimators=args.trees, max_depth=args.depth, random_state=0,
                                            n_jobs=2)
                           .fit(X, y).predict(Xo) + base)
    report([("random forest", "Spark", t_ours, f_ours, "scikit-learn", t_peer, f_peer)], actual)
    t_ours, f_ours = timed(ours(LinearRegression(**common)))
    t_peer, f_peer = timed(per_step_linear)
    report([("linear regression", "Spark", t_ours, f_ours, "scikit-learn", t_peer, f_peer)], actual)
    if not args.quick:  # the first Ray Train run also loads its modules from disk
        RayDistributedLightGBM(num_workers=2, num_boost_round=2, **common).fit(sdf.filter(F.col("key") == 0))
    model = RayDistributedLightGBM(num_workers=2, num_boost_round=args.rounds, **common)
    t_ours, f_ours = timed(ours(model))
    t_peer, f_peer = timed(lambda: lightgbm.train(model._params(), lightgbm.Dataset(X, label=y),
                                                  num_boost_round=args.rounds).predict(Xo) + base)
    report([("LightGBM", "Ray x2", t_ours, f_ours, "one process", t_peer, f_peer)], actual)

    ray.shutdown()
    sdf.unpersist()

    deepar = deepar_beside_ets(spark, args)
    spark.stop()
    report(*deepar)


def report(results, actual):
    for name, ours_label, t_o, f_o, peer_label, t_p, f_p in results:
        print(f"{name:18s} {ours_label:7s} {t_o:8.2f} s sMAPE {smape(actual, f_o):.4f} | "
              f"{peer_label:12s} {t_p:8.2f} s sMAPE {smape(actual, f_p):.4f} | time ratio {t_o / t_p:6.2f}",
              flush=True)


def deepar_beside_ets(spark, args):
    """DeepAR (Keras, through Spark frames) and statsforecast's AutoETS on the same simulated
    series, each forecasting the held-out last season of every series."""
    import keras  # noqa: F401  (loaded before timing)
    from statsforecast import StatsForecast
    from statsforecast.models import AutoETS

    from quilta_ts_libs._platform.dwen.methods.deepar.deepar_estimator import DeepAREstimator

    season = args.season
    data = frame(args.deepar_series * args.deepar_length, args.deepar_series, season, seed=1)
    train = data.groupby("key").head(args.deepar_length - season)
    test = data.groupby("key").tail(season).sort_values(["key", "timestamp"])
    sdf = spark.createDataFrame(train).cache()
    sdf.count()

    def ets(frame_):
        table = frame_.rename(columns={"key": "unique_id", "timestamp": "ds"})
        out = StatsForecast(models=[AutoETS(season_length=season)], freq=1).forecast(df=table, h=season)
        return out.sort_values(["unique_id", "ds"]).AutoETS.to_numpy()

    ets(train[train.key == 0])  # compiles statsforecast's kernels
    model = DeepAREstimator(feature_columns=["y"], key_column="key", horizon=season, season_length=season,
                            context_length=2 * season, epochs=args.epochs, num_samples=args.samples)
    start = time.perf_counter()
    ours = model.fit(sdf).predict(sdf).toPandas().sort_values(["key", "step"]).prediction.to_numpy()
    t_ours = time.perf_counter() - start
    start = time.perf_counter()
    peer = ets(train)
    t_peer = time.perf_counter() - start
    actual = test.y.to_numpy()
    naive = train.groupby("key").tail(season).y.to_numpy()
    print(f"DeepAR: {args.deepar_series} series of {args.deepar_length} rows, {args.epochs} epochs, "
          f"horizon {season}; seasonal naive sMAPE {smape(actual, naive):.4f}")
    return [("DeepAR", "Keras", t_ours, ours, "AutoETS", t_peer, peer)], actual


if __name__ == "__main__":
    main()
