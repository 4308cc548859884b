"""Online models fed a long stream: the cost of estimating the parameters again as the history grows.

For each engine model with the README's sizes, an hourly series (a daily season, a slow trend,
noise) is fed one value per call (10^5 and 10^6 values) and in one update_many call (10^6
values). Each line shows the seconds, the microseconds per value, and the seconds of one fit
given, in one call, the most values a re-estimation takes (the model's batch cap: the cost of one
re-estimation, at most). A model re-estimates each time its history has doubled since its last
fit, about log2(n / T) times over n values (T its first fit's size), so the work over a stream
grows no faster than n log n; the previous version fitted once and filtered. Run it beside the
previous version's tree to compare (its lines show the cost without re-estimation).

    PYTHONPATH=src python bench/bench_stream_refits.py [--n 100000 1000000] [--batch 1000000]
        [--models NAME ...] [--quick]

`--quick` (a smoke run) feeds 3 000 values one per call and 3 000 in one call to two models.
"""

import argparse
import math
import time
import warnings

import numpy as np

from _quick import parse_args

warnings.simplefilter("ignore")
from quilta_ts_libs.deps.pavi import forecasters  # noqa: E402

# name: (factory, first fit's size, batch cap)
MODELS = {
    "hws(24, 2 seasons)": (lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2), 48, 10000),
    "hws season detected": (lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2), 16, 10000),
    "arima()": (lambda: forecasters.arima(), 39, 2000),
    "arma()": (lambda: forecasters.arma(), 39, 2000),
    "bats(120)": (lambda: forecasters.bats(training_sample_size=120), 120, 2000),
    "auto(48)": (lambda: forecasters.auto(min_training_data=48), 48, 10000),
}


def series(n):
    t = np.arange(n)
    return 40 + 1e-5 * t + 8 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(0).normal(0, 0.8, n)


def one_per_call(make, y):
    model = make()
    start = time.perf_counter()
    for i, v in enumerate(y.tolist()):
        model.update_model(i, v)
    return time.perf_counter() - start, model


def one_call(make, y):
    model = make()
    start = time.perf_counter()
    model.update_model(np.arange(len(y)), y)
    return time.perf_counter() - start, model


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[100000, 1000000], help="values fed one per call")
    parser.add_argument("--batch", type=int, default=1000000, help="values fed in one update_many call")
    parser.add_argument("--models", nargs="+", default=list(MODELS), help="models by name")
    args = parse_args(parser, argv, n=[3000], batch=3000, models=["hws(24, 2 seasons)", "arima()"])
    longest = max(args.n + [args.batch])
    y = series(longest)
    print("%-20s | %-22s | %9s | %9s | %s" % ("model", "feeding", "seconds", "us/value", "re-estimations, one fit of the cap"))
    for name in args.models:
        make, first, cap = MODELS[name]
        fit_cap, _ = one_call(make, y[:cap])
        for n in args.n:
            seconds, model = one_per_call(make, y[:n])
            assert np.isfinite(model.forecast_at(n + 1)), (name, n, str(model))
            refits = max(0, int(math.log2(n / first)))
            print("%-20s | %-22s | %9.2f | %9.2f | about %d, %.3f s" % (
                name, "one per call, %d" % n, seconds, 1e6 * seconds / n, refits, fit_cap), flush=True)
        seconds, model = one_call(make, y[:args.batch])
        assert np.isfinite(model.forecast_at(args.batch + 1)), (name, str(model))
        print("%-20s | %-22s | %9.2f | %9.2f | %s" % (
            name, "update_many, %d" % args.batch, seconds, 1e6 * seconds / args.batch, "-"), flush=True)


if __name__ == "__main__":
    main()
