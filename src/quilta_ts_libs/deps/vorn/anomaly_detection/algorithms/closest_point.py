"""k-nearest-neighbour distance anomaly model with a two-sided labelling rule."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.neighbors import NearestNeighbors
from sklearn.utils.validation import check_is_fitted

__all__ = ["ClosestPointAnomalyModel", "two_sided_labels"]

# Mean neighbour distances are floored here before the logarithm, so that a row whose kept
# neighbours all coincide with it gets a finite score below every row with a larger distance.
_DISTANCE_FLOOR = np.finfo(float).eps


def two_sided_labels(scores, mean, std, threshold):
    """+1 where |(score - mean) / std| < threshold, -1 otherwise (both tails are anomalous).

    A score equal to ``mean`` when ``std`` is 0 (zero divided by zero) is labelled +1."""
    with np.errstate(divide="ignore", invalid="ignore"):
        z = (np.asarray(scores, dtype=float) - mean) / std
    z = np.where(np.isnan(z) & (np.asarray(scores) == mean), 0.0, z)
    return np.where(np.abs(z) < threshold, 1.0, -1.0)


class ClosestPointAnomalyModel(BaseEstimator, ClassifierMixin):
    """Scores a row by the log of its mean distance to its ``n_neighbors`` nearest training rows
    (Euclidean); in ``mode`` "efficient" the other rows of the scored batch compete with the
    training rows as neighbours. ``predict`` gives -1 to rows whose score lies at least
    ``anomaly_threshold`` training standard deviations from the mean training score."""

    def __init__(self, n_neighbors=10, anomaly_threshold=2.0, mode="default"):
        self.n_neighbors = n_neighbors
        self.anomaly_threshold = anomaly_threshold
        self.mode = mode

    def set_params(self, **kwarg):
        """Sets ``n_neighbors`` (and builds a new, unfitted neighbour index), ``anomaly_threshold``
        and ``mode``; any other key raises ``ValueError``."""
        unknown = sorted(set(kwarg) - {"n_neighbors", "anomaly_threshold", "mode"})
        if unknown:
            raise ValueError(
                f"Invalid parameter(s) {unknown} for {type(self).__name__}; valid parameters are "
                "['anomaly_threshold', 'mode', 'n_neighbors']")
        if "n_neighbors" in kwarg:
            self.n_neighbors = kwarg["n_neighbors"]
            self.model_ = NearestNeighbors(n_neighbors=self.n_neighbors)
        if "anomaly_threshold" in kwarg:
            self.anomaly_threshold = kwarg["anomaly_threshold"]
        if "mode" in kwarg:
            self.mode = kwarg["mode"]
        return self

    def _pre_fit(self):
        self.model_ = NearestNeighbors(n_neighbors=self.n_neighbors)
        self.train_mean_ = None
        self.train_std_ = None
        self.train_score_ = None

    def fit(self, X, y=None):
        self._pre_fit()
        self.model_.fit(X)
        # Rows of another column count are refused by the neighbour index itself.
        self.n_features_in_ = self.model_.n_features_in_
        self.train_score_ = self.anomaly_score(X, call_from_training=True)
        self.train_mean_ = float(np.mean(self.train_score_))
        self.train_std_ = float(np.std(self.train_score_))
        return self

    def _check_is_fitted(self):
        check_is_fitted(self, ["train_mean_", "train_std_", "train_score_"])

    def anomaly_score(self, X, call_from_training=False):
        """Log of the mean distance of each row to its kept neighbours; higher is more
        anomalous. ``call_from_training`` declares that X is the training set itself, whose
        rows are then left out as their own neighbours."""
        self._check_is_fitted()
        k = self.n_neighbors
        if call_from_training:
            dist, _ = self.model_.kneighbors(X, n_neighbors=k + 1)
            dist = dist[:, 1:]
        else:
            dist, _ = self.model_.kneighbors(X)
            n_rows = dist.shape[0]
            if self.mode == "efficient" and n_rows >= 2:
                m = min(n_rows, k)
                if m == n_rows:
                    m -= 1
                batch_index = NearestNeighbors(n_neighbors=m).fit(X)
                batch_dist, _ = batch_index.kneighbors(X, n_neighbors=m + 1)
                dist = np.sort(np.hstack([dist, batch_dist[:, 1:]]), axis=1)[:, :k]
        mean = np.mean(dist, axis=1)
        return np.log(np.maximum(mean, _DISTANCE_FLOOR))

    def decision_function(self, X):
        return self.anomaly_score(X)

    def predict(self, X, y=None):
        self._check_is_fitted()
        if self.train_mean_ is None:
            raise ValueError(
                f"{type(self).__name__} has no training statistics: its last fit failed")
        scores = self.anomaly_score(X)
        return two_sided_labels(scores, self.train_mean_, self.train_std_,
                                self.anomaly_threshold)

    def get_training_error(self):
        return self.train_score_
