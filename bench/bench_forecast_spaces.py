"""Forecasting search spaces: import time, and a timed search over each space.

Prints the import time of the regression and forecasting search-space modules (each in a fresh
interpreter, less the interpreter's own start-up). Then, on a seasonal monthly series (period
12, trend and noise, 144 rows, generated here with a fixed seed), runs the forecasting search
over each forecasting space with a budget of 60 s (1 s with --quick, one job per search) and
scores the winner by sMAPE of one-step-ahead forecasts over the last 24 rows (2 with --quick),
beside statsforecast's `AutoETS` (season 12, refitted at each
step) and the seasonal naive forecast. The multi-output spaces search the one target column; the two
deep-learning spaces run only with TensorFlow installed. A space whose search finishes no
candidate within the budget shows nan. Ratios are sMAPE of the space's winner over sMAPE of
each reference, from this one run.

    PYTHONPATH=src python bench/bench_forecast_spaces.py [--quick] [--seconds 60] [--holdout 24]
"""

import argparse
import logging
import os
import subprocess
import sys
import time
import warnings

import numpy as np

from _quick import parse_args

HOLDOUT = 24  # rows scored by one-step-ahead forecasts (fewer with --quick)
SEASON = 12


def series(n=144, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(float(n))
    level = 100 + 0.8 * t + 15 * np.sin(2 * np.pi * t / SEASON) + rng.normal(0, 3, n)
    return np.column_stack([t, level])


def smape(truth, forecast):
    truth, forecast = np.asarray(truth, float), np.asarray(forecast, float)
    return 100 * np.mean(2 * np.abs(forecast - truth) / (np.abs(truth) + np.abs(forecast)))


def import_seconds(module, repeats):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))

    def run(code):
        best = float("inf")
        for _ in range(repeats):
            start = time.perf_counter()
            subprocess.run([sys.executable, "-c", code], check=True, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            best = min(best, time.perf_counter() - start)
        return best

    return run("import %s" % module) - run("pass")


def search(space, data, seconds, holdout=HOLDOUT, jobs=2):
    from quilta_ts_libs.deps.vorn.time_series.utils.tsp_pipeline_collection import (
        generate_tsp_models,
    )

    from quilta_ts_libs.deps.vorn.pipeline.model_search import NoCandidateFinishedError

    train = data[:-holdout]
    start = time.perf_counter()
    try:
        best, explored = generate_tsp_models(train, [1], [1], SEASON, pred_win=1,
                                             dag_type=space,
                                             total_execution_time=seconds / 60.0,
                                             num_estimators=1, n_jobs=jobs)
    except NoCandidateFinishedError:
        best = None
    took = time.perf_counter() - start
    if not best:
        return float("nan"), took, 0, "-"
    pipeline = best[0][0]
    forecasts = [np.ravel(pipeline.predict(data[: len(data) - holdout + i]))[0]
                 for i in range(holdout)]
    finished = sum(1 for _, score in explored if score == score)
    return smape(data[-holdout:, 1], forecasts), took, finished, pipeline.steps[-1][0]


def auto_ets(y, holdout=HOLDOUT):
    from statsforecast.models import AutoETS

    out = []
    for i in range(holdout):
        model = AutoETS(season_length=SEASON).fit(y[: len(y) - holdout + i])
        out.append(model.predict(h=1)["mean"][0])
    return np.asarray(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--holdout", type=int, default=HOLDOUT, help="last rows scored")
    parser.add_argument("--jobs", type=int, default=2, help="jobs of each search")
    args = parse_args(parser, seconds=1.0, repeats=1, holdout=2, jobs=1)
    holdout = args.holdout
    if not 1 <= holdout <= 144 - 2 * SEASON:
        parser.error("--holdout must leave two seasons of the 144 rows to train on")
    logging.disable(logging.WARNING)
    warnings.simplefilter("ignore")

    for module in ("quilta_ts_libs.deps.vorn.utils.numeric_stage_plan",
                   "quilta_ts_libs.deps.vorn.utils.forecast_stage_plan"):
        print("import %-55s %.2f s" % (module, import_seconds(module, args.repeats)))

    from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans

    data = series()
    y = data[:, 1]
    naive = smape(y[-holdout:], y[-holdout - SEASON:-SEASON])
    start = time.perf_counter()
    ets = smape(y[-holdout:], auto_ets(y, holdout))
    ets_time = time.perf_counter() - start
    print("reference  seasonal naive sMAPE %.2f; AutoETS sMAPE %.2f (%.1f s)" % (naive, ets, ets_time))
    spaces = ["DEBUG_DAG", "FAST_ML_Forecast_DAG", "BENCHMARK_ML_Forecaster_DAG",
              "ML_FORECAST_DAG", "Extended_ML_Forecast_DAG", "STATS_FORECAST_DAG",
              "BENCHMARK_ML_Forecaster_Multi_Output_DAG", "STATS_FORECAST_DAG_Multi_Output_DAG"]
    if plans.tf_installed:
        spaces += ["DL_FORECAST_DAG", "TS_DL_FORECAST_DAG"]
    print("%-40s %8s %8s %9s %9s %6s  %s" % ("space", "sMAPE", "time s", "/naive", "/AutoETS",
                                            "paths", "winner"))
    for name in spaces:
        value, took, finished, winner = search(getattr(plans, name), data, args.seconds, holdout, args.jobs)
        print("%-40s %8.2f %8.1f %9.2f %9.2f %6d  %s" % (name, value, took, value / naive,
                                                         value / ets, finished, winner))


if __name__ == "__main__":
    main()
