"""Shared body of the Gaussian-mixture outlier detectors.

A mixture is fitted to the training rows; the cut is a low level of the training
log-likelihoods, and ``decision_function`` is the negative log-likelihood of a row above the
negative cut: ``cut - log p(x)``, positive for rows less likely than the cut, higher for more
anomalous rows.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

_METHODS = ("quantile", "stddev")
_COVARIANCE_TYPES = ("full", "tied", "diag", "spherical")


class _MixtureOutlier(BaseEstimator):
    _default_covariance = "full"
    # The scikit-learn mixture class fitted, and the options it gets beyond the common ones.
    _mixture_class = None
    _mixture_options = {}

    def _make_mixture(self, covariance_type):
        return self._mixture_class(
            n_components=self.n_components,
            covariance_type=covariance_type,
            reg_covar=self.reg_covar,
            max_iter=self.max_iter,
            random_state=self.random_state,
            **self._mixture_options,
        )

    def _check_params(self):
        if self.method not in _METHODS:
            raise ValueError(f"method must be one of {_METHODS}, got {self.method!r}")
        covariance_type = self._default_covariance if self.covariance_type is None else self.covariance_type
        if covariance_type not in _COVARIANCE_TYPES:
            raise ValueError(
                f"covariance_type must be None or one of {_COVARIANCE_TYPES}, got {self.covariance_type!r}"
            )
        if self.method == "quantile" and not 0.0 <= float(self.quantile) <= 1.0:
            raise ValueError(f"quantile must lie in [0, 1], got {self.quantile!r}")
        if self.method == "stddev" and not float(self.n_std) >= 0.0:
            raise ValueError(f"n_std must be a non-negative number, got {self.n_std!r}")
        return covariance_type

    def fit(self, X, y=None):
        """Fits the mixture to the rows of X and sets the cut ``threshold_``; y is ignored."""
        X = check_array(X, dtype=np.float64)
        covariance_type = self._check_params()
        self.mixture_ = self._make_mixture(covariance_type).fit(X)
        loglik = self.mixture_.score_samples(X)
        if self.method == "quantile":
            self.threshold_ = float(np.quantile(loglik, float(self.quantile)))
        else:
            self.threshold_ = float(np.mean(loglik) - float(self.n_std) * np.std(loglik))
        self.n_features_in_ = X.shape[1]
        return self

    def score_samples(self, X):
        """Log-likelihood of each row of X under the fitted mixture (lower for outliers)."""
        check_is_fitted(self, "mixture_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        if X.shape[0] == 0:
            return np.empty(0)
        return self.mixture_.score_samples(X)

    def decision_function(self, X):
        """``threshold_ - log p(x)`` of each row of X: positive beyond the cut, higher for outliers."""
        check_is_fitted(self, "mixture_")
        return self.threshold_ - self.score_samples(X)

    def predict(self, X):
        """-1 for rows beyond the cut (``decision_function`` > 0, outliers), +1 otherwise, as
        scikit-learn's outlier detectors flag them."""
        return np.where(self.decision_function(X) > 0, -1, 1).astype(np.int64)
