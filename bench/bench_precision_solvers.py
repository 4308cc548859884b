"""Sparse precision solvers beside their peers.

1. ``GraphQUIC.fit`` (Newton l1 solver, diagonal penalised) beside scikit-learn's
   ``GraphicalLasso`` on the same problem: the graphical lasso fitted on the precomputed
   covariance S + lambda * I with alpha = lambda (penalising the positive diagonal adds
   lambda * tr P). Prints both times, their ratio and the relative gap of the objective
   F(P) = tr(S P) - log det P + lambda * |P|_1 of the two estimates (positive: ours is higher).
2. ``GraphPgscps.fit`` (l0 solver with continuation) beside the numpy transcription of the same
   method kept in the tests: times and the objective of both.

Data: rows drawn from a Gaussian with a sparse chain precision matrix.

Usage: python bench/bench_precision_solvers.py [--quick]
"""

import argparse
import pathlib
import runpy
import time
import types
import warnings

import numpy as np
from sklearn.covariance import GraphicalLasso, empirical_covariance
from sklearn.exceptions import ConvergenceWarning

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import (
    GraphQUIC,
    graph_quic,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from _quick import parse_args

_REFERENCE = (
    pathlib.Path(__file__).resolve().parents[1]
    / "tests/deps/vorn/anomaly_detection/algorithms/test_sparsity_projection.py"
)


def _load_transcription():
    return types.SimpleNamespace(**runpy.run_path(str(_REFERENCE)))


def _chain_data(p, n, seed=0):
    rng = np.random.default_rng(seed)
    P = np.eye(p)
    idx = np.arange(p - 1)
    P[idx, idx + 1] = P[idx + 1, idx] = 0.4
    L = np.linalg.cholesky(np.linalg.inv(P))
    return rng.normal(size=(n, p)) @ L.T


def _objective(S, P, lam):
    sign, logdet = np.linalg.slogdet(P)
    return np.sum(S * P) - logdet + lam * np.abs(P).sum()


def _timed(fn, repeat):
    best = np.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def bench_quic(sizes, ns, lam=0.1, repeats=3):
    print(f"GraphQUIC vs sklearn GraphicalLasso(S + {lam} I, alpha={lam}, "
          "covariance='precomputed'),")
    print("defaults of both; 'fit' includes the empirical covariance, 'solve' starts from it")
    print(f"{'p':>5} {'n':>7} {'fit q s':>9} {'fit sk s':>9} {'solve q s':>10} {'solve sk s':>10}"
          f" {'solve ratio':>11} {'obj gap':>9}")
    for p in sizes:
        for n in ns:
            X = _chain_data(p, n)
            S = empirical_covariance(X)
            shifted = S + lam * np.eye(p)

            def sk_solve(cov):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", ConvergenceWarning)
                    return GraphicalLasso(alpha=lam, covariance="precomputed").fit(cov)

            t_fq, est = _timed(lambda: GraphQUIC(regularize_param=lam).fit(X),repeats)
            t_fs, _ = _timed(lambda: sk_solve(empirical_covariance(X) + lam * np.eye(p)),repeats)
            t_sq, _ = _timed(lambda: graph_quic(S, regularize_param=lam, tol=1e-5),repeats)
            t_ss, gl = _timed(lambda: sk_solve(shifted),repeats)
            f_q, f_s = _objective(S, est.precision_, lam), _objective(S, gl.precision_, lam)
            print(f"{p:>5} {n:>7} {t_fq:>9.4f} {t_fs:>9.4f} {t_sq:>10.4f} {t_ss:>10.4f}"
                  f" {t_ss / t_sq:>10.1f}x {(f_q - f_s) / abs(f_s):>9.1e}")


def bench_l0(sizes, n=2000):
    ref = _load_transcription()
    print("GraphPgscps.fit vs the numpy transcription of the same method (sparsity = 3 p)")
    print(f"{'p':>5} {'quilta s':>10} {'numpy s':>10} {'ratio':>8} "
          f"{'f quilta':>14} {'f numpy':>14}")
    for p in sizes:
        X = _chain_data(p, n, seed=p)
        est = GraphPgscps(sparsity=3 * p, outer_maxiter=30)
        t_q, est = _timed(lambda: est.fit(X), 1)
        S = empirical_covariance(X)
        t0 = time.perf_counter()
        _, f_ref = ref.ref_homotopy(S, 3 * p, outer_maxiter=30)
        t_n = time.perf_counter() - t0
        print(f"{p:>5} {t_q:>10.4f} {t_n:>10.4f} {t_n / t_q:>7.1f}x "
              f"{est.objective_function_value:>14.8f} {f_ref:>14.8f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes only")
    args = parse_args(parser)
    if args.quick:  # a smoke run: small sizes, each call timed once
        bench_quic([10, 20], [500], repeats=1)
        bench_l0([10])
    else:
        bench_quic([10, 50, 100, 200], [1000, 10000])
        bench_l0([20, 50, 100])


if __name__ == "__main__":
    main()
