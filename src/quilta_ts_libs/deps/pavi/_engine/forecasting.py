"""Engine forecasting classes for the package table: models, algorithms, fillers, the season picker.

``HostConnector`` moves models across the host boundary: bulk training from two list texts,
serialisation to checksummed state text and back, and model files.
"""

import os

from quilta_ts_libs._kernels.engine import forecast as _fc


def _file_path(path):
    """`path` as the engine's model files take it, refusing a NUL character with the ValueError the
    system's own file calls raise: the engine would take the text only up to it, another path."""
    text = os.fspath(path)
    if (b"\0" if isinstance(text, bytes) else "\0") in text:
        raise ValueError("embedded null byte in the model file's path {!r}".format(text))
    return text


class HostConnector:
    """Engine class ``transforms.forecastors.HostConnector`` (static methods only)."""

    @staticmethod
    def bulkTrain(model, times, values):  # noqa: N802
        """Trains `model` on two list texts such as ``str([0, 1])`` and ``str([np.float64(1.0), nan])``."""
        if not isinstance(times, str) or not isinstance(values, str):
            raise TypeError("bulkTrain: times and values must be list texts")
        _fc.bulk_train(model, times, values)

    @staticmethod
    def serializeModel(model):  # noqa: N802
        return _fc.serialize_model(model)

    @staticmethod
    def deserializeModel(text):  # noqa: N802
        if not isinstance(text, str):
            raise TypeError(f"deserializeModel: expected state text, got {type(text).__name__}")
        return _fc.deserialize_model(text)

    @staticmethod
    def saveOnlinePredictor(model, path):  # noqa: N802
        _fc.save_model_file(model, _file_path(path))

    @staticmethod
    def readOnlinePredictor(path):  # noqa: N802
        return _fc.read_model_file(_file_path(path))

    def __repr__(self):
        return "<engine class HostConnector>"


_INTERPOLATE = "time_series.forecasting.transformation.interpolate."

ROWS = {
    "time_series.forecasting.models.OnlinePredictor": _fc.OnlinePredictor,
    "time_series.forecasting.timeseries.TimeUnits": _fc.TimeUnits,
    "time_series.transforms.forecastors.HostConnector": HostConnector,
    "time_series.forecasting.algorithms.selecting.RegularDynamicSelectionAlgorithm": _fc.RegularDynamicSelectionAlgorithm,
    "time_series.forecasting.algorithms.arima.RegularARIMAAlgorithm": _fc.RegularARIMAAlgorithm,
    "time_series.forecasting.algorithms.arima.RegularARMAAlgorithm": _fc.RegularARMAAlgorithm,
    "time_series.forecasting.algorithms.HW.HWSAlgorithm": _fc.HWSAlgorithm,
    "time_series.forecasting.algorithms.HW.HWSAlgorithmBuilder": _fc.HWSAlgorithmBuilder,
    "time_series.forecasting.errors.ErrorMetricBuilder$ErrorMetric": _fc.ErrorMetric,
    "time_series.forecasting.util.RegularFFTPeriodPicker": _fc.RegularFFTPeriodPicker,
    _INTERPOLATE + "OnlineLinearInterpolator": _fc.OnlineLinearInterpolator,
    _INTERPOLATE + "OnlineSplineInterpolator": _fc.OnlineSplineInterpolator,
    _INTERPOLATE + "OnlineAveragingInterpolator": _fc.OnlineAveragingInterpolator,
    _INTERPOLATE + "OnlineForecastingInterpolator": _fc.OnlineForecastingInterpolator,
}
