"""Base class of the trend-to-residual forecasters."""


class VORNTimeSeriesForecaster:
    """Marks a forecaster that models a trend and the residual around it.

    It has no members and needs no constructor call: forecasters list it after scikit-learn's
    ``BaseEstimator``, and other parts of the library recognise such forecasters by an instance
    test on this class.
    """
