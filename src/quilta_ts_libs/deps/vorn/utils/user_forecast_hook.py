"""An estimator whose prediction is a value the caller already holds."""

from sklearn.base import BaseEstimator

__all__ = ["UserForecastHook"]


class UserForecastHook(BaseEstimator):
    """Stands where an estimator with `fit` and `predict` is expected: `fit` learns nothing and
    `predict` returns the object given as ``column_names`` (the very object, whatever X is).

    Parameters
    ----------
    column_names : object, default None
        What `predict` returns, stored unchanged.
    """

    def __init__(self, column_names=None):
        self.column_names = column_names

    def fit(self, X):
        """Learns nothing; returns the hook."""
        return self

    def predict(self, X):
        """The stored ``column_names`` object; X is not read."""
        return self.column_names
