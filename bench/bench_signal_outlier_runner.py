"""Wall time of the anomaly runner, beside PyOD's IForest, and of its automatic lookback.

Three parts, each printing a table:

1. `--series` seeded series (seasonal signal on autocorrelated noise with planted spikes, a
   level shift and a variance burst, every planted row labelled) through the runner's library
   call as a user would call it: window family, automatic lookback, Batch mode scoring every
   row. Beside it PyOD's `IForest` fitted and scored on the sliding windows of the lookback the
   runner chose. Both print their total time and mean PR-AUC (average precision of the per-row
   scores against the labels).
2. The automatic lookback's regression approaches ("aic", "bic", "t-stat", "model-cv") on the
   first three of those series: the one-sweep fits against a refit per lookback with
   scikit-learn (the way the choice used to be made), with the number of series where both
   choose the same lookback.
3. Per family, the library call on a two-sensor table with a fixed lookback of 10 (`--rows`),
   for the families named by `--families`.

    PYTHONPATH=src python bench/bench_signal_outlier_runner.py [--series 20] [--length 800]
        [--rows 1000 10000] [--families SPANDETECTOR COUPLINGDETECTOR RESIDUALDETECTOR]
        [--budget 0.05] [--quick]
"""

import argparse
import time
import warnings

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.metrics import average_precision_score

from quilta_ts_libs.deps.vorn.time_series.run_signal_outlier import run_signal_outlier_wrapper
from quilta_ts_libs.deps.vorn.time_series.utils.lookback import intelligent_lookback_window
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgorithmType,
    AnomalyExecutionModeType,
    AnomalyScoringAlgorithmType,
    AnomalyScoringPredictionType,
)
from _quick import parse_args

LOOKBACK = 10
REGRESSION_APPROACHES = ("aic", "bic", "t-stat", "model-cv")


# -- labelled series --------------------------------------------------------------------------
def labelled_series(seed, n):
    """Seasonal series with planted anomalies and the per-row labels (1 = planted)."""
    rng = np.random.default_rng(seed)
    period = int(rng.integers(10, 30))
    noise = np.zeros(n)
    shocks = rng.normal(0, 0.3, n)
    for i in range(1, n):
        noise[i] = 0.5 * noise[i - 1] + shocks[i]
    values = np.sin(2 * np.pi * np.arange(n) / period) + noise
    labels = np.zeros(n, dtype=int)
    start = n // 5
    for row in rng.choice(np.arange(start, n), 3, replace=False):  # spikes
        values[row] += rng.choice([-1, 1]) * 2.5
        labels[row] = 1
    shift = int(rng.integers(start, n - 40))  # level shift
    values[shift:shift + 20] += 1.5
    labels[shift:shift + 20] = 1
    burst = int(rng.integers(start, n - 40))  # variance burst
    values[burst:burst + 20] += rng.normal(0, 1.2, 20)
    labels[burst:burst + 20] = 1
    table = pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="h").strftime("%Y-%m-%d %H:%M:%S"),
        "value": values,
    })
    return table, labels


def runner_scores(table):
    start = time.perf_counter()
    document = run_signal_outlier_wrapper(
        table, execution_mode=AnomalyExecutionModeType.BATCH, feature_columns=["value"],
        target_columns=["value"], time_column="Time",
        algorithm_type=AnomalyAlgorithmType.SPANDETECTOR,
        lookback_win="auto", prediction_type=AnomalyScoringPredictionType.BATCH)
    elapsed = time.perf_counter() - start
    if "error" in document:
        raise RuntimeError(document["error"])
    scores = np.full(len(table), np.nan)
    stamps = {t: i for i, t in enumerate(table["Time"])}
    for entry in document["result"]:
        scores[stamps[entry["timestamp"]]] = entry["value"]["anomaly_score"][0]
    return scores, int(document["lookback_window"]), elapsed


