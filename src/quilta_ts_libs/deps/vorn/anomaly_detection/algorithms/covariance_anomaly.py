"""Outlier detector by Mahalanobis distance under a shrunk covariance.

The covariance of the training rows is shrunk towards a multiple of the identity (Ledoit and
Wolf's optimal shrinkage by default, or a fixed one), which keeps it invertible with constant
columns or fewer rows than columns. A row's score is its squared Mahalanobis distance from the
training mean under that covariance.
"""

import numpy as np
from sklearn.covariance import LedoitWolf, ShrunkCovariance

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import ThresholdedDetector

__all__ = ["CovarianceAnomaly"]


class CovarianceAnomaly(ThresholdedDetector):
    """Shrunk-covariance Mahalanobis detector; ``anomaly_score``, ``mahalanobis`` and
    ``decision_function`` (the score less the cut ``threshold_``) are higher for outliers;
    ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    shrinkage : "ledoit_wolf" or float in [0, 1], default "ledoit_wolf"
        Ledoit-Wolf shrinkage, or scikit-learn's ``ShrunkCovariance`` with that coefficient.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    covariance_estimator_ : LedoitWolf or ShrunkCovariance
    threshold_ : float
    """

    def __init__(self, shrinkage="ledoit_wolf", contamination=0.1):
        self.shrinkage = shrinkage
        self.contamination = contamination

    def _fit(self, X):
        if isinstance(self.shrinkage, str):
            if self.shrinkage != "ledoit_wolf":
                raise ValueError(f"shrinkage must be 'ledoit_wolf' or a number in [0, 1], got {self.shrinkage!r}")
            est = LedoitWolf()
        else:
            if not 0.0 <= float(self.shrinkage) <= 1.0:
                raise ValueError(f"shrinkage must lie in [0, 1], got {self.shrinkage!r}")
            est = ShrunkCovariance(shrinkage=float(self.shrinkage))
        cov = np.cov(X, rowvar=False, bias=True).reshape(X.shape[1], X.shape[1])
        if not np.trace(cov) > 0:
            raise ValueError("CovarianceAnomaly needs training rows that are not all equal")
        self.covariance_estimator_ = est.fit(X)

    def _score(self, X):
        return self.covariance_estimator_.mahalanobis(X)

    def mahalanobis(self, X):
        """Squared Mahalanobis distance of each row of X under the shrunk covariance."""
        return self.anomaly_score(X)
