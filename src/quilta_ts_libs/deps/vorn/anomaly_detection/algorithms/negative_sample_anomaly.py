"""Negative-sample anomaly detector: a classifier told to separate the data from uniform noise.

Synthetic rows are drawn uniformly in the bounding box of the (optionally standardised) training
rows, widened on each side by ``sample_delta`` times its width per column. A random forest learns
to tell the data (class 0) from the synthetic rows (class 1); a row's anomaly score is the
forest's probability that it is synthetic, which is high where the data is sparse.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.ensemble import RandomForestClassifier
from sklearn.preprocessing import StandardScaler
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

__all__ = ["NSA"]


class NSA(BaseEstimator):
    """Negative-sample anomaly detector; ``anomaly_score`` is higher for outliers.

    Parameters
    ----------
    scale : bool, default True
        Standardise the columns (``StandardScaler``) before drawing and classifying.
    sample_ratio : float, default 1.0
        Synthetic rows per training row: ``max(1, round(sample_ratio * n))`` rows are drawn.
    sample_delta : float, default 0.05
        Widening of the bounding box on each side, as a fraction of each column's range (a
        constant column is widened by ``sample_delta`` itself).
    n_estimators : int, default 100
        Trees of the ``RandomForestClassifier``.
    min_samples_leaf : int, default 5
        Rows per leaf of the trees; above 1 so that training rows are not scored by trees that
        memorised them.
    random_state : int, RandomState or None, default None
        Seed of the synthetic rows and of the forest.
    """

    def __init__(
        self, scale=True, sample_ratio=1.0, sample_delta=0.05, n_estimators=100, min_samples_leaf=5,
        random_state=None,
    ):
        self.scale = scale
        self.sample_ratio = sample_ratio
        self.sample_delta = sample_delta
        self.n_estimators = n_estimators
        self.min_samples_leaf = min_samples_leaf
        self.random_state = random_state

    def fit(self, X, y=None):
        """Draws the synthetic rows and fits the classifier; y is ignored. Returns self."""
        X = check_array(X, dtype=np.float64)
        if not float(self.sample_ratio) > 0:
            raise ValueError(f"sample_ratio must be positive, got {self.sample_ratio!r}")
        if not float(self.sample_delta) >= 0:
            raise ValueError(f"sample_delta must be non-negative, got {self.sample_delta!r}")
        rng = check_random_state(self.random_state)
        self.scaler_ = StandardScaler().fit(X) if self.scale else None
        Z = self.scaler_.transform(X) if self.scale else X
        lo, hi = Z.min(axis=0), Z.max(axis=0)
        width = hi - lo
        pad = float(self.sample_delta) * np.where(width > 0, width, 1.0)
        m = max(1, int(round(float(self.sample_ratio) * Z.shape[0])))
        synthetic = rng.uniform(lo - pad, hi + pad, size=(m, Z.shape[1]))
        self.classifier_ = RandomForestClassifier(
            n_estimators=self.n_estimators,
            min_samples_leaf=self.min_samples_leaf,
            random_state=rng.randint(np.iinfo(np.int32).max),
        ).fit(np.vstack([Z, synthetic]), np.r_[np.zeros(Z.shape[0]), np.ones(m)])
        self.n_features_in_ = X.shape[1]
        return self

    def anomaly_score(self, X):
        """Probability that each row of X is synthetic, in [0, 1]."""
        check_is_fitted(self, "classifier_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        if X.shape[0] == 0:
            return np.empty(0)
        Z = self.scaler_.transform(X) if self.scaler_ is not None else X
        return self.classifier_.predict_proba(Z)[:, 1]
