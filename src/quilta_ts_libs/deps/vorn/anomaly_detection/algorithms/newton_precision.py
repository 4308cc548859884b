"""Sparse precision matrix by a Newton method on the l1-penalised Gaussian likelihood.

``GraphQUIC`` minimises ``F(P) = tr(S P) - log det P + regularize_param * sum_ij |P_ij|`` (the
diagonal is penalised too) over positive definite ``P``. Each outer iteration solves a quadratic
model of the smooth part by coordinate descent over a free set of coordinates and then takes a
backtracking step that keeps ``P`` positive definite, in the manner of the QUIC algorithm.

The loops run in C++ (``quilta_ts_libs._kernels.anomaly``). A numerical breakdown of a solve (a
start that is not positive definite, a non-finite cost) is raised as ``FloatingPointError``;
``GraphQUIC.fit`` then retries on shrunk covariances. A singular matrix that has to be inverted
raises ``numpy.linalg.LinAlgError``.
"""

import numbers

import numpy as np
from sklearn.covariance import EmpiricalCovariance, empirical_covariance
from sklearn.utils import check_array

from quilta_ts_libs._kernels import anomaly as _kernels
from quilta_ts_libs._kernels.anomaly import float_matrix
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._shrinkage_retries import (
    solve_with_shrinkage_retries,
)


__all__ = [
    "GraphQUIC",
    "graph_quic",
    "_objective",
    "soft_threshold",
    "approximate_newton_direction",
    "armijo_step",
]


def _objective(emp_cov, precision, L=None, regularize_param=0.5):
    """``tr(S P) - log det P + regularize_param * |P|_1``; ``L`` is the lower Cholesky factor of
    ``precision`` when known (the log-determinant then comes from its diagonal), else the
    log-determinant is taken by LU and a determinant that is not positive gives +inf."""
    chol = None if L is None else float_matrix(L, "L")
    return _kernels.quic_objective(
        float_matrix(emp_cov, "emp_cov"),
        float_matrix(precision, "precision"),
        chol,
        float(regularize_param),
    )


def soft_threshold(z, r):
    """``sign(z) * max(|z| - r, 0)`` entry by entry; a number for a number."""
    arr = np.asarray(z, dtype=np.float64)
    out = _kernels.soft_threshold(np.ascontiguousarray(arr.ravel()), float(r)).reshape(arr.shape)
    if arr.ndim == 0:
        return float(out)
    return out


def approximate_newton_direction(X, W, emp_cov, max_newton_iter, regularize_param, inner_tolerance):
    """Newton direction D at the precision X (W its inverse): exactly ``max_newton_iter``
    coordinate-descent sweeps over the coordinates with ``|S - W|_ij > regularize_param -
    inner_tolerance`` or ``X_ij != 0``, keeping D symmetric."""
    return _kernels.newton_direction(
        float_matrix(X, "X"),
        float_matrix(W, "W"),
        float_matrix(emp_cov, "emp_cov"),
        int(max_newton_iter),
        float(regularize_param),
        float(inner_tolerance),
    )


def armijo_step(emp_cov, X, W, D, current_cost, regularize_param, beta=0.5, sigma=0.499):
    """Backtracking step along D from X: tries ``X + beta**i * D`` for i = 0, 1, ... until the
    trial point is positive definite and its cost lies at or below ``current_cost + beta**i *
    sigma * delta``. Prints one "error: ..." line per trial that is not positive definite.
    Returns ``(new_X, new_W, L, new_cost)``: the accepted precision, its inverse, its lower
    Cholesky factor and its cost. When the step has shrunk to nothing without acceptance, X
    itself is returned."""
    return _kernels.armijo_step(
        float_matrix(emp_cov, "emp_cov"),
        float_matrix(X, "X"),
        float_matrix(W, "W"),
        float_matrix(D, "D"),
        float(current_cost),
        float(regularize_param),
        float(beta),
        float(sigma),
    )


