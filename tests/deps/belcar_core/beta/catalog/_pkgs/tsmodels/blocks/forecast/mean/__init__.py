from ..drift import DriftForecaster


class MeanForecaster(DriftForecaster):
    """Same saved form, another algorithm folder."""

    MODULE_ID = "tsmodels-mean-forecaster"
