"""Out-of-bag regression outlier detector.

Every column is predicted from the others by a random forest (scikit-learn's
``RandomForestRegressor``). On the training rows the forest's out-of-bag predictions give each
row's residual from trees that never saw it, and the median absolute out-of-bag residual sets
each column's residual scale. A row's score is the mean over the columns of its squared
residual in those scales: rows that break the relations between the columns, or lie outside
their range, score high. New rows are scored with the whole forests.
"""

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.utils import check_random_state

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    standard_location_scale,
)

__all__ = ["OOB"]


class OOB(ThresholdedDetector):
    """Out-of-bag regression detector; ``anomaly_score`` and ``decision_function`` (the score
    less the cut ``threshold_``) are higher for outliers; ``predict`` gives -1 for outliers and
    +1 for the other rows.

    Parameters
    ----------
    n_estimators : int, default 50
        Trees per column's forest.
    min_samples_leaf : int, default 5
        Rows per leaf, above 1 so that a forest does not reproduce the rows it saw.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.
    random_state : int, RandomState or None, default None
        Seed of the forests.

    Attributes
    ----------
    forests_ : list of RandomForestRegressor
        One per column (None for a column predicted by its constant training value).
    residual_scales_ : ndarray of shape (n_features,)
    oob_scores_ : ndarray of shape (n_samples,)
        The training rows' scores from out-of-bag predictions.
    """

    def __init__(self, n_estimators=50, min_samples_leaf=5, contamination=0.1, random_state=None):
        self.n_estimators = n_estimators
        self.min_samples_leaf = min_samples_leaf
        self.contamination = contamination
        self.random_state = random_state

    def fit(self, X, y=None):
        """Fits one forest per column and sets ``threshold_`` on the out-of-bag scores; y is
        ignored. Returns self."""
        X = self._check_fit_input(X)
        if X.shape[0] < 3:
            raise ValueError("OOB needs at least three training rows")
        n, d = X.shape
        self.n_features_in_ = d
        self.center_, self.scale_ = standard_location_scale(X)
        Z = (X - self.center_) / self.scale_
        rng = check_random_state(self.random_state)
        forests, oob_resid = [], np.zeros_like(Z)
        for j in range(d):
            others = np.delete(Z, j, axis=1)
            if d == 1 or np.ptp(Z[:, j]) == 0:
                forests.append(None)
                oob_resid[:, j] = Z[:, j] - Z[:, j].mean()
                continue
            forest = RandomForestRegressor(
                n_estimators=self.n_estimators, min_samples_leaf=self.min_samples_leaf, oob_score=True,
                random_state=rng.randint(np.iinfo(np.int32).max),
            ).fit(others, Z[:, j])
            pred = forest.oob_prediction_
            pred = np.where(np.isfinite(pred), pred, Z[:, j].mean())
            oob_resid[:, j] = Z[:, j] - pred
            forests.append(forest)
        self.forests_ = forests
        self.column_means_ = Z.mean(axis=0)
        scales = np.median(np.abs(oob_resid), axis=0) * 1.4826
        self.residual_scales_ = np.where(scales > 0, scales, 1.0)
        self.oob_scores_ = np.mean((oob_resid / self.residual_scales_) ** 2, axis=1)
        self.threshold_ = float(np.quantile(self.oob_scores_, 1.0 - float(self.contamination)))
        return self

    def _score(self, X):
        Z = (X - self.center_) / self.scale_
        resid = np.empty_like(Z)
        for j, forest in enumerate(self.forests_):
            if forest is None:
                resid[:, j] = Z[:, j] - self.column_means_[j]
            else:
                resid[:, j] = Z[:, j] - forest.predict(np.delete(Z, j, axis=1))
        return np.mean((resid / self.residual_scales_) ** 2, axis=1)
