from quilta_ts_libs.deps.pavi.data_structures.Stats import Stats


class ValueSummary(Stats):
    """Numeric series statistics, used when a numeric series is described.

    Attributes (float): mean (mean of all values in the series), std (standard deviation of
    all values), min (smallest value), max (largest value), _25, _50, _75 (the 25th, 50th and
    75th percentiles of the values).
    """

    def __init__(self, tsc, j_num_stats):
        super().__init__(tsc, j_num_stats)
        self._tsc = tsc
        self._j_num_stats = j_num_stats

    @property
    def mean(self):
        """float: mean of all values in the series"""
        return self._j_num_stats.mean()

    @property
    def std(self):
        """float: standard deviation of all values"""
        return self._j_num_stats.std()

    @property
    def min(self):
        """float: smallest value"""
        return self._j_num_stats.min()

    @property
    def max(self):
        """float: largest value"""
        return self._j_num_stats.max()

    @property
    def _25(self):
        """float: 25th percentile of the values"""
        return self._j_num_stats._25()

    @property
    def _50(self):
        """float: 50th percentile of the values"""
        return self._j_num_stats._50()

    @property
    def _75(self):
        """float: 75th percentile of the values"""
        return self._j_num_stats._75()

    def __str__(self):
        return str(self._j_num_stats.toString())

    def toString(self):  # noqa: N802 (engine naming)
        return self._j_num_stats.toString()