def iforest_scores(values, lookback):
    from pyod.models.iforest import IForest

    start = time.perf_counter()
    windows = sliding_window_view(values, max(lookback, 1))
    model = IForest(random_state=0).fit(windows)
    scores = np.full(len(values), np.nan)
    scores[len(values) - windows.shape[0]:] = model.decision_function(windows)
    return scores, time.perf_counter() - start


def pr_auc(labels, scores):
    filled = np.where(np.isnan(scores), np.nanmin(scores), scores)
    return average_precision_score(labels, filled)


def compare_with_iforest(count, length):
    try:
        import pyod  # noqa: F401
    except ImportError:
        print("PyOD is not installed: the IForest comparison is skipped")
        return
    print("%-8s %12s %10s %12s %10s" % ("series", "runner s", "PR-AUC", "IForest s", "PR-AUC"))
    totals = np.zeros(2)
    aucs = [[], []]
    for seed in range(count):
        table, labels = labelled_series(seed, length)
        scores, lookback, seconds = runner_scores(table.copy())
        reference, reference_seconds = iforest_scores(table["value"].to_numpy(), lookback)
        totals += (seconds, reference_seconds)
        aucs[0].append(pr_auc(labels, scores))
        aucs[1].append(pr_auc(labels, reference))
        print("%-8d %12.3f %10.3f %12.3f %10.3f" % (seed, seconds, aucs[0][-1],
                                                     reference_seconds, aucs[1][-1]), flush=True)
    print("%-8s %12.3f %10.3f %12.3f %10.3f" % ("total", totals[0], np.mean(aucs[0]), totals[1],
                                                 np.mean(aucs[1])))
    print("runner time / IForest time: %.2f" % (totals[0] / totals[1]))


# -- the lookback choice: one sweep against a refit per lookback ------------------------------
def refit_choice(X, approach, max_lookback=50):
    """The regression approaches as they were made before the sweep: window the series and fit
    scikit-learn's LinearRegression anew for every candidate lookback."""
    from scipy.stats import t
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import cross_val_score

    from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesKFoldSlidingSplit
    from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten

    max_lag = min(max_lookback, len(X) - 1)

    def windows(i):
        return Flatten(feature_columns=[0], target_columns=[0], lookback_win=i,
                       pred_win=1).fit_transform(X)

    if approach in ("aic", "bic"):
        values = []
        for i in range(1, max_lag):
            Xt, yt = windows(i)
            error = np.mean((yt - LinearRegression().fit(Xt, yt).predict(Xt)) ** 2)
            nobs = Xt.shape[0]
            values.append(nobs * np.log(error) + (i * np.log(nobs) if approach == "bic" else 2 * i))
        return 1 + int(np.argmin(values))
    if approach == "t-stat":
        best = (np.inf, 1)
        for i in range(max_lag, 1, -1):
            Xt, yt = windows(i)
            design = np.column_stack([np.ones(len(Xt)), Xt])
            if len(Xt) <= design.shape[1] or np.linalg.matrix_rank(design) < design.shape[1]:
                continue
            fit = LinearRegression().fit(Xt, yt)
            dof = len(Xt) - design.shape[1]
            sigma2 = np.sum((fit.predict(Xt) - yt) ** 2) / dof
            se = np.sqrt(sigma2 * np.linalg.inv(design.T @ design)[1, 1])
            q = 2 * (1 - t.cdf(abs(np.atleast_2d(fit.coef_)[0, 0] / se), dof))
            if q < best[0]:
                best = (q, i)
            if q < 0.05:
                return i
        return best[1]
    scores = []
    for i in range(1, max_lag):
        Xt, yt = windows(i)
        scores.append(np.mean(cross_val_score(LinearRegression(), Xt, yt,
                                              scoring="neg_mean_absolute_error",
                                              cv=TimeSeriesKFoldSlidingSplit(n_splits=3))))
    return 1 + int(np.argmax(scores))


