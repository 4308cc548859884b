"""The host series: an engine series, possibly lazy (a source plus transforms)."""

_REPR_LIMIT = 2000


class TimeSeries:
    """A series of observations held by the engine, possibly lazy (a source plus transforms).

    Made by ``pavi.time_series(...)``, ``BoundTimeSeries.to_time_series()`` or a transform of
    another series; `materialize` gives its observations. Ticks are integer time indices; a
    time reference (`trs`) maps them to date-times.

    Parameters
    ----------
    tsc : context
        The engine context.
    j_ts : engine series
        The engine object wrapped.
    trs : TRS or None
        Time reference; by default the engine series' own.
    """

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
        """The time reference (granularity and start time of tick 0), or None."""
        return self._trs

    def materialize(self, start=None, end=None, inclusive_bounds=False):
        """The observations of the series, or of the ticks in [start, end] (inclusive bounds)
        or [start, end). Transforms run again at every call.

        Parameters
        ----------
        start, end : int or None
            Bounds of the range, in ticks; None leaves that side open.
        inclusive_bounds : bool, default False
            Include an observation at `end` (else the range is [start, end)).

        Returns
        -------
        BoundTimeSeries
        """
        from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        if start is None and end is None:
            return BoundTimeSeries(self._tsc, self._j_ts.materialize())
        lo = -(2**63) if start is None else int(start)
        hi = 2**63 - 1 if end is None else int(end)
        return BoundTimeSeries(self._tsc, self._j_ts.materialize(lo, hi, bool(inclusive_bounds)))

    def transform(self, unary_transform):
        """A lazy series whose observations are ``unary_transform.evaluate`` of this one.

        An engine transform (``functions.transformers``) is applied to the observations at
        once. So is an engine reducer (``functions.reducers``) on a series of segments (made by
        `to_segments`): the result holds, at each segment's tick, the reducer's value of that
        segment; on a series that is not segmented a reducer raises ``ValueError`` (`reduce`
        gives its one value). Raises ``TypeError`` for any other object that is not a
        ``UnaryTransform``; evaluating the result raises ``TypeError`` when `evaluate` returns
        anything but a bounded series.
        """
        from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform

        engine_made = hasattr(unary_transform, "transform_values") or hasattr(unary_transform, "reduce_values")
        if not isinstance(unary_transform, UnaryTransform) and engine_made:
            # An engine transform or reducer: applied to the observations now.
            from quilta_ts_libs.deps.pavi._engine.keyed import apply_unary
            from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

            bound = self.materialize()
            result = BoundTimeSeries(self._tsc, apply_unary(unary_transform, bound._j_observations))
            return result.to_time_series_like(self)
        if not isinstance(unary_transform, UnaryTransform):
            raise TypeError(
                "transform: expected a UnaryTransform, an engine transform (functions.transformers) or, on a "
                f"series of segments, an engine reducer (functions.reducers), got {type(unary_transform).__name__}"
            )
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

    def reduce(self, func):
        """One value of the whole series: an engine reducer (``functions.reducers``), an
        expression over the value list, or a Python function of the materialised series."""
        from quilta_ts_libs.deps.pavi._engine.keyed import apply_reduce

        return apply_reduce(func, self.materialize()._j_observations)

    def to_segments(self, segmenter):
        """The series cut by an engine segmenter (``functions.segmenters``): a series with one
        observation per segment, its value the ``Segment`` (observations in order); where each
        segment is ticked is the segmenter's rule (e.g. the start of its window)."""
        return self.materialize().to_segments(segmenter).to_time_series_like(self)

    def __getitem__(self, item):
        """``series[start:end]``: the observations of the ticks in [start, end) as a
        ``BoundTimeSeries`` (``series[:]``: all of them, in order); a step is not supported."""
        if not isinstance(item, slice) or item.step is not None:
            raise TypeError("a series is sliced by ticks: series[start:end]")
        return self.materialize(item.start, item.stop)

    def to_numpy(self):
        """(time ticks, values) arrays of the materialised series."""
        return self.materialize().to_numpy()

    def to_df(self, array_index_to_col=False, convert_dates=False):
        """A frame of the observations: "time_tick" and the value column(s).

        With ``convert_dates`` and a time reference, "time_tick" holds the ticks' instants
        (naive UTC date-times); otherwise, or without a time reference, the numeric ticks.
        """
        df = self.materialize().to_df(array_index_to_col)
        if convert_dates and self._trs is not None:
            import pandas as pd

            start = pd.Timestamp(self._trs.start_time)
            if start.tzinfo is not None:
                start = start.tz_convert("UTC").tz_localize(None)
            step = pd.Timedelta(self._trs.granularity)
            df["time_tick"] = start + df["time_tick"].to_numpy() * step
        return df

    def fillna(self, interpolator, null_value=None):
        """A new series in which every value equal to ``null_value`` (None matches None, NaN
        matches NaN) gets the interpolator's value at its tick.

        Parameters
        ----------
        interpolator : interpolator or callable
            One of ``functions.interpolators``, or a Python function ``f(history, future,
            tick)`` of at most two neighbouring observations on each side.
        null_value : object, default None
            The value that counts as missing.
        """
        return self.materialize().fillna(interpolator, null_value).to_time_series_like(self)

    def resample(self, period, interpolator):
        """The series on the ticks j * period within its span; ticks without an observation get
        the interpolator's value.

        Parameters
        ----------
        period : int
            Grid spacing, in ticks.
        interpolator : interpolator or callable
            As for `fillna`.
        """
        return self.materialize().resample(period, interpolator).to_time_series_like(self)

    def map(self, func):
        """A new series with every value replaced by ``func(value)``; ticks kept.

        Parameters
        ----------
        func : callable or expression
            A Python function of one value, or an expression of ``functions.expressions``
            (``id(i)`` takes element i of every value), evaluated in C++.
        """
        return self.materialize().map(func).to_time_series_like(self)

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
