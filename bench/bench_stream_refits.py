"""Online models fed a long stream: the cost of estimating the parameters again as the history grows, what a model keeps, and the selection's one call beside its candidates'.

For each engine model with the README's sizes, an hourly series (a daily season, a slow trend,
noise) is fed one value per call (10^5 and 10^6 values) and in one update_many call (10^6
values), and the largest of those streams again with a trend of 1e-4 a step (`--trend`), one value
per call: its microseconds per value over each decade must fall as the stream grows too. Each line shows the seconds, the microseconds per value, and the seconds of one fit
given, in one call, the most values a re-estimation takes (the model's batch cap: the cost of one
re-estimation, at most); the line below it shows the microseconds per value over each decade of
the stream (values 1-10^3, 10^3-10^4, ...: flat as the stream grows when the work per value is
bounded) and the pickled bytes of the model at its end. A model re-estimates each time its
history has doubled since its last fit, about log2(n / T) times over n values (T its first fit's
size), so the work over a stream grows no faster than n log n. Run it beside the previous
version's tree to compare.

What a model keeps ("kept" lines): the pickled bytes of a model (len(pickle.dumps(model))) and
the C heap it holds, after 10^3 ... 10^6 values in one call, and after 40 values and then only
missing rows (10^3, 10^4, 10^5, in calls of 1 000: a source gone dark while the pipeline ticks).
The heap is glibc's in use (mallinfo2: uordblks, plus hblkhd for the large blocks it maps)
before and after building K such models, divided by K (the engine's allocations are not seen by
tracemalloc); "n/a" where the C library has no mallinfo2. It is a few KB noisy per model.

The selection ("selection" lines): auto(48) given n values in one call, beside its candidates'
calls on the same values together (arima(), hws with the season of 24 given and detected), the
best of --repeat runs each.

    PYTHONPATH=src python bench/bench_stream_refits.py [--n 100000 1000000] [--batch 1000000]
        [--trend 1e-4] [--sizes 1000 ... 1000000] [--dark 1000 10000 100000] [--copies 20] [--select 64000 1000000]
        [--parts stream kept selection] [--models NAME ...] [--quick]

`--quick` (a smoke run) feeds 10 000 values one per call and 10 000 in one call to two models,
keeps 3 copies of them after 10^3 and 10^4 values (and after 40 values and 10^3 / 10^4 missing
rows), and times the selection's one call of 10 000 values once.
"""

import argparse
import ctypes
import gc
import math
import pickle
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
SELECTION = "auto(48)"
CANDIDATES = ("arima()", "hws(24, 2 seasons)", "hws season detected")
PARTS = ("stream", "kept", "selection")
HEAD = 40  # values a source sends before it goes dark
DARK_CALL = 1000  # missing rows per call while it is dark


def series(n, trend=1e-5):
    t = np.arange(n)
    return 40 + trend * t + 8 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(0).normal(0, 0.8, n)


def decades(n):
    """The ends of the stream's decades: 10^3, 10^4, ... below n, then n."""
    marks, mark = [], 1000
    while mark < n:
        marks.append(mark)
        mark *= 10
    return marks + [n]


def one_per_call(make, y):
    """Seconds to feed `y` one value per call, the model, and the seconds of each decade."""
    model = make()
    values = y.tolist()
    start = last = time.perf_counter()
    lo, spans = 0, []
    for hi in decades(len(values)):
        for i in range(lo, hi):
            model.update_model(i, values[i])
        now = time.perf_counter()
        spans.append((lo, hi, now - last))
        lo, last = hi, now
    return last - start, model, spans


def one_call(make, y):
    model = make()
    start = time.perf_counter()
    model.update_model(np.arange(len(y)), y)
    return time.perf_counter() - start, model


def gone_dark(make, head, rows):
    """A model given `head` values in one call, then `rows` missing rows in calls of DARK_CALL."""
    model = make()
    model.update_model(np.arange(len(head)), head)
    for s in range(len(head), len(head) + rows, DARK_CALL):
        e = min(len(head) + rows, s + DARK_CALL)
        model.update_model(np.arange(s, e), np.full(e - s, np.nan))
    return model


