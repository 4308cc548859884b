"""SRU.fit against tigramite's PCMCI with ParCorr on Lorenz-96 series.

For each number of nodes N and series length T the same simulated Lorenz-96 series (forcing
10, RK4 steps of 0.01, sampled every 5 steps, small observation noise) goes to both methods:
SRU with one feature per node and a fixed number of training iterations, PCMCI with the
partial-correlation test up to lag 2. Reported per case: seconds of each, their ratio (one
run each), and the AUROC of each graph against the true parents (i-2, i-1, i+1 of node i, the
diagonal left out). PCMCI's score of a link is the largest |partial correlation| over its lags.

    PYTHONPATH=src python bench/bench_sru.py [--nodes 5 10 20] [--lengths 500 2000] [--iters 30]
"""

import argparse
import time

import numpy as np
import torch
from sklearn.metrics import roc_auc_score

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.sru import SRU
from _quick import parse_args


def lorenz96(n, T, forcing=10.0, dt=0.01, every=5, seed=0):
    rng = np.random.default_rng(seed)

    def deriv(x):
        return (np.roll(x, -1) - np.roll(x, 2)) * np.roll(x, 1) - x + forcing

    x = forcing + rng.normal(0, 0.1, n)
    out = np.empty((T, n))
    for t in range(500 + T * every):
        k1 = deriv(x)
        k2 = deriv(x + dt / 2 * k1)
        k3 = deriv(x + dt / 2 * k2)
        k4 = deriv(x + dt * k3)
        x = x + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        if t >= 500 and (t - 500) % every == 0:
            out[(t - 500) // every] = x
    out += rng.normal(0, 0.1, out.shape)
    truth = np.zeros((n, n))
    for i in range(n):
        for d in (-2, -1, 1):
            truth[i, (i + d) % n] = 1
    return out, truth


def auroc(truth, graph):
    off = ~np.eye(len(truth), dtype=bool)
    return roc_auc_score(truth[off], graph[off])


def run_sru(x, iters):
    np.random.seed(0)
    torch.manual_seed(0)
    n = x.shape[1]
    est = SRU(n, 1, dim_stats=10, mu2=1.0, block_size=20, max_iters=iters, learning_rate=0.01,
              stopping_threshold=0.0)
    start = time.perf_counter()
    est.fit((x - x.mean(0)) / x.std(0), [f"x{i}" for i in range(n)], "single_feature")
    seconds = time.perf_counter() - start
    return seconds, est.compute_weighted_graph()


def run_pcmci(x):
    from tigramite import data_processing as pp
    from tigramite.independence_tests.parcorr import ParCorr
    from tigramite.pcmci import PCMCI

    start = time.perf_counter()
    pcmci = PCMCI(dataframe=pp.DataFrame(x), cond_ind_test=ParCorr(), verbosity=0)
    res = pcmci.run_pcmci(tau_min=1, tau_max=2, pc_alpha=0.05)
    seconds = time.perf_counter() - start
    val = np.abs(res["val_matrix"][:, :, 1:]).max(axis=2)  # [cause, effect]
    return seconds, val.T


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, nargs="+", default=[5, 10, 20])
    parser.add_argument("--lengths", type=int, nargs="+", default=[500, 2000])
    parser.add_argument("--iters", type=int, default=30)
    args = parse_args(parser, nodes=[5], lengths=[100], iters=2)
    torch.set_num_threads(1)
    if not args.quick:  # a quick run is a smoke run: nothing is warmed
        run_sru(lorenz96(2, 60)[0], 1)  # first use of the optimiser loads PyTorch's lazy modules
    print(f"{'N':>3} {'T':>5} {'SRU s':>8} {'PCMCI s':>8} {'ratio':>7} {'SRU AUROC':>10} {'PCMCI AUROC':>12}")
    for n in args.nodes:
        for T in args.lengths:
            x, truth = lorenz96(n, T)
            s_sec, s_graph = run_sru(x, args.iters)
            p_sec, p_graph = run_pcmci(x)
            print(f"{n:>3} {T:>5} {s_sec:>8.2f} {p_sec:>8.2f} {s_sec / p_sec:>7.1f} "
                  f"{auroc(truth, s_graph):>10.3f} {auroc(truth, p_graph):>12.3f}")


if __name__ == "__main__":
    main()
