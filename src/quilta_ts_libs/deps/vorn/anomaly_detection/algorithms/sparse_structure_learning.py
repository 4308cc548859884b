"""Outlier scores from a sparse Gaussian graphical model (Idé, Lozano, Abe and Liu 2009).

The standardised training rows get a sparse precision matrix Λ from scikit-learn's graphical
lasso (``alpha`` weighs the l1 penalty; on a numerical failure the covariance is shrunk
further and the solve retried). Each variable i of a row z then has the score

    a_i(z) = 0.5 * log(2 pi / Λ_ii) + (Λ z)_i ** 2 / (2 Λ_ii),

minus the log-likelihood of z_i given the other variables under the model; the row's score
is their sum. A row that breaks the learned dependencies, or lies far out, scores high.
"""

import numpy as np
from sklearn.covariance import graphical_lasso

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import (
    ThresholdedDetector,
    standard_location_scale,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._shrinkage_retries import (
    solve_with_shrinkage_retries,
)

__all__ = ["SparseStructureLearning"]


class SparseStructureLearning(ThresholdedDetector):
    """Sparse-structure outlier detector; ``anomaly_score`` and ``decision_function`` (the
    score less the cut ``threshold_``) are higher for outliers; ``predict`` gives -1 for
    outliers and +1 for the other rows.

    Parameters
    ----------
    alpha : float, default 0.1
        l1 penalty of the graphical lasso on the standardised columns.
    max_iter : int, default 100
        Iterations of the graphical lasso.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.

    Attributes
    ----------
    precision_ : ndarray of shape (n_features, n_features)
        The sparse precision matrix of the standardised columns.
    center_, scale_, threshold_
    """

    def __init__(self, alpha=0.1, max_iter=100, contamination=0.1):
        self.alpha = alpha
        self.max_iter = max_iter
        self.contamination = contamination

    def _fit(self, X):
        if not float(self.alpha) >= 0:
            raise ValueError(f"alpha must be non-negative, got {self.alpha!r}")
        self.center_, self.scale_ = standard_location_scale(X)
        Z = (X - self.center_) / self.scale_
        d = Z.shape[1]
        # A constant column has variance 0 after standardising; its diagonal is set to 1 so
        # that the precision stays finite (it is then independent of the other columns).
        emp = np.atleast_2d(np.cov(Z, rowvar=False, bias=True))
        diag = np.diag(emp).copy()
        emp[np.diag_indices(d)] = np.where(diag > 0, diag, 1.0)

        def solve(cov):
            return graphical_lasso(cov, alpha=float(self.alpha), max_iter=int(self.max_iter))[1]

        self.precision_ = solve_with_shrinkage_retries(solve, emp, "SparseStructureLearning")

    def variable_scores(self, X):
        """The per-variable scores a_i of each row of X, shape (n_samples, n_features)."""
        X = self._check_score_input(X)
        return self._variable_scores(X)

    def _variable_scores(self, X):
        Z = (X - self.center_) / self.scale_
        lam = np.diag(self.precision_)
        r = Z @ self.precision_
        return 0.5 * np.log(2 * np.pi / lam) + r * r / (2 * lam)

    def _score(self, X):
        return self._variable_scores(X).sum(axis=1)
