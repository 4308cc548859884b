"""The forecast-interval anomaly detector trained through the engine's updatable detector, under
this path as well (loaded on first access: its home lies in an upper layer)."""

import importlib

__all__ = ["PointwiseBoundedAnomalyDetector"]


def __getattr__(name):
    if name != "PointwiseBoundedAnomalyDetector":
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    home = importlib.import_module("quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm")
    return getattr(home, name)