class _MallInfo2(ctypes.Structure):
    _fields_ = [(field, ctypes.c_size_t) for field in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_reader():
    """A function returning the bytes glibc's heap has in use, or None without mallinfo2."""
    try:
        read = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    read.argtypes, read.restype = [], _MallInfo2

    def in_use():
        gc.collect()
        info = read()
        return info.uordblks + info.hblkhd
    return in_use


def heap_per_model(in_use, build, copies):
    """Heap bytes one model built by `build` holds: the heap in use before and after building
    `copies` of them (one built and dropped first), divided by `copies`; None without a reader."""
    if in_use is None:
        return None
    build()
    before = in_use()
    models = [build() for _ in range(copies)]
    after = in_use()
    del models
    return (after - before) / copies


def stream_part(args, y):
    print("%-20s | %-22s | %9s | %9s | %s" % ("model", "feeding", "seconds", "us/value",
                                              "re-estimations, one fit of the cap"))
    for name in args.models:
        make, first, cap = MODELS[name]
        fit_cap, _ = one_call(make, y[:cap])
        for n in args.n:
            seconds, model, spans = one_per_call(make, y[:n])
            assert np.isfinite(model.forecast_at(n + 1)), (name, n, str(model))
            refits = max(0, int(math.log2(n / first)))
            print("%-20s | %-22s | %9.2f | %9.2f | about %d, %.3f s" % (
                name, "one per call, %d" % n, seconds, 1e6 * seconds / n, refits, fit_cap), flush=True)
            print("%-20s | %-22s | us/value over values %s; state at the end %d bytes" % (
                name, "  by decade", ", ".join("%d-%d: %.1f" % (lo + 1, hi, 1e6 * s / (hi - lo))
                                               for lo, hi, s in spans),
                len(pickle.dumps(model))), flush=True)
        if args.trend:
            # The same fed one per call with a steeper trend, which ARIMA and ARMA do not follow: their
            # estimates come further apart as the history grows, so the work per value falls as here.
            n = max(args.n)
            seconds, model, spans = one_per_call(make, series(n, args.trend))
            print("%-20s | %-22s | %9.2f | %9.2f | us/value over values %s" % (
                name, "trend %g, one per call" % args.trend, seconds, 1e6 * seconds / n,
                ", ".join("%d-%d: %.1f" % (lo + 1, hi, 1e6 * s / (hi - lo)) for lo, hi, s in spans)), flush=True)
        seconds, model = one_call(make, y[:args.batch])
        assert np.isfinite(model.forecast_at(args.batch + 1)), (name, str(model))
        print("%-20s | %-22s | %9.2f | %9.2f | %s" % (
            name, "update_many, %d" % args.batch, seconds, 1e6 * seconds / args.batch, "-"), flush=True)


def kept_part(args, y):
    in_use = heap_reader()

    def shown(heap):
        return "n/a" if heap is None else "%d" % round(heap)

    head = series(HEAD)
    print("%-20s | %-40s | %12s | %s" % ("model", "kept after", "state bytes", "heap bytes per model (of K built)"))
    for name in args.models:
        make = MODELS[name][0]
        for n in args.sizes:
            x, v = np.arange(n), y[:n]

            def build():
                model = make()
                model.update_model(x, v)
                return model
            state = len(pickle.dumps(build()))
            heap = heap_per_model(in_use, build, args.copies)
            print("%-20s | %-40s | %12d | %s (K %d)" % (
                name, "one call of %d values" % n, state, shown(heap), args.copies), flush=True)
        for rows in args.dark:
            def build():
                return gone_dark(make, head, rows)
            state = len(pickle.dumps(build()))
            heap = heap_per_model(in_use, build, args.copies)
            print("%-20s | %-40s | %12d | %s (K %d)" % (
                name, "%d values, then %d missing rows" % (HEAD, rows), state, shown(heap), args.copies),
                flush=True)


def selection_part(args, y):
    print("%-20s | %-22s | %s" % ("model", "feeding", "seconds, the best of %d" % args.repeat))
    for n in args.select:
        secs = {}
        for name in (SELECTION,) + CANDIDATES:
            secs[name] = min(one_call(MODELS[name][0], y[:n])[0] for _ in range(args.repeat))
        together = sum(secs[name] for name in CANDIDATES)
        print("%-20s | %-22s | %.3f s; its candidates' calls together %.3f s (%s); ratio %.2f" % (
            SELECTION, "one call, %d" % n, secs[SELECTION], together,
            ", ".join("%s %.3f" % (name, secs[name]) for name in CANDIDATES), secs[SELECTION] / together),
            flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[100000, 1000000], help="values fed one per call")
    parser.add_argument("--batch", type=int, default=1000000, help="values fed in one update_many call")
    parser.add_argument("--trend", type=float, default=1e-4,
                        help="the trend a step of the trending stream's line (0: no such line)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000, 1000000],
                        help="values in one call before a model's state and heap are measured")
    parser.add_argument("--dark", type=int, nargs="+", default=[1000, 10000, 100000],
                        help="missing rows after %d values before they are measured" % HEAD)
    parser.add_argument("--copies", type=int, default=20, help="models built for one heap measure (K)")
    parser.add_argument("--select", type=int, nargs="+", default=[64000, 1000000],
                        help="values in the selection's one call and its candidates'")
    parser.add_argument("--repeat", type=int, default=2, help="runs of each call in the selection's lines")
    parser.add_argument("--parts", nargs="+", default=list(PARTS), choices=PARTS, help="parts to run")
    parser.add_argument("--models", nargs="+", default=list(MODELS), choices=list(MODELS), help="models by name")
    args = parse_args(parser, argv, n=[10000], batch=10000, sizes=[1000, 10000], dark=[1000, 10000], copies=3,
                      select=[10000], repeat=1, models=["hws(24, 2 seasons)", "arima()"])
    y = series(max(args.n + [args.batch] + args.sizes + args.select))
    if "stream" in args.parts:
        stream_part(args, y)
    if "kept" in args.parts:
        kept_part(args, y)
    if "selection" in args.parts:
        selection_part(args, y)


if __name__ == "__main__":
    main()
