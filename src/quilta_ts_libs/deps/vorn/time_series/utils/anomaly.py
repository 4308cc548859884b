"""Point scoring schemes for anomaly scores of time points (higher = more anomalous).

Each scheme turns a column of per-point scores into the scheme's own scores; the first four
also give one threshold per point, and a point is anomalous when its score is strictly greater
than its threshold. Scores are a one- or two-dimensional array with one row per time point,
oldest first; leading rows may be NaN. Two-dimensional input is scored column by column and
results keep the input's shape. NaN never takes part in a statistic.

| function | scheme | score | threshold (the `threshold` argument, its unit) |
|---|---|---|---|
| `chi_square_score` | "Chi-Square" | -log10 of the chi-square tail probability of the sum of squared robustly standardised scores (or of squared residuals over their robust variance) over the last `observation_window` rows | decimal digits of tail probability: 10 flags windows whose chi-square tail is below 1e-10 |
| `q_score` | "Q-Score" | -log10 of the Gaussian tail probability Q(z) of each score standardised by all earlier scores | the tail probability itself, between 0 and 1: 1e-5 flags points whose Q(z) is below 1e-5 (1 or more counts decimal digits: 5 means 1e-5); the returned thresholds are -log10 of it |
| `window_score` | "Sliding-Window" | the score itself | mean + threshold x std of the preceding `observation_window` rows (k-sigma band) |
| `adaptive_window_score` | "Adaptive-Sliding-Window" | the score itself | m + threshold x s of an exponentially weighted window of span `observation_window` (k-sigma band) |
| `contextual_score` | "Contextual-Anomaly" | stretches of robustly standardised exceedances with their mean excess | robust standard deviations above the median (default 3) |

Robust standardising is z = (x - median) / (1.4826 MAD) with the NaN-ignoring median and median
absolute deviation of the column (numpy's `nanmedian`, scipy's `median_abs_deviation` with
scale "normal"), which the anomalies themselves hardly move. `q_score` and the bands use
NaN-ignoring means and population standard deviations. The loops run in C++
(`quilta_ts_libs._kernels.anomaly`), one pass over the rows each.
"""

import numbers
import warnings

import numpy as np
import pandas as pd
from scipy.special import gammaincc, gammaln
from scipy.stats import chi2

from quilta_ts_libs._kernels import anomaly as _anomaly

__all__ = [
    "adaptive_window_score",
    "chi_square_score",
    "contextual_score",
    "q_score",
    "window_score",
]


def _window(observation_window):
    if isinstance(observation_window, bool) or not isinstance(observation_window, numbers.Integral):
        raise ValueError(
            "observation_window must be a positive integer, got %r" % (observation_window,)
        )
    if observation_window < 1:
        raise ValueError("observation_window must be at least 1, got %d" % observation_window)
    return int(observation_window)


def _threshold(threshold):
    if isinstance(threshold, bool) or not isinstance(threshold, numbers.Real):
        raise ValueError("threshold must be a number, got %r" % (threshold,))
    value = float(threshold)
    if np.isnan(value):
        raise ValueError("threshold must not be NaN")
    return value


def _tail_probability(threshold):
    """The Q-Score threshold as a tail probability: a value strictly between 0 and 1 is the
    probability itself; a value of 1 or more counts decimal digits (10 means 1e-10), the unit
    the runner's and the pipelines' numeric defaults were given in."""
    p = _threshold(threshold)
    if p >= 1.0 and np.isfinite(p):
        return 10.0 ** -p
    if not 0.0 < p < 1.0:
        raise ValueError(
            "the Q-Score threshold is a tail probability strictly between 0 and 1 (such as "
            "1e-5), or a count of decimal digits of 1 or more, got %r" % (threshold,)
        )
    return p


def _matrix(scores):
    """The scores as a contiguous float64 matrix of one column per series, and a function that
    gives a result the input's shape back."""
    values = _anomaly.float_array(scores)
    if values.ndim == 1:
        return values.reshape(-1, 1), lambda r: r.reshape(-1)
    if values.ndim == 2:
        return values, lambda r: r
    raise ValueError("scores must be one- or two-dimensional, got %d dimensions" % values.ndim)


