"""Alert encoding, grid alignment and window cutting beside pandas / scikit-learn roads.

Align + cut: `--alerts` coded alerts at random times -> `timeStampedToTimeEquidistant`
(nearest grid point, nearest-time reconciliation, long padding runs dropped) and
`timeEquidistantToWindowed` (tail padding, all-pad and pad-ending windows dropped), against
pandas (`round` to the grid, last of duplicates, `asfreq`) plus numpy's `sliding_window_view`.
Encode: `alertEncoder` v4 `fit` + `encode` on `--encode` alerts against scikit-learn's
`OneHotEncoder` with `min_frequency` / `max_categories`. Ratios are ours / peer from one run.

    PYTHONPATH=src python bench/bench_alert_stream.py [--alerts 1000000] [--encode 100000]
"""

import argparse
import time

import numpy as np
import pandas as pd
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.preprocessing import OneHotEncoder

from _quick import parse_args
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.stream_shaping import (
    timeEquidistantToWindowed,
    timeStampedToTimeEquidistant,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.alert_encoder import alertEncoder


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def ours_align_cut(codes, times, padding, wlen):
    aligner = timeStampedToTimeEquidistant(
        time_resolution=1.0, padding_object=padding,
        bucket_assignment_func=timeStampedToTimeEquidistant._min_distance_bucket_assignment_function,
        verbose=False,
    )
    grid, _, back = aligner.transform(events=codes, timestamp_list=times, drop_n_consecutive_paddings=2 * wlen)
    cutter = timeEquidistantToWindowed(wlen, padding_mode=timeEquidistantToWindowed.PADDING_MODE_TAILPADDING,
                                       verbose=False)
    return cutter.fit(grid, zeroobj=padding, dropz=True, drop_non_tail=True)


def pandas_align_cut(codes, times, padding, wlen):
    # Grid points by rounding (no nearest-time reconciliation: the last event of a point wins).
    frame = pd.DataFrame(codes, index=pd.to_datetime(np.round(times), unit="s"))
    frame = frame[~frame.index.duplicated(keep="last")].asfreq("s", fill_value=padding[0])
    values = np.vstack([frame.to_numpy(), np.tile(padding, (wlen - 1, 1))])
    return sliding_window_view(values, (wlen, values.shape[1]))[:, 0]


def alerts_of(n, rng):
    events = rng.choice([f"ev{i}" for i in range(300)], size=n, p=np.r_[np.full(30, 0.02), np.full(270, 0.4 / 270)])
    sev = rng.choice(["critical", "major", "minor"], size=n)
    res = [f"r{a}.p{b}.q{c}" for a, b, c in rng.integers(0, 40, size=(n, 3))]
    # Messages from templates with numbers filled in: a few thousand distinct texts.
    text = [f"Link eth{a} down on host-{b}" for a, b in rng.integers(0, 50, size=(n, 2))]
    return [{"id": i, "event": e, "severity": s, "resource": r, "region": "eu", "datacenter": "d1",
             "service": ["svc"], "text": t} for i, (e, s, r, t) in enumerate(zip(events, sev, res, text))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--alerts", type=int, default=1_000_000)
    parser.add_argument("--encode", type=int, default=100_000)
    parser.add_argument("--wlen", type=int, default=20)
    args = parse_args(parser, alerts=5000, encode=2000)
    rng = np.random.default_rng(0)

    times = np.sort(rng.uniform(0, args.alerts * 1.5, size=args.alerts))
    codes = rng.integers(0, 50, size=(args.alerts, 7))
    padding = np.full(7, 50)
    t_ours, windows = timed(lambda: ours_align_cut(codes, times, padding, args.wlen))
    t_pd, ref = timed(lambda: pandas_align_cut(codes, times, padding, args.wlen))
    print(f"align + cut {args.alerts} alerts (window {args.wlen}): ours {t_ours:.3f} s -> {len(windows)} windows; "
          f"pandas asfreq + sliding_window_view {t_pd:.3f} s -> {len(ref)} windows; ratio {t_ours / t_pd:.2f}")

    alerts = alerts_of(args.encode, rng)
    enc = alertEncoder("v4", verbose=False)
    floor = max(1, args.encode // 2000)

    def ours():
        enc.encoder_dicts = alertEncoder.generate_lookup_dicts(alerts, "v4", count_floor=floor, verbose=False)
        return enc.encode(alerts)[0]

    def sklearn_road():
        table = pd.DataFrame({"event": [a["event"] for a in alerts], "severity": [a["severity"] for a in alerts],
                              "r0": [a["resource"].split(".")[0] for a in alerts]})
        return OneHotEncoder(min_frequency=floor + 1, max_categories=200, handle_unknown="infrequent_if_exist",
                             sparse_output=True).fit_transform(table)

    t_ours, ours_codes = timed(ours)
    t_sk, sk = timed(sklearn_road)
    print(f"fit + encode {args.encode} alerts (v4, {ours_codes.shape[1]} segments): ours {t_ours:.3f} s; "
          f"scikit-learn OneHotEncoder (3 fields, {sk.shape[1]} columns) {t_sk:.3f} s; ratio {t_ours / t_sk:.2f}")


if __name__ == "__main__":
    main()
