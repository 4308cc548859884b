"""Host handle of one online forecasting model of the engine."""

from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage


class OnlinePredictor:
    """An online forecasting model: updated in real time with scalar data, forecasting from its
    most recent updates. Pickles as the engine's serialised text under the key "j_fm".

    Restoring a pickle runs the engine's state reader on the text; unpickling a saved forecaster
    is as unsafe as unpickling anything else, so load only pickles you trust.
    """

    def __init__(self, tsc, algorithm, interpolator=None, j_fm=None):
        self._tsc = tsc
        if j_fm is None:
            if not algorithm:
                raise TSErrorWithMessage("algorithm must be set if a OnlinePredictor is not given")
            engine_class = self._tsc.packages.time_series.forecasting.models.OnlinePredictor
            if interpolator:
                self._j_fm = engine_class(algorithm, interpolator)
            else:
                self._j_fm = engine_class(algorithm)
        else:
            if algorithm or interpolator:
                raise TSErrorWithMessage(
                    "If a java Forecasting model is already given, both algorithm and interpolator should be set to None"
                )
            self._j_fm = j_fm
        self._time_units = self._tsc.packages.time_series.forecasting.timeseries.TimeUnits.Undefined

    def __getstate__(self):
        text = self._tsc.packages.time_series.transforms.forecastors.HostConnector.serializeModel(self._j_fm)
        return {"j_fm": str(text)}

    def __setstate__(self, d):
        from quilta_ts_libs.deps.pavi.data_structures.context import get_or_create

        self._tsc = get_or_create()
        deserialize = self._tsc.packages.time_series.transforms.forecastors.HostConnector.deserializeModel
        self._j_fm = deserialize(d["j_fm"])
        self._time_units = self._tsc.packages.time_series.forecasting.timeseries.TimeUnits.Undefined

    def is_initialized(self):
        return self._j_fm.isInitialized()

    def update_model(self, timestamp, value):
        if isinstance(timestamp, list) and isinstance(value, list):
            bulk_train = self._tsc.packages.time_series.transforms.forecastors.HostConnector.bulkTrain
            j_fm = self._j_fm
            times = str(timestamp)
            values = str(value)
            bulk_train(j_fm, times, values)
        elif isinstance(timestamp, int) and isinstance(value, (float, int)):
            self._j_fm.updateModel(self._time_units, timestamp, value)
        else:
            raise TypeError("you must provide either 2 lists or an int and float")

    def forecast_at(self, at):
        return self._j_fm.forecastAt(at)

    def bounds_at(self, at, confidence):
        bounds = self._j_fm.boundsAt(at, confidence)
        return [bounds[0], bounds[1]]

    def bounds_at_many(self, ats, confidence):
        """``bounds_at`` for each time, in one engine call: an (n, 2) array of lower and upper bounds."""
        from quilta_ts_libs._native import engine_forecast

        return engine_forecast.bounds_at_many(self._j_fm, ats, confidence)

    def error_at(self, at):
        return self._j_fm.errorAt(at)

    def reset_model(self):
        self._j_fm.resetModel()

    def save(self, path):
        self._tsc.packages.time_series.transforms.forecastors.HostConnector.saveOnlinePredictor(self._j_fm, path)

    @property
    def average_interval(self):
        return self._j_fm.getAverageInterval()

    @property
    def error_horizon_length(self):
        return self._j_fm.getErrorHorizonLength()

    @property
    def initial_time_updated(self):
        return self._j_fm.getInitialTimeUpdated()

    @property
    def last_time_updated(self):
        return self._j_fm.getLastTimeUpdated()

    def __str__(self):
        return str(self._j_fm.toString())

    def __repr__(self):
        return self.__str__()
