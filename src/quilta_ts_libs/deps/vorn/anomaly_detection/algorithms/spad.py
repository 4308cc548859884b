"""Simple probabilistic anomaly detector (SPAD, Aryal, Ting and Haffari 2016).

Each column is cut into equal-width bins over the training range (``n_bins``, by default
``ceil(log2(n)) + 1`` for n training rows). A row's log-probability is the sum over its columns
of ``log((count + 1) / (n + bins))`` of the bin its value falls in (Laplace-smoothed bin
frequencies, as if the columns were independent); a value outside the training range counts
as an empty bin. Frequent rows have high log-probabilities, rare ones low.
Histograms and sums are computed in C++.
"""

import math

import numpy as np

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import ThresholdedDetector

__all__ = ["SPAD"]


def _bins(n_bins, n_rows):
    if n_bins is None:
        return int(math.ceil(math.log2(max(n_rows, 1)))) + 1
    if isinstance(n_bins, bool) or not isinstance(n_bins, (int, np.integer)) or n_bins < 1:
        raise ValueError(f"n_bins must be None or a positive integer, got {n_bins!r}")
    return int(n_bins)


class _BinProbability(ThresholdedDetector):
    # decision_function = log-probability - its cut: positive for inliers.
    _decision_grows_with_anomaly = False

    def _features(self, X):
        return X

    def _fit_bins(self, Z):
        n = Z.shape[0]
        b = _bins(self.n_bins, n)
        edges, counts = kernels.histogram_fit(Z, b)
        self.edges_ = edges
        self.log_probabilities_ = np.log((counts + 1.0) / (n + b))
        self.outside_ = np.full(Z.shape[1], math.log(1.0 / (n + b)))

    def _fit(self, X):
        self._fit_bins(X)

    def _score(self, X):
        return -kernels.histogram_score(self._features(X), self.edges_, self.log_probabilities_, self.outside_, 0.0)

    def log_probability(self, X):
        """Sum over the columns of the log bin frequency of each row of X (lower for outliers)."""
        return -self.anomaly_score(X)


class SPAD(_BinProbability):
    """Simple probabilistic anomaly detector. ``anomaly_score`` is minus the row's
    log-probability (higher for outliers); ``decision_function`` is the log-probability less its
    cut, **higher for normal rows** (positive for inliers, negative for outliers, as
    scikit-learn's detectors); ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    n_bins : int or None, default None
        Bins per column; None takes ``ceil(log2(n)) + 1`` for n training rows.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    edges_ : ndarray of shape (n_features, bins + 1)
    log_probabilities_ : ndarray of shape (n_features, bins)
        ``log((count + 1) / (n + bins))`` per column and bin.
    threshold_ : float
        The ``1 - contamination`` quantile of the training rows' anomaly scores.
    """

    def __init__(self, n_bins=None, contamination=0.1):
        self.n_bins = n_bins
        self.contamination = contamination
