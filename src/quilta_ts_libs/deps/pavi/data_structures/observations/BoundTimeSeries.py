"""The host bounded series (observation collection) over an engine collection."""

from quilta_ts_libs._kernels import engine as _core

_REPR_LIMIT = 2000


def _is_callable(value):
    try:
        getattr(value, "__call__")  # noqa: B004
    except Exception:  # any failure of the lookup counts as not callable
        return False
    return True


class BoundTimeSeries:
    """A materialised, immutable series of observations in time order.

    ``BoundTimeSeries(tsc)`` is empty; ``BoundTimeSeries(tsc, j_observations)`` wraps an
    engine collection; a third argument names the host collection whose arrays the engine
    reads (kept alive with the series). When the caller's arrays were taken over without a
    copy, changing them afterwards changes the series.
    """

    def __init__(self, tsc, j_observations=None, host_collection=None):
        self._tsc = tsc
        self._j_observations = j_observations if j_observations is not None else _core.BoundTimeSeries.empty()
        self._host_collection = host_collection

    def __len__(self):
        return self._j_observations.size()

    def is_empty(self):
        """True when the series holds no observation."""
        return self._j_observations.size() == 0

    def __iter__(self):
        from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

        tsc = self._tsc
        for tick, value in self._j_observations.iter_pairs():
            yield Observation(tsc, tick, value, False)

    def _raw_iter(self):
        return self._j_observations.iter_pairs()

    def __getitem__(self, item):
        from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation

        n = len(self)
        if isinstance(item, slice):
            start, stop, step = item.indices(n)
            if step != 1:
                raise ValueError("BoundTimeSeries: slices take no step")
            return type(self)._wrap(self._tsc, self._j_observations.slice(start, max(start, stop)))
        index = item + n if item < 0 else item
        if not 0 <= index < n:
            raise IndexError(f"BoundTimeSeries: index {item} out of range for {n} observations")
        return Observation(self._tsc, self._j_observations.getTimeTick(index), self._j_observations.getValue(index), False)

    def first(self):
        """The first observation (``IndexError`` when the series is empty)."""
        return self[0]

    def last(self):
        """The last observation (``IndexError`` when the series is empty)."""
        return self[-1]

    def map(self, func):
        """A new series with every value replaced by ``func(value)``; ticks kept.

        Parameters
        ----------
        func : callable or expression
            A Python function of one value, or an expression of ``functions.expressions``
            (``id(i)`` takes element i of every value), evaluated in C++; anything else is a
            TypeError.
        """
        if isinstance(func, tuple):  # the short form of ``id`` that the expression builders give
            from quilta_ts_libs.deps.pavi.functions import expressions

            func = expressions._wrap_object_expression(func)
        return BoundTimeSeries(self._tsc, self._j_observations.map(func))

    @classmethod
    def _wrap(cls, tsc, j_observations):
        return BoundTimeSeries(tsc, j_observations)

    @property
    def trs(self):
        """The time reference (granularity and start time of tick 0), or None."""
        j_trs = self._j_observations.getTRS()
        if j_trs is None:
            return None
        from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

        return TRS._from_engine(self._tsc, j_trs)

    def to_numpy(self):
        """(time ticks, values): read-only views of the engine's buffers where it holds them."""
        return self._tsc.java_bridge.converters.bound_ts_to_numpy(self)

    def to_df(self, array_index_to_col=False):
        """A pandas DataFrame: "time_tick" and the value column(s); with
        `array_index_to_col`, array values spread over one column per position."""
        return self._tsc.java_bridge.converters.bound_ts_to_df(self, array_index_to_col)

    def _engine_interpolator(self, interpolator):
        try:
            getattr(interpolator, "__call__")  # noqa: B004
        except Exception:
            return interpolator
        return self._tsc.java_bridge.java_implementations.Interpolator(interpolator)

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
        j = _core.fillnaSeries(self._j_observations, self._engine_interpolator(interpolator), null_value)
        return BoundTimeSeries(self._tsc, j)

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
        j = _core.resampleBound(self._j_observations, period, self._engine_interpolator(interpolator))
        return BoundTimeSeries(self._tsc, j)

    def to_segments(self, segmenter):
        """The series cut by an engine segmenter (``functions.segmenters``): a
        ``FrozenSliceTrack`` with one observation per segment, its value the ``Segment``
        (observations in order)."""
        from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceTrack import FrozenSliceTrack

        return FrozenSliceTrack(self._tsc, self._j_observations.toSegments(segmenter))

    def to_time_series_like(self, series):
        """A ``TimeSeries`` over these observations under the time reference of ``series``."""
        from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

        j_ts = _core.TimeSeries.fromObservations(self._j_observations, False, series._j_ts.getTRS())
        return TimeSeries(self._tsc, j_ts, series.trs)

    def to_time_series(self, start_time=None, granularity=None):
        """A ``TimeSeries`` over the same observations, under a time reference when one is given."""
        from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

        trs = None
        if granularity is not None or start_time is not None:
            import datetime

            from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS

            trs = TRS(
                self._tsc,
                granularity if granularity is not None else datetime.timedelta(milliseconds=1),
                start_time if start_time is not None else datetime.datetime(1970, 1, 1),
            )
        j_ts = self._tsc.packages.time_series.core.timeseries.TimeSeries.fromObservations(
            self._j_observations, False, None if trs is None else trs._j_trs
        )
        return TimeSeries(self._tsc, j_ts, trs)

    def __str__(self):
        return self._j_observations.toString(_REPR_LIMIT)[:_REPR_LIMIT]

    def __repr__(self):
        return self.__str__()

    def __reduce__(self):
        try:
            return (_from_state, (self._j_observations.writeState(),))
        except ValueError:  # host objects among the values: pickle the pairs instead
            return (_from_pairs, (list(self._raw_iter()), self._j_observations.getTRS()))


def _from_state(text):
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    return BoundTimeSeries(_get_context(), _core.BoundTimeSeries.readState(text))


def _from_pairs(pairs, j_trs):
    from quilta_ts_libs.deps.pavi._engine.context import _get_context

    builder = _core.ObservationsBuilder()
    for tick, value in pairs:
        builder.add(tick, value)
    return BoundTimeSeries(_get_context(), builder.result(j_trs))
