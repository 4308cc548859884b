"""Outlier detector over scikit-learn's ``GaussianMixture``."""

from sklearn.mixture import GaussianMixture

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms._mixture_outlier import _MixtureOutlier

__all__ = ["GMMOutlier"]


class GMMOutlier(_MixtureOutlier):
    """Gaussian-mixture outlier detector; ``decision_function`` is higher for outliers.

    ``fit`` fits ``GaussianMixture`` and sets the cut ``threshold_`` on the training
    log-likelihoods; ``decision_function(X)`` is ``threshold_ - log p(x)``, positive for rows
    less likely than the cut.

    Parameters
    ----------
    n_components : int, default 1
        Mixture components (one Gaussian by default).
    covariance_type : {"full", "tied", "diag", "spherical"} or None, default None
        Covariance form of the components; None means "full".
    method : {"quantile", "stddev"}, default "quantile"
        "quantile": the cut is the ``quantile`` quantile of the training log-likelihoods;
        "stddev": their mean less ``n_std`` (population) standard deviations.
    quantile : float, default 0.05
        Level of the "quantile" cut, in [0, 1].
    n_std : float, default 3.0
        Number of standard deviations of the "stddev" cut.
    reg_covar : float, default 1e-6
        Added to the covariance diagonals (scikit-learn's default).
    max_iter : int, default 100
        EM iterations (scikit-learn's default).
    random_state : int, RandomState or None, default None
        Seed of the mixture's initialisation.
    """

    _mixture_class = GaussianMixture

    def __init__(
        self,
        n_components=1,
        covariance_type=None,
        method="quantile",
        quantile=0.05,
        n_std=3.0,
        reg_covar=1e-6,
        max_iter=100,
        random_state=None,
    ):
        self.n_components = n_components
        self.covariance_type = covariance_type
        self.method = method
        self.quantile = quantile
        self.n_std = n_std
        self.reg_covar = reg_covar
        self.max_iter = max_iter
        self.random_state = random_state
