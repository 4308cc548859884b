"""Sparse Hawkes causal discovery (`ContagionNh`'s learner) beside tick's Hawkes learners.

For K event types and `--events` events of an exponential Hawkes process with a planted sparse
impact matrix, simulated by thinning (tick's simulator when tick is installed), prints per
history length `Nh`: seconds of our fit, edge F1 of the recovered network and its
log-likelihood per event; and, when tick is installed, the same for `HawkesADM4` and
`HawkesExpKern` (L1) with the ratio of their seconds to ours, from one run.

    PYTHONPATH=src python bench/bench_contagion.py [--types 4 10 20] [--events 10000 100000] [--nh 50 200]
"""

import argparse
import time

import numpy as np

from _quick import parse_args
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionlib


def planted(K, seed):
    rng = np.random.default_rng(seed)
    A = np.zeros((K, K))
    for d in range(K):
        for c in rng.choice(K, size=2, replace=False):
            A[d, c] = rng.uniform(0.2, 0.35)
    return rng.uniform(0.05, 0.2, K), A, rng.uniform(0.8, 2.0, K)


def simulate(mu, A, beta, n_events, seed):
    """Ogata thinning of lambda_d(t) = mu_d + sum_i A[d, k_i] beta_d exp(-beta_d (t - t_i))."""
    rng = np.random.default_rng(seed)
    K = len(mu)
    state = np.zeros(K)
    t, times, types = 0.0, np.empty(n_events), np.empty(n_events, dtype=np.int64)
    n = 0
    while n < n_events:
        bound = mu.sum() + state.sum()
        w = rng.exponential(1 / bound)
        state *= np.exp(-beta * w)
        t += w
        lam = mu + state
        u = rng.uniform() * bound
        if u <= lam.sum():
            d = int(np.searchsorted(np.cumsum(lam), u))
            times[n], types[n] = t, d
            n += 1
            state += A[:, d] * beta
    return times, types


def f1(found, truth):
    tp = np.sum(found & truth)
    return 2 * tp / max(found.sum() + truth.sum(), 1)


def run_tick(times, types, K, beta, truth):
    from tick.hawkes import HawkesADM4, HawkesExpKern

    events = [times[types == k] - times[0] for k in range(K)]
    out = {}
    decay = float(np.mean(beta))
    for name, learner in (("HawkesADM4", HawkesADM4(decay, C=1e3, lasso_nuclear_ratio=1.0)),
                          ("HawkesExpKern", HawkesExpKern(decay, penalty="l1", C=1e3))):
        t0 = time.perf_counter()
        learner.fit(events)
        sec = time.perf_counter() - t0
        out[name] = (sec, f1(np.abs(learner.adjacency) > 0.05, truth),
                     float(learner.score()) if hasattr(learner, "score") else float("nan"))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--types", type=int, nargs="+", default=[4, 10, 20])
    ap.add_argument("--events", type=int, nargs="+", default=[10000, 100000])
    ap.add_argument("--nh", type=int, nargs="+", default=[50, 200])
    ap.add_argument("--itr-max", type=int, default=50)
    args = parse_args(ap, types=[4], events=[2000], nh=[50], itr_max=10)
    try:
        import tick.hawkes  # noqa: F401
        have_tick = True
    except ImportError:
        have_tick = False
        print("tick is not installed: only our learner is timed")
    for K in args.types:
        mu, A, beta = planted(K, seed=K)
        truth = A > 0
        for n in args.events:
            times, types = simulate(mu, A, beta, n + 1, seed=n + K)
            for nh in args.nh:
                t0 = time.perf_counter()
                rec = contagionlib.ContagionNh(times, types, nh, decayfunc="exp", itr_max=args.itr_max,
                                               sparse_level=0.9, epsilon=0.05)
                sec = time.perf_counter() - t0
                lp = rec["learned_params"]
                ours = f1(lp["A"] > 0, truth)
                line = (f"K={K:3d} events={n:7d} Nh={nh:4d}  ours {sec:8.3f} s  F1 {ours:.3f}  "
                        f"loglik/event {lp['loglik'][-1] / n:.4f}  iterations {len(lp['loglik'])}")
                if have_tick:
                    try:
                        for name, (tsec, tf1, tll) in run_tick(times, types, K, beta, truth).items():
                            line += f" | {name} {tsec:.3f} s (x{tsec / sec:.2f}) F1 {tf1:.3f} loglik {tll:.4f}"
                    except Exception as exc:  # a peer failure is reported, not fatal
                        line += f" | tick failed: {exc!r}"
                print(line, flush=True)


if __name__ == "__main__":
    main()
