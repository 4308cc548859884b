"""Spectra of the feature table (the C++ kernels) at a prime and a power-of-two length, beside numpy.

A transform whose length has a large prime factor costs as much as one at a smooth length of
the same order: 65 521 (prime) and 65 536 (2^16) should take times of the same order, and both
a few times numpy's pocketfft at most (the cosine transform of a long series goes through the
same Fourier transform). Ratios are our time divided by numpy's / SciPy's.

    PYTHONPATH=src python bench/bench_fft.py [--repeat 20]
"""

import argparse
import time

import numpy as np
import scipy.fft
import scipy.signal
import scipy.stats

from quilta_ts_libs import _native
from _quick import parse_args


def table(x, name):
    """The feature table's value(s) of `name` for one window holding the column x."""
    matrix, _ = _native.features.batch_feature_matrix(x.reshape(1, -1, 1), [name], [None], [], [])
    return matrix[0]


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20)
    args = parse_args(parser, repeat=1)

    print(f"{'quantity':<24}{'n':>8}{'ours ms':>10}{'numpy ms':>10}{'ratio':>8}{'max err':>10}")
    for n in (65521, 65536):
        x = np.random.default_rng(n).normal(size=n)
        cases = [
            (
                "fft_coefficient_abs",
                lambda: table(x, "fft_coefficient_abs"),
                lambda: np.abs(np.fft.rfft(x)),
            ),
            (
                "discrete_cosine",
                lambda: table(x, "discrete_cosine"),
                lambda: scipy.fft.dct(x, type=2),
            ),
            (
                "fft_spectral_entropy",
                lambda: table(x, "fft_spectral_entropy"),
                lambda: scipy.stats.entropy(scipy.signal.periodogram(x, 2.0)[1], base=2),
            ),
        ]
        for name, ours, ref in cases:
            got, want = np.asarray(ours(), float), np.asarray(ref(), float)
            err = np.max(np.abs(got - want)) / np.max(np.abs(want))
            t_ours = best_time(ours, args.repeat)
            t_ref = best_time(ref, args.repeat)
            print(
                f"{name:<24}{n:>8}{t_ours * 1e3:>10.2f}{t_ref * 1e3:>10.2f}"
                f"{t_ours / t_ref:>8.2f}{err:>10.1e}"
            )


if __name__ == "__main__":
    main()
