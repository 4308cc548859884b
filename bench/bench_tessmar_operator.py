"""Overhead of the statistical forecaster operator beside the bare engine forecaster.

Default size: Holt-Winters (additive) on 1 000 series of 200 points, one engine model per
column, season length 12. Rows:
  construct  building the forecaster: operator call (schema check + implementation object)
             against the bare constructor
  validate   the operator's schema check of the hyper-parameters alone
  fit        fitting: the trainable operator (fresh implementation object, data check, fit)
             against the bare fit
  predict    a forecast of 12 steps through the fitted operator against the bare forecaster
Forecasts of the two are checked equal. Ratios are operator / bare, taken within one run.

    PYTHONPATH=src python bench/bench_tessmar_operator.py [--series 1000] [--points 200]
"""

import argparse
import time

import numpy as np

from _quick import parse_args
from quilta_ts_libs._platform.tavo.schemas import check_hyperparameters
from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster as Bare
from quilta_ts_libs.tavo.tessmar_forecaster import TessMarForecaster


def timed(fn, repeat=1):
    start = time.perf_counter()
    for _ in range(repeat):
        result = fn()
    return (time.perf_counter() - start) / repeat, result


def seasonal_panel(series, points, season, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(points)[:, None]
    level = rng.uniform(20.0, 50.0, size=series)
    amplitude = rng.uniform(1.0, 5.0, size=series)
    phase = rng.uniform(0.0, 2 * np.pi, size=series)
    return (level + 0.05 * t + amplitude * np.sin(2 * np.pi * t / season + phase)
            + rng.normal(scale=0.3, size=(points, series)))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=200, help="repeats of construct/validate")
    args = parse_args(parser, argv, series=20, points=60, repeat=20)

    season = 12
    X = seasonal_panel(args.series, args.points, season)
    settings = dict(algorithm="hw_additive", samples_per_season=season, prediction_horizon=season)
    # the same settings: the operator hands the engine all of its defaults, and two of them
    # (min_training_data, initial_training_seasons) differ from what the engine assumes when
    # they are left out
    bare_settings = dict(algorithm="hw", algorithm_type="additive", samples_per_season=season,
                         prediction_horizon=season, min_training_data=-1,
                         initial_training_seasons=2)
    shared = TessMarForecaster._shared

    rows = []
    op_t, _ = timed(lambda: TessMarForecaster(**settings), args.repeat)
    bare_t, _ = timed(lambda: Bare(**bare_settings), args.repeat)
    rows.append(("construct", op_t, bare_t))
    check_t, _ = timed(lambda: check_hyperparameters(shared.validator, shared.name, settings),
                       args.repeat)
    rows.append(("validate", check_t, bare_t))

    Bare(**bare_settings).fit(X[:, :1], None)  # loads the engine before anything is timed
    trainable = TessMarForecaster(**settings)
    op_t, trained = timed(lambda: trainable.fit(X, None))
    bare_t, bare = timed(lambda: Bare(**bare_settings).fit(X, None))
    rows.append(("fit", op_t, bare_t))

    op_t, got = timed(lambda: trained.predict(None))
    bare_t, want = timed(lambda: bare.predict(None))
    rows.append(("predict", op_t, bare_t))
    np.testing.assert_allclose(np.asarray(got, float), np.asarray(want, float), rtol=1e-12)

    print(f"Holt-Winters on {args.series} series of {args.points} points (season {season})")
    print(f"{'step':<10} {'operator s':>12} {'bare s':>12} {'ratio':>8}")
    for name, op_s, bare_s in rows:
        print(f"{name:<10} {op_s:>12.6f} {bare_s:>12.6f} {op_s / bare_s:>8.2f}")
    print("(validate: the schema check alone, against the bare constructor)")


if __name__ == "__main__":
    main()
