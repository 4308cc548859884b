"""Squared prediction error (Q statistic) off the principal subspace of the standardised rows."""

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._pca_scores import PCAScores

__all__ = ["AnomalyPCA_Q"]


class AnomalyPCA_Q(PCAScores):
    """PCA Q (SPE) detector: ``anomaly_score`` is the squared distance of the standardised row
    from the kept principal subspace (higher for outliers); ``decision_function`` is that less
    the cut ``threshold_``; ``predict`` gives -1 above the cut and +1 below.

    Parameters
    ----------
    n_components : int, float or None, default 0.9
        Components kept (scikit-learn's ``PCA`` meaning). Keeping all components leaves no
        residual: every Q is then 0.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.
    random_state : int, RandomState or None, default None
        Seed of the randomised SVD where scikit-learn chooses it.
    """

    _statistic = "q"

    def __init__(self, n_components=0.9, contamination=0.1, random_state=None):
        self.n_components = n_components
        self.contamination = contamination
        self.random_state = random_state
