"""Wall time of the anomaly runner's library call per family, and the window family beside
PyOD's IForest on the same lookback windows.

For each row count the table (one-minute stamps, two sensors, a few spikes) goes through
`run_signal_outlier_wrapper` in Stream mode with a fixed lookback of 10 and a fixed search
budget for the forecast-residual families. The window family (isolation forest over flattened
lookback windows) is set beside PyOD's `IForest` fitted and scored on the same windows built
with numpy.

    PYTHONPATH=src python bench/bench_signal_outlier_runner.py [--rows 1000 10000 50000]
        [--families SPANDETECTOR COUPLINGDETECTOR RESIDUALDETECTOR ENSEMBLEDETECTOR ECHODETECTOR]
        [--budget 0.05]
"""

import argparse
import time

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view

from quilta_ts_libs.deps.vorn.time_series.run_signal_outlier import run_signal_outlier_wrapper
from quilta_ts_libs.deps.vorn.time_series.utils.types import (
    AnomalyAlgorithmType,
    AnomalyExecutionModeType,
    AnomalyScoringAlgorithmType,
    AnomalyScoringPredictionType,
)
from _quick import parse_args

LOOKBACK = 10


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


def pyod_windows(frame):
    try:
        from pyod.models.iforest import IForest
    except ImportError:
        return None
    values = frame["sensor_1"].to_numpy()
    split = int(len(values) * 0.8)
    start = time.perf_counter()
    train = sliding_window_view(values[:split], LOOKBACK + 1)
    test = sliding_window_view(values[split - LOOKBACK:], LOOKBACK + 1)
    model = IForest(random_state=42).fit(train)
    model.decision_function(test)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--families", nargs="+",
                        default=["SPANDETECTOR", "COUPLINGDETECTOR", "RESIDUALDETECTOR"])
    parser.add_argument("--budget", type=float, default=0.05,
                        help="search budget of the forecast-residual families, in minutes")
    args = parse_args(parser, rows=[1000])
    print("%8s  %-18s %10s  %s" % ("rows", "family", "seconds", "note"))
    for n in args.rows:
        frame = table(n)
        for family in args.families:
            seconds, error = run_family(frame, family, args.budget)
            print("%8d  %-18s %10.3f  %s" % (n, family, seconds, error or ""), flush=True)
        reference = pyod_windows(frame)
        if reference is not None:
            print("%8d  %-18s %10.3f  %s" % (n, "pyod IForest", reference, "same windows"),
                  flush=True)


if __name__ == "__main__":
    main()
