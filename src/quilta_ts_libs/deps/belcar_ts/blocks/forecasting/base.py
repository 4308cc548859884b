"""Family base of the forecaster blocks.

`ForecasterBase` comes first among the bases of a forecaster block. It declares that a data-model
series reaches the forecaster as one series, and lets the class-level `train` name the horizon
`pred_win` for a forecaster whose constructor calls it `prediction_win`. `predict` without data
asks the forecaster for its forecast from the end of the training data.
"""

import inspect

from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


class ForecasterBase:
    """First base of the forecaster blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    @classmethod
    def train(cls, X, **kwargs):
        """A new block built and fitted on `X` (see the estimator mixin's `train`)."""
        if "pred_win" in kwargs:
            params = inspect.signature(cls._WRAPPED_CLASS.__init__).parameters
            if "pred_win" not in params and "prediction_win" in params:
                kwargs["prediction_win"] = kwargs.pop("pred_win")
        return super().train(X, **kwargs)

    def predict(self, X=None, *args, **kwargs):
        """The wrapped forecaster's `predict` of `X`; without `X`, its forecast from the end of
        the data it was fitted on."""
        if X is None:
            return self._wrapped_model.predict(None, *args, **kwargs)
        return super().predict(X, *args, **kwargs)
