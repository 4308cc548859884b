"""Base class of the library's time-series anomaly detectors."""

import numpy as np
from sklearn.base import BaseEstimator


class TSADEstimator(BaseEstimator):
    """Base of the time-series anomaly detectors: scikit-learn parameter handling plus the
    column helpers they share. Subclasses define their own constructors; nothing here needs one."""

    def _get_exogenous_matrix(self, X, exog_column_indices, ts_col=-1):
        """The exogenous columns of ``X`` (rows in time order) as a float array of shape
        (rows, len(exog_column_indices)); the time stamp column ``ts_col`` is never one of them."""
        X = np.asarray(X)
        if X.ndim != 2:
            raise ValueError(f"_get_exogenous_matrix: X must be two-dimensional, got {X.ndim} dimension(s)")
        columns = [int(c) for c in exog_column_indices if int(c) != ts_col]
        for c in columns:
            if not -X.shape[1] <= c < X.shape[1]:
                raise IndexError(f"_get_exogenous_matrix: column {c} is out of range for {X.shape[1]} columns")
        return np.asarray(X[:, columns], dtype=float)
