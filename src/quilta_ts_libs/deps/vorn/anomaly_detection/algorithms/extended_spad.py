"""SPAD over the columns and the principal components of the data (SPAD+).

SPAD treats the columns as independent, so a row that breaks the correlation of two columns
while each value is ordinary goes unnoticed. The extended form appends the row's principal
component scores (scikit-learn's ``PCA`` fitted on the training rows) to its columns before
binning: a row off the data's main directions lands in a rare bin of a minor component.
"""

import numpy as np
from sklearn.decomposition import PCA

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import _BinProbability

__all__ = ["ExtendedSPAD"]


class ExtendedSPAD(_BinProbability):
    """SPAD on the columns plus the principal components. ``anomaly_score`` is higher for
    outliers; ``decision_function`` (log-probability less its cut) is **higher for normal
    rows**; ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    n_bins : int or None, default None
        Bins per feature; None takes ``ceil(log2(n)) + 1`` for n training rows.
    n_components : int, float or None, default None
        Components appended (scikit-learn's ``PCA`` meaning); None keeps them all.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    pca_ : PCA
        The fitted principal components.
    edges_, log_probabilities_, threshold_ : as `SPAD`, over the columns then the components.
    """

    def __init__(self, n_bins=None, n_components=None, contamination=0.1):
        self.n_bins = n_bins
        self.n_components = n_components
        self.contamination = contamination

    def _features(self, X):
        return np.hstack([X, self.pca_.transform(X)])

    def _fit(self, X):
        self.pca_ = PCA(n_components=self.n_components, svd_solver="full").fit(X)
        self._fit_bins(self._features(X))
