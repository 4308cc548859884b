"""Season-length selection over the engine's periodogram-based selector."""


class PeriodPicker:
    """A utility which determines a single season length when enough data has been collected."""

    def __init__(self, tsc, j_period_picker):
        self._tsc = tsc
        self._j_period_picker = j_period_picker

    def get_season_length(self, y):
        """The season length of the series ``y``.

        Parameters
        ----------
        y : sequence of float
            The series; NaN values are interpolated first.

        Returns
        -------
        int
            Season length in values; -1 when none is found or ``y`` has fewer than 8 values.
        """
        values = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        return int(self._j_period_picker.getSeasonLength(values))

    def get_multi_season_length(self, num_seasons, y):
        """Up to ``num_seasons`` season lengths of the series ``y``.

        Parameters
        ----------
        num_seasons : int
            Most season lengths returned.
        y : sequence of float
            The series; NaN values are interpolated first.

        Returns
        -------
        list
            Season lengths in values; empty when none is found or ``y`` has
            fewer than 8 values.
        """
        values = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        result = self._j_period_picker.getMultiSeasonLength(num_seasons, values)
        out = []
        for i in range(len(result)):
            out.append(result[i])
        return out
