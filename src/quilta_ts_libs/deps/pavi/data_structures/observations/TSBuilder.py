"""Base of the observation builders."""


class TSBuilder:
    """A mutable builder of a bounded series: ``add``, ``add_all``, ``result``, ``clear``, ``is_empty``."""

    def __init__(self, tsc):
        self._tsc = tsc

    def add(self, *args):
        raise NotImplementedError

    def add_all(self, observations):
        raise NotImplementedError

    def result(self, granularity=None, start_time=None):
        raise NotImplementedError

    def clear(self):
        raise NotImplementedError

    def is_empty(self):
        raise NotImplementedError
