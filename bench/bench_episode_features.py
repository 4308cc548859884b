"""The episode feature extractor with every feature, beside its former per-episode road and
tsfresh.

Makes E episodes of one series of L points (default 1 000 of 500: random walks with a seasonal
part and noise) and

1. times `TSFreshFeatureExtractor` with `ComprehensiveFCParameters()` (every calculator that
   gives one number, 244 columns), imputation off, and prints seconds and milliseconds per
   episode;
   then the same without the calculators that run a statsmodels routine per series (the
   unit-root test, the partial autocorrelation and the autocorrelation aggregates), which
   shows the C++ block road alone;
2. times the former road on the first `--old-episodes` episodes: every calculator called on
   every series, episode by episode, as the extractor did before it batched the kernels, and
   prints its time per episode, the ratio to ours and the largest difference of the values
   (they must agree: the batched road gives the functions' own values);
3. when tsfresh is importable (the bench extra installs it), times tsfresh's
   `extract_features` in one process (`n_jobs=0`) with its comprehensive settings cut to the
   calculators it shares with ours by name (`autocorrelation` and `partial_autocorrelation`
   are our `auto_correlation` and `partial_auto_correlation`), and ours on the same shared
   calculators, and prints the ratio tsfresh / ours.

Usage: python bench/bench_episode_features.py [--episodes 1000] [--length 500]
       [--old-episodes 200] [--tsfresh-episodes N]
"""

import argparse
import time

import numpy as np
import pandas as pd

from _quick import parse_args
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    ComprehensiveFCParameters,
    TSFreshFeatureExtractor,
)

try:
    from tsfresh import extract_features
    from tsfresh.feature_extraction import ComprehensiveFCParameters as TsfreshParameters
except Exception:  # tsfresh is an optional benchmark dependency
    extract_features = None

# The calculators whose values come from a statsmodels routine called once per series.
STATSMODELS_BASED = {
    "augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value",
    "augmented_dickey_fuller_used_lag", "partial_auto_correlation", "agg_auto_correlation_var",
    "agg_auto_correlation_median", "agg_auto_correlation_mean", "agg_auto_correlation_std",
}

# tsfresh's name -> ours, where the names differ.
RENAMED = {"autocorrelation": "auto_correlation",
           "partial_autocorrelation": "partial_auto_correlation"}


def episodes_of(n, length, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    data = [rng.normal(size=length).cumsum() + 3 * np.sin(2 * np.pi * t / rng.integers(10, 60))
            + rng.normal(size=length) for _ in range(n)]
    return pd.DataFrame({"episode_id": range(n), "episode_data": data})


def old_road(episodes, settings):
    """Every calculator on every series, episode after episode (the former extraction)."""
    calculators = TSFreshFeatureExtractor(fc_params=settings)._calculators()
    rows = []
    for values in episodes["episode_data"]:
        values = np.asarray(values, dtype=np.float64)
        rows.append([float(fn(values, **setting)) for _, fn, setting in calculators])
    return np.array(rows)


def timed(fn, *args):
    start = time.perf_counter()
    result = fn(*args)
    return result, time.perf_counter() - start


def ours(episodes, settings):
    extractor = TSFreshFeatureExtractor(fc_params=settings, impute_non_finite=False)
    return extractor.fit_transform(episodes)


def tsfresh_long(episodes):
    ids = np.repeat(episodes["episode_id"].to_numpy(), [len(v) for v in episodes["episode_data"]])
    values = np.concatenate([np.asarray(v) for v in episodes["episode_data"]])
    times = np.concatenate([np.arange(len(v)) for v in episodes["episode_data"]])
    return pd.DataFrame({"id": ids, "time": times, "value": values})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--episodes", type=int, default=1000)
    parser.add_argument("--length", type=int, default=500)
    parser.add_argument("--old-episodes", type=int, default=200,
                        help="episodes the former per-episode road is timed on")
    parser.add_argument("--tsfresh-episodes", type=int, default=None,
                        help="compare with tsfresh on the first N episodes only (default: all)")
    args = parse_args(parser, episodes=30, length=120, old_episodes=10, tsfresh_episodes=10)

    episodes = episodes_of(args.episodes, args.length)
    settings = ComprehensiveFCParameters()
    table, ours_s = timed(ours, episodes, settings)
    E = len(episodes)
    print(f"{E} episodes of {args.length} points, {table.shape[1]} features")
    print(f"ours (batched)      {ours_s:9.2f} s  {1000 * ours_s / E:8.2f} ms/episode")

    own = {k: v for k, v in settings.items() if k not in STATSMODELS_BASED}
    own_table, own_s = timed(ours, episodes, own)
    print(f"ours, no statsmodels {own_s:8.2f} s  {1000 * own_s / E:8.2f} ms/episode "
          f"({own_table.shape[1]} features: "
          f"{1e6 * own_s / (E * own_table.shape[1]):.1f} us per feature and series)")

    n_old = min(E, args.old_episodes)
    old, old_s = timed(old_road, episodes.iloc[:n_old], settings)
    ours_part = table.to_numpy()[:n_old]
    diff = np.nanmax(np.abs(ours_part - old)) if old.size else 0.0
    same_nan = bool((np.isnan(ours_part) == np.isnan(old)).all())
    print(f"former road         {old_s:9.2f} s  {1000 * old_s / n_old:8.2f} ms/episode "
          f"(on {n_old} episodes)  ratio {old_s / n_old / (ours_s / E):6.1f}x  "
          f"max |diff| {diff:.1e}  same NaN: {same_nan}")

    if extract_features is None:
        print("\ntsfresh is not importable: comparison skipped")
        return
    theirs = TsfreshParameters()
    shared = {name: theirs[name] for name in theirs if RENAMED.get(name, name) in settings}
    ours_shared = {RENAMED.get(name, name): settings[RENAMED.get(name, name)] for name in shared}
    n_ts = min(E, args.tsfresh_episodes or E)
    part = episodes.iloc[:n_ts]
    _, ts_s = timed(lambda: extract_features(
        tsfresh_long(part), column_id="id", column_sort="time", default_fc_parameters=shared,
        n_jobs=0, disable_progressbar=True))
    _, ours_shared_s = timed(ours, part, ours_shared)
    print(f"\nshared calculators ({len(shared)}) on {n_ts} episodes, one process:")
    print(f"tsfresh {ts_s:9.2f} s   ours {ours_shared_s:9.2f} s   ratio "
          f"{ts_s / ours_shared_s:6.1f}x")


if __name__ == "__main__":
    main()
