"""Engine classes for the package table: anomaly detectors over forecasting models and the
forecasting algorithms with exogenous inputs."""

from quilta_ts_libs._native import engine_forecast as _fc

_ANOMALY = "time_series.forecasting.anomaly."

ROWS = {
    _ANOMALY + "pointwise.BoundedAnomalyDetector": _fc.BoundedAnomalyDetector,
    _ANOMALY + "windowed.WindowedKNNAnomalyDetector": _fc.WindowedKNNAnomalyDetector,
    _ANOMALY + "windowed.WindowedResidualAnomalyDetector": _fc.WindowedResidualAnomalyDetector,
}
