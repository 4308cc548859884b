"""The statistical engine forecaster under this path as well (loaded on first access: its home
lies in an upper layer)."""

import importlib

__all__ = ["TessMarForecaster"]


def __getattr__(name):
    if name != "TessMarForecaster":
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("quilta_ts_libs.tessmar.tessmar_forecasters"), name)
