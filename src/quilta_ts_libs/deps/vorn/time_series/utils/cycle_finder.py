"""Seasonal period detection.

`periodogram` and `periodogram_peaks` list the whole-number periods of a series with strong
spectral power (Welch spectrum). `guess_period` removes a robust trend, takes intervals of
candidate periods from the periodogram of the detrended series and scores every period in them by
the leave-one-out error of its phase means; the pieces it is built from (`fit_median_trend`,
`median_filter`, `spline_filter`, `aglet`, `generalized_cross_validation_error`) are public too.
The running median and the phase-mean error are C++ kernels (``_kernels.stats``).
"""

import operator

import numpy as np
from scipy.interpolate import LSQUnivariateSpline
from scipy.signal import welch
from scipy.stats import theilslopes

from quilta_ts_libs._kernels import stats as _stats

__all__ = [
    "periodogram",
    "periodogram_peaks",
    "guess_period",
    "generalized_cross_validation_error",
    "fit_median_trend",
    "median_filter",
    "spline_filter",
    "aglet",
]


def _merge_equal_periods(periods, power):
    """Collapse each run of equal periods into one entry holding the run's strongest power.

    Walking a run from its start, the kept power is replaced by the next one unless its absolute
    value is strictly larger, so among equally strong entries the last one wins.
    """
    if periods.size == 0:
        return periods, power
    run_start = np.r_[True, periods[1:] != periods[:-1]]
    starts = np.flatnonzero(run_start)
    group = np.cumsum(run_start) - 1
    magnitude = np.abs(power)
    strongest = np.maximum.reduceat(magnitude, starts)
    position = np.where(magnitude == strongest[group], np.arange(periods.size), -1)
    chosen = np.maximum.reduceat(position, starts)
    return periods[starts], power[chosen]


