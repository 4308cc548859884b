"""Failure-warning window scores, root-cause explanations and the table printer.

- `anomaly_score` and `get_window_f1_score` on 1e6 labels with window 100 beside the window
  rules written with Python sets, and beside `prts` range-based precision and recall (when
  prts is installed: its current release pins numpy below 2, so it is not in the bench set-up);
- `IndicatorOrigin.predict` on 1 000 episodes (rows per second);
- `tabulate` of 1e4 rows, "html" and "grid", beside PyPI `tabulate`.

    PYTHONPATH=src python bench/bench_kpi_reports.py [--labels 1000000] [--episodes 1000]
        [--rows 10000]
"""

import argparse
import importlib
import math
import time

import numpy as np
import pandas as pd
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from quilta_ts_libs.deps.vorn.utils import span_grading as sg
from quilta_ts_libs.deps.vorn.utils.indicator_origin import IndicatorOrigin
from quilta_ts_libs.deps.vorn.utils.segment_sampler import generate_episode_data
from quilta_ts_libs.deps.vorn.utils.table_printer import tabulate
from _quick import parse_args


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


# --- The window rules with sets ----------------------------------------------------------------

def _positions(series):
    return [i for i, v in enumerate(series) if v == 1]


def set_f1(pred, truth, w):
    warnings, failures = _positions(pred), _positions(truth)
    n = len(pred)
    fspan, wspan = set(), set()
    for g in failures:
        fspan.update(range(max(g - w, 0), g + 1))
    for p in warnings:
        wspan.update(range(p, min(p + w + 1, n)))
    precision = len(set(warnings) & fspan) / len(warnings) if warnings else math.nan
    recall = len(set(failures) & wspan) / len(failures) if failures else math.nan
    if precision + recall > 0:
        return 2.0 * precision * recall / (precision + recall)
    return 0 if precision == 0 or recall == 0 else math.nan


def set_anomaly_score(pred, truth, w, fni=0.1):
    warnings, failures = _positions(pred), _positions(truth)
    wset, fset = set(warnings), set(failures)
    eliminated = set()
    for g in failures:
        inside = sorted(wset.intersection(range(max(g - w, 0), g + 1)))
        eliminated.update(inside[1:])
    total = 0.0
    for p in warnings:
        if p in eliminated:
            continue
        forward = fset.intersection(range(p, min(p + w + 1, len(pred))))
        backward = fset.intersection(range(max(p - w, 0), p + 1))
        match = min(forward) if forward else (min(backward) if backward else None)
        if match is not None:
            total += 2.0 * (1.0 / (1.0 + math.exp(-(match - p)))) - 1.0
    missed = [g for g in failures
              if not wset.intersection(range(max(g - w, 0), min(g + w + 1, len(truth))))]
    return total - len(missed) * fni


def bench_window_scores(n, window):
    rng = np.random.default_rng(0)
    truth = (rng.random(n) < 0.002).astype(np.int64)
    # Warnings scattered before the failures, plus noise.
    pred = np.zeros(n, dtype=np.int64)
    fail_at = np.flatnonzero(truth)
    pred[np.clip(fail_at - rng.integers(0, 2 * window, fail_at.size), 0, n - 1)] = 1
    pred[rng.random(n) < 0.001] = 1
    print(f"window scores: {n} labels, window {window}, {fail_at.size} failures, "
          f"{int(pred.sum())} warnings")
    pred_list, truth_list = pred.tolist(), truth.tolist()

    t_ours, ours = timed(sg.anomaly_score, pred, truth, window)
    t_sets, ref = timed(set_anomaly_score, pred_list, truth_list, window)
    print(f"  anomaly_score        ours {t_ours * 1e3:9.1f} ms   sets {t_sets * 1e3:9.1f} ms   "
          f"ratio {t_sets / t_ours:7.1f}x   |diff| {abs(ours - ref):.1e}")
    t_ours, ours = timed(sg.get_window_f1_score, pred, truth, window)
    t_sets, ref = timed(set_f1, pred_list, truth_list, window)
    print(f"  get_window_f1_score  ours {t_ours * 1e3:9.1f} ms   sets {t_sets * 1e3:9.1f} ms   "
          f"ratio {t_sets / t_ours:7.1f}x   |diff| {abs(ours - ref):.1e}")

    try:
        prts = importlib.import_module("prts")
    except ImportError:
        print("  prts: not installed (its release pins numpy<2); range-based scores skipped")
        return
    start = time.perf_counter()
    p = prts.ts_precision(truth, pred, alpha=0.0, cardinality="reciprocal", bias="flat")
    r = prts.ts_recall(truth, pred, alpha=0.0, cardinality="reciprocal", bias="flat")
    t_prts = time.perf_counter() - start
    print(f"  prts ts_precision+ts_recall {t_prts * 1e3:9.1f} ms (precision {p:.3f}, "
          f"recall {r:.3f})")


