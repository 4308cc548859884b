"""MMPC-p causal discovery beside pybnesian and tigramite.

`run_test`: tests per second of `IndependenceCheck.run_test` (lagged covariance built once,
each test a k x k Cholesky) at k = 3, 7, 16 on T rows, beside the design-per-test road (numpy
lag stacking, a pandas frame, pybnesian's `LinearCorrelation.pvalue`) and tigramite's
`ParCorr.run_test` on the same design. `MMPC.fit` beside tigramite's `PCMCI.run_pcmci` with
`ParCorr` on planted VAR(1) data: seconds, edge precision and recall (lags folded, self-loops
left out). Ratios are from one run.

    PYTHONPATH=src python bench/bench_mmpc.py [--T 10000] [--N 10 20] [--fit-T 1000 10000] [--tau 1 5]
"""

import argparse
import time

import numpy as np
import pandas as pd

from _quick import parse_args
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.IndependenceCheck import (
    IndependenceCheck,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.MMPC import MMPC


def planted_var(N, T, seed=0, n_edges=None):
    rng = np.random.default_rng(seed)
    n_edges = n_edges or int(1.5 * N)
    edges = set()
    while len(edges) < n_edges:
        i, j = (int(v) for v in rng.integers(0, N, 2))
        if i != j:
            edges.add((i, j))
    A = 0.3 * np.eye(N)
    for i, j in edges:
        A[i, j] = 0.35 * rng.choice([-1, 1])
    x = np.zeros((T, N))
    noise = rng.normal(size=(T, N))
    for t in range(1, T):
        x[t] = A @ x[t - 1] + noise[t]
    return x, edges


def scores(found, edges):
    tp = len(found & edges)
    return (tp / len(found) if found else 1.0), tp / len(edges)


def design_road(data, x, y, z, tau):
    T = data.shape[0]
    cols = [data[: T - tau, x], data[tau:, y]]
    for v in [y] + z:
        for i in range(1, tau + 1):
            cols.append(data[tau - i: T - i, v])
    return np.column_stack(cols)


def bench_run_test(T, reps):
    try:
        import pybnesian as pb
    except ImportError:
        pb = None
    try:
        from tigramite.independence_tests.parcorr import ParCorr
    except ImportError:
        ParCorr = None
    data, _ = planted_var(20, T, seed=1)
    print(f"run_test: T = {T}, {reps} tests per road (tests per second)")
    for k, tau, z in ((3, 1, []), (7, 1, [2, 3, 4, 5]), (16, 2, [2, 3, 4, 5, 6, 7])):
        check = IndependenceCheck()
        check.set_data(data)
        check.run_test(0, 1, z, tau)  # builds the lag covariance once
        start = time.perf_counter()
        for _ in range(reps):
            p = check.run_test(0, 1, z, tau)
        ours = reps / (time.perf_counter() - start)
        line = f"  k = {k:2d}: ours {ours:10.0f}/s"
        if pb is not None:
            names = [str(i) for i in range(k)]
            start = time.perf_counter()
            for _ in range(reps):
                d = pd.DataFrame(design_road(data, 0, 1, z, tau), columns=names)
                lc = pb.LinearCorrelation(d)
                lc.pvalue("0", "1", names[2] if k == 3 else names[2:])
            peer = reps / (time.perf_counter() - start)
            line += f" | pandas+pybnesian {peer:8.0f}/s (x{ours / peer:.1f})"
        if ParCorr is not None:
            pc = ParCorr()
            start = time.perf_counter()
            for _ in range(reps):
                d = design_road(data, 0, 1, z, tau)
                pc.run_test_raw(d[:, :1], d[:, 1:2], d[:, 2:])
            peer = reps / (time.perf_counter() - start)
            line += f" | tigramite ParCorr {peer:8.0f}/s (x{ours / peer:.1f})"
        print(line + f"  p = {p:.3g}")


def bench_fit(N, T, tau):
    data, edges = planted_var(N, T, seed=N + T)
    start = time.perf_counter()
    m = MMPC().fit(pd.DataFrame(data), tau_max=tau)
    ours = time.perf_counter() - start
    found = {(int(i), int(j)) for i, j in zip(*np.nonzero(m.A_pred))}
    prec, rec = scores(found, edges)
    line = f"  N = {N:2d} T = {T:6d} tau = {tau}: MMPC {ours:7.2f} s  P {prec:.2f} R {rec:.2f}"
    try:
        from tigramite import data_processing as pp
        from tigramite.independence_tests.parcorr import ParCorr
        from tigramite.pcmci import PCMCI
    except ImportError:
        print(line)
        return
    start = time.perf_counter()
    pcmci = PCMCI(dataframe=pp.DataFrame(data), cond_ind_test=ParCorr(), verbosity=0)
    res = pcmci.run_pcmci(tau_max=tau, pc_alpha=0.2)
    peer = time.perf_counter() - start
    sig = res["p_matrix"][:, :, 1:] <= 0.05  # [cause, effect, lag]
    found_t = {(int(e), int(c)) for c, e in zip(*np.nonzero(sig.any(axis=2))) if c != e}
    prec_t, rec_t = scores(found_t, edges)
    print(line + f" | PCMCI {peer:7.2f} s  P {prec_t:.2f} R {rec_t:.2f} (x{peer / ours:.1f} faster)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--T", type=int, default=10_000)
    parser.add_argument("--reps", type=int, default=300)
    parser.add_argument("--N", type=int, nargs="+", default=[10, 20])
    parser.add_argument("--fit-T", type=int, nargs="+", default=[1_000, 10_000])
    parser.add_argument("--tau", type=int, nargs="+", default=[1, 5])
    args = parse_args(parser, T=1_000, reps=20, N=[5], fit_T=[500], tau=[1])
    bench_run_test(args.T, args.reps)
    print("MMPC.fit on planted VAR(1) data (edge precision P, recall R; beta = 0.05)")
    for N in args.N:
        for T in args.fit_T:
            for tau in args.tau:
                bench_fit(N, T, tau)


if __name__ == "__main__":
    main()
