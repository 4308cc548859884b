"""The host keyed multi-series over an engine multi-series."""

from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

_REPR_LIMIT = 2000


class MultiTimeSeries:
    """Series under keys, held by the engine; made by ``pavi.multi_time_series(...)``.

    A read-only mapping key -> ``TimeSeries`` (``len``, ``in``, ``[key]``, iteration over the
    keys); `materialize` gives the keyed bounded series (``FrozenTrackBundle``) on which the
    keyed operations run.

    Parameters
    ----------
    tsc : context
        The engine context.
    j_mts : engine keyed series
        The engine object wrapped.
    """

    def __init__(self, tsc, j_mts):
        self._tsc = tsc
        self._j_mts = j_mts

    def keys(self):
        """The keys, in first-appearance order."""
        return self._j_mts.keys()

    def __len__(self):
        return self._j_mts.size()

    def __contains__(self, key):
        return self._j_mts.containsKey(key)

    def __iter__(self):
        """The keys, in first-appearance order (as a mapping iterates); ``self[key]`` is the
        series of a key."""
        return iter(self.keys())

    def __getitem__(self, key):
        from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries

        return TimeSeries(self._tsc, self._j_mts.get(key))

    def materialize(self, start=None, end=None, inclusive_bounds=False):
        """The observations of every series as a ``FrozenTrackBundle``, or of the ticks in
        [start, end] (`inclusive_bounds`) or [start, end); None leaves a side open."""
        from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle

        if start is None and end is None:
            return FrozenTrackBundle(self._tsc, self._j_mts.materialize())
        lo = -(2**63) if start is None else int(start)
        hi = 2**63 - 1 if end is None else int(end)
        return FrozenTrackBundle(self._tsc, self._j_mts.materialize(lo, hi, bool(inclusive_bounds)))

    def transform(self, transformer):
        """A new multi-series whose every component is the component's `transform` by
        `transformer` (same keys, in the same order)."""
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        return _dict(self._tsc, {key: self[key].transform(transformer) for key in self.keys()})

    def to_segments(self, segmenter):
        """A new multi-series whose every component is the component cut by `segmenter` (see
        ``TimeSeries.to_segments``); same keys, in the same order."""
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        return _dict(self._tsc, {key: self[key].to_segments(segmenter) for key in self.keys()})

    def map(self, func):
        """A new multi-series whose every value is ``func(value)``; keys and ticks kept."""
        from quilta_ts_libs.deps.pavi.multi_time_series import _dict

        return _dict(self._tsc, {key: self[key].map(func) for key in self.keys()})

    def to_df(self):
        """All observations as one pandas frame: the column "key" (each row's series key as
        text), "time_tick" and the value column(s) ("value" for scalar values). The keys follow
        in first-appearance order, each key's rows in tick order."""
        import numpy as np

        frame = self.materialize().to_df()
        rank = frame["key"].map({key: i for i, key in enumerate(self.keys())}).to_numpy()
        frame = frame.iloc[np.argsort(rank, kind="stable")].reset_index(drop=True)
        frame["key"] = frame["key"].astype(str)
        return frame[["key", "time_tick"] + [c for c in frame.columns if c not in ("key", "time_tick")]]

    def __str__(self):
        return str(self.materialize())[:_REPR_LIMIT]

    def __repr__(self):
        return self.__str__()
