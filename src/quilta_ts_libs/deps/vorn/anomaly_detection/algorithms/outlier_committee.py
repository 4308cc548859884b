"""Ensemble model based Anomaly.

`OutlierCommittee` stacks four first-level detectors (an isolation forest, a one-class SVM,
the closest-point detector and a novelty local outlier factor) under a second-level isolation
forest: the members' labels and, unless `predict_only` is set, their raw decision values are
appended to the rows as extra columns, and the second level is fitted on the widened rows.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor
from sklearn.svm import OneClassSVM
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)

__all__ = ["OutlierCommittee"]


class OutlierCommittee(BaseEstimator):
    """Ensemble model based Anomaly.

    Parameters
    ----------
    random_state : int, default 42
        Seed of both isolation forests (member and second level).
    predict_only : bool, default False
        True: the members contribute only their labels; False: labels and decision values.
    """

    def __init__(self, random_state=42, predict_only=False):
        self.random_state = random_state
        self.predict_only = predict_only

    def fit(self, X, y=None):
        """Fit the members on X, then the second level on the widened rows; y is ignored."""
        self.tree_ = IsolationForest(random_state=self.random_state)
        self.mdl1_ = IsolationForest(random_state=self.random_state)
        self.mdl2_ = OneClassSVM()
        self.mdl3_ = ClosestPointAnomalyModel()
        self.mdl4_ = LocalOutlierFactor(novelty=True)
        for member in (self.mdl1_, self.mdl2_, self.mdl3_, self.mdl4_):
            member.fit(X)
        # Rows of another column count are refused by the members themselves.
        self.n_features_in_ = self.mdl1_.n_features_in_
        self.tree_.fit(self._augmented(X))
        return self

    def _augmented(self, X):
        """X followed by the member outputs, one column each, as a new numeric array."""
        columns = [np.array(X, dtype=np.float64, copy=True)]

        def add(values):
            columns.append(np.asarray(values, dtype=np.float64).reshape(-1, 1))

        add(self.mdl1_.predict(X))
        if not self.predict_only:
            add(self.mdl1_.decision_function(X))
        add(self.mdl2_.predict(X))
        if not self.predict_only:
            add(self.mdl2_.decision_function(X))
            add(self.mdl3_.decision_function(X))
        add(self.mdl4_.predict(X))
        if not self.predict_only:
            add(self.mdl4_.decision_function(X))
        return np.column_stack(columns)

    def predict(self, X):
        """1 for normal rows, -1 for rows the second level labels anomalous."""
        s = self._internal_score(X, mode="predict")
        p = (s < 0).astype(np.int64)
        p[p == 1] = -1
        p[p == 0] = 1
        return p

    def _internal_score(self, X, mode="predict"):
        check_is_fitted(self, "tree_")
        widened = self._augmented(X)
        if mode == "predict":
            return self.tree_.predict(widened)
        return self.tree_.decision_function(widened) * -1.0

    def anomaly_score(self, X):
        """One score per row, larger for more anomalous rows."""
        return self._internal_score(X, mode="score")

    def decision_function(self, X):
        """The same values as `anomaly_score` (larger is more anomalous)."""
        return self.anomaly_score(X)