def graph_quic(
    emp_cov,
    cov_init=None,
    regularize_param=0.1,
    beta=0.5,
    sigma=0.5,
    tol=1e-12,
    inner_tol=1e-5,
    max_iter=50,
    max_Newton_iter=100,
    verbose=False,
):
    """Newton solve of the l1-penalised precision problem on ``emp_cov``.

    Returns ``(precision, covariance, costs, iteration)``: ``costs`` holds the cost at the start
    and after each outer iteration, ``iteration`` is the index of the last iteration run. With
    ``regularize_param == 0`` the result is ``(inv(emp_cov), emp_cov, p - log det, 0)``.
    ``beta`` and ``sigma`` are the shrink factor and the sufficient-decrease fraction of the line
    search. ``max_iter`` must be at least 1 when ``regularize_param`` is not 0.
    """
    S = float_matrix(emp_cov, "emp_cov")
    init = None if cov_init is None else float_matrix(cov_init, "cov_init")
    if regularize_param != 0:
        if not isinstance(max_iter, numbers.Integral) or max_iter < 1:
            raise ValueError(f"max_iter must be an integer of at least 1, got {max_iter!r}")
    precision, covariance, costs, iteration = _kernels.graph_quic(
        S,
        init,
        float(regularize_param),
        float(beta),
        float(sigma),
        float(tol),
        float(inner_tol),
        int(max_iter),
        int(max_Newton_iter),
        bool(verbose),
    )
    if regularize_param == 0:
        return precision, emp_cov, costs[0], 0
    return precision, covariance, costs, iteration


class GraphQUIC(EmpiricalCovariance):
    """Sparse precision estimate by the Newton l1 solver ``graph_quic``.

    Parameters
    ----------
    regularize_param : float, default 0.1
        Weight of the l1 penalty on every entry of the precision matrix.
    beta, sigma : float, default 0.5
        Shrink factor and sufficient-decrease fraction of the line search.
    tol : float, default 1e-5
        Relative tolerance on the change of the cost between outer iterations.
    inner_tol : float, default 1e-5
        Margin of the free-set test of the direction solve.
    max_iter : int, default 50
        Maximum number of outer iterations.
    max_Newton_iter : int, default 100
        Coordinate-descent sweeps of every direction solve.
    verbose : bool, default False
        Print one progress line per outer iteration.
    assume_centered : bool, default False
        Take the data as centred (zero location).

    Attributes
    ----------
    location_, precision_, covariance_ : ndarray
    costs : list of float (a float when ``regularize_param`` is 0)
    n_iter_ : int
        Index of the last outer iteration run.

    When the solve breaks down numerically, ``fit`` retries on ``shrunk_covariance`` of the
    empirical covariance with shrinkage 0.1, 0.2, ... (ten retries); when all of them fail it
    raises ``FloatingPointError``.
    """

    def __init__(
        self,
        regularize_param=0.1,
        beta=0.5,
        sigma=0.5,
        tol=1e-5,
        inner_tol=1e-5,
        max_iter=50,
        max_Newton_iter=100,
        verbose=False,
        assume_centered=False,
    ):
        self.regularize_param = regularize_param
        self.beta = beta
        self.sigma = sigma
        self.tol = tol
        self.inner_tol = inner_tol
        self.max_iter = max_iter
        self.max_Newton_iter = max_Newton_iter
        self.verbose = verbose
        self.assume_centered = assume_centered
        self.store_precision = True

    def fit(self, X, y=None):
        """Estimate the l1-penalised precision matrix of the rows of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows, at least two rows and two columns.
        y : ignored
            Accepted so that the estimator can end a scikit-learn pipeline.

        Returns
        -------
        GraphQUIC
            The fitted estimator: `location_` (column means, or zeros with `assume_centered`),
            `precision_`, `covariance_`, `costs` and `n_iter_`.

        Raises
        ------
        FloatingPointError
            When the solver fails on the empirical covariance and on every shrunk version of it.
        ValueError
            When X is not a finite two-dimensional array of at least two rows and two columns.
        """
        X = check_array(X, ensure_min_features=2, ensure_min_samples=2, estimator=self)
        # The base's scoring methods (score, mahalanobis) refuse another column count once
        # this is set.
        self.n_features_in_ = X.shape[1]
        if self.assume_centered:
            self.location_ = np.zeros(X.shape[1])
        else:
            self.location_ = X.mean(0)
        emp_cov = empirical_covariance(X, assume_centered=self.assume_centered)
        settings = dict(
            regularize_param=self.regularize_param,
            beta=self.beta,
            sigma=self.sigma,
            tol=self.tol,
            inner_tol=self.inner_tol,
            max_iter=self.max_iter,
            max_Newton_iter=self.max_Newton_iter,
            verbose=self.verbose,
        )
        result = solve_with_shrinkage_retries(
            lambda cov: graph_quic(cov, **settings), emp_cov, type(self).__name__
        )
        self.precision_, self.covariance_, self.costs, self.n_iter_ = result
        return self
