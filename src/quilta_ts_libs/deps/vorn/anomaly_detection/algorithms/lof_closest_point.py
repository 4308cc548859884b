"""Local-outlier-factor novelty model with the two-sided labelling rule of the closest-point
model."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.neighbors import LocalOutlierFactor

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import two_sided_labels

__all__ = ["LOFClosestPointAnomalyModel"]


class LOFClosestPointAnomalyModel(BaseEstimator, ClassifierMixin):
    """Scores a row by its local outlier factor against the training rows (higher is more
    anomalous); ``predict`` labels -1 the rows whose score lies at least ``anomaly_threshold``
    training standard deviations from the mean training score.

    The training scores are the leave-one-out factors that the fitted model keeps for its
    training rows, on the same scale as the scores of new rows; scoring the training rows as new
    rows would count each row as its own neighbour and bias them low."""

    def __init__(self, n_neighbors=10, anomaly_threshold=2.0):
        self.n_neighbors = n_neighbors
        self.anomaly_threshold = anomaly_threshold
        self.model = LocalOutlierFactor(n_neighbors=n_neighbors, novelty=True)

    def set_params(self, **kwarg):
        if "n_neighbors" in kwarg:
            self.n_neighbors = kwarg["n_neighbors"]
            self.model.set_params(n_neighbors=self.n_neighbors)
        if "anomaly_threshold" in kwarg:
            self.anomaly_threshold = kwarg["anomaly_threshold"]
        return self

    def __sklearn_is_fitted__(self):
        # The fitted state carries no trailing underscore: the training statistics mark it.
        return hasattr(self, "train_mean") and hasattr(self, "train_std")

    def fit(self, X, y=None):
        if self.model is None:
            raise RuntimeError("You must have classifier for training!")
        self.model.fit(X)
        # Rows of another column count are refused by the fitted factor model itself.
        self.n_features_in_ = self.model.n_features_in_
        # -decision_function of a training row without the row among its own neighbours.
        scores = self.model.offset_ - self.model.negative_outlier_factor_
        self.train_mean = float(np.mean(scores))
        self.train_std = float(np.std(scores))
        return self

    def anomaly_score(self, X):
        if not self.model:
            raise RuntimeError("You must have classifier.")
        return -1 * self.model.decision_function(X)

    def decision_function(self, X):
        return self.anomaly_score(X)

    def predict(self, X, y=None):
        if not self.model:
            raise RuntimeError("You must have trained model!")
        scores = self.anomaly_score(X)
        return two_sided_labels(scores, self.train_mean, self.train_std, self.anomaly_threshold)
