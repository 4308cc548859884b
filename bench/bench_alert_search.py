"""Alert-search kernels beside numpy and scikit-learn.

MMD: 20 query sets against N database windows of 10 x 32 (two gammas), our C++ kernel beside
scikit-learn's pairwise.rbf_kernel with numpy means (Gram matrices per pair); time and the largest
difference. Lookups: nearest positions per second on an ascending time array with repeats,
beside numpy argmin(|t - x|) and searchsorted.

    PYTHONPATH=src python bench/bench_alert_search.py [--windows 10000] [--lookups 20000]
"""

import argparse
import time

import numpy as np
from sklearn.metrics import pairwise

from quilta_ts_libs._kernels import search
from quilta_ts_libs._platform.mmd import rbf_mmd
from _quick import parse_args


def sklearn_mmd(X, Y, gammas):
    """Sets of equal size: one rbf_kernel call for all cross terms (block means by reshaping), the
    within-set terms from numpy distances per set."""
    nx, m = len(X), X[0].shape[0]
    ny, n = len(Y), Y[0].shape[0]
    Xs, Ys = np.stack(X), np.stack(Y)
    out = np.empty((len(gammas), nx, ny))
    for g, gamma in enumerate(gammas):
        cross = pairwise.rbf_kernel(Xs.reshape(nx * m, -1), Ys.reshape(ny * n, -1), gamma=gamma)
        cross = cross.reshape(nx, m, ny, n).mean(axis=(1, 3))
        xx = np.exp(-gamma * ((Xs[:, :, None] - Xs[:, None]) ** 2).sum(-1)).mean(axis=(1, 2))
        yy = np.exp(-gamma * ((Ys[:, :, None] - Ys[:, None]) ** 2).sum(-1)).mean(axis=(1, 2))
        out[g] = xx[:, None] + yy[None, :] - 2 * cross
    return out


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--queries", type=int, default=20)
    parser.add_argument("--windows", type=int, default=10000)
    parser.add_argument("--lookups", type=int, default=20000)
    parser.add_argument("--times", type=int, default=100000)
    args = parse_args(parser, queries=4, windows=200, lookups=2000, times=5000)
    rng = np.random.default_rng(0)
    gammas = [0.1, 0.5]
    X = [rng.normal(size=(10, 32)) for _ in range(args.queries)]
    Y = [rng.normal(size=(10, 32)) for _ in range(args.windows)]
    ours, t_ours = timed(lambda: rbf_mmd(X, Y, gammas, n_jobs=-1))
    ref, t_ref = timed(lambda: sklearn_mmd(X, Y, gammas))
    print(f"rbf_mmd {args.queries} x {args.windows} sets of 10 x 32, 2 gammas: ours {t_ours:.3f} s, "
          f"sklearn rbf_kernel + numpy means {t_ref:.3f} s (x{t_ref / t_ours:.1f}), "
          f"largest difference {np.abs(ours - ref).max():.2e}")

    t = np.sort(rng.integers(0, args.times // 2, args.times)).astype(float)  # repeats
    xs = rng.uniform(-10, args.times // 2 + 10, args.lookups)
    got, t_k = timed(lambda: search.nearest_positions(t, xs))
    n_arg = min(args.lookups, 2000)
    ref_arg, t_a = timed(lambda: [int(np.argmin(np.abs(t - x))) for x in xs[:n_arg]])

    def by_searchsorted():
        p = np.clip(np.searchsorted(t, xs), 1, len(t) - 1)
        left, right = t[p - 1], t[p]
        pick = np.where(np.abs(right - xs) < np.abs(left - xs), right, left)
        return np.searchsorted(t, pick)  # lowest position of the picked value

    ref_ss, t_s = timed(by_searchsorted)
    assert got[:n_arg].tolist() == ref_arg and got.tolist() == ref_ss.tolist()
    print(f"nearest positions on {args.times} times: ours {args.lookups / t_k:,.0f}/s, "
          f"numpy argmin {n_arg / t_a:,.0f}/s, numpy searchsorted (vectorised) {args.lookups / t_s:,.0f}/s")


if __name__ == "__main__":
    main()
