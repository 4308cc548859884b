"""The trend-to-residual forecasters, multi-target and single-target, under this path as well
(loaded on first access: their home lies in an upper layer)."""

import importlib

_HOMES = {
    "CurveDeviationPredictor": "quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor",
    "MCurveDeviationPredictor": "quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor",
}

__all__ = sorted(_HOMES)


def __getattr__(name):
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module(home), name)
