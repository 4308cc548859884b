"""The base class of the causal-discovery estimators."""

from sklearn.base import BaseEstimator


class CausalityEstimator(BaseEstimator):
    """Base of every causal estimator: names ``fit`` and ``get_weighted_causes``.

    The two operations are meant to be overridden; on a class that does not override them
    they raise ``NotImplementedError``. The class is not abstract: it and any subclass can be
    constructed. The constructor takes and ignores any arguments, so the base has no
    hyper-parameters; each estimator declares its own.
    """

    def __init__(self, *argv, **kwargs):
        pass

    @classmethod
    def _get_param_names(cls):
        # scikit-learn refuses a constructor with *args when it lists parameters; the base's
        # constructor names none, so the base (and a subclass keeping it) has none.
        if cls.__init__ is CausalityEstimator.__init__:
            return []
        return super()._get_param_names()

    def fit(self, *argv, **kwargs):
        """Learns causal relations from data (overridden by each estimator)."""
        raise NotImplementedError()

    def get_weighted_causes(self, *argv, **kwargs):
        """Reports the learned relations with their weights (overridden by each estimator)."""
        raise NotImplementedError()
