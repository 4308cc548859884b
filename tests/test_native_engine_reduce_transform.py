"""Value transforms, seeded noise and peak marking of the engine against numpy, pandas,
scikit-learn and statsmodels."""

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler
from statsmodels.tsa.seasonal import seasonal_decompose

from quilta_ts_libs._native import engine_reduce as er

RNG = np.random.default_rng(3)
X = RNG.normal(5.0, 2.0, size=120)


@pytest.mark.parametrize("a,b", [(0.0, 1.0), (0.0, 10.0), (-2.0, 3.5)])
def test_min_max_scaler_matches_sklearn(a, b):
    want = MinMaxScaler(feature_range=(a, b)).fit_transform(X[:, None])[:, 0]
    np.testing.assert_allclose(er.min_max_scaler(X, a, b), want, rtol=1e-12, atol=1e-12)


def test_min_max_scaler_default_pair_reverses_the_order():
    got = er.min_max_scaler(X, 1.0, 0.0)
    assert got[np.argmin(X)] == 1.0 and got[np.argmax(X)] == 0.0
    np.testing.assert_allclose(got, 1.0 - er.min_max_scaler(X, 0.0, 1.0), atol=1e-12)


def test_min_max_scaler_constant_maps_to_the_first_bound_and_nan_propagates():
    np.testing.assert_array_equal(er.min_max_scaler(np.full(4, 3.0), 2.0, 7.0), np.full(4, 2.0))
    assert np.isnan(er.min_max_scaler(np.array([1.0, np.nan, 2.0]), 0.0, 1.0)).all()


def test_zscore_with_series_statistics_and_given_ones():
    values, mean, sd = er.zscore(X)
    assert (mean, sd) == (np.mean(X), np.std(X))
    np.testing.assert_allclose(values, (X - X.mean()) / X.std(), rtol=1e-12)
    values, mean, sd = er.zscore(X, 1.0, 2.0)
    np.testing.assert_allclose(values, (X - 1.0) / 2.0, rtol=1e-15)
    with pytest.raises(ValueError, match="both"):
        er.zscore(X, 1.0, None)


def test_difference_drops_the_first_and_ema_starts_at_the_first():
    np.testing.assert_array_equal(er.difference(X), np.diff(X))
    assert er.difference(X[:1]).size == 0
    for c in (0.0, 0.3, 0.9, 1.0):
        want = pd.Series(X).ewm(alpha=1.0 - c, adjust=False).mean().to_numpy() if c < 1.0 else np.full(X.size, X[0])
        np.testing.assert_allclose(er.ema(X, c), want, rtol=1e-12)
    with pytest.raises(ValueError, match="smoothing"):
        er.ema(X, 1.5)


