"""Two-sided tabular CUSUM over each column.

``fit`` learns each column's in-control level and spread robustly (median and 1.4826 * MAD, so
that a shift inside the training rows does not hide itself). Scoring runs the two-sided
tabular CUSUM over the rows given, in order, on the standardised values z:
``S+ = max(0, S+ + z - drift)``, ``S- = max(0, S- - z - drift)``, both from 0. The score of a
row is the largest ``max(S+, S-)`` over the columns after that row: it stays near 0 while the
level holds and climbs steadily after a level shift. The recursion runs in C++.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import robust_location_scale
from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["CUSUM"]


class CUSUM(BaseEstimator):
    """CUSUM change detector; ``predict`` returns the CUSUM statistic of each row (a score,
    higher after a shift), as does ``anomaly_score``.

    Parameters
    ----------
    drift : float, default 0.5
        Allowance k in standard deviations: shifts smaller than it are not accumulated.

    Attributes
    ----------
    center_, scale_ : ndarray of shape (n_features,)
        In-control level and spread of each column.
    """

    def __init__(self, drift=0.5):
        self.drift = drift

    def fit(self, X, y=None):
        """Learns the in-control level and spread of each column of X; y is ignored."""
        X = check_array(X, dtype=np.float64)
        if not float(self.drift) >= 0:
            raise ValueError(f"drift must be non-negative, got {self.drift!r}")
        self.center_, self.scale_ = robust_location_scale(X)
        self.n_features_in_ = X.shape[1]
        return self

    def statistics(self, X):
        """``max(S+, S-)`` after each row, per column: shape (n_samples, n_features)."""
        check_is_fitted(self, "center_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        check_n_features(self, X)
        return kernels.cusum(X, self.center_, self.scale_, float(self.drift))

    def predict(self, X):
        """The CUSUM score of each row of X: the largest statistic over the columns."""
        S = self.statistics(X)
        return S.max(axis=1) if S.shape[0] else np.empty(0)

    anomaly_score = predict
