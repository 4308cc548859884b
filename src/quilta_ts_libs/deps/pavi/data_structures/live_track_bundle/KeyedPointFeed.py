"""A keyed live series consumed one time tick at a time: each step is an ``Observation``
whose value maps every key observed at that tick to its value."""

from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation


class KeyedPointFeed:
    """A keyed live series consumed one time tick at a time.

    Each step is an ``Observation`` whose value maps every key observed at that tick to
    its value.
    """

    def __init__(self, tsc, j_keyed_point_feed):
        self._tsc = tsc
        self._j_keyed_point_feed = j_keyed_point_feed
        self._obj_type = None

    def _convert(self, j_obs):
        # Each value is converted with the hint of its own key: one feed serves keys of
        # different types, so a hint learned on one key must not steer another's conversion.
        hints = self._obj_type if isinstance(self._obj_type, dict) else {}
        values = {}
        for key, value in j_obs.getValue().items():
            host, hint = self._tsc.java_bridge.cast_to_py_if_necessary(value, hints.get(key))
            values[key] = host
            hints[key] = hint
            self._obj_type = hints
        return Observation(self._tsc, j_obs.getTimeTick(), values)

    def __iter__(self):
        """Iterate over the complete ticks until the series ends.

        Returns
        -------
        iterator of Observation
        """
        def steps():
            j_iterator = self._j_keyed_point_feed.iterator()
            while True:
                try:
                    j_obs = j_iterator.next()
                except StopIteration:
                    return
                yield self._convert(j_obs)

        return steps()

    def __next__(self):
        """The next complete tick, as ``poll()``.

        Returns
        -------
        Observation
        """
        return self._convert(self._j_keyed_point_feed.poll())

    def poll(self, polling_interval=1000):
        """The next complete tick, waiting while there is none.

        A tick is complete once the series delivered a later tick (over all keys) or
        ended.

        Parameters
        ----------
        polling_interval : int, default 1000
            Milliseconds between passes over the sources.

        Returns
        -------
        Observation
            Its value maps every key observed at that tick to its value.

        Raises
        ------
        StopIteration
            Once the series ended and every tick was taken.
        """
        return self._convert(self._j_keyed_point_feed.poll(polling_interval))

    def peek(self):
        """The next complete tick without taking it and without waiting.

        Returns
        -------
        Observation or None
            None when no tick is complete yet.
        """
        optional = self._j_keyed_point_feed.peek()
        if not optional.isPresent():
            return None
        return self._convert(optional.get())
