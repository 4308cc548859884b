"""Base of the observation builders."""


class TSBuilder:
    """A mutable builder of a bounded series: ``add``, ``add_all``, ``result``, ``clear``, ``is_empty``."""

    def __init__(self, tsc):
        self._tsc = tsc

    def add(self, *args):
        """Add one observation: ``add(time_tick, value)``, ``add((time_tick, value))`` or
        ``add(observation)``; ticks may come in any order (the result is sorted by tick)."""
        raise NotImplementedError

    def add_all(self, observations):
        """Add every observation of the sequence or bounded series `observations`; returns
        the builder."""
        raise NotImplementedError

    def result(self, granularity=None, start_time=None):
        """The bounded series of the observations added, in tick order.

        Parameters
        ----------
        granularity : datetime.timedelta or None
            Length of one tick; with `start_time` it gives the series a time reference
            (one millisecond when only `start_time` is given).
        start_time : datetime.datetime or None
            Time of tick 0 (1970-01-01 when only `granularity` is given).
        """
        raise NotImplementedError

    def clear(self):
        """Forget every observation added."""
        raise NotImplementedError

    def is_empty(self):
        """True when no observation has been added."""
        raise NotImplementedError
