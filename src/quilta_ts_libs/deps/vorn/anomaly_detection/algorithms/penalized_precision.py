"""Graphical lasso that retries on shrunk covariances when the solver fails numerically."""

import logging

from sklearn.covariance import GraphicalLasso, empirical_covariance, graphical_lasso

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._shrinkage_retries import (
    solve_with_shrinkage_retries,
)

__all__ = ["PenalizedPrecision"]

logger = logging.getLogger(__name__)


class PenalizedPrecision(GraphicalLasso):
    """scikit-learn's ``GraphicalLasso`` whose ``fit`` falls back to ``graphical_lasso`` on
    ``shrunk_covariance`` of the empirical covariance (shrinkage 0.1, then 0.1 more each time,
    while below 1.0: ten attempts) when the plain fit raises ``FloatingPointError``.

    The fallback uses only ``alpha``; the function's defaults apply to every other solver setting,
    and it always centres the data on its column means. When all ten attempts fail, ``fit`` raises
    ``FloatingPointError`` rather than returning an estimator without a precision estimate.
    """

    def fit(self, X, y=None):
        try:
            super().fit(X)
        except FloatingPointError as first:
            self._fit_shrunk(X, first)
        except Exception as exc:  # noqa: BLE001 - every other training failure is reported alike
            logger.exception(exc)
            raise Exception("Error while training PenalizedPrecision") from exc
        return self

    def _fit_shrunk(self, X, first):
        def solve(covariance):
            return graphical_lasso(covariance, alpha=self.alpha, return_n_iter=True)

        covariance, precision, n_iter = solve_with_shrinkage_retries(
            solve, empirical_covariance(X), type(self).__name__, first_error=first
        )
        self.covariance_ = covariance.copy()
        self.precision_ = precision.copy()
        self.n_iter_ = n_iter
