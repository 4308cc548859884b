"""Two-sample Hotelling T-squared test of a batch of rows against the training rows."""

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.exceptions import NotFittedError

__all__ = ["HotellingT2"]


def _values(X):
    return X.values if isinstance(X, pd.DataFrame) else X


class HotellingT2(BaseEstimator, TransformerMixin):
    """One score for a whole batch: the two-sample Hotelling T² statistic of the batch's complete
    rows against the training rows, under the covariance pooled from both sets. Higher means the
    batch mean lies farther from the training mean."""

    def __init__(self):
        self.train_mean = None
        self.train_cov = None
        self.train_num_col = None
        self.train_num_rows = None

    def __sklearn_is_fitted__(self):
        return self.train_mean is not None and self.train_cov is not None

    def fit(self, X, y=None):
        """Record the training rows' size, mean and covariance.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training rows.
        y : ignored

        Returns
        -------
        HotellingT2
            The fitted test.
        """
        self.train_num_col = X.shape[1]
        self.n_features_in_ = self.train_num_col
        self.train_num_rows = X.shape[0]
        data = _values(X)
        self.train_mean = np.mean(data, axis=0)
        self.train_cov = np.cov(data.T)
        return self

    def anomaly_score(self, X):
        """The two-sample T² statistic of the batch X against the training rows.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The batch; rows holding NaN are left out.

        Returns
        -------
        float
            n m / (n + m) times the squared Mahalanobis distance between the two means under the
            pooled covariance (n training rows, m batch rows); NaN when fewer than two complete
            rows remain.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (its text "Column does not match" as for a column mismatch).
        Exception
            When X has another number of columns than the training rows.
        numpy.linalg.LinAlgError
            When the pooled covariance is singular.
        """
        if self.train_num_col is None:
            raise NotFittedError(
                "Column does not match: this HotellingT2 is not fitted yet; call fit with the "
                "training rows first"
            )
        if self.train_num_col != X.shape[1]:
            raise Exception("Column does not match")
        batch = pd.DataFrame(X).dropna().values
        n = self.train_num_rows
        m = batch.shape[0]
        difbar = self.train_mean - np.mean(batch, axis=0)
        with np.errstate(divide="ignore", invalid="ignore"):
            batch_cov = np.atleast_2d(np.cov(batch.T)) if m > 1 else np.full(
                (batch.shape[1],) * 2, np.nan)
        # Pooled covariance of the two samples: each centred on its own mean, so two degrees of
        # freedom are spent and the divisor is N + M - 2.
        pooled = ((n - 1) * np.atleast_2d(self.train_cov) + (m - 1) * batch_cov) / (n + m - 2.0)
        if not np.all(np.isfinite(pooled)):
            return float("nan")
        try:
            q = difbar.dot(np.linalg.inv(pooled)).dot(difbar)
        except np.linalg.LinAlgError as exc:
            raise np.linalg.LinAlgError(
                "The pooled covariance of the training rows and the batch is singular; "
                "the Hotelling T-squared statistic is undefined") from exc
        return float(n * m * q / (n + m))

    def predict(self, X):
        """The T² statistic of the batch X (see `anomaly_score`).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The batch.

        Returns
        -------
        float
            The statistic; higher means the batch mean lies farther from the training mean.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        Exception
            When the columns do not match.
        """
        if self.train_cov is None or self.train_mean is None:
            raise NotFittedError("You must call fit method")
        return self.anomaly_score(_values(X))

    def decision_function(self, X):
        """The T² statistic of the batch X (see `anomaly_score`).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The batch.

        Returns
        -------
        float
            The statistic.

        Raises
        ------
        Exception
            When the columns do not match.
        """
        return self.anomaly_score(X)
