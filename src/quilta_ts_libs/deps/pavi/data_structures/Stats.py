"""Base of the statistics records read from the engine."""


class Stats:
    def __init__(self, tsc, j_stats):
        self._tsc = tsc
        self._j_stats = j_stats