def chi_square_score(anomaly_score, observation_window, threshold, *, squared_terms=None):
    """Chi-square surprise of windowed squared standardised scores.

    Each column is standardised robustly, z = (x - median) / (1.4826 MAD), NaN left out. For
    row i, Q_i = sum of z^2 over rows i - observation_window + 1 to i
    (k_i of them not NaN) follows a chi-square law with k_i degrees of freedom under Gaussian
    scores; the score is -log10 P(chi2(k_i) >= Q_i). NaN where k_i is 0 or the column has no
    positive MAD.

    With `squared_terms` d (a whole number of at least 1) the entries are already squared
    deviations: each is the mean of d squared Gaussian residuals of one variance, such as a
    forecast's squared error (d = 1) or its mean squared error over d values. The variance
    comes from the column's median, s^2 = median(x) d / m_d with m_d the median of chi2(d), so a
    few large errors hardly move it; each entry gives u = d x / s^2, a chi2(d) draw for a clean
    series, and Q_i = sum of u over the window is scored against chi2(d k_i). On a clean series
    the share of rows scored above a threshold t is then close to 10^-t. NaN where k_i is 0 or
    the column's median is not positive.

    Returns (scores, thresholds), both shaped like `anomaly_score`; the thresholds all equal
    `threshold`, in decimal digits of tail probability.
    """
    window = _window(observation_window)
    level = _threshold(threshold)
    x, back = _matrix(anomaly_score)
    if squared_terms is None:
        scores = _anomaly.chi_square_surprise(x, window)
    else:
        scores = _squared_chi_square(x, window, _terms(squared_terms))
    return back(scores), back(np.full(x.shape, level))


def _terms(squared_terms):
    if (isinstance(squared_terms, bool) or not isinstance(squared_terms, numbers.Integral)
            or squared_terms < 1):
        raise ValueError(
            "squared_terms must be a whole number of at least 1, got %r" % (squared_terms,))
    return int(squared_terms)


