"""Hold-out scoring of stacked sliding-window forecasts.

Scores N hold-out rows (default 100 000) of two targets at horizon h (default 12): h * (N - h + 1)
stacked predictions per target, in both aggregation modes, and prints the time of each and the
peak memory that Python's allocator saw (numpy arrays included).

Usage: python bench/bench_prediction_accuracy.py [--rows 100000] [--horizon 12]
"""

import argparse
import time
import tracemalloc

import numpy as np

from quilta_ts_libs.utils.pipeline_naming import compute_prediction_accuracy
from _quick import parse_args


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--horizon", type=int, default=12)
    args = parse_args(parser, rows=2000)
    n, h = args.rows, args.horizon

    rng = np.random.default_rng(0)
    truth = np.cumsum(rng.normal(size=(n, 2)), axis=0) + 100.0
    # each window forecasts the truth with noise; one prediction in a thousand is missing
    windows = np.lib.stride_tricks.sliding_window_view(truth, h, axis=0)  # (W, 2, h)
    pred = (windows.transpose(0, 2, 1) + rng.normal(scale=0.5, size=(n - h + 1, h, 2)))
    pred = pred.reshape(-1, 2)
    pred[rng.random(pred.shape) < 1e-3] = np.nan
    input_mb = (truth.nbytes + pred.nbytes) / 2**20
    print(f"rows {n}, horizon {h}, 2 targets, {pred.shape[0]} predictions per target, "
          f"input {input_mb:.1f} MB")

    # The "average" mode loads its metrics module on first use: loaded here, so that neither its
    # time nor its memory is counted as the scorer's.
    import quilta_ts_libs.tessmar.tessmar_utils  # noqa: F401

    for mode in ("average", "original"):
        tracemalloc.start()
        start = time.perf_counter()
        mae, mse, r2, smape, avg, _ = compute_prediction_accuracy(truth, pred, h, mode)
        elapsed = time.perf_counter() - start
        peak = tracemalloc.get_traced_memory()[1] / 2**20
        tracemalloc.stop()
        print(f"{mode:>9}: {elapsed:8.3f} s, peak {peak:8.1f} MB, "
              f"mae {mae[0]:.4f} {mae[1]:.4f}, r2 {r2[0]:.4f} {r2[1]:.4f}")


if __name__ == "__main__":
    main()
