"""Point scoring schemes against plain numpy / scipy / pandas transcriptions of their
definitions."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import (
    adaptive_window_score,
    chi_square_score,
    contextual_score,
    q_score,
    window_score,
)


def _series(n=300, cols=2, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, cols)) + 5.0
    x[:7] = np.nan  # leading rows without scores
    x[40, 0] = np.nan
    x[120:125, -1] = np.nan
    x[200, 0] += 9.0
    return x


def robust_z(col):
    return (col - np.nanmedian(col)) / stats.median_abs_deviation(
        col, nan_policy="omit", scale="normal"
    )


def ref_chi_square(x, w):
    out = np.full(x.shape, np.nan)
    for c in range(x.shape[1]):
        col = x[:, c]
        z2 = robust_z(col) ** 2
        for i in range(len(col)):
            win = z2[max(0, i - w + 1): i + 1]
            k = np.count_nonzero(~np.isnan(win))
            if k:
                out[i, c] = -np.log10(stats.chi2.sf(np.nansum(win), k))
    return out


def ref_q(x, w):
    out = np.full(x.shape, np.nan)
    for c in range(x.shape[1]):
        col = x[:, c]
        for i in range(len(col)):
            past = col[:i][~np.isnan(col[:i])]
            if np.isnan(col[i]) or len(past) < max(w, 2) or past.std() == 0:
                continue
            out[i, c] = -np.log10(stats.norm.sf((col[i] - past.mean()) / past.std()))
    return out


def ref_window_band(x, w, k):
    out = np.full(x.shape, np.nan)
    for c in range(x.shape[1]):
        col = x[:, c]
        for i in range(len(col)):
            past = col[max(0, i - w): i]
            past = past[~np.isnan(past)]
            if len(past) >= 2:
                out[i, c] = past.mean() + k * past.std()
    return out


def ref_adaptive_band(x, w, k):
    alpha = 2.0 / (w + 1)
    out = np.full(x.shape, np.nan)
    for c in range(x.shape[1]):
        m = v = 0.0
        seen = 0
        for i, val in enumerate(x[:, c]):
            if seen >= w:
                out[i, c] = m + k * np.sqrt(v)
            if np.isnan(val):
                continue
            if seen == 0:
                m, v = val, 0.0
            else:
                d = val - m
                m, v = m + alpha * d, (1 - alpha) * (v + alpha * d * d)
            seen += 1
    return out


def ref_stretches(col, w, t):
    z = robust_z(col)
    rows = np.flatnonzero(z > t)
    out = []
    for group in np.split(rows, np.flatnonzero(np.diff(rows) > w) + 1):
        if len(group):
            out.append((group[0], group[-1], np.mean(z[group] - t)))
    return out


@pytest.mark.parametrize("w", [1, 5, 10])
def test_scores_match_references(w):
    x = _series()
    chi, chi_thr = chi_square_score(x, w, 10)
    np.testing.assert_allclose(chi, ref_chi_square(x, w), rtol=1e-9, atol=1e-12)
    assert np.all(chi_thr == 10.0)
    q, q_thr = q_score(x, w, 1e-4)  # a tail probability: the surprise threshold is 4 digits
    np.testing.assert_allclose(q, ref_q(x, w), rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(q_thr, 4.0, rtol=1e-12)
    # A threshold of 1 or more counts decimal digits: 4 is the same rule as 1e-4.
    q_digits, q_digits_thr = q_score(x, w, 4)
    np.testing.assert_array_equal(q_digits, q)
    np.testing.assert_allclose(q_digits_thr, q_thr, rtol=1e-12)
    s, band = window_score(x, w, 2.5)
    np.testing.assert_array_equal(s, x)
    np.testing.assert_allclose(band, ref_window_band(x, w, 2.5), rtol=1e-10)
    s, band = adaptive_window_score(x, w, 1.5)
    np.testing.assert_array_equal(s, x)
    np.testing.assert_allclose(band, ref_adaptive_band(x, w, 1.5), rtol=1e-10)


def test_adaptive_band_centre_is_the_pandas_exponential_mean():
    x = _series(cols=1)
    _, band = adaptive_window_score(x, 8, 0.0)
    ewm = pd.Series(x[:, 0]).ewm(span=8, adjust=False, ignore_na=True).mean().shift(1).to_numpy()
    seen = np.cumsum(~np.isnan(x[:, 0]))
    ready = np.r_[0, seen[:-1]] >= 8
    np.testing.assert_allclose(band[ready, 0], ewm[ready], rtol=1e-12)
    assert np.isnan(band[~ready, 0]).all()


@pytest.mark.parametrize("func, threshold", [(chi_square_score, 3), (q_score, 1e-3),
                                             (window_score, 3), (adaptive_window_score, 3)])
@pytest.mark.parametrize("shape", [(50,), (50, 1), (50, 3)])
def test_one_entry_per_row_in_the_input_shape(func, threshold, shape):
    x = np.random.default_rng(0).normal(size=shape)
    x[:9] = np.nan
    scores, thresholds = func(x, 4, threshold)
    assert scores.shape == shape and thresholds.shape == shape
    assert np.isnan(scores[:9]).all()


def test_spike_stands_out():
    x = np.random.default_rng(1).normal(size=400)
    x[300] += 12
    for func, thr in [(chi_square_score, 10), (q_score, 1e-10), (window_score, 5),
                      (adaptive_window_score, 5)]:
        scores, thresholds = func(x, 1 if func is chi_square_score else 20, thr)
        flagged = np.flatnonzero(scores > thresholds)
        assert flagged.tolist() == [300], func.__name__


def test_q_score_reproducer_flags_a_gaussian_share():
    """Clean Gaussian scores at the tail probability 1e-5: at most the binomial share flags."""
    sc, th = q_score(np.random.default_rng(5).normal(size=300).reshape(-1, 1), 10, 1e-5)
    flagged = int((sc[20:] > th[20:]).sum())
    assert flagged <= stats.binom.ppf(0.999, 280, 1e-5)


@pytest.mark.parametrize("p", [0.2, 0.05, 0.01])
def test_q_score_flags_the_normal_tail_share(p):
    """On long Gaussian series the flagged share is the normal tail at p (scipy's `norm.sf`)
    within a 4-sigma binomial band, and each flag agrees with Q(z) < p from scipy."""
    rng = np.random.default_rng(11)
    x = rng.normal(loc=3.0, scale=2.0, size=(4000, 3))
    scores, thresholds = q_score(x, 50, p)
    tail = stats.norm.sf(stats.norm.isf(p))  # the share a standard normal puts above its quantile
    rows = slice(200, None)  # past the first rows, where the running moments still move
    flags = scores[rows] > thresholds[rows]
    n = flags.size
    assert abs(flags.mean() - tail) <= 4 * np.sqrt(tail * (1 - tail) / n)
    ref = np.vstack([
        stats.norm.sf((x[i] - x[:i].mean(axis=0)) / x[:i].std(axis=0)) < p
        for i in range(200, len(x))
    ])
    assert (flags != ref).sum() <= 2  # only rounding right at the threshold may differ


@pytest.mark.parametrize("w,t", [(1, 1.0), (3, 1.0), (10, 2.0), (2, 0.0)])
def test_contextual_stretches_match_reference(w, t):
    x = np.random.default_rng(5).normal(size=500)
    x[:4] = np.nan
    x[100:106] += 4
    out = contextual_score(x.reshape(-1, 1), w, scoring_threshold=t)
    assert list(out.columns) == ["start", "end", "score"]
    expected = ref_stretches(x, w, t)
    assert len(out) == len(expected)
    np.testing.assert_array_equal(out[["start", "end"]].to_numpy(), [e[:2] for e in expected])
    np.testing.assert_allclose(out["score"].to_numpy(), [e[2] for e in expected], rtol=1e-12)
    assert (out["score"] > 0).all()


def test_contextual_default_threshold_and_constant_input():
    x = np.random.default_rng(2).normal(size=30)
    x[10:12] = 50.0
    out = contextual_score(x)  # the residual detector leaves the threshold out
    assert out.values.tolist() == [[10, 11, pytest.approx(out["score"][0])]]
    assert contextual_score(np.ones(20), 3).empty  # no spread: nothing stands out
    # no window given: the default window
    assert contextual_score(x, None).equals(contextual_score(x, 10))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: chi_square_score(np.ones(5), 0, 1), "at least 1"),
        (lambda: q_score(np.ones(5), 2.5, 1e-5), "positive integer"),
        (lambda: q_score(np.ones(5), 3, -1e-5), "tail probability strictly between 0 and 1"),
        (lambda: q_score(np.ones(5), 3, 0.0), "tail probability"),
        (lambda: q_score(np.ones(5), 3, np.inf), "tail probability"),
        (lambda: window_score(np.ones(5), True, 1), "positive integer"),
        (lambda: adaptive_window_score(np.ones(5), 3, "x"), "must be a number"),
        (lambda: window_score(np.ones((2, 2, 2)), 3, 1), "one- or two-dimensional"),
        (lambda: contextual_score(np.ones((5, 2)), 3), "one series"),
    ],
)
def test_bad_arguments(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# -- chi-square scoring of squared residuals --------------------------------------------------
def _squared_reference(x, window, terms):
    """Windowed sums of d x / s^2, s^2 = median(x) d / median(chi2(d)), scored one row at a
    time with scipy's chi-square survival function."""
    x = np.asarray(x, dtype=float)
    variance = np.nanmedian(x) * terms / stats.chi2.median(terms)
    out = np.full(len(x), np.nan)
    for i in range(len(x)):
        part = x[max(0, i - window + 1):i + 1]
        part = part[~np.isnan(part)]
        if part.size:
            out[i] = -np.log10(stats.chi2.sf(np.sum(terms * part / variance), terms * part.size))
    return out


@pytest.mark.parametrize("window,terms", [(1, 1), (5, 1), (10, 3)])
def test_squared_residual_scores_match_a_row_by_row_reference(window, terms):
    rng = np.random.default_rng(11)
    x = np.mean(rng.normal(0, 2, size=(80, terms)) ** 2, axis=1)
    x[[0, 1, 30]] = np.nan
    x[50] = 60.0
    scores, thresholds = chi_square_score(x, window, 3, squared_terms=terms)
    np.testing.assert_allclose(scores, _squared_reference(x, window, terms), rtol=1e-9)
    assert (thresholds == 3).all()


def test_squared_residual_scores_stay_finite_far_in_the_tail():
    x = np.ones(40)
    x[20] = 1e5  # a tail far below the smallest double
    scores, _ = chi_square_score(x, 5, 10, squared_terms=1)
    assert np.isfinite(scores).all()
    # far out the tail's digits grow like q / (2 ln 10), q the windowed sum
    q = 1e5 * stats.chi2.median(1)
    assert scores[20] == pytest.approx(q / (2 * np.log(10)), rel=1e-3)
    # the spike stays in the windows of the next four rows
    assert (scores[20:25] > 1e3).all() and scores[25] < 10


@pytest.mark.parametrize("threshold,low,high", [(1, 0.07, 0.14), (2, 0.005, 0.02), (3, 0.0, 0.003)])
@pytest.mark.parametrize("terms", [1, 4])
def test_flagged_share_of_clean_squared_residuals_is_the_chi_square_tail(threshold, low, high,
                                                                          terms):
    # clean Gaussian errors of any variance: the share of rows scored above t is about 10^-t
    rng = np.random.default_rng(threshold * 10 + terms)
    x = np.mean(rng.normal(0, 3.0, size=(20000, terms)) ** 2, axis=1)
    scores, limits = chi_square_score(x, 10, threshold, squared_terms=terms)
    share = np.mean(scores[9:] > limits[9:])
    assert low <= share <= high


@pytest.mark.parametrize("terms", [0, -1, 1.5, True, "1"])
def test_squared_terms_must_be_a_positive_whole_number(terms):
    with pytest.raises(ValueError, match="squared_terms"):
        chi_square_score(np.ones(10), 3, 2, squared_terms=terms)
