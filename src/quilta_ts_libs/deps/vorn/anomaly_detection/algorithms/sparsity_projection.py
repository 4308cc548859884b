"""Sparse precision matrix under an l0 budget by a projected Newton method with continuation.

The problem: minimise ``objective(S, X, reg) = tr(S X) - log det X + 0.5 * reg * |X|_F^2`` over
positive definite X that keep their diagonal and at most k nonzero off-diagonal entries.
``orthant_method`` solves it from a start matrix (conjugate-gradient direction on a working
support, projected backtracking line search, steepest-descent fallback); ``homotopy_wrapper``
runs it over budgets moving from the dimension to the target; ``GraphPgscps`` is the estimator.

The loops run in C++ (``quilta_ts_libs._kernels.anomaly``). A numerical breakdown (a non-finite
objective at a start point) is raised as ``FloatingPointError``; ``GraphPgscps.fit`` then retries
on shrunk covariances. Flat positions of an n x n matrix are row-major: ``i * n + j``.
"""

import numpy as np
from sklearn.covariance import EmpiricalCovariance, empirical_covariance
from sklearn.utils import check_array

from quilta_ts_libs._kernels import anomaly as _kernels
from quilta_ts_libs._kernels.anomaly import float_matrix
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._shrinkage_retries import (
    solve_with_shrinkage_retries,
)


__all__ = [
    "GraphPgscps",
    "homotopy_wrapper",
    "orthant_method",
    "cg",
    "line_search",
    "l0_projection",
    "objective",
    "objective_g",
]


def objective(emp_cov, X, reg=0):
    """``tr(emp_cov X) - log det X + 0.5 * reg * sum(X**2)``; +inf when det X is not positive."""
    return _kernels.l0_objective(float_matrix(emp_cov, "emp_cov"), float_matrix(X, "X"), float(reg))


def objective_g(emp_cov, X, reg=0):
    """``(grad, invX)``: the gradient ``emp_cov - invX + reg * X`` and the symmetrised inverse
    ``invX = (X^-1 + X^-T) / 2``. A singular X raises ``numpy.linalg.LinAlgError``."""
    return _kernels.l0_objective_gradient(
        float_matrix(emp_cov, "emp_cov"), float_matrix(X, "X"), float(reg)
    )


def l0_projection(X, sparsity):
    """``(A, support)``: A keeps the diagonal of X and its ``sparsity`` off-diagonal entries of
    largest magnitude, every other entry 0; ``support`` holds the kept flat positions by
    increasing magnitude. Ties are ranked by the pair {i, j} and then by position, and a nonzero
    mirror pair (i, j), (j, i) is never split: when the budget would keep only one of the two,
    neither is kept, so a symmetric X gives a symmetric A. A budget above n**2 keeps every
    position, a negative one none."""
    return _kernels.l0_projection(float_matrix(X, "X"), float(sparsity))


def cg(support, invX, grad, reg=0, K=10, eps_r=1e-4):
    """``(D, q)``: conjugate gradients from zero on ``invX D invX + reg D = -grad`` restricted to
    the flat positions ``support`` (at most ``min(n**2, K) + 1`` passes, until no residual entry
    exceeds ``eps_r`` in magnitude, or until the curvature along the direction is not positive),
    and ``q``, the change of the objective that the quadratic model predicts for D."""
    positions = _kernels.index_vector(support)
    return _kernels.cg(
        positions,
        float_matrix(invX, "invX"),
        float_matrix(grad, "grad"),
        float(reg),
        int(K),
        float(eps_r),
    )


def line_search(emp_cov, X, D, q, f, sparsity, reg=0, eta=0.1, alpha_min=1e-8, gamma=0.5):
    """``(Xnew, fnew, alpha, support)`` of the backtracking search over the projections of
    ``X + alpha * D`` for alpha = 1, gamma, gamma**2, ... > alpha_min: the first trial with
    ``fnew - f < eta * q`` and a Cholesky factor whose diagonal exceeds 1e-12 is accepted. An
    ``alpha`` at or below ``alpha_min`` means no trial was accepted (the last trial is returned).
    Requires ``0 <= alpha_min < 1`` and ``0 < gamma < 1``."""
    return _kernels.line_search(
        float_matrix(emp_cov, "emp_cov"),
        float_matrix(X, "X"),
        float_matrix(D, "D"),
        float(q),
        float(f),
        float(sparsity),
        float(reg),
        float(eta),
        float(alpha_min),
        float(gamma),
    )