@pytest.mark.parametrize("n,m", [(12, 4), (10, 3), (7, 7), (7, 1), (100, 9)])
def test_paa_buckets(n, m):
    x = np.arange(n, dtype=float) ** 1.5
    starts, means = er.paa(x, m)
    bounds = [j * n // m for j in range(m + 1)]
    np.testing.assert_array_equal(starts, bounds[:-1])
    np.testing.assert_allclose(means, [x[bounds[j] : bounds[j + 1]].mean() for j in range(m)], rtol=1e-12)


def test_paa_refuses_more_buckets_than_values():
    with pytest.raises(ValueError, match="exceed"):
        er.paa(X[:3], 4)
    with pytest.raises(ValueError, match="at least 1"):
        er.paa(X, 0)


def test_sax_uniform_bins_clamped():
    x = np.array([-1.0, 0.0, 0.24, 0.25, 0.5, 0.99, 1.0, 7.0, np.nan])
    got = er.sax(x, 0.0, 1.0, 4)
    np.testing.assert_array_equal(got[:-1], [0, 0, 0, 1, 2, 3, 3, 3])
    assert np.isnan(got[-1])
    with pytest.raises(ValueError, match="below"):
        er.sax(x, 1.0, 1.0, 4)


def test_fit_regression_is_least_squares_on_trend_and_one_harmonic():
    ticks = np.cumsum(RNG.integers(1, 4, size=90)).astype(np.int64) + 10_000
    t = (ticks - ticks[0]).astype(float)
    p = 24.0
    design = np.column_stack([np.ones_like(t), t, np.sin(2 * np.pi * t / p), np.cos(2 * np.pi * t / p)])
    y = 0.05 * t + 2 * np.sin(2 * np.pi * t / p) + RNG.normal(size=t.size)
    beta, *_ = np.linalg.lstsq(design, y, rcond=None)
    np.testing.assert_allclose(er.fit_regression(ticks, y, p), design @ beta, rtol=1e-9, atol=1e-9)
    with pytest.raises(ValueError, match="periodicity"):
        er.fit_regression(ticks, y, 0.0)


@pytest.mark.parametrize("period", [4, 7, 12])
@pytest.mark.parametrize("multiplicative", [False, True])
def test_decompose_matches_statsmodels(period, multiplicative):
    n = 6 * period + 3
    t = np.arange(n)
    x = 10 + 0.1 * t + np.sin(2 * np.pi * t / period) + 0.2 * RNG.normal(size=n)
    model = "multiplicative" if multiplicative else "additive"
    want = seasonal_decompose(x, model=model, period=period)
    trend, seasonal, resid = er.decompose(x, period, multiplicative)
    np.testing.assert_allclose(trend, want.trend, rtol=1e-10, equal_nan=True)
    np.testing.assert_allclose(seasonal, want.seasonal, rtol=1e-10)
    np.testing.assert_allclose(resid, want.resid, rtol=1e-9, atol=1e-10, equal_nan=True)


@pytest.mark.parametrize(
    "x,period,multiplicative,match",
    [
        (np.ones(7), 4, False, "two complete seasons"),
        (np.ones(10), 1, False, "at least 2"),
        (np.r_[np.ones(9), 0.0], 4, True, "positive"),
        (np.r_[np.ones(9), np.nan], 4, False, "NaN"),
    ],
)
def test_decompose_refuses_unfit_input(x, period, multiplicative, match):
    with pytest.raises(ValueError, match=match):
        er.decompose(x, period, multiplicative)


def test_awgn_is_reproducible_per_seed_and_counter():
    a = er.awgn(X, 0.0, 1.0, 42, 0)
    np.testing.assert_array_equal(a, er.awgn(X, 0.0, 1.0, 42, 0))
    assert not np.array_equal(a, er.awgn(X, 0.0, 1.0, 42, 1))
    assert not np.array_equal(a, er.awgn(X, 0.0, 1.0, 43, 0))


def test_awgn_noise_has_the_asked_moments_and_nan_takes_the_series_ones():
    x = np.zeros(200_000)
    noise = er.awgn(x, 2.0, 0.5, 42, 0)
    assert noise.mean() == pytest.approx(2.0, abs=0.01)
    assert noise.std() == pytest.approx(0.5, rel=0.01)
    # NaN mean and sd: the series' mean and population sd, the same draws scaled.
    y = RNG.normal(3.0, 2.0, size=500)
    z = er.awgn(np.zeros(500), 0.0, 1.0, 42, 7)
    np.testing.assert_allclose(er.awgn(y, np.nan, np.nan, 42, 7), y + y.mean() + y.std() * z, rtol=1e-12)
    np.testing.assert_allclose(er.awgn(y, 1.0, np.nan, 42, 7), y + 1.0 + y.std() * z, rtol=1e-12)


def test_mwgn_scales_the_values():
    y = RNG.normal(3.0, 2.0, size=500)
    z = er.awgn(np.zeros(500), 0.0, 1.0, 42, 2)
    np.testing.assert_allclose(er.mwgn(y, 0.1, 42, 2), y * (1 + 0.1 * z), rtol=1e-12)
    np.testing.assert_allclose(er.mwgn(y, np.nan, 42, 2), y * (1 + y.std() * z), rtol=1e-12)
    with pytest.raises(ValueError, match="negative"):
        er.mwgn(y, -1.0, 42, 2)


def peaks_reference(y, lag, threshold, influence):
    signals = np.zeros(len(y))
    filtered = np.array(y, dtype=float)
    avg, sd = np.mean(y[:lag]), np.std(y[:lag])
    for i in range(lag, len(y)):
        if abs(y[i] - avg) > threshold * sd:
            signals[i] = 1 if y[i] > avg else -1
            filtered[i] = influence * y[i] + (1 - influence) * filtered[i - 1]
        avg, sd = np.mean(filtered[i - lag + 1 : i + 1]), np.std(filtered[i - lag + 1 : i + 1])
    return signals


@pytest.mark.parametrize("lag,threshold,influence", [(5, 2.0, 0.0), (10, 3.0, 0.5), (3, 1.0, 1.0)])
def test_moving_avg_peak_trough_matches_the_smoothed_z_score(lag, threshold, influence):
    y = RNG.normal(size=200)
    y[[50, 120]] += 8
    y[[80]] -= 8
    want = peaks_reference(y, lag, threshold, influence)
    np.testing.assert_array_equal(er.moving_avg_peak_trough(y, lag, threshold, influence), want)
    np.testing.assert_array_equal(er.moving_avg_peak_trough(y, lag, threshold, influence, "PEAK"), np.maximum(want, 0))
    np.testing.assert_array_equal(
        er.moving_avg_peak_trough(y, lag, threshold, influence, "TROUGH"), np.minimum(want, 0)
    )
    assert not er.moving_avg_peak_trough(y, lag, threshold, influence)[:lag].any()
