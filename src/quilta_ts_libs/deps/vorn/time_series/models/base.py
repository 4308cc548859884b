"""Base class of the forecasting models that work on the series itself."""


class StateSpaceEstimator:
    """Marks a forecaster that is fitted on the whole series and forecasts from its own state.

    Such a model takes no lookback windows: a forecasting pipeline hands it the transformed
    series and calls ``predict(X, prediction_type=...)`` with "forecast", "training",
    "sliding" or another mode of the model. Subclasses put this class first and scikit-learn's
    ``BaseEstimator`` second, and define their own constructor, ``fit`` and ``predict``.
    """

    # No fitted results until ``fit`` has run; models test this before predicting.
    fitted_model_ = None
