"""Random partition forest: isolation trees whose cuts follow the spread of the data.

Like a random cut forest, each node cuts the column chosen with probability proportional to
its range among the node's rows, at a point uniform in that range, so wide columns are cut
more often than narrow ones. A row's score is ``2 ** (-mean depth / c(sample size))`` with the
isolation forest's depth and normalisation (``c(m) = 2 H(m - 1) - 2 (m - 1) / m``): close to 1
for rows cut off at once, about 0.5 and below for ordinary rows. Trees grow in C++.
"""

import numpy as np
from sklearn.utils import check_random_state

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._outlier_base import ThresholdedDetector

__all__ = ["RandomPartitionForest"]


def _positive_int(value, name, allow_none=False):
    if value is None and allow_none:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"{name} must be a positive integer, got {value!r}")
    return int(value)


class RandomPartitionForest(ThresholdedDetector):
    """Random partition forest outlier detector; ``anomaly_score`` and ``decision_function``
    are higher for outliers, ``predict`` gives -1 for outliers and +1 for the other rows.

    Parameters
    ----------
    n_estimators : int, default 100
        Number of trees.
    max_samples : int, default 256
        Rows drawn without replacement per tree (all rows when there are fewer).
    max_depth : int or None, default None
        Depth limit; None takes ``ceil(log2(subsample size))``.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.
    random_state : int, RandomState or None, default None
        Seed of the subsamples and cuts.

    Attributes
    ----------
    forest_ : tuple
        The node arrays of the trees and the subsample size.
    threshold_ : float
        The ``1 - contamination`` quantile of the training rows' scores.
    """

    def __init__(self, n_estimators=100, max_samples=256, max_depth=None, contamination=0.1, random_state=None):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.max_depth = max_depth
        self.contamination = contamination
        self.random_state = random_state

    def _fit(self, X):
        n_trees = _positive_int(self.n_estimators, "n_estimators")
        psi = _positive_int(self.max_samples, "max_samples")
        depth = _positive_int(self.max_depth, "max_depth", allow_none=True)
        seed = int(check_random_state(self.random_state).randint(0, np.iinfo(np.int32).max))
        self.forest_ = tuple(kernels.forest_fit(X, n_trees, psi, depth, seed))

    def _score(self, X):
        return kernels.forest_score(self.forest_, X)
