"""Conformal calibration of anomaly scores against healthy (anomaly-free) scores.

`VanillaAnomalyScore2Prob` maps a score to the share of healthy scores at or below it;
`QuantileCalibration2Prob` builds a ladder of conformal quantiles, one per outlier level, and
maps a score to the smallest level whose quantile it exceeds (a conformal p-value);
`get_ad_threshold` turns training scores and a wanted probability into one score threshold.
Scores are "higher = more anomalous". Lookups are binary searches in C++ over arrays sorted or
built at `fit`.
"""

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs._kernels import anomaly as _anomaly
from quilta_ts_libs.utils.column_checks import column_count

_DEFAULT_OUTLIER_LEVELS = np.linspace(0, 1, 121)


def _conformal_levels(n, percentiles):
    """Quantile levels min(ceil((n + 1) * (p / 100)) / n, 1) of the conformal percentiles."""
    percentiles = np.asarray(percentiles, dtype=np.float64)
    return np.minimum(np.ceil((percentiles / 100) * (n + 1)) / n, 1)


def _higher_quantiles(scores, levels):
    """numpy's "higher" quantiles of `scores` at many `levels` from one sort: the sorted score at
    position ceil((n - 1) * level), NaN throughout when a score is NaN (np.quantile partitions
    once per level, which is quadratic for a whole ladder)."""
    levels = np.asarray(levels, dtype=np.float64)
    if levels.size and not ((levels >= 0) & (levels <= 1)).all():
        raise ValueError("Quantiles must be in the range [0, 1]")
    ordered = np.sort(np.asarray(scores), kind="stable")
    values = ordered[np.ceil((ordered.shape[0] - 1) * levels).astype(np.intp)]
    if ordered.shape[0] and np.issubdtype(ordered.dtype, np.inexact) and np.isnan(ordered[-1]):
        values = np.full(values.shape, np.nan)
    return values


def conformal_percentile(scores, percentile):
    """The conformal `percentile` (0 to 100) of the n scores: numpy's "higher" quantile at the
    level ceil((n + 1) * percentile / 100) / n, capped at 1."""
    scores = np.asarray(scores)
    n = scores.shape[0]
    return np.quantile(scores, _conformal_levels(n, percentile), method="higher")


def _score_vector(scores, name, where):
    """The scores as a one-dimensional array: one score per row. A single column (n, 1), as
    a transformer step hands scores on, is that column; any other shape is refused."""
    values = np.asarray(scores)
    if values.ndim == 2 and values.shape[1] == 1:
        return values[:, 0]
    if values.ndim != 1:
        raise ValueError(
            "%s: %s must be a one-dimensional array of anomaly scores (one per row, higher = "
            "more anomalous) or a single column of them, got an array of shape %s; pass the "
            "scores of one detector, e.g. scores[:, 0]" % (where, name, values.shape))
    return values


class VanillaAnomalyScore2Prob(TransformerMixin, BaseEstimator):
    """Probability of a score: the share of healthy scores at or below it.

    Parameters
    ----------
    conformal : bool
        Divide by the number of healthy scores plus one (True) or by that number (False).
    """

    def __init__(self, conformal=True):
        self.conformal = conformal

    def fit(self, s_healthy, y=None):
        """Keep the healthy scores (`y` is ignored, as a pipeline's last step receives one)."""
        self.s_healthy_ = s_healthy
        # Recorded as scikit-learn expects; `transform` reads scores element by element, so
        # it takes any layout.
        self.n_features_in_ = column_count(s_healthy)
        return self

    def transform(self, anomaly_score):
        check_is_fitted(self, "s_healthy_")
        m = np.shape(self.s_healthy_)[0]
        counts = _anomaly.count_at_most(_anomaly.float_vector(self.s_healthy_),
                                        _anomaly.float_vector(anomaly_score))
        return counts / (m + 1) if self.conformal else counts / m


class QuantileCalibration2Prob(TransformerMixin, BaseEstimator):
    """Conformal quantile ladder: a score maps to the smallest outlier level whose quantile of
    the healthy scores it strictly exceeds (the last level when it exceeds none).

    Parameters
    ----------
    outlier_levels : sequence of float in [0, 1]
        Levels of the ladder; the default is 121 evenly spaced levels from 0 to 1.
    """

    def __init__(self, outlier_levels=_DEFAULT_OUTLIER_LEVELS):
        self.outlier_levels = outlier_levels

    def __repr__(self, N_CHAR_MAX=700):
        # scikit-learn's repr compares parameters with their defaults and cannot compare an
        # array default; the default ladder prints as the bare class.
        if self.outlier_levels is _DEFAULT_OUTLIER_LEVELS:
            return "QuantileCalibration2Prob()"
        levels = np.array2string(np.asarray(self.outlier_levels), threshold=12, separator=", ")
        return "QuantileCalibration2Prob(outlier_levels=" + levels + ")"

    def fit(self, s_healthy, y=None):
        """Build the quantile ladder of the healthy scores (`y` is ignored, as a pipeline's
        last step receives one). Scores of another shape than (n,) or (n, 1) are refused
        with ValueError."""
        scores = _score_vector(s_healthy, "s_healthy", "QuantileCalibration2Prob.fit")
        self.s_healthy_ = s_healthy
        self.alpha_list_ = list(self.outlier_levels)
        if not self.alpha_list_:
            self.quantile_list_ = []
            return self
        # One sort for the whole ladder: the same values as conformal_percentile level by
        # level, without a pass over the scores per level.
        percentiles = (1 - np.asarray(self.alpha_list_, dtype=np.float64)) * 100
        levels = _conformal_levels(scores.shape[0], percentiles)
        self.quantile_list_ = list(_higher_quantiles(scores, levels))
        return self

    def transform(self, anomaly_score):
        check_is_fitted(self, "quantile_list_")
        return _anomaly.ladder_levels(_anomaly.float_vector(self.quantile_list_),
                                      _anomaly.float_vector(self.alpha_list_),
                                      _anomaly.float_vector(anomaly_score))


def get_ad_threshold(train_score, prob=0.99):
    """Score threshold for a wanted probability, from clean training scores.

    Parameters
    ----------
    train_score : array-like of shape (n,)
        Anomaly scores of clean training rows, higher for more anomalous rows.
    prob : float, default 0.99
        Wanted calibrated probability of normality, between 0 and 1.

    Returns
    -------
    float
        The smallest training score whose calibrated probability reaches `prob` when some
        score's probability exceeds it, else the largest training score; in the scores' unit.

    Raises
    ------
    ValueError
        When `train_score` is empty.
    """
    train_score = np.asarray(train_score)
    n_levels = np.unique(train_score).shape[0]
    calibrator = QuantileCalibration2Prob(outlier_levels=np.linspace(0, 1, n_levels))
    probability = 1 - calibrator.fit(train_score).transform(train_score)
    if (probability > prob).any():
        return np.min(train_score[probability >= prob])
    return np.max(train_score)
