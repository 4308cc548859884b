"""Base classes of the models and transformers that work on the series itself."""

from sklearn.base import BaseEstimator, TransformerMixin


class StateSpaceEstimator:
    """Marks a forecaster that is fitted on the whole series and forecasts from its own state.

    Such a model takes no lookback windows: a forecasting pipeline hands it the transformed
    series and calls ``predict(X, prediction_type=...)`` with "forecast", "training",
    "sliding" or another mode of the model. Subclasses put this class first and scikit-learn's
    ``BaseEstimator`` second, and define their own constructor, ``fit`` and ``predict``.
    """

    # No fitted results until ``fit`` has run; models test this before predicting.
    fitted_model_ = None



class StateSpaceTransformer(TransformerMixin, BaseEstimator):
    """Base of transformers that work on the whole series and keep its history.

    It brings scikit-learn's estimator protocol: ``get_params`` lists the subclass's
    constructor parameters with their current values and ``set_params`` assigns them by name
    (pipelines push column lists into their steps through it), ``clone`` rebuilds the step,
    and scikit-learn's pipelines find the estimator tags they ask for. Subclasses store every
    constructor parameter under an attribute of the same name and define ``fit`` and
    ``transform``.
    """
