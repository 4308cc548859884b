"""Engine classes for the package table: anomaly detectors over forecasting models and the
forecasting algorithms with exogenous inputs."""

from quilta_ts_libs._kernels.engine import forecast as _fc

_ANOMALY = "time_series.forecasting.anomaly."

ROWS = {
    _ANOMALY + "pointwise.BoundedAnomalyDetector": _fc.BoundedAnomalyDetector,
    _ANOMALY + "windowed.WindowedKNNAnomalyDetector": _fc.WindowedKNNAnomalyDetector,
    _ANOMALY + "windowed.WindowedResidualAnomalyDetector": _fc.WindowedResidualAnomalyDetector,
}


class ArimaxHostConnector:
    """Engine class ``forecasting.algorithms.arimax.HostConnector`` (static methods only): arrays
    for the exogenous-input algorithms and their state text."""

    @staticmethod
    def createArrayFromList(values):  # noqa: N802
        """A one-dimensional float64 array of the numbers, in order."""
        import numpy as np

        array = np.asarray(values, dtype=np.float64)
        if array.ndim != 1:
            raise ValueError(f"createArrayFromList: expected a flat list of numbers, got {array.ndim} dimensions")
        return np.ascontiguousarray(array)

    @staticmethod
    def create2dArrayFromList(rows):  # noqa: N802
        """A two-dimensional float64 array with one row per inner list (no rows: shape (0, 0))."""
        import numpy as np

        rows = list(rows)
        if not rows:
            return np.empty((0, 0), dtype=np.float64)
        array = np.asarray(rows, dtype=np.float64)
        if array.ndim != 2:
            raise ValueError("create2dArrayFromList: expected equally long lists of numbers")
        return np.ascontiguousarray(array)

    @staticmethod
    def serializeAlgorithm(algorithm):  # noqa: N802
        return _fc.serialize_horizon_algorithm(algorithm)

    @staticmethod
    def deserializeAlgorithm(text):  # noqa: N802
        if not isinstance(text, str):
            raise TypeError(f"deserializeAlgorithm: expected state text, got {type(text).__name__}")
        return _fc.deserialize_horizon_algorithm(text)

    def __repr__(self):
        return "<engine class HostConnector>"


_ARIMAX = "time_series.forecasting.algorithms.arimax."

ROWS.update(
    {
        _ARIMAX + "ARIMAXAlgorithm": _fc.ARIMAXAlgorithm,
        _ARIMAX + "ARIMAXPALRAlgorithm": _fc.ARIMAXPALRAlgorithm,
        _ARIMAX + "ARIMAXRARAlgorithm": _fc.ARIMAXRARAlgorithm,
        _ARIMAX + "ARIMAXRSARAlgorithm": _fc.ARIMAXRSARAlgorithm,
        _ARIMAX + "DMLRAlgorithm": _fc.DMLRAlgorithm,
        _ARIMAX + "HostConnector": ArimaxHostConnector,
    }
)
