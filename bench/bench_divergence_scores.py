"""Divergences between Gaussian models: per-feature scores and covariance distances.

1. Windows per second, all p features of a window scored, for the per-feature KL divergence and
   the stochastic closest points at p = 10, 50 and 200: the C++ window kernel (one call per
   window), the module's per-feature functions (C++, one call per feature) and a numpy
   transcription of the formulas called per feature.
2. The covariance distances (Riemannian, log-determinant, Kullback-Leibler, Euclidean) at
   p = 10 to 200 beside pyriemann's, with the largest relative difference.

    PYTHONPATH=src python bench/bench_divergence_scores.py [--sizes 10 50 200] [--seconds 1]
"""

import argparse
import time

import numpy as np

from quilta_ts_libs import _native
from quilta_ts_libs.deps.vorn.utils import divergence_scores as dmu
from _quick import parse_args


def spd(rng, p):
    a = rng.normal(size=(p, p))
    return a @ a.T / p + np.eye(p)


def numpy_kl(ca, pa, cb, pb, i):
    idx = np.r_[0:i, i + 1:ca.shape[0]]

    def d(c, p1, p2):
        l1, l2, W = p1[i, idx], p2[i, idx], c[np.ix_(idx, idx)]
        return (c[i, idx] @ (l2 - l1) + (l2 @ W) @ l2 / (2 * p2[i, i])
                - (l1 @ W) @ l1 / (2 * p1[i, i]) + np.log(p1[i, i] / p2[i, i]) / 2
                + c[i, i] * (p2[i, i] - p1[i, i]) / 2)

    return np.maximum(d(ca, pa, pb), d(cb, pb, pa))


def numpy_closest(pa, pb, sa, sb, i, t=1e-4):
    out = []
    for prec in (pa, pb):
        w = prec[i].copy()
        w[np.abs(w) < t] = 0
        w[np.abs(w) >= t] = 1
        out.append(abs(w @ (sa[:, i] - sb[:, i])) / abs((1 + w @ sa[:, i]) * (1 + w @ sb[:, i])))
    return np.maximum(*out)


def rate(fn, seconds):
    """Windows per second of fn() (one window each call), over at least `seconds`."""
    count, start = 0, time.perf_counter()
    while True:
        fn()
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def window_rows(p, seconds):
    rng = np.random.default_rng(p)
    ca, cb, sa, sb = spd(rng, p), spd(rng, p), spd(rng, p), spd(rng, p)
    pa, pb = np.linalg.inv(ca), np.linalg.inv(cb)
    kernel = _native.anomaly.window_column_divergences
    runs = {
        "kl": (lambda: kernel("kl", ca, pa, cb, pb, sa, sb),
               lambda: [dmu.compute_KL_divergence(ca, pa, cb, pb, i) for i in range(p)],
               lambda: [numpy_kl(ca, pa, cb, pb, i) for i in range(p)]),
        "closest points": (lambda: kernel("closest_points", ca, pa, cb, pb, sa, sb),
                           lambda: [dmu.compute_stochstic_closest_points(ca, pa, cb, pb, i, sa, sb)
                                    for i in range(p)],
                           lambda: [numpy_closest(pa, pb, sa, sb, i) for i in range(p)]),
    }
    for name, (window, per_feature, numpy_loop) in runs.items():
        np.testing.assert_allclose(window(), numpy_loop(), rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(per_feature(), numpy_loop(), rtol=1e-9, atol=1e-12)
        w, f, n = rate(window, seconds), rate(per_feature, seconds), rate(numpy_loop, seconds)
        print(f"  p={p:>3} {name:<15} window kernel {w:10.1f}/s  per-feature C++ {f:9.1f}/s  "
              f"numpy per feature {n:8.1f}/s  (window x{w / n:6.1f}, per-feature x{f / n:5.1f})")


def distance_rows(sizes, repeats):
    try:
        from pyriemann.utils import distance as pr
    except ImportError:
        print("  pyriemann not installed: no comparison")
        return
    pairs = [(dmu.compute_riemannian_distance, pr.distance_riemann),
             (dmu.compute_logdet_distance, pr.distance_logdet),
             (dmu.compute_kullback_distance, pr.distance_kullback),
             (dmu.compute_euclidean_distance, pr.distance_euclid)]
    for p in sizes:
        rng = np.random.default_rng(p + 1)
        A, B = spd(rng, p), spd(rng, p)
        for ours, ref in pairs:
            t0 = time.perf_counter()
            for _ in range(repeats):
                a = ours(A, B)
            t1 = time.perf_counter()
            for _ in range(repeats):
                b = ref(A, B)
            t2 = time.perf_counter()
            rel = abs(a - b) / max(abs(b), 1e-300)
            print(f"  p={p:>3} {ours.__name__:<28} ours {(t1 - t0) / repeats * 1e3:8.3f} ms  "
                  f"pyriemann {(t2 - t1) / repeats * 1e3:8.3f} ms  (x{(t2 - t1) / (t1 - t0):5.2f})  "
                  f"relative difference {rel:.1e}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[10, 50, 200])
    parser.add_argument("--distance-sizes", type=int, nargs="+", default=[10, 25, 50, 100, 200])
    parser.add_argument("--seconds", type=float, default=1.0, help="time per measured rate")
    parser.add_argument("--repeats", type=int, default=20)
    args = parse_args(parser, sizes=[10], distance_sizes=[10], seconds=0.05, repeats=2)
    print("windows per second, every feature of a window scored")
    for p in args.sizes:
        window_rows(p, args.seconds)
    print("covariance distances beside pyriemann")
    distance_rows(args.distance_sizes, args.repeats)


if __name__ == "__main__":
    main()