def bench_root_cause(n_episodes, length=30):
    rng = np.random.default_rng(1)
    ids = np.repeat(np.arange(n_episodes), length)
    label = np.arange(n_episodes) % 2
    table = pd.DataFrame({"unit": ids, "t": np.tile(np.arange(length), n_episodes),
                          "temp": rng.normal(0.5 * label[ids], 1.0),
                          "vib": rng.normal(0.0, 1.0 + 0.4 * label[ids])})
    episodes = generate_episode_data(table, episode_id="unit", sensor_columns=["temp", "vib"],
                                     time_column="t")
    extractor = TSFreshFeatureExtractor(episode_id="unit", time_column="t")
    t_extract, features = timed(extractor.fit_transform, episodes)
    model = Pipeline([("select", SelectKBest(k=6)),
                      ("tree", DecisionTreeClassifier(max_depth=4, random_state=0))])
    model.fit(features, label)
    origin = IndicatorOrigin(column_names=["unit", "episode_data"])
    origin.generate_root_cause_pipeline(extractor, model)
    t_predict, records = timed(origin.predict, episodes)
    print(f"IndicatorOrigin.predict: {n_episodes} episodes of {length} points x 2 sensors: "
          f"{t_predict:.2f} s, {n_episodes / t_predict:,.0f} rows/s "
          f"(batch extraction of all episodes {t_extract:.2f} s); {len(records)} records")


def bench_tabulate(n_rows):
    rng = np.random.default_rng(2)
    headers = ["Node", "feature", "feature importance", "method", "parameters"]
    rows = [["X%d" % i, "s%d__quantile__q_0.%d" % (i % 7, i % 10), float(v), "quantile",
             "{'q': 0.%d}" % (i % 10)] for i, v in enumerate(rng.random(n_rows))]
    try:
        peer = importlib.import_module("tabulate")
    except ImportError:
        peer = None
    print(f"tabulate: {n_rows} rows x {len(headers)} columns")
    for fmt in ("html", "grid"):
        t_ours, out = timed(tabulate, rows, headers=headers, tablefmt=fmt)
        line = f"  {fmt:4s}  ours {t_ours * 1e3:8.1f} ms ({len(out):,} chars)"
        if peer is not None:
            t_peer, _ = timed(peer.tabulate, rows, headers=headers, tablefmt=fmt)
            line += f"   PyPI tabulate {t_peer * 1e3:8.1f} ms   ratio {t_peer / t_ours:6.1f}x"
        print(line)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--labels", type=int, default=1_000_000)
    parser.add_argument("--window", type=int, default=100)
    parser.add_argument("--episodes", type=int, default=1000)
    parser.add_argument("--rows", type=int, default=10_000)
    args = parse_args(parser, argv, labels=20_000, episodes=40, rows=500)
    bench_window_scores(args.labels, args.window)
    bench_root_cause(args.episodes)
    bench_tabulate(args.rows)


if __name__ == "__main__":
    main()
