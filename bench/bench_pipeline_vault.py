"""Search-pipeline archives and the call cache.

* `save_pipeline` and `load_pipeline` of a `ModelSearch` holding N fitted best pipelines
  (scaler + ridge, default N = 10 and 50), time and archive size, beside joblib, cloudpickle
  and skops.io writing the same list of pipelines;
* `CallMemo.cache_vararg_kwarg` hits beside `functools.lru_cache` and cachetools' `TTLCache`.

Ratios are taken within one run. Usage: python bench/bench_pipeline_vault.py [--sizes N ...] [--hits H]
"""

import argparse
import functools
import os
import pickle
import tempfile
import time

import numpy as np
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from quilta_ts_libs.deps.vorn.utils.call_memo import CallMemo
from quilta_ts_libs.deps.vorn.utils.pipeline_vault import load_pipeline, save_pipeline
from _quick import parse_args


def timed(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def make_search(n):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 20))
    y = X @ rng.normal(size=20)
    pipes = [Pipeline([("scale", StandardScaler()), ("ridge", Ridge(alpha=0.1 * (i + 1)))]).fit(X, y)
             for i in range(n)]
    search = ModelSearch()
    search.best_estimators = pipes
    search.best_estimator = pipes[0]
    return search


def peers(workdir, pipes):
    rows = []
    path = os.path.join(workdir, "peer")
    try:
        import joblib

        rows.append(("joblib (compress=3)", lambda: joblib.dump(pipes, path, compress=3),
                     lambda: joblib.load(path)))
    except ImportError:
        pass
    try:
        import cloudpickle

        def cp_save():
            with open(path, "wb") as handle:
                cloudpickle.dump(pipes, handle)

        def cp_load():
            with open(path, "rb") as handle:
                pickle.load(handle)

        rows.append(("cloudpickle", cp_save, cp_load))
    except ImportError:
        pass
    try:
        import skops.io as sio

        def sk_load():
            sio.load(path, trusted=sio.get_untrusted_types(file=path))

        rows.append(("skops.io", lambda: sio.dump(pipes, path), sk_load))
    except ImportError:
        pass
    return path, rows


def bench_archives(sizes):
    print("%-22s %6s %10s %10s %10s" % ("writer", "N", "save ms", "load ms", "size KiB"))
    for n in sizes:
        search = make_search(n)
        with tempfile.TemporaryDirectory() as workdir:
            archive = os.path.join(workdir, "search.zip")
            save = timed(lambda: save_pipeline(search, archive))
            load = timed(lambda: load_pipeline(archive))
            ours = (save, load)
            print("%-22s %6d %10.2f %10.2f %10.1f" % ("save/load_pipeline", n, save * 1e3,
                                                       load * 1e3, os.path.getsize(archive) / 1024))
            path, rows = peers(workdir, search.best_estimators)
            for name, save_fn, load_fn in rows:
                save, load = timed(save_fn), timed(load_fn)
                print("%-22s %6d %10.2f %10.2f %10.1f   ours/peer save %.2f load %.2f" % (
                    name, n, save * 1e3, load * 1e3, os.path.getsize(path) / 1024,
                    ours[0] / save, ours[1] / load))


def bench_cache(hits):
    def work(a, b=0):
        return a + b

    memo = CallMemo().cache_vararg_kwarg(work)
    lru = functools.lru_cache(maxsize=None)(work)
    rows = [("CallMemo", memo), ("functools.lru_cache", lru)]
    try:
        import cachetools

        rows.append(("cachetools TTLCache", cachetools.cached(cachetools.TTLCache(1024, 3600))(work)))
    except ImportError:
        pass
    print("\n%-22s %12s %14s" % ("cache", "hits", "ns per hit"))
    results = {}
    for name, fn in rows:
        for key in range(16):
            fn(key, b=1)

        def run():
            for i in range(hits):
                fn(i & 15, b=1)

        results[name] = timed(run) / hits * 1e9
        print("%-22s %12d %14.1f" % (name, hits, results[name]))
    base = results["CallMemo"]
    print("CallMemo / lru_cache: %.2f" % (base / results["functools.lru_cache"]))
    if "cachetools TTLCache" in results:
        print("CallMemo / TTLCache: %.2f" % (base / results["cachetools TTLCache"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 50])
    parser.add_argument("--hits", type=int, default=200_000)
    args = parse_args(parser, sizes=[3], hits=2_000)
    bench_archives(args.sizes)
    bench_cache(args.hits)


if __name__ == "__main__":
    main()