def orthant_method(
    X0,
    emp_cov,
    sparsity,
    eta=0.001,
    gamma=0.5,
    alpha_min=1e-4,
    eps_outer=1e-4,
    eps_cg=1e-4,
    outer_maxiter=30,
    cg_maxiter=None,
    reg=0,
):
    """``(X, f)``: one l0-constrained solve from ``X0``. The off-diagonal budget is n + 2, or the
    even number ``sparsity - n`` rounded down when that is larger. Prints "Correcting spectrum."
    when the projected start has to be shifted to be positive definite. At most
    ``max(1, outer_maxiter)`` passes; ``cg_maxiter`` is accepted for compatibility and has no
    effect (the conjugate-gradient pass cap is 10)."""
    del cg_maxiter
    return _kernels.orthant_method(
        float_matrix(X0, "X0"),
        float_matrix(emp_cov, "emp_cov"),
        float(sparsity),
        float(eta),
        float(gamma),
        float(alpha_min),
        float(eps_outer),
        float(eps_cg),
        int(outer_maxiter),
        float(reg),
    )


def homotopy_wrapper(
    S,
    sparsity,
    reg=0,
    num_runs=5,
    eps_weak=1e-4,
    eps_strong=1e-4,
    *,
    eta=0.001,
    gamma=0.5,
    alpha_min=1e-4,
    eps_cg=1e-4,
    outer_maxiter=30,
    cg_maxiter=None,
):
    """``(X, f)``: ``num_runs + 1`` solves of ``orthant_method`` at the budgets
    ``ceil(linspace(p, sparsity, num_runs + 1))``, the first from the identity, each later one
    from the previous estimate. Every run but the last uses the outer tolerance ``eps_weak``, the
    last ``eps_strong``. The keyword-only settings are handed to every run."""
    S = float_matrix(S, "S")
    levels = np.ceil(np.linspace(S.shape[0], sparsity, num_runs + 1))
    if levels.size == 0:
        raise ValueError(f"num_runs must be at least 0, got {num_runs!r}")
    del cg_maxiter
    return _kernels.homotopy(
        S,
        _kernels.float_vector(levels),
        float(eps_weak),
        float(eps_strong),
        float(eta),
        float(gamma),
        float(alpha_min),
        float(eps_cg),
        int(outer_maxiter),
        float(reg),
    )


class GraphPgscps(EmpiricalCovariance):
    """Sparse precision estimate under an l0 budget (``homotopy_wrapper`` over ``orthant_method``).

    Parameters
    ----------
    sparsity : int, default 10
        Nonzero budget from which the off-diagonal budget of the solver is derived.
    eta, gamma, alpha_min, eps_outer, eps_cg, outer_maxiter, cg_maxiter
        Settings of every solver run (``eps_outer`` is the outer tolerance of every run).
    reg : float, default 0
        Weight of the quadratic regulariser ``0.5 * reg * |X|_F^2``.

    Attributes
    ----------
    location_, precision_, covariance_ : ndarray
    objective_function_value : float
        Objective of the final estimate.

    When the solve breaks down numerically, ``fit`` retries on ``shrunk_covariance`` of the
    empirical covariance with shrinkage 0.1, 0.2, ... (ten retries); when all of them fail it
    raises ``FloatingPointError``.
    """

    def __init__(
        self,
        sparsity=10,
        eta=0.001,
        gamma=0.5,
        alpha_min=1e-4,
        eps_outer=1e-4,
        eps_cg=1e-4,
        outer_maxiter=100,
        cg_maxiter=None,
        reg=0,
    ):
        self.sparsity = sparsity
        self.eta = eta
        self.gamma = gamma
        self.alpha_min = alpha_min
        self.eps_outer = eps_outer
        self.eps_cg = eps_cg
        self.outer_maxiter = outer_maxiter
        self.cg_maxiter = cg_maxiter
        self.reg = reg
        self.store_precision = True

    def fit(self, X, y=None):
        """Estimate the sparse precision matrix of the rows of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows.
        y : ignored
            Accepted so that the estimator can end a scikit-learn pipeline.

        Returns
        -------
        GraphPgscps
            The fitted estimator: `location_` (column means), `precision_`, `covariance_` (its
            inverse) and `objective_function_value`.

        Raises
        ------
        FloatingPointError
            When the solver fails on the empirical covariance and on every shrunk version of it.
        ValueError
            When X is not a finite two-dimensional array.
        """
        X = check_array(X, estimator=self)
        # The base's scoring methods (score, mahalanobis) refuse another column count once
        # this is set.
        self.n_features_in_ = X.shape[1]
        emp_cov = empirical_covariance(X)
        self.location_ = np.mean(X, axis=0)

        def solve(cov):
            precision, value = homotopy_wrapper(
                cov,
                sparsity=self.sparsity,
                reg=self.reg,
                eps_weak=self.eps_outer,
                eps_strong=self.eps_outer,
                eta=self.eta,
                gamma=self.gamma,
                alpha_min=self.alpha_min,
                eps_cg=self.eps_cg,
                outer_maxiter=self.outer_maxiter,
                cg_maxiter=self.cg_maxiter,
            )
            return precision, value, np.linalg.inv(precision)

        precision, value, covariance = solve_with_shrinkage_retries(
            solve, emp_cov, type(self).__name__
        )
        self.precision_ = precision
        self.objective_function_value = value
        self.covariance_ = covariance
        return self
