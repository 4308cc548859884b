"""Season-length selection over the engine's periodogram-based selector."""


class PeriodPicker:
    """A utility which determines a single season length when enough data has been collected."""

    def __init__(self, tsc, j_period_picker):
        self._tsc = tsc
        self._j_period_picker = j_period_picker

    def get_season_length(self, y):
        values = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        return int(self._j_period_picker.getSeasonLength(values))

    def get_multi_season_length(self, num_seasons, y):
        values = self._tsc.java_bridge.convert_to_primitive_java_array(y, float)
        result = self._j_period_picker.getMultiSeasonLength(num_seasons, values)
        out = []
        for i in range(len(result)):
            out.append(result[i])
        return out
