"""Time budget of the pipeline search on a large forecasting plan.

The extended machine-learning plan (value transforms x windowings x regressors, windows of 12) on
a 400-row seasonal series with trend (150 rows with --quick), searched with `total_execution_time` of 0.25 minutes
(0.01 with --quick) in this process and by the Bayesian optimiser. Prints the wall time, the
overrun past the budget, the candidates started and the paths that finished. The overrun is
what the candidates in flight need to end their current fold, plus the refit of the winner.

    PYTHONPATH=src python bench/bench_search_budget.py [--minutes 0.25] [--quick]
"""

import argparse
import logging
import time

import numpy as np

from quilta_ts_libs.deps.vorn.pipeline.model_search import NoCandidateFinishedError
from quilta_ts_libs.deps.vorn.pipeline.sequence_forecast import SequenceForecastPipeline
from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans
from _quick import parse_args


def series(n=400, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(float(n))
    return np.column_stack([np.sin(2 * np.pi * t / 12) + 0.01 * t + rng.normal(0, 0.1, n)])


def run(exectype, minutes, data):
    search = SequenceForecastPipeline([0], [0], lookback_win=12, pred_win=1)
    search.add_stages(plans.get_extended_ML_forcaster_dag())
    started = time.perf_counter()
    try:
        search.execute(data, exectype=exectype, total_execution_time=minutes,
                       max_eval_time_minute=minutes, random_state=0, num_option_per_pipeline=1)
        outcome = "winner %.4f" % search.best_score
    except NoCandidateFinishedError:
        outcome = "no candidate finished"
    seconds = time.perf_counter() - started
    finished = int(np.sum(~np.isnan(np.asarray(search.best_scores, dtype=float))))
    print("%-28s budget %5.1f s, took %6.1f s (overrun %5.1f s); %3d candidates started, "
          "%2d of %d paths finished; %s" % (exectype, 60 * minutes, seconds,
                                           seconds - 60 * minutes,
                                           search.number_of_combinations, finished,
                                           len(search.best_scores), outcome))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=0.25, help="search budget in minutes")
    parser.add_argument("--rows", type=int, default=400, help="rows of the series")
    args = parse_args(parser, minutes=0.01, rows=150)
    logging.disable(logging.WARNING)
    minutes = args.minutes
    data = series(args.rows)
    for exectype in ("single_node_complete_search", "bayesian_search"):
        run(exectype, minutes, data)


if __name__ == "__main__":
    main()
