"""Hotelling's T² on the principal components of the standardised rows."""

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._pca_scores import PCAScores

__all__ = ["AnomalyPCA_T2"]


class AnomalyPCA_T2(PCAScores):
    """PCA T² detector: ``anomaly_score`` is Hotelling's T² of the row in the kept principal
    components (higher for outliers); ``decision_function`` is that less the cut ``threshold_``
    (higher for outliers); ``predict`` gives -1 above the cut and +1 below.

    Parameters
    ----------
    n_components : int, float or None, default 0.9
        Components kept (scikit-learn's ``PCA`` meaning: a float in (0, 1) keeps the fewest
        components explaining that share of the variance).
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.
    random_state : int, RandomState or None, default None
        Seed of the randomised SVD where scikit-learn chooses it.
    """

    _statistic = "t2"

    def __init__(self, n_components=0.9, contamination=0.1, random_state=None):
        self.n_components = n_components
        self.contamination = contamination
        self.random_state = random_state
