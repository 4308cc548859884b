"""The single-target trend-to-residual forecaster under this path as well (loaded on first
access: its home lies in an upper layer)."""

import importlib

_HOME = "quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor"

__all__ = ["CurveDeviationPredictor"]


def __getattr__(name):
    if name != "CurveDeviationPredictor":
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module(_HOME), name)
