"""Pointwise anomaly test against a forecasting model's confidence interval."""

import math


class AnomalyDetector:
    """Flags a value outside the interval that a trained model gives at its time, at the
    confidence this detector was built with. The model is not updated."""

    def __init__(self, tsc, confidence):
        self._tsc = tsc
        self._confidence = confidence

    def is_anomaly(self, model, time_tick, value):
        lower, upper = model.bounds_at(time_tick, self._confidence)
        if math.isnan(value):
            return False
        return not (lower <= value <= upper)

    def is_anomaly_many(self, model, time_ticks, values):
        """``is_anomaly`` for each (time tick, value) pair, in one engine call: a bool array."""
        from quilta_ts_libs._native import engine_forecast

        return engine_forecast.outside_bounds_many(model._j_fm, time_ticks, values, self._confidence)

    def __getstate__(self):
        return {"confidence": self._confidence}

    def __setstate__(self, d):
        from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

        self._tsc = get_or_create()
        self._confidence = d["confidence"]
