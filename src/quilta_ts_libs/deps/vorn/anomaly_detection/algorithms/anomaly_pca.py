"""Principal-components anomaly detector scoring rows by reconstruction error or T²."""

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._pca_scores import PCAScores

__all__ = ["AnomalyPCA"]

_OPTIONS = ("reconstruction", "t2")


class AnomalyPCA(PCAScores):
    """PCA anomaly detector: ``anomaly_score`` is the squared reconstruction error of the
    standardised row ("reconstruction") or its Hotelling T² in the kept components ("t2"),
    higher for outliers; ``decision_function`` is that score less the cut ``threshold_`` (also
    higher for outliers); ``predict`` gives -1 above the cut and +1 below.

    Parameters
    ----------
    n_components : int, float or None, default 0.9
        Components kept (scikit-learn's ``PCA`` meaning).
    anomaly_score_option : {"reconstruction", "t2"}, default "reconstruction"
        The statistic scored.
    contamination : float, default 0.1
        Share of the training rows flagged by `predict`.
    random_state : int, RandomState or None, default None
        Seed of the randomised SVD where scikit-learn chooses it.
    """

    def __init__(self, n_components=0.9, anomaly_score_option="reconstruction", contamination=0.1, random_state=None):
        self.n_components = n_components
        self.anomaly_score_option = anomaly_score_option
        self.contamination = contamination
        self.random_state = random_state

    def _fit(self, X):
        if self.anomaly_score_option not in _OPTIONS:
            raise ValueError(
                f"anomaly_score_option must be one of {_OPTIONS}, got {self.anomaly_score_option!r}"
            )
        super()._fit(X)

    @property
    def _statistic(self):
        return "q" if self.anomaly_score_option == "reconstruction" else "t2"
