"""Support vector data description trained on random samples (Chaudhuri et al. 2017).

SVDD encloses the data in the smallest sphere of the kernel's feature space that leaves at
most a share ``outlier_fraction`` of the rows outside: the dual problem

    minimise  a' K a - a' diag(K)   subject to  sum(a) = 1,  0 <= a_i <= C = 1 / (m f)

over the m rows' weights a, solved in C++ by sequential minimal optimisation (pairwise exact
steps between the rows that violate the optimality conditions most). Rows with a_i > 0 are the support vectors; the centre is
``sum a_i phi(x_i)`` and the squared radius R² the squared distance of the support vectors
strictly inside the bounds (0 < a_i < C) from it.

Large data are not solved whole: a random sample of ``sample_size`` rows is solved, then each
iteration solves a new sample, joins its support vectors to the current ones and solves the
union; the description is final when the centre and R² change by less than ``tol`` for
``n_stable`` iterations in a row (or after ``max_iter``). With the Gaussian kernel SVDD is the
one-class SVM of Schölkopf with ``nu = outlier_fraction``: the same boundary and, up to a
positive factor, the same scores.

``anomaly_score`` and ``decision_function`` are ``R² - ||phi(x) - centre||²``: **larger for
normal rows** (positive inside the sphere, negative outside), as scikit-learn's
``OneClassSVM.decision_function``.
"""

import logging

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["SampleSVDD"]

_KERNELS = ("rbf", "linear")
_log = logging.getLogger(__name__)


class SampleSVDD(BaseEstimator):
    """Sampling SVDD detector; ``anomaly_score`` and ``decision_function`` are **larger for
    normal rows** (R² less the squared distance from the centre); ``predict`` gives +1 inside
    the sphere and -1 outside.

    Parameters
    ----------
    kernel : {"rbf", "linear"}, default "rbf"
        Gaussian kernel ``exp(-gamma ||x - y||²)`` or the dot product.
    gamma : "scale" or float, default "scale"
        Width of the Gaussian kernel; "scale" takes ``1 / (d * X.var())`` as scikit-learn does.
    outlier_fraction : float, default 0.05
        Largest share of rows left outside the sphere, in (0, 1].
    sample_size : int or None, default None
        Rows per sample; None takes ``min(n, max(50, 2 * (d + 1)))``.
    max_iter : int, default 100
        Sampling iterations at most.
    n_stable : int, default 5
        Consecutive iterations with a stable description that end the sampling.
    tol : float, default 1e-4
        Relative change of R² and of the centre below which an iteration counts as stable.
    random_state : int, RandomState or None, default None
        Seed of the samples.

    Attributes
    ----------
    support_vectors_ : ndarray of shape (n_sv, n_features)
        Copies of the support vectors.
    dual_coef_ : ndarray of shape (n_sv,)
        Their weights (summing to 1).
    radius2_ : float
        Squared radius R².
    gamma_ : float
        Kernel width used (rbf).
    n_iter_ : int
    """

    def __init__(self, kernel="rbf", gamma="scale", outlier_fraction=0.05, sample_size=None,
                 max_iter=100, n_stable=5, tol=1e-4, random_state=None):
        self.kernel = kernel
        self.gamma = gamma
        self.outlier_fraction = outlier_fraction
        self.sample_size = sample_size
        self.max_iter = max_iter
        self.n_stable = n_stable
        self.tol = tol
        self.random_state = random_state

    def _kernel(self, A, B):
        if self.kernel == "linear":
            return A @ B.T
        sq = (A * A).sum(axis=1)[:, None] + (B * B).sum(axis=1)[None, :] - 2.0 * (A @ B.T)
        return np.exp(-self.gamma_ * np.maximum(sq, 0.0))

    def _solve(self, rows):
        """(support rows, weights, R², a' K a) of the SVDD of `rows`."""
        m = rows.shape[0]
        cap = max(1.0 / (m * float(self.outlier_fraction)), 1.0 / m)
        K = self._kernel(rows, rows)
        a, _, converged = kernels.svdd_dual(K, cap, 1e-9, 100_000 + 100 * m)
        if not converged:
            _log.warning("SampleSVDD: the dual did not converge on %d rows", m)
        sv = a > 1e-8 * cap
        a, rows, K = a[sv] / a[sv].sum(), rows[sv], K[np.ix_(sv, sv)]
        aKa = float(a @ K @ a)
        dist2 = np.diag(K) - 2.0 * (K @ a) + aKa
        inside = a < cap * (1.0 - 1e-6)
        radius2 = float(np.mean(dist2[inside])) if inside.any() else float(np.max(dist2))
        return rows, a, radius2, aKa

    def fit(self, X, y=None):
        """Finds the sphere by sampling the rows of X; y is ignored. Returns self."""
        X = check_array(X, dtype=np.float64)
        n, d = X.shape
        if self.kernel not in _KERNELS:
            raise ValueError(f"kernel must be one of {_KERNELS}, got {self.kernel!r}")
        if not 0.0 < float(self.outlier_fraction) <= 1.0:
            raise ValueError(f"outlier_fraction must lie in (0, 1], got {self.outlier_fraction!r}")
        if self.gamma == "scale":
            var = float(X.var())
            self.gamma_ = 1.0 / (d * var) if var > 0 else 1.0
        elif isinstance(self.gamma, str) or not float(self.gamma) > 0:
            raise ValueError(f"gamma must be 'scale' or a positive number, got {self.gamma!r}")
        else:
            self.gamma_ = float(self.gamma)
        size = min(n, max(50, 2 * (d + 1))) if self.sample_size is None else int(self.sample_size)
        if size < 1:
            raise ValueError(f"sample_size must be a positive integer or None, got {self.sample_size!r}")
        size = min(size, n)
        rng = check_random_state(self.random_state)
        rows, a, r2, aKa = self._solve(X[rng.choice(n, size, replace=False)])
        stable, it = 0, 0
        while size < n and it < int(self.max_iter) and stable < int(self.n_stable):
            it += 1
            s_rows, _, _, _ = self._solve(X[rng.choice(n, size, replace=False)])
            union = np.unique(np.vstack([rows, s_rows]), axis=0)
            rows2, a2, r2_new, aKa2 = self._solve(union)
            shift = aKa + aKa2 - 2.0 * float(a @ self._kernel(rows, rows2) @ a2)
            change = abs(r2_new - r2) / max(abs(r2), 1e-12) + max(shift, 0.0) / max(abs(r2), 1e-12)
            stable = stable + 1 if change < float(self.tol) else 0
            rows, a, r2, aKa = rows2, a2, r2_new, aKa2
        self.support_vectors_ = np.array(rows, copy=True)
        self.dual_coef_ = a
        self.radius2_ = r2
        self.center_norm2_ = aKa
        self.n_iter_ = it
        self.n_features_in_ = d
        return self

    def decision_function(self, X):
        """``R² - ||phi(x) - centre||²`` of each row of X: larger for normal rows."""
        check_is_fitted(self, "support_vectors_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        check_n_features(self, X)
        if X.shape[0] == 0:
            return np.empty(0)
        kxx = np.ones(X.shape[0]) if self.kernel == "rbf" else (X * X).sum(axis=1)
        dist2 = kxx - 2.0 * (self._kernel(X, self.support_vectors_) @ self.dual_coef_) + self.center_norm2_
        return self.radius2_ - dist2

    anomaly_score = decision_function

    def predict(self, X):
        """+1 for rows inside the sphere, -1 outside."""
        return np.where(self.decision_function(X) >= 0, 1, -1).astype(np.int64)
