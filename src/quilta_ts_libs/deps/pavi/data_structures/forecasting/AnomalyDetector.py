"""Pointwise anomaly test against a forecasting model's confidence interval."""

import math


class AnomalyDetector:
    """Flags a value outside the interval that a trained model gives at its time, at the
    confidence this detector was built with. The model is not updated. Built by
    ``forecasters.anomaly_detector``.

    Parameters
    ----------
    tsc : context
        The engine context.
    confidence : float
        Probability, strictly between 0 and 1, that the interval holds a normal value.
    """

    def __init__(self, tsc, confidence):
        self._tsc = tsc
        self._confidence = confidence

    def is_anomaly(self, model, time_tick, value):
        """Whether ``value`` lies outside ``model``'s interval at ``time_tick``.

        Parameters
        ----------
        model : OnlinePredictor
            A trained model; it is not updated.
        time_tick : int
            Time tick of the value.
        value : float
            The value judged; NaN is never anomalous.

        Returns
        -------
        bool

        Raises
        ------
        ValueError
            ``confidence`` is not strictly between 0 and 1.
        """
        lower, upper = model.bounds_at(time_tick, self._confidence)
        if math.isnan(value):
            return False
        return not (lower <= value <= upper)

    def is_anomaly_many(self, model, time_ticks, values):
        """``is_anomaly`` for each (time tick, value) pair, in one engine call.

        Parameters
        ----------
        model : OnlinePredictor
            A trained model; it is not updated.
        time_ticks : array-like of int
            Time ticks, whole numbers.
        values : array-like of float
            One value per tick.

        Returns
        -------
        numpy.ndarray of bool
            True where a value lies outside its interval (never for a missing value).

        Raises
        ------
        ValueError
            ``confidence`` is not strictly between 0 and 1, or the arrays differ in length.
        """
        from quilta_ts_libs._kernels.engine import forecast as engine_forecast

        return engine_forecast.outside_bounds_many(model._j_fm, time_ticks, values, self._confidence)

    def __getstate__(self):
        return {"confidence": self._confidence}

    def __setstate__(self, d):
        from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

        self._tsc = get_or_create()
        self._confidence = d["confidence"]
