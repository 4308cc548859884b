"""Local outlier factor that returns the (optionally logistic-normalised) factors of the rows
it was fitted on."""

import numpy as np
from sklearn.neighbors import LocalOutlierFactor

__all__ = ["ExtendedLocalOutlierFactor", "sig"]


def sig(x):
    """The logistic function 1 / (1 + e^(-x)), element by element; 0 where e^(-x) overflows."""
    with np.errstate(over="ignore"):
        return 1.0 / (1.0 + np.exp(-x))


class ExtendedLocalOutlierFactor(LocalOutlierFactor):
    """scikit-learn's ``LocalOutlierFactor`` with ``fit_predict_score``: fit on X and return the
    negative outlier factors of its rows (lower is more anomalous), passed through ``sig`` when
    ``normalize_score`` is true."""

    def __init__(self, n_neighbors=20, *, algorithm="auto", leaf_size=30, metric="minkowski",
                 p=2, metric_params=None, contamination="auto", novelty=False, n_jobs=None,
                 normalize_score=False):
        super().__init__(n_neighbors=n_neighbors, algorithm=algorithm, leaf_size=leaf_size,
                         metric=metric, p=p, metric_params=metric_params,
                         contamination=contamination, novelty=novelty, n_jobs=n_jobs)
        self.normalize_score = normalize_score

    def fit_predict_score(self, X):
        LocalOutlierFactor.fit(self, X)
        if self.normalize_score:
            return sig(self.negative_outlier_factor_)
        return self.negative_outlier_factor_
