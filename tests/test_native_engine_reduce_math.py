"""Single- and two-series reducer kernels of the engine against numpy, scipy, statsmodels,
scikit-learn and tsfresh."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
import scipy.fft
import scipy.stats
from sklearn.metrics import mutual_info_score
from statsmodels.tsa.stattools import acf

from quilta_ts_libs._native import engine_reduce as er

RNG = np.random.default_rng(17)
SERIES = {
    "fixed": np.array([3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0, 6.0]),
    "random": RNG.normal(3.0, 2.0, size=257),
    "long": RNG.standard_t(4, size=2049),
    "single": np.array([2.5]),
}


def tsfresh_binned_entropy(x, max_bins):
    hist, _ = np.histogram(x, bins=max_bins)
    probs = hist / x.size
    probs[probs == 0] = 1.0
    return -np.sum(probs * np.log(probs))


def tsfresh_c3(x, lag):
    n = x.size
    if 2 * lag >= n:
        return 0.0
    return np.mean((np.roll(x, 2 * -lag) * np.roll(x, -lag) * x)[0 : (n - 2 * lag)])


UNARY = [
    ("sum", np.sum),
    ("mean", np.mean),
    ("standard_deviation", np.std),
    ("skewness", lambda x: scipy.stats.skew(x, bias=True)),
    ("kurtosis", lambda x: scipy.stats.kurtosis(x, fisher=True, bias=True)),
    ("min", np.min),
    ("max", np.max),
    ("median", np.median),
    ("abs_energy", lambda x: np.dot(x, x)),
    ("abs_sum_of_changes", lambda x: np.sum(np.abs(np.diff(x)))),
    ("entropy", lambda x: tsfresh_binned_entropy(x, 10)),
    ("distance_variance", None),  # checked in the distance-statistics test
]


@pytest.mark.parametrize("name", ["fixed", "random", "long"])
@pytest.mark.parametrize("reducer,reference", [u for u in UNARY if u[1] is not None])
def test_unary_reducers_match_references(reducer, reference, name):
    x = SERIES[name]
    np.testing.assert_allclose(getattr(er, reducer)(x), reference(x), rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("name", ["fixed", "random", "long", "single"])
def test_sum_mean_std_are_numpys_bit_for_bit(name):
    x = SERIES[name]
    assert er.sum(x) == np.sum(x)
    assert er.mean(x) == np.mean(x)
    assert er.standard_deviation(x) == np.std(x)


@pytest.mark.parametrize("name", ["fixed", "random", "long", "single"])
@pytest.mark.parametrize(
    "reducer,reference",
    [
        ("fft", lambda x: np.abs(np.fft.rfft(x))),
        ("discrete_cosine", lambda x: scipy.fft.dct(x, type=2, norm=None)),
        ("auto_correlation", lambda x: acf(x, nlags=x.size - 1, adjusted=False, fft=False)),
    ],
)
def test_array_reducers_match_references(reducer, reference, name):
    x = SERIES[name]
    if reducer == "auto_correlation" and x.size == 1:
        pytest.skip("one value has no variance")
    want = reference(x)
    got = getattr(er, reducer)(x)
    assert got.shape == want.shape
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-9 * max(1.0, np.abs(want).max()))


@pytest.mark.parametrize("n", [7, 100, 997])  # odd, even, prime lengths through the FFT
def test_fft_of_awkward_lengths(n):
    x = np.random.default_rng(n).normal(size=n)
    np.testing.assert_allclose(er.fft(x), np.abs(np.fft.rfft(x)), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("q", [0, 12.5, 25, 50, 63.7, 99, 100])
@pytest.mark.parametrize("name", ["fixed", "random", "single"])
def test_percentile_matches_numpy(q, name):
    x = SERIES[name]
    assert er.percentile(x, q) == pytest.approx(np.percentile(x, q), rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("q", [-1.0, 100.5, float("nan")])
def test_percentile_refuses_quantiles_outside_percent_range(q):
    with pytest.raises(ValueError, match="percentile"):
        er.percentile(SERIES["fixed"], q)


@pytest.mark.parametrize(
    "lo,hi,k,normalize",
    [(-3.0, 9.0, 4, False), (-3.0, 9.0, 4, True), (0.0, 1.0, 10, False), (2.0, 2.0, 3, False), (-10, 10, 7, True)],
)
def test_histogram_matches_numpy(lo, hi, k, normalize):
    x = np.concatenate([SERIES["random"], SERIES["fixed"], [np.nan]])
    got = er.histogram(x, lo, hi, k, normalize)
    want, _ = np.histogram(x[~np.isnan(x)], bins=k, range=(lo, hi), density=normalize)
    np.testing.assert_allclose(got, want, rtol=1e-12)


def test_histogram_refuses_a_reversed_range_and_no_bins():
    with pytest.raises(ValueError, match="larger"):
        er.histogram(SERIES["fixed"], 1.0, 0.0, 3, False)
    with pytest.raises(ValueError, match="at least 1"):
        er.histogram(SERIES["fixed"], 0.0, 1.0, 0, False)


def test_cdf_is_the_empirical_distribution_at_the_upper_edges():
    x = SERIES["random"]
    edges = np.linspace(0.0, 6.0, 7)[1:]
    want = np.searchsorted(np.sort(x), edges, side="right") / x.size
    np.testing.assert_allclose(er.cdf(x, 0.0, 6.0, 6), want)


@pytest.mark.parametrize("lag", [0, 1, 3, 4, 200])
def test_c3_matches_tsfresh(lag):
    x = SERIES["fixed"] if lag != 200 else SERIES["random"]
    assert er.c3(x, lag) == pytest.approx(tsfresh_c3(x, lag), rel=1e-12, abs=1e-12)


def test_integral_and_regression_use_the_ticks():
    x = SERIES["random"]
    ticks = np.cumsum(RNG.integers(1, 5, size=x.size)).astype(np.int64) + 1_700_000_000_000
    assert er.integral(ticks, x) == pytest.approx(np.trapezoid(x, ticks.astype(float)), rel=1e-10)
    want = scipy.stats.linregress(ticks.astype(float), x)
    got = er.regression(ticks, x, True)
    for key, ref in [
        ("slope", want.slope),
        ("intercept", want.intercept),
        ("r_value", want.rvalue),
        ("p_value", want.pvalue),
        ("std_err", want.stderr),
        ("intercept_stderr", want.intercept_stderr),
    ]:
        assert got[key] == pytest.approx(ref, rel=1e-7), key


def test_regression_through_the_origin_matches_ols_without_constant():
    import statsmodels.api as sm

    ticks = np.arange(1, 60, dtype=np.int64)
    x = 0.3 * ticks + RNG.normal(size=ticks.size)
    res = sm.OLS(x, ticks.astype(float)).fit()
    got = er.regression(ticks, x, False)
    assert got["slope"] == pytest.approx(res.params[0], rel=1e-10)
    assert got["std_err"] == pytest.approx(res.bse[0], rel=1e-10)
    assert got["p_value"] == pytest.approx(res.pvalues[0], rel=1e-8, abs=1e-300)
    assert got["r_value"] ** 2 == pytest.approx(res.rsquared, rel=1e-10)
    assert got["intercept"] == 0.0


def test_energy_ratio_and_describe():
    x = SERIES["random"]
    assert er.energy_ratio(x, 7.5) == pytest.approx(np.sum(x**2) / 7.5, rel=1e-12)
    d = er.describe(x)
    assert d["count"] == x.size
    q = np.percentile(x, [25, 50, 75])
    np.testing.assert_allclose(
        [d["mean"], d["std"], d["min"], d["25%"], d["50%"], d["75%"], d["max"]],
        [x.mean(), x.std(), x.min(), *q, x.max()],
        rtol=1e-12,
    )


EMPTY = np.array([], dtype=float)


@pytest.mark.parametrize(
    "call,want",
    [
        (lambda x: er.sum(x), 0.0),
        (lambda x: er.mean(x), np.nan),
        (lambda x: er.standard_deviation(x), np.nan),
        (lambda x: er.skewness(x), np.nan),
        (lambda x: er.median(x), np.nan),
        (lambda x: er.percentile(x, 50), np.nan),
        (lambda x: er.abs_energy(x), np.nan),
        (lambda x: er.entropy(x), np.nan),
        (lambda x: er.c3(x, 1), np.nan),
    ],
)
def test_empty_input_gives_nan_and_sum_zero(call, want):
    got = call(EMPTY)
    if np.isnan(want):
        assert np.isnan(got)
    else:
        assert got == want
    assert er.fft(EMPTY).size == 0 and er.auto_correlation(EMPTY).size == 0


@pytest.mark.parametrize(
    "reducer", ["sum", "mean", "standard_deviation", "skewness", "min", "max", "median", "entropy", "abs_energy"]
)
def test_nan_propagates(reducer):
    x = SERIES["fixed"].copy()
    x[3] = np.nan
    assert np.isnan(getattr(er, reducer)(x))


def test_constant_series_moments_are_nan_as_in_scipy():
    x = np.full(10, 4.2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # scipy warns of the cancellation
        assert np.isnan(er.skewness(x)) and np.isnan(scipy.stats.skew(x))
    assert np.isnan(er.kurtosis(x))
    assert er.standard_deviation(x) == np.std(x)  # numpy keeps the rounding residue too


def test_kernels_refuse_copies():
    with pytest.raises(TypeError):
        er.sum([1.0, 2.0])
    with pytest.raises(TypeError):
        er.sum(np.arange(3))  # int64: the caller converts once


# Two-series statistics.

X = RNG.normal(size=300)
Y = 0.6 * X + RNG.normal(size=300)


def test_correlation_matches_scipy():
    assert er.correlation(X, Y) == pytest.approx(scipy.stats.pearsonr(X, Y).statistic, rel=1e-12)
    assert np.isnan(er.correlation(X, np.ones_like(X)))
    with pytest.raises(ValueError, match="differ in length"):
        er.correlation(X, Y[:-1])


@pytest.mark.parametrize("n,m", [(300, 300), (50, 20), (3000, 3000)])
def test_cross_correlation_and_convolve_match_numpy(n, m):
    x = np.random.default_rng(n).normal(size=n)
    y = np.random.default_rng(m + 1).normal(size=m)
    a = (x - x.mean()) / (x.std() * n)
    b = (y - y.mean()) / y.std()
    np.testing.assert_allclose(er.cross_correlation(x, y), np.correlate(a, b, "full"), atol=1e-12)
    want = np.convolve(x, y, "full")
    np.testing.assert_allclose(er.convolve(x, y), want, atol=1e-10 * np.abs(want).max())


def test_cross_correlation_at_zero_shift_is_pearson():
    cc = er.cross_correlation(X, Y)
    assert cc[X.size - 1] == pytest.approx(scipy.stats.pearsonr(X, Y).statistic, rel=1e-12)


def binned_labels(x, k):
    edges = np.histogram_bin_edges(x, bins=k)
    return np.clip(np.searchsorted(edges, x, side="right") - 1, 0, k - 1)


@pytest.mark.parametrize("n", [4, 20, 300, 2000])
def test_mutual_information_matches_sklearn_on_sqrt_bins(n):
    x = np.random.default_rng(n).normal(size=n)
    y = x**2 + np.random.default_rng(n + 1).normal(size=n)
    k = max(int(np.floor(np.sqrt(n / 5))), 1)
    want = mutual_info_score(binned_labels(x, k), binned_labels(y, k))
    assert er.mutual_information(x, y) == pytest.approx(want, rel=1e-10, abs=1e-12)


def dcov_sqr_reference(x, y):
    a = np.abs(x[:, None] - x[None, :])
    b = np.abs(y[:, None] - y[None, :])
    A = a - a.mean(0) - a.mean(1)[:, None] + a.mean()
    B = b - b.mean(0) - b.mean(1)[:, None] + b.mean()
    return (A * B).mean()


@pytest.mark.parametrize("ties", [False, True])
@pytest.mark.parametrize("n", [2, 15, 400])  # direct sums below 65 values, sort-based above
def test_distance_statistics_are_v_statistics(n, ties):
    x = np.random.default_rng(n).normal(size=n)
    y = np.sin(x) + 0.1 * np.random.default_rng(n + 7).normal(size=n)
    if ties:
        x, y = np.round(x, 1), np.round(y, 1)
    vxy, vxx, vyy = dcov_sqr_reference(x, y), dcov_sqr_reference(x, x), dcov_sqr_reference(y, y)
    assert er.distance_covariance(x, y) == pytest.approx(np.sqrt(vxy), rel=1e-9)
    assert er.distance_variance(x) == pytest.approx(np.sqrt(vxx), rel=1e-9)
    assert er.distance_correlation(x, y) == pytest.approx(np.sqrt(vxy / np.sqrt(vxx * vyy)), rel=1e-9)
    assert er.distance_correlation(x, np.ones(n)) == 0.0


# dcor compiles its numba kernels when it loads, far longer than they run on 300 values: the
# child runs the same kernels as plain Python (NUMBA_DISABLE_JIT) and leaves its row-wise
# gufuncs, which these two statistics do not call, uncompiled.
DCOR_CHILD = """
import sys
import numba
numba.guvectorize = lambda *args, **kwargs: (lambda function: function)
import numpy as np
try:
    import dcor
except ImportError:
    print("missing")
    sys.exit(0)
x, y = np.load(sys.argv[1]), np.load(sys.argv[2])
print(float(dcor.distance_covariance(x, y)).hex(), float(dcor.distance_correlation(x, y)).hex())
"""


@pytest.mark.reference
def test_distance_statistics_beside_dcor(reference_peer, tmp_path):
    np.save(tmp_path / "x.npy", X)
    np.save(tmp_path / "y.npy", Y)
    env = dict(os.environ, NUMBA_DISABLE_JIT="1")
    done = subprocess.run([sys.executable, "-c", DCOR_CHILD, str(tmp_path / "x.npy"), str(tmp_path / "y.npy")],
                          capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    if done.stdout.strip() == "missing":
        reference_peer("dcor")  # skips, or fails under CI
    dcov, dcorr = (float.fromhex(v) for v in done.stdout.split())
    assert er.distance_covariance(X, Y) == pytest.approx(dcov, rel=1e-9)
    assert er.distance_correlation(X, Y) == pytest.approx(dcorr, rel=1e-9)
