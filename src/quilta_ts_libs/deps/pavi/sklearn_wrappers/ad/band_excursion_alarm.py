"""The forecast-interval anomaly detector trained through the engine's updatable detector."""

from quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm import PointwiseBoundedAnomalyDetector

__all__ = ["PointwiseBoundedAnomalyDetector"]