def periodogram(data, min_period=4, max_period=None, max_fft_period=512, min_fft_cycles=3.0):
    """Welch power of the whole-number periods from `max_period` down to `min_period`.

    Returns ``(periods, power)``: strictly decreasing integer periods and the spectral power of
    each. Without `max_period` the upper bound is the smaller of n / `min_fft_cycles` and
    `max_fft_period`. Frequencies that round to the same period keep the strongest power; the
    period equal to the segment length keeps power 0. The shortest period that still reaches
    `max_period` stays as the upper end of the band.
    """
    n = len(data)
    if max_period is None:
        max_period = int(min(n / min_fft_cycles, max_fft_period))
    nperseg = min(2 * max_period, n // 2)
    freqs, power = welch(data, 1.0, scaling="spectrum", nperseg=nperseg)
    freqs, power = freqs[1:], np.array(power[1:])
    periods = np.rint(1.0 / freqs).astype(int)
    periods, power = _merge_equal_periods(periods, power)
    power[periods == nperseg] = 0.0

    min_i = max(int(np.count_nonzero(periods >= max_period)) - 1, 0)
    max_i = int(np.count_nonzero(periods < min_period))
    stop = periods.size - max_i
    return periods[min_i:stop], power[min_i:stop]


def periodogram_peaks(data, min_period=4, max_period=None, thresh=0.9):
    """Periods whose power reaches `thresh` times the largest, strongest first, or None.

    Each candidate is ``[period, power, shorter neighbour, longer neighbour]``, the neighbours
    being the adjacent periods of the table (the period itself at either end). A table without
    power gives None whatever `thresh`; otherwise a `thresh` not above 0 is refused.
    """
    periods, power = periodogram(data, min_period, max_period)
    if np.all(np.isclose(power, 0.0)):
        return None
    if not thresh > 0:
        raise ValueError(f"thresh must be above 0, got {thresh}")
    magnitude = np.abs(power)
    if np.isnan(magnitude).any():
        raise ValueError("the periodogram holds missing values; the series must be complete")
    keep = magnitude.max() * thresh
    order = np.argsort(-magnitude, kind="stable")
    chosen = order[magnitude[order] >= keep]
    if chosen.size == 0:
        return None
    last = periods.size - 1
    return [
        [
            int(periods[i]),
            float(power[i]),
            int(periods[min(i + 1, last)]),
            int(periods[max(i - 1, 0)]),
        ]
        for i in chosen
    ]


def generalized_cross_validation_error(data, period):
    """``(cv_mse, seasons)`` of the phase-mean model of `data` for `period`.

    `seasons` holds the mean of each phase (position modulo `period`); `cv_mse` is the mean
    squared error of predicting every value by the mean of the other values of its phase, 0.0
    when it is close to 0 and NaN when some phase holds fewer than two values.
    """
    cv_mse, seasons = _stats.phase_mean_fit(
        _stats.float_vector(data), operator.index(period)
    )
    return cv_mse, seasons


def median_filter(data, window):
    """Running median over centred windows of `window` values (2 * (window // 2) + 1).

    The first and last window // 2 values stay those of `data`; the result keeps the element
    type of `data` (an integer series gives truncated integer medians). Windows of 0 and 1 leave
    the values as they are.
    """
    if window < 0:
        raise ValueError(f"window must not be negative, got {window}")
    filtered = np.array(data, copy=True)
    half = int(window // 2)
    medians = _stats.centred_medians(_stats.float_vector(data), half)
    filtered[half : half + medians.size] = medians
    return filtered


def spline_filter(data, nsegs):
    """Least-squares cubic spline of `data` over its positions, with max(2, nsegs + 1) - 1
    evenly spaced interior knots (the last knot interval twice as long as the others)."""
    index = np.arange(len(data))
    nknots = max(2, nsegs + 1)
    knots = np.linspace(index[0], index[-1], nknots + 2)[1:-2]
    return LSQUnivariateSpline(index, data, knots)(index)


def aglet(src, window, dst=None):
    """Replace both ends of `src` by straight lines with the Theil-Sen slopes of its first and
    last `window` values.

    The first window // 2 positions lie on the line through ``src[window // 2]`` with the left
    slope, the last window // 2 continue from ``src[n - 1 - window // 2]`` with the right slope.
    Writes into `dst` when given (its middle untouched), else into a copy of `src`; returns it.
    """
    if window < 1:
        raise ValueError(f"window must be at least 1, got {window}")
    src = np.asarray(src)
    if dst is None:
        dst = np.array(src, copy=True)
    n = src.shape[0]
    half = int(window // 2)
    if half == 0:
        return dst
    window = int(window)
    left_slope = theilslopes(src[:window])[0]
    right_slope = theilslopes(src[-window:])[0]
    dst[:half] = src[half] + np.arange(-half, 0) * left_slope
    dst[n - half :] = src[n - 1 - half] + np.arange(1, half + 1) * right_slope
    return dst


def fit_median_trend(data, period):
    """Running-median trend for `period` (window 2 * floor(period) - 1) with straight-line ends."""
    window = int(2 * period)
    window -= window % 2
    window -= 1
    return aglet(median_filter(data, window), window)


def _periods_to_score(candidates):
    """Whole periods of the candidate intervals, ascending, each once."""
    periods = []
    running = 0
    for _, _, lower, upper in sorted(candidates):
        running = max(running, lower)
        if running <= upper:
            periods.extend(range(running, upper + 1))
            running = upper + 1
    return np.asarray(periods, dtype=np.int64)


def guess_period(data, periodogram_thresh=0.5, max_period=512):
    """The dominant seasonal period of `data` in samples, or 0 when none is found.

    A first periodogram of the series minus its running-median trend gives a rough period; a
    spline trend with knots spaced by that period is removed; every period of the candidate
    intervals of the detrended periodogram (power at least `periodogram_thresh` times the largest)
    is scored by the leave-one-out error of its phase means. The best period is returned when its
    phase means explain at least 5 % of the detrended variance.
    """
    data = np.asarray(data)
    n = data.shape[0]
    adj_max_period = min(n // 3, max_period)
    if adj_max_period < 2:
        # The first-pass median window would hold a single value: too short to detrend.
        return 0
    trend_s = fit_median_trend(data, adj_max_period)
    peaks = periodogram_peaks(data - trend_s)
    if peaks is None:
        return 0

    periods = [p[0] for p in peaks]
    scores = [p[1] for p in peaks]
    period = int(np.rint(np.average(periods, weights=scores)))
    window = 2 * period - 1
    nsegs = n // (2 * window) + 1
    detrended = data - aglet(spline_filter(data, nsegs), window)

    var = np.var(detrended)
    if np.isclose(var, 0.0):
        return 0
    peaks = periodogram_peaks(detrended, thresh=periodogram_thresh)
    if peaks is None:
        return 0

    candidates = _periods_to_score(peaks)
    if candidates.size == 0:
        return 0
    errors = _stats.phase_mean_cv_errors(_stats.float_vector(detrended), candidates)
    # Strictly smaller than the best so far, starting from +inf: the first of equal minima wins
    # and NaN never does.
    finite = np.where(np.isnan(errors), np.inf, errors)
    best = int(np.argmin(finite))
    cv_mse = finite[best]
    if not cv_mse < np.inf:
        return 0
    if 0.05 <= 1 - cv_mse / var:
        return int(candidates[best])
    return 0
