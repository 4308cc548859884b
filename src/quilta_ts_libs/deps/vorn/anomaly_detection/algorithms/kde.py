"""Kernel density outlier detector over scikit-learn's ``KernelDensity``.

The training rows are standardised (column means and standard deviations; a constant column
keeps the scale 1) so that one bandwidth suits every column, and a kernel density estimate is
fitted to them. A row's anomaly score is minus its log density: rows where the training data
is sparse score high.
"""

import numpy as np
from sklearn.neighbors import KernelDensity

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    standard_location_scale,
)

__all__ = ["KDE"]


class KDE(ThresholdedDetector):
    """Kernel density detector; ``anomaly_score`` (minus the log density) and
    ``decision_function`` (that less the cut ``threshold_``) are higher for outliers;
    ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    bandwidth : float or {"scott", "silverman"}, default "scott"
        Bandwidth of the kernel on the standardised columns (scikit-learn's meaning).
    kernel : str, default "gaussian"
        Kernel of ``KernelDensity``.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    density_ : KernelDensity
        The fitted estimate (over standardised rows).
    center_, scale_ : ndarray of shape (n_features,)
    threshold_ : float
    """

    def __init__(self, bandwidth="scott", kernel="gaussian", contamination=0.1):
        self.bandwidth = bandwidth
        self.kernel = kernel
        self.contamination = contamination

    def _fit(self, X):
        self.center_, self.scale_ = standard_location_scale(X)
        self.density_ = KernelDensity(bandwidth=self.bandwidth, kernel=self.kernel).fit(
            (X - self.center_) / self.scale_
        )

    def _score(self, X):
        return -self.density_.score_samples((X - self.center_) / self.scale_)

    def score_samples(self, X):
        """Log density of each row of X (lower for outliers)."""
        return -self.anomaly_score(X)
