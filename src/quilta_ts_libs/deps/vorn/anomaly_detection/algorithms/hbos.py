"""Histogram-based outlier score (HBOS, Goldstein and Dengel 2012).

Each column gets a histogram of ``n_bins`` equal-width bins over the training rows' range
(numpy.histogram's bins, as densities). A row's score is the sum over its columns of
``-log2(density + alpha)`` of the bin its value falls in: rows in thin bins of many columns
score high. A value outside the training range by at most ``tol`` bin widths counts in the
nearest bin; one farther out takes the column's highest score (its emptiest bin).
Histograms and scores are computed in C++.
"""

import numpy as np

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import ThresholdedDetector

__all__ = ["HBOS"]


class HBOS(ThresholdedDetector):
    """Histogram-based outlier score; ``anomaly_score`` and ``decision_function`` are higher for
    outliers, ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    n_bins : int, default 10
        Bins per column.
    alpha : float, default 0.1
        Added to every bin density before the logarithm, so that empty bins score finitely.
    tol : float, default 0.5
        How far, in bin widths, a value may lie outside the training range and still count in
        the nearest bin.
    contamination : float, default 0.1
        Share of the training rows above the cut ``threshold_`` of `predict`.

    Attributes
    ----------
    edges_ : ndarray of shape (n_features, n_bins + 1)
        Bin edges per column.
    scores_ : ndarray of shape (n_features, n_bins)
        ``-log2(density + alpha)`` per column and bin.
    threshold_ : float
        The ``1 - contamination`` quantile of the training rows' scores.
    """

    def __init__(self, n_bins=10, alpha=0.1, tol=0.5, contamination=0.1):
        self.n_bins = n_bins
        self.alpha = alpha
        self.tol = tol
        self.contamination = contamination

    def _fit(self, X):
        if isinstance(self.n_bins, bool) or not isinstance(self.n_bins, (int, np.integer)) or self.n_bins < 1:
            raise ValueError(f"n_bins must be a positive integer, got {self.n_bins!r}")
        if not float(self.alpha) > 0:
            raise ValueError(f"alpha must be positive, got {self.alpha!r}")
        edges, counts = kernels.histogram_fit(X, self.n_bins)
        widths = np.diff(edges, axis=1)
        density = counts / (X.shape[0] * widths)
        self.edges_ = edges
        self.scores_ = -np.log2(density + float(self.alpha))

    def _score(self, X):
        return kernels.histogram_score(X, self.edges_, self.scores_, self.scores_.max(axis=1), float(self.tol))
