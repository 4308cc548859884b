"""Period detection: Welch periodogram tables against scipy, phase-mean errors against a direct
numpy computation, the trend filters, and known periods of synthetic seasonal series."""

import numpy as np
import pytest
from scipy.interpolate import LSQUnivariateSpline
from scipy.signal import medfilt, welch

from quilta_ts_libs.deps.vorn.time_series.utils import cycle_finder as cf
from quilta_ts_libs.vorn.estimators.time_series.models import cycle_finder as model_path


def seasonal(period, n=360, seed=0, noise=0.3):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    shape = np.sin(2 * np.pi * t / period) + 0.5 * np.cos(4 * np.pi * t / period)
    return 10 + 0.02 * t + shape + noise * rng.normal(size=n)


def test_forecaster_path_exposes_the_same_functions():
    for name in cf.__all__:
        assert getattr(model_path, name) is getattr(cf, name)


def test_periodogram_table_of_100_samples_against_welch():
    x = np.random.default_rng(3).normal(size=100)
    periods, power = cf.periodogram(x)
    freqs, ref = welch(x, 1.0, scaling="spectrum", nperseg=50)  # upper bound 33, nperseg 50
    assert periods.tolist() == [50, 25, 17, 12, 10, 8, 7, 6, 5, 4]
    assert power[0] == 0.0  # the segment length itself
    np.testing.assert_allclose(power[1:4], ref[[2, 3, 4]], rtol=1e-12)
    assert power[7] == pytest.approx(max(ref[8], ref[9]), rel=1e-12)  # 50/8, 50/9 -> 6
    assert power[9] == pytest.approx(max(ref[12], ref[13], ref[14]), rel=1e-12)  # -> 4


@pytest.mark.parametrize(
    "n, max_period, first, last",
    [
        (14, None, 4, 4),  # nperseg 7: raw periods 7, 4, 2
        (5000, None, 512, 4),  # bound capped at 512, nperseg 1024 cut away
        (100, 60, 50, 4),  # explicit bound above every period: table starts at its first entry
    ],
)
def test_periodogram_band(n, max_period, first, last):
    periods, power = cf.periodogram(np.random.default_rng(1).normal(size=n), 4, max_period)
    assert (periods[0], periods[-1]) == (first, last)
    assert np.all(np.diff(periods) < 0) and periods.shape == power.shape


def test_periodogram_keeps_short_end_for_small_min_period():
    periods, _ = cf.periodogram(np.random.default_rng(1).normal(size=100), min_period=2)
    assert periods[-1] == 2


def test_periodogram_peaks_strongest_first_with_neighbours():
    peaks = cf.periodogram_peaks(seasonal(12, noise=0.0), thresh=0.05)
    periods, _ = cf.periodogram(seasonal(12, noise=0.0))
    assert peaks[0][0] == 12
    powers = [p[1] for p in peaks]
    assert powers == sorted(powers, reverse=True)
    for period, _, shorter, longer in peaks:
        i = periods.tolist().index(period)
        assert shorter == periods[min(i + 1, len(periods) - 1)]
        assert longer == periods[max(i - 1, 0)]
    assert cf.periodogram_peaks(np.random.default_rng(0).normal(size=14)) == [
        [4, pytest.approx(cf.periodogram(np.random.default_rng(0).normal(size=14))[1][0]), 4, 4]
    ]


@pytest.mark.parametrize(
    "data, kwargs",
    [
        (np.full(50, 3.0), {}),  # constant: zero power everywhere
        (np.full(50, 3.0), {"thresh": 0}),  # no power: None before the threshold matters
        (np.random.default_rng(0).normal(size=13), {}),  # table empty or only the zeroed entry
        (seasonal(12), {"thresh": 1.5}),  # keep above every power
    ],
)
def test_periodogram_peaks_none(data, kwargs):
    assert cf.periodogram_peaks(data, **kwargs) is None


def test_periodogram_peaks_refuses_bad_threshold_and_missing_values():
    with pytest.raises(ValueError):
        cf.periodogram_peaks(seasonal(12), thresh=0)
    x = seasonal(12)
    x[5] = np.nan
    with pytest.raises(ValueError):
        cf.periodogram_peaks(x)


@pytest.mark.parametrize(
    "period, mse, seasons",
    [
        (3, 0.0, [1.0, 2.0, 3.0]),
        (2, 1.5, [2.0, 2.0]),
        (1, 0.96, [2.0]),
        (4, np.nan, [1.5, 2.5, 3.0, 1.0]),
        (7, np.nan, [1, 2, 3, 1, 2, 3, np.nan]),
    ],
)
def test_generalized_cross_validation_error_small_cases(period, mse, seasons):
    got_mse, got_seasons = cf.generalized_cross_validation_error([1, 2, 3, 1, 2, 3], period)
    np.testing.assert_allclose(got_mse, mse, rtol=1e-12)
    np.testing.assert_allclose(got_seasons, seasons, rtol=1e-12)


