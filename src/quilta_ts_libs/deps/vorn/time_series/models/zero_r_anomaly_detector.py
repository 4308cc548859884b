"""Zero-rule anomaly detector: the baseline that calls every row normal.

Like the zero-rule classifier that always answers the majority class, it learns nothing but
the width of its input, flags no row and gives every row the same score. Detectors are
compared against it: one that does no better has learnt nothing.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["ZeroRAnomalyDetector"]


class ZeroRAnomalyDetector(BaseEstimator):
    """Baseline detector: ``predict`` gives +1 (normal) for every row; ``anomaly_score`` and
    ``decision_function`` give 0 for every row (no row is more anomalous than another)."""

    def fit(self, X, y=None):
        """Records the number of columns of X (array or data frame); y is ignored."""
        X = check_array(X, dtype=np.float64, ensure_all_finite=False)
        self.n_features_in_ = X.shape[1]
        return self

    def _rows(self, X):
        check_is_fitted(self, "n_features_in_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0, ensure_all_finite=False)
        check_n_features(self, X)
        return X.shape[0]

    def __sklearn_tags__(self):
        # Only the width and the row count of X are read: NaN and infinity change nothing.
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        return tags

    def predict(self, X):
        """+1 for every row of X."""
        return np.ones(self._rows(X), dtype=np.int64)

    def anomaly_score(self, X):
        """0 for every row of X."""
        return np.zeros(self._rows(X))

    decision_function = anomaly_score
