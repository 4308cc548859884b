"""The host series: an engine series, possibly lazy (a source plus transforms)."""

_REPR_LIMIT = 2000


class TimeSeries:
    def __init__(self, tsc, j_ts, trs=None):
        self._tsc = tsc
        self._j_ts = j_ts
        if trs is None:
            j_trs = j_ts.getTRS()
            if j_trs is not None:
                from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

                trs = TRS._from_engine(tsc, j_trs)
        self._trs = trs

    @property
    def trs(self):
        return self._trs

    def materialize(self, start=None, end=None, inclusive_bounds=False):
        """The observations of the series, or of the ticks in [start, end] (inclusive bounds)
        or [start, end). Transforms run again at every call."""
        from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        if start is None and end is None:
            return BoundTimeSeries(self._tsc, self._j_ts.materialize())
        lo = -(2**63) if start is None else int(start)
        hi = 2**63 - 1 if end is None else int(end)
        return BoundTimeSeries(self._tsc, self._j_ts.materialize(lo, hi, bool(inclusive_bounds)))

    def transform(self, unary_transform):
        """A lazy series whose observations are ``unary_transform.evaluate`` of this one."""
        from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform

        if not isinstance(unary_transform, UnaryTransform):
            raise TypeError(f"transform: expected a UnaryTransform, got {type(unary_transform).__name__}")
        tsc = self._tsc

        def evaluate(j_ts, start, end, inclusive):
            result = unary_transform.evaluate(TimeSeries(tsc, j_ts), start, end, inclusive)
            inner = getattr(result, "_j_observations", None)
            if inner is None:
                raise TypeError(
                    f"evaluate: {type(unary_transform).__name__} returned {type(result).__name__}, "
                    "not a bounded series"
                )
            return inner

        return TimeSeries(tsc, self._j_ts.transform(evaluate), self._trs)

    def to_numpy(self):
        return self.materialize().to_numpy()

    def to_df(self, array_index_to_col=False):
        """A frame of the observations: "time_tick" and the value column(s)."""
        return self.materialize().to_df(array_index_to_col)

    def fillna(self, interpolator, null_value=None):
        """A new series in which every value equal to ``null_value`` (None matches None, NaN
        matches NaN) gets the interpolator's value at its tick."""
        return self.materialize().fillna(interpolator, null_value).to_time_series_like(self)

    def resample(self, period, interpolator):
        """The series on the ticks j * period within its span; ticks without an observation get
        the interpolator's value."""
        return self.materialize().resample(period, interpolator).to_time_series_like(self)

    def __len__(self):
        return len(self.materialize())

    def __iter__(self):
        """The observations of the series in time order (``Observation`` items); a lazy
        series is evaluated once for the iteration."""
        return iter(self.materialize())

    def __str__(self):
        return self._j_ts.toString()[:_REPR_LIMIT]

    def __repr__(self):
        return self.__str__()

    def __reduce__(self):
        return (_restore, (self.materialize(), self._trs))


def _restore(bound, trs):
    return bound.to_time_series() if trs is None else bound.to_time_series(trs.start_time, trs.granularity)