def test_generalized_cross_validation_error_is_leave_one_out_error():
    x = np.random.default_rng(5).normal(size=97)
    for period in (1, 5, 12):
        errors = []
        for i in range(x.size):
            phase = np.arange(i % period, x.size, period)
            others = phase[phase != i]
            errors.append(x[i] - x[others].mean())
        mse, seasons = cf.generalized_cross_validation_error(x, period)
        assert mse == pytest.approx(np.mean(np.square(errors)), rel=1e-10)
        np.testing.assert_allclose(
            seasons, [x[j::period].mean() for j in range(period)], rtol=1e-12
        )


def test_generalized_cross_validation_error_refuses_periods_without_phases():
    with pytest.raises(IndexError):
        cf.generalized_cross_validation_error([1.0, 2.0], 0)
    with pytest.raises(ValueError):
        cf.generalized_cross_validation_error([1.0, 2.0], -1)


def test_median_filter_interior_matches_scipy_and_ends_stay():
    assert cf.median_filter([5, 1, 4, 2, 3, 9, 0], 5).tolist() == [5, 1, 3, 3, 3, 9, 0]
    x = np.random.default_rng(2).normal(size=301)
    for window in (3, 19, 101):
        h = window // 2
        got = cf.median_filter(x, window)
        np.testing.assert_array_equal(got[h:-h], medfilt(x, window)[h:-h])
        np.testing.assert_array_equal(got[:h], x[:h])
        np.testing.assert_array_equal(got[-h:], x[-h:])
    # An even window spans window + 1 values.
    np.testing.assert_array_equal(cf.median_filter(x, 4), cf.median_filter(x, 5))
    np.testing.assert_array_equal(cf.median_filter(x, 0), x)  # windows of one value
    np.testing.assert_array_equal(cf.median_filter(x, 1), x)
    with pytest.raises(ValueError):
        cf.median_filter(x, -1)


def test_spline_filter_knots_and_cubic_reproduction():
    x = np.random.default_rng(4).normal(size=100)
    index = np.arange(100)
    for nsegs, knots in ((3, [19.8, 39.6, 59.4]), (0, [33.0]), (1, [33.0])):
        want = LSQUnivariateSpline(index, x, knots)(index)
        np.testing.assert_allclose(cf.spline_filter(x, nsegs), want, rtol=1e-10, atol=1e-12)
    cubic = 0.001 * index**3 - 0.1 * index**2 + index
    np.testing.assert_allclose(cf.spline_filter(cubic, 5), cubic, atol=1e-8)


def test_aglet_ends_follow_theil_sen_lines():
    src = np.array([5, 1, 2, 3, 4, 5, 6, 7, 0], dtype=float)
    np.testing.assert_allclose(cf.aglet(src, 3), [2.5, 1, 2, 3, 4, 5, 6, 7, 4])
    assert src[0] == 5  # the source is not written
    dst = np.full(9, -1.0)
    assert cf.aglet(src, 3, dst) is dst
    np.testing.assert_allclose(dst, [2.5, -1, -1, -1, -1, -1, -1, -1, 4])
    # An integer series keeps its type: 2.5 is truncated.
    assert cf.aglet(src.astype(int), 3).tolist() == [2, 1, 2, 3, 4, 5, 6, 7, 4]


def test_fit_median_trend_window_from_period():
    x = np.random.default_rng(6).normal(size=80)
    np.testing.assert_array_equal(cf.fit_median_trend(x, 10), cf.aglet(cf.median_filter(x, 19), 19))
    np.testing.assert_array_equal(cf.fit_median_trend(x, 2.7), cf.aglet(cf.median_filter(x, 3), 3))


@pytest.mark.parametrize("period", [5, 7, 12, 24, 50])
def test_guess_period_finds_known_periods(period):
    assert cf.guess_period(seasonal(period)) == period


def test_guess_period_finds_no_period_in_white_noise():
    rng = np.random.default_rng(11)
    assert [cf.guess_period(rng.normal(size=300)) for _ in range(8)] == [0] * 8


@pytest.mark.parametrize(
    "data, kwargs",
    [
        (np.full(40, 2.0), {}),
        (np.arange(10.0), {}),  # 6 to 13 values: empty first-pass table
        (np.arange(4.0), {}),  # too short to detrend
        (seasonal(12), {"periodogram_thresh": 1.5}),
        (seasonal(12), {"max_period": 1}),
    ],
)
def test_guess_period_zero_without_period(data, kwargs):
    assert cf.guess_period(data, **kwargs) == 0