def compare_lookback(count, length, max_lookback=50):
    print("%-10s %12s %12s %10s" % ("approach", "sweep s", "refit s", "same"))
    # the refits take a minute or more per series: a few series show the gap
    count = min(count, 3)
    series = [labelled_series(seed, length)[0][["value"]].to_numpy() for seed in range(count)]
    for approach in REGRESSION_APPROACHES:
        sweep_time = refit_time = 0.0
        same = 0
        for X in series:
            start = time.perf_counter()
            chosen = intelligent_lookback_window(X, approach=approach, max_lookback=max_lookback)
            sweep_time += time.perf_counter() - start
            start = time.perf_counter()
            reference = refit_choice(X, approach, max_lookback)
            refit_time += time.perf_counter() - start
            same += chosen == reference
        print("%-10s %12.3f %12.3f %7d/%d" % (approach, sweep_time, refit_time, same, count),
              flush=True)


# -- per family on a two-sensor table ---------------------------------------------------------
def table(n):
    rng = np.random.default_rng(0)
    values = np.sin(np.arange(n) / 6.0) + rng.normal(0, 0.1, n)
    values[rng.choice(n, max(n // 500, 2), replace=False)] += 6.0
    return pd.DataFrame({
        "Time": pd.date_range("2024-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
        "sensor_1": values,
        "sensor_2": np.cos(np.arange(n) / 6.0) + rng.normal(0, 0.1, n),
    })


def run_family(frame, family, budget):
    relationship = family in ("COUPLINGDETECTOR", "ECHODETECTOR")
    start = time.perf_counter()
    document = run_signal_outlier_wrapper(
        frame, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=0.2,
        feature_columns=["sensor_1", "sensor_2"] if relationship else ["sensor_1"],
        target_columns=["sensor_1"], time_column="Time",
        algorithm_type=AnomalyAlgorithmType[family], lookback_win=LOOKBACK,
        total_execution_time=budget, n_jobs=1,
        scoring_method=AnomalyScoringAlgorithmType.IID if family == "COUPLINGDETECTOR"
        else AnomalyScoringAlgorithmType.CHISQUARE,
        prediction_type=AnomalyScoringPredictionType.SLIDING)
    elapsed = time.perf_counter() - start
    return elapsed, document.get("error")


def per_family(rows, families, budget):
    print("%8s  %-18s %10s  %s" % ("rows", "family", "seconds", "note"))
    for n in rows:
        frame = table(n)
        for family in families:
            seconds, error = run_family(frame, family, budget)
            print("%8d  %-18s %10.3f  %s" % (n, family, seconds, error or ""), flush=True)
        try:
            from pyod.models.iforest import IForest
        except ImportError:
            continue
        values = frame["sensor_1"].to_numpy()
        split = int(len(values) * 0.8)
        start = time.perf_counter()
        train = sliding_window_view(values[:split], LOOKBACK + 1)
        test = sliding_window_view(values[split - LOOKBACK:], LOOKBACK + 1)
        IForest(random_state=42).fit(train).decision_function(test)
        print("%8d  %-18s %10.3f  %s" % (n, "pyod IForest", time.perf_counter() - start,
                                         "same windows"), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=20)
    parser.add_argument("--length", type=int, default=800)
    parser.add_argument("--rows", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--families", nargs="+",
                        default=["SPANDETECTOR", "COUPLINGDETECTOR", "RESIDUALDETECTOR"])
    parser.add_argument("--budget", type=float, default=0.05,
                        help="search budget of the forecast-residual families, in minutes")
    parser.add_argument("--max-lookback", type=int, default=50,
                        help="largest lookback of the lookback comparison")
    args = parse_args(parser, series=1, length=200, rows=[300], budget=0.01, max_lookback=10)
    warnings.filterwarnings("ignore")
    compare_with_iforest(args.series, args.length)
    print()
    compare_lookback(args.series, args.length, args.max_lookback)
    print()
    per_family(args.rows, args.families, args.budget)


if __name__ == "__main__":
    main()
