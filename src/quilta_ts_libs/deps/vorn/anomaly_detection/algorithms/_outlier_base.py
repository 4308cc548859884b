"""Shared frame of the outlier detectors that flag rows with a cut on their own scores.

A subclass computes an anomaly score per row, higher for more anomalous rows (``_fit`` learns
what it needs, ``_score`` scores). ``fit`` sets the cut ``threshold_`` at the
``1 - contamination`` quantile of the training rows' scores; ``predict`` gives -1 for rows
above the cut (outliers) and +1 for the others, as scikit-learn's detectors do.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import check_n_features


def robust_location_scale(X):
    """Column medians and scales 1.4826 * MAD; a column without spread around its median takes
    its standard deviation, and a constant column the scale 1."""
    center = np.median(X, axis=0)
    scale = 1.4826 * np.median(np.abs(X - center), axis=0)
    std = X.std(axis=0)
    scale = np.where(scale > 0, scale, std)
    return center, np.where(scale > 0, scale, 1.0)


def standard_location_scale(X):
    """Column means and (population) standard deviations; a constant column takes the scale 1."""
    std = X.std(axis=0)
    return X.mean(axis=0), np.where(std > 0, std, 1.0)


class ThresholdedDetector(BaseEstimator):
    """Base of the detectors with ``anomaly_score`` (higher for outliers), ``decision_function``
    and a +1/-1 ``predict``. Subclasses define ``_fit(X)`` and ``_score(X)`` and take
    ``contamination`` among their parameters."""

    # Direction of decision_function: True gives score - threshold_ (positive for outliers),
    # False threshold_ - score (positive for inliers, as scikit-learn's detectors).
    _decision_grows_with_anomaly = True
    _fitted_attribute = "threshold_"

    def _check_fit_input(self, X):
        X = check_array(X, dtype=np.float64)
        c = float(self.contamination)
        if not 0.0 < c <= 0.5:
            raise ValueError(f"contamination must lie in (0, 0.5], got {self.contamination!r}")
        return X

    def fit(self, X, y=None):
        """Learns the detector on the rows of X and sets the cut ``threshold_``; y is ignored.

        Returns
        -------
        self
        """
        X = self._check_fit_input(X)
        self.n_features_in_ = X.shape[1]
        self._fit(X)
        scores = self._score(X)
        self.threshold_ = float(np.quantile(scores, 1.0 - float(self.contamination)))
        return self

    def _check_score_input(self, X):
        check_is_fitted(self, self._fitted_attribute)
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        check_n_features(self, X)
        return X

    def anomaly_score(self, X):
        """Anomaly score of each row of X, higher for more anomalous rows."""
        X = self._check_score_input(X)
        if X.shape[0] == 0:
            return np.empty(0)
        return np.asarray(self._score(X), dtype=np.float64)

    def decision_function(self, X):
        """Score of each row of X against the cut ``threshold_``; see the class for its sign."""
        s = self.anomaly_score(X) - self.threshold_
        return s if self._decision_grows_with_anomaly else -s

    def predict(self, X):
        """-1 for rows whose anomaly score is above ``threshold_`` (outliers), +1 otherwise."""
        return np.where(self.anomaly_score(X) > self.threshold_, -1, 1).astype(np.int64)
