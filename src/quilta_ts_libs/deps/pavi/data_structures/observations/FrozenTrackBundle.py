"""The bounded keyed multi-series over the engine."""

_REPR_KEYS = 10
_REPR_OBS = 5
_REPR_LIMIT = 2000


class FrozenTrackBundle:
    """Materialised series by key, in the engine's key order (first appearance)."""

    def __init__(self, tsc, j_bound_mts):
        self._tsc = tsc
        self._j_bound_mts = j_bound_mts

    def _series(self, j_observations):
        from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        return BoundTimeSeries(self._tsc, j_observations)

    def __str__(self):
        keys = self._j_bound_mts.keys()
        parts = []
        for key in keys[:_REPR_KEYS]:
            j = self._j_bound_mts.get(key)
            text = j.slice(0, min(_REPR_OBS, j.size())).toString(_REPR_LIMIT)
            if j.size() > _REPR_OBS:
                text = text[:-1] + ", ...]"
            parts.append(f"{key!r}: {text}")
        if len(keys) > _REPR_KEYS:
            parts.append("...")
        return ("{" + ", ".join(parts) + "}")[:_REPR_LIMIT]

    def __repr__(self):
        return self.__str__()

    def __len__(self):
        return self._j_bound_mts.size()

    def __getitem__(self, key):
        if not self._j_bound_mts.containsKey(key):
            raise KeyError(key)
        return self._series(self._j_bound_mts.get(key))

    def __iter__(self):
        return iter(self._j_bound_mts.keys())

    def __contains__(self, key):
        return self._j_bound_mts.containsKey(key)

    def keys(self):
        return self._j_bound_mts.keys()

    def items(self):
        for key, j_observations in self._j_bound_mts.items():
            yield key, self._series(j_observations)

    def to_numpy(self):
        return self._tsc.java_bridge.converters.bound_mts_to_numpy(self)

    def to_df(self, format="observations", array_index_to_col=False, key_col=None):  # noqa: A002
        return self._tsc.java_bridge.converters.bound_mts_to_df(self, format, array_index_to_col, key_col)