def _squared_chi_square(x, window, terms):
    """-log10 chi-square tail of windowed sums of squared residuals scaled by their robust
    variance, column by column (whole-array operations)."""
    present = ~np.isnan(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # an all-NaN column has no median
        median = np.nanmedian(x, axis=0)
    variance = median * terms / chi2.median(terms)
    usable = np.isfinite(variance) & (variance > 0)
    safe = np.where(usable, variance, 1.0)
    u = np.where(present, terms * x / safe, 0.0)
    # windowed sums and counts as differences of running sums
    sums = np.vstack([np.zeros((1, x.shape[1])), np.cumsum(u, axis=0)])
    counts = np.vstack([np.zeros((1, x.shape[1])), np.cumsum(present, axis=0)])
    ends = np.arange(1, x.shape[0] + 1)
    starts = np.maximum(ends - window, 0)
    q = np.maximum(sums[ends] - sums[starts], 0.0)
    k = counts[ends] - counts[starts]
    dof = k * terms
    scores = np.full(x.shape, np.nan)
    ok = (k > 0) & usable[np.newaxis, :]
    scores[ok] = _chi2_digits(q[ok], dof[ok])
    return scores


def _chi2_digits(q, dof):
    """-log10 P(chi2(dof) >= q); where the tail is below the smallest double, from the leading
    term of the upper incomplete gamma function's expansion."""
    a, half = dof / 2.0, q / 2.0
    tail = gammaincc(a, half)
    digits = np.empty_like(tail)
    positive = tail > 0
    digits[positive] = -np.log10(tail[positive])
    far = ~positive
    if far.any():
        log_tail = (a[far] - 1.0) * np.log(half[far]) - half[far] - gammaln(a[far])
        digits[far] = -log_tail / np.log(10.0)
    return digits


def q_score(anomaly_score, observation_window, threshold):
    """Gaussian tail surprise of each score against all earlier scores of its column.

    z_i = (x_i - mean) / std over every earlier non-NaN score (population std); the score is
    -log10 Q(z_i), Q the standard normal upper tail probability. A score gets a value once at
    least max(observation_window, 2) earlier scores exist; NaN before, for a NaN score and where
    the earlier scores have no positive deviation.

    Parameters
    ----------
    anomaly_score : array-like, shape (n,) or (n, k)
        Per-point scores, one row per time point, oldest first; NaN rows are skipped.
    observation_window : int
        Fewest earlier scores (points) a score needs before it is scored, at least 1.
    threshold : float
        Tail probability p, strictly between 0 and 1 (such as 1e-5): a point is anomalous when
        Q(z_i) < p. On Gaussian scores about the share p of the points is flagged. A value of
        1 or more counts decimal digits instead: 5 means p = 1e-5.

    Returns
    -------
    scores, thresholds : ndarray, both shaped like `anomaly_score`
        The surprises -log10 Q(z_i), and -log10 p in every entry, so that a point is anomalous
        when its score is strictly greater than its threshold.

    Raises
    ------
    ValueError
        When `observation_window` is not a positive integer, `threshold` is not a positive
        finite number, or the scores have more than two dimensions.
    """
    window = _window(observation_window)
    level = -np.log10(_tail_probability(threshold))
    x, back = _matrix(anomaly_score)
    scores = _anomaly.q_surprise(x, window)
    return back(scores), back(np.full(x.shape, level))


def window_score(anomaly_score, observation_window, threshold):
    """k-sigma band over a fixed window.

    The score of a row is the input score; its threshold is mean + threshold x std
    (NaN-ignoring, population std) of the `observation_window` rows before it, NaN while fewer
    than two of them hold a score.

    Returns (scores, thresholds) shaped like `anomaly_score`.
    """
    window = _window(observation_window)
    k = _threshold(threshold)
    x, back = _matrix(anomaly_score)
    bands = _anomaly.sliding_band(x, window, k)
    return back(x.copy()), back(bands)


def adaptive_window_score(anomaly_score, observation_window, threshold):
    """k-sigma band over an exponentially weighted window of span `observation_window`.

    With alpha = 2 / (observation_window + 1), every non-NaN score x updates the state
    d = x - m, m += alpha d, v = (1 - alpha) (v + alpha d^2) (the first sets m = x, v = 0). The
    threshold of a row is m + threshold x sqrt(v) of the state before that row, NaN until
    `observation_window` scores have been seen; the score is the input score.

    Returns (scores, thresholds) shaped like `anomaly_score`.
    """
    window = _window(observation_window)
    k = _threshold(threshold)
    x, back = _matrix(anomaly_score)
    bands = _anomaly.adaptive_band(x, window, k)
    return back(x.copy()), back(bands)


def contextual_score(anomaly_score, observation_window=10, scoring_threshold=3.0):
    """Stretches of exceedances and their mean excess.

    The scores (one series) are standardised robustly, z = (x - median) / (1.4826 MAD), NaN
    left out; a row exceeds when z > scoring_threshold. Exceeding rows at most
    `observation_window` rows apart form one stretch (1: strictly consecutive rows); its score is
    the mean of z - scoring_threshold over its exceeding rows, always above 0.

    An `observation_window` of None (no window given) takes the default, 10.

    Returns a DataFrame with the columns "start", "end" (both rows included) and "score", one
    row per stretch in row order.
    """
    window = _window(10 if observation_window is None else observation_window)
    level = _threshold(scoring_threshold)
    x, _ = _matrix(anomaly_score)
    if x.shape[1] != 1:
        raise ValueError(
            "contextual_score takes one series of scores, got %d columns" % x.shape[1]
        )
    first, last, score = _anomaly.contextual_stretches(np.ascontiguousarray(x[:, 0]), window, level)
    return pd.DataFrame({"start": first, "end": last, "score": score})
