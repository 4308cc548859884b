"""Principal-component scores shared by the PCA detectors.

The training rows are standardised (column means and standard deviations; a constant column
keeps the scale 1) and scikit-learn's ``PCA`` keeps ``n_components`` components. Two classic
statistics of a row follow:

- Hotelling's T²: ``sum_k t_k**2 / lambda_k`` over the kept components, the squared
  Mahalanobis distance inside the principal subspace (large for rows far out along it);
- Q, the squared prediction error: ``||z - reconstruction(z)||**2``, the squared distance of the
  standardised row from the principal subspace (large for rows that break the correlations).

Component variances are floored at 1e-12 of the largest, so directions without spread give
large but finite T² values rather than NaN.
"""

import numpy as np
from sklearn.decomposition import PCA

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    standard_location_scale,
)

_VARIANCE_FLOOR = 1e-12


class PCAScores(ThresholdedDetector):
    """Base of the PCA detectors; subclasses choose the statistic in ``_statistic``."""

    _statistic = "q"

    def _fit(self, X):
        if X.shape[0] < 2:
            raise ValueError("the PCA detectors need at least two training rows")
        self.center_, self.scale_ = standard_location_scale(X)
        Z = (X - self.center_) / self.scale_
        self.pca_ = PCA(n_components=self.n_components, random_state=self.random_state).fit(Z)
        var = self.pca_.explained_variance_
        top = float(var.max()) if var.size and var.max() > 0 else 1.0
        self.component_variances_ = np.maximum(var, top * _VARIANCE_FLOOR)

    def _standardised(self, X):
        return (X - self.center_) / self.scale_

    def t2(self, X):
        """Hotelling's T² of each row of X in the kept components."""
        X = self._check_score_input(X)
        return self._t2(self._standardised(X))

    def q(self, X):
        """Squared prediction error (Q, SPE) of each row of X."""
        X = self._check_score_input(X)
        return self._q(self._standardised(X))

    def _t2(self, Z):
        t = self.pca_.transform(Z)
        return np.sum(t * t / self.component_variances_, axis=1)

    def _q(self, Z):
        r = Z - self.pca_.inverse_transform(self.pca_.transform(Z))
        return np.sum(r * r, axis=1)

    def _score(self, X):
        Z = self._standardised(X)
        return self._t2(Z) if self._statistic == "t2" else self._q(Z)
