"""The statistical engine forecaster.

Holds the class that other modules recognise the engine forecaster by; its models, fitting and
prediction come with the engine's forecasting models.
"""

from sklearn.base import BaseEstimator

from quilta_ts_libs.utils import tessmar as tm  # noqa: F401  (algorithm names of the presets)


class TessMarForecaster(BaseEstimator):
    """Forecaster over the time-series engine's statistical models."""

    def name(self):
        """The name other components recognise this forecaster by."""
        return "TessMarForecaster"
