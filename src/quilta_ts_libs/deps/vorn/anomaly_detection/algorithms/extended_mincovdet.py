"""scikit-learn's minimum covariance determinant estimator with an outlier score and flags."""

import numpy as np
from sklearn.covariance import MinCovDet as _SKMinCovDet
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

__all__ = ["MinCovDet"]


class MinCovDet(_SKMinCovDet):
    """Robust covariance (minimum covariance determinant) outlier detector.

    ``fit`` is scikit-learn's ``MinCovDet.fit`` after checks of its own; ``anomaly_score`` and
    ``mahalanobis`` give the squared robust Mahalanobis distance of each row (higher for
    outliers); ``decision_function`` is that less the cut ``threshold_`` (also higher for
    outliers) and ``predict`` gives -1 above the cut, +1 below.

    Parameters
    ----------
    store_precision, assume_centered, support_fraction, random_state :
        As scikit-learn's ``MinCovDet``.
    contamination : float, default 0.1
        Share of the training rows above the cut ``threshold_``.

    Raises
    ------
    ValueError
        From `fit`, when there are not more rows than columns or a column is constant: the
        determinant criterion has no unique minimiser there and the distances would not be
        finite.
    """

    def __init__(self, *, store_precision=True, assume_centered=False, support_fraction=None,
                 random_state=None, contamination=0.1):
        super().__init__(store_precision=store_precision, assume_centered=assume_centered,
                         support_fraction=support_fraction, random_state=random_state)
        self.contamination = contamination

    def fit(self, X, y=None):
        """Fits the robust location and covariance to X and sets ``threshold_``; y is ignored."""
        X = check_array(X, dtype=np.float64)
        if not 0.0 < float(self.contamination) <= 0.5:
            raise ValueError(f"contamination must lie in (0, 0.5], got {self.contamination!r}")
        n, d = X.shape
        if n <= d:
            raise ValueError(f"MinCovDet needs more rows than columns, got {n} rows and {d} columns")
        constant = np.flatnonzero(np.ptp(X, axis=0) == 0)
        if constant.size:
            raise ValueError(
                f"MinCovDet cannot use constant columns (columns {constant.tolist()}): drop them first"
            )
        super().fit(X)
        self.threshold_ = float(np.quantile(self.mahalanobis(X), 1.0 - float(self.contamination)))
        return self

    def anomaly_score(self, X):
        """Squared robust Mahalanobis distance of each row of X (higher for outliers)."""
        check_is_fitted(self, "threshold_")
        return self.mahalanobis(X)

    def decision_function(self, X):
        """``mahalanobis(X) - threshold_``: positive for outliers."""
        check_is_fitted(self, "threshold_")
        return self.mahalanobis(X) - self.threshold_

    def predict(self, X):
        """-1 for rows beyond the cut (outliers), +1 otherwise."""
        return np.where(self.decision_function(X) > 0, -1, 1).astype(np.int64)
