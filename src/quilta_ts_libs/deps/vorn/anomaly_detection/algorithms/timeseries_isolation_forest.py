"""Isolation forest for rows of time-series windows, refreshed online with new trees.

The trees are those of the isolation forest (Liu, Ting and Zhou 2008): axis-parallel random
splits on subsamples, grown by the library's forest kernel in C++. With ``fit_mode`` "offline"
every `fit` grows a new forest of ``n_estimators`` trees. With "online" the first `fit` does the
same and every later `fit` adds ``n_extra_estimators`` trees grown on the new rows, so the
forest follows a drifting series while remembering what it saw.

A row's isolation score is ``2 ** (-mean over trees of h_t(x) / c(psi_t))``, h_t its path length
in tree t and ``c(psi_t)`` the average path length of the tree's subsample size (trees of
different batches may have different subsample sizes). ``score_samples`` is minus that score and
``decision_function`` is ``score_samples + 0.5``, both as scikit-learn's ``IsolationForest`` with
``contamination="auto"`` gives them: **higher for normal rows**, negative for outliers.
"""

import math

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import _positive_int
from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["TSIsolationForest"]

_MODES = ("offline", "online")


def _average_path_length(m):
    if m <= 1:
        return 0.0
    if m == 2:
        return 1.0
    return 2.0 * (math.log(m - 1.0) + np.euler_gamma) - 2.0 * (m - 1.0) / m


class TSIsolationForest(BaseEstimator):
    """Isolation forest with online growth; ``decision_function`` is higher for normal rows,
    ``anomaly_score`` higher for outliers, ``predict`` -1 for outliers and +1 for the others.

    Parameters
    ----------
    n_estimators : int, default 100
        Trees of a new forest.
    max_samples : "auto" or int, default "auto"
        Rows drawn without replacement per tree; "auto" takes ``min(256, n)``.
    n_extra_estimators : int, default 100
        Trees added by each `fit` after the first when ``fit_mode`` is "online".
    fit_mode : {"offline", "online"}, default "offline"
        "offline" regrows the forest at every `fit`; "online" adds trees grown on the new rows.
    max_depth : int or None, default None
        Depth limit of the trees; None takes ``ceil(log2(subsample size))``.
    random_state : int, RandomState or None, default None
        Seed of the subsamples and splits; the batches of an online forest draw from it in turn.

    Attributes
    ----------
    forests_ : list of tuple
        One entry per batch of trees: the node arrays and the subsample size.
    n_batches_ : int
        Number of batches grown so far.
    n_features_in_ : int
    """

    def __init__(
        self, n_estimators=100, max_samples="auto", n_extra_estimators=100, fit_mode="offline",
        max_depth=None, random_state=None,
    ):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.n_extra_estimators = n_extra_estimators
        self.fit_mode = fit_mode
        self.max_depth = max_depth
        self.random_state = random_state

    def fit(self, X, y=None):
        """Grows a forest on the rows of X, or, online after a first fit, adds trees grown on
        them; y is ignored. Returns self."""
        X = kernels.as_rows(check_array(X, dtype=np.float64))
        if self.fit_mode not in _MODES:
            raise ValueError(f"fit_mode must be one of {_MODES}, got {self.fit_mode!r}")
        psi = min(256, X.shape[0]) if self.max_samples == "auto" else _positive_int(self.max_samples, "max_samples")
        depth = _positive_int(self.max_depth, "max_depth", allow_none=True)
        grow_more = self.fit_mode == "online" and hasattr(self, "forests_")
        if grow_more:
            check_n_features(self, X)
            n_trees = _positive_int(self.n_extra_estimators, "n_extra_estimators")
            batch = self.n_batches_
        else:
            n_trees = _positive_int(self.n_estimators, "n_estimators")
            batch = 0
        base = int(check_random_state(self.random_state).randint(0, np.iinfo(np.int32).max))
        seed = int(np.random.SeedSequence([base, batch]).generate_state(1)[0])
        forest = tuple(kernels.forest_fit(X, n_trees, psi, depth, seed, extension_level=0))
        if grow_more:
            self.forests_ = [*self.forests_, forest]
            self.n_batches_ = batch + 1
        else:
            self.forests_ = [forest]
            self.n_batches_ = 1
            self.n_features_in_ = X.shape[1]
        return self

    def _checked(self, X):
        check_is_fitted(self, "forests_")
        X = kernels.as_rows(check_array(X, dtype=np.float64, ensure_min_samples=0))
        check_n_features(self, X)
        return X

    def anomaly_score(self, X):
        """Isolation score of each row of X in (0, 1]: near 1 for outliers, about 0.5 and below
        for ordinary rows."""
        X = self._checked(X)
        if X.shape[0] == 0:
            return np.empty(0)
        total = np.zeros(X.shape[0])
        trees = 0
        for forest in self.forests_:
            n_trees = len(forest[5])
            c = _average_path_length(int(forest[6]))
            h = kernels.forest_score(forest, X, path_lengths=True)
            total += n_trees * (h / c if c > 0 else np.zeros_like(h))
            trees += n_trees
        return 2.0 ** (-total / trees)

    def score_samples(self, X):
        """Minus the isolation score (scikit-learn's convention: lower for outliers)."""
        return -self.anomaly_score(X)

    def decision_function(self, X):
        """``0.5 - isolation score``: higher for normal rows, negative for outliers."""
        return 0.5 - self.anomaly_score(X)

    def predict(self, X):
        """-1 where `decision_function` is negative (outliers), +1 elsewhere."""
        return np.where(self.decision_function(X) < 0, -1, 1).astype(np.int64)
