"""Host handle of one engine anomaly detector that learns as it is asked."""


class UpdatableAnomalyDetector:
    """Wraps an engine detector (kept as ``_j_anomaly_detector``): ``is_anomaly(time_tick, value)``
    asks it and lets it learn; ``reset_detector()`` forgets what it learnt. Pickles with a copy of
    the engine detector."""

    def __init__(self, tsc, j_anomaly_detector):
        self._tsc = tsc
        self._j_anomaly_detector = j_anomaly_detector

    def is_anomaly(self, time_tick, value):
        """Judge one value and let the detector learn from it.

        Parameters
        ----------
        time_tick : int
            Time tick, increasing past the last tick judged.
        value : float
            The value; NaN is a missing value.

        Returns
        -------
        bool
            Whether the value is anomalous.

        Raises
        ------
        ValueError
            The tick is negative or not increasing.
        """
        return self._j_anomaly_detector.isAnomaly(time_tick, value)

    def is_anomaly_many(self, time_ticks, values):
        """``is_anomaly`` for each (time tick, value) pair in order, in one engine call.

        Times the detector's model would refuse fail before any pair is judged.

        Parameters
        ----------
        time_ticks : array-like of int or float
            Time ticks, whole numbers (ints, or floats such as 3.0, as ``update_model`` takes)
            increasing past the last tick judged.
        values : array-like of float
            One value per tick; NaN is a missing value.

        Returns
        -------
        numpy.ndarray of bool
            True for each value judged anomalous.

        Raises
        ------
        ValueError
            A tick is negative, not increasing or not a whole number, or the arrays differ in
            length.
        """
        return self._j_anomaly_detector.isAnomalyMany(time_ticks, values)

    def is_anomaly_many_with_bounds(self, time_ticks, values, confidence):
        """``is_anomaly_many`` that also gives, for each value, the interval at ``confidence``
        that the model forecast for its time just before judging it (a pointwise bounded
        detector only; give it the detector's own confidence).

        Returns
        -------
        tuple of numpy.ndarray
            (flags, lower bounds, upper bounds), one entry per value.
        """
        return self._j_anomaly_detector.isAnomalyManyWithBounds(time_ticks, values, confidence)

    def reset_detector(self):
        """Forget what the detector learnt, keeping its settings; a model it trains returns to
        the state it had when the detector was built."""
        self._j_anomaly_detector.resetDetector()

    def __getstate__(self):
        return {"j_anomaly_detector": self._j_anomaly_detector}

    def __setstate__(self, d):
        from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

        self._tsc = get_or_create()
        self._j_anomaly_detector = d["j_anomaly_detector"]
