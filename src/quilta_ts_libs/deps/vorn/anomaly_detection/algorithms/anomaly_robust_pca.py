"""Robust PCA outlier detector: principal component pursuit, then distances to the clean part.

The training rows, standardised robustly (column medians and 1.4826 * MAD), are split by
principal component pursuit (C++, singular value thresholding in an augmented Lagrangian loop
until ``||Z - L - S||_F <= tol ||Z||_F``) into a low-rank part L, the data without its gross
errors, and a sparse part S holding them. The principal axes of L give the detector's model:
a row's score is its squared Mahalanobis distance inside the span of L's significant axes plus
its squared distance from that span divided by the median of that distance over the training
rows. Rows with gross errors score high on either part, and the outliers of the training rows
barely move the model, since they went to S.
"""

import logging

import numpy as np

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    robust_location_scale,
)

__all__ = ["AnomalyRobustPCA"]

_log = logging.getLogger(__name__)

# Axes of L whose singular value is below this share of the largest are treated as absent.
_RANK_TOLERANCE = 1e-3


class AnomalyRobustPCA(ThresholdedDetector):
    """Robust PCA (principal component pursuit) detector; ``anomaly_score`` and
    ``decision_function`` (the score less the cut ``threshold_``) are higher for outliers;
    ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    lam : float or None, default None
        Weight of the l1 norm of S; None takes ``1 / sqrt(max(n, d))``.
    tol : float, default 1e-7
        Relative residual at which the pursuit stops.
    max_iter : int, default 1000
        Iteration limit of the pursuit (a warning is logged when it is reached).
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    low_rank_, sparse_ : ndarray of shape (n_samples, n_features)
        The split of the standardised training rows.
    converged_ : bool
    n_iter_ : int
    rank_ : int
        Significant axes of L.
    components_, variances_, mean_ : the axes, their variances and L's mean.
    residual_scale_ : float
        Median squared distance of the training rows from the span of the axes.
    """

    def __init__(self, lam=None, tol=1e-7, max_iter=1000, contamination=0.1):
        self.lam = lam
        self.tol = tol
        self.max_iter = max_iter
        self.contamination = contamination

    def _fit(self, X):
        self.center_, self.scale_ = robust_location_scale(X)
        Z = (X - self.center_) / self.scale_
        lam = -1.0 if self.lam is None else float(self.lam)
        if self.lam is not None and not lam > 0:
            raise ValueError(f"lam must be positive or None, got {self.lam!r}")
        L, S, iterations, converged = kernels.robust_pca(Z, lam, float(self.tol), int(self.max_iter))
        if not converged:
            _log.warning("AnomalyRobustPCA: the pursuit did not converge in %d iterations", iterations)
        self.low_rank_, self.sparse_ = L, S
        self.n_iter_, self.converged_ = int(iterations), bool(converged)
        self.mean_ = L.mean(axis=0)
        _, sv, vt = np.linalg.svd(L - self.mean_, full_matrices=False)
        top = float(sv[0]) if sv.size else 0.0
        rank = int(np.sum(sv > _RANK_TOLERANCE * top)) if top > 0 else 0
        self.rank_ = rank
        self.components_ = vt[:rank]
        self.variances_ = sv[:rank] ** 2 / max(L.shape[0] - 1, 1)
        resid = self._residual(Z)
        med = float(np.median(resid))
        self.residual_scale_ = med if med > 0 else (float(resid.mean()) if resid.mean() > 0 else 1.0)

    def _residual(self, Z):
        C = Z - self.mean_
        P = C @ self.components_.T
        R = C - P @ self.components_
        return np.sum(R * R, axis=1)

    def _score(self, X):
        Z = (X - self.center_) / self.scale_
        C = Z - self.mean_
        P = C @ self.components_.T
        inside = np.sum(P * P / self.variances_, axis=1) if self.rank_ else 0.0
        return inside + self._residual(Z) / self.residual_scale_
