"""Transformer blocks of the time-series library.

The blocks that wrap the pipeline library's transformers are offered here by their class names
(each declared to the module registry when its module loads, on first access here)."""

import importlib

_BLOCK_MODULES = {
    "DataStationarizer": "trend_remover",
    "Flatten": "lag_window",
    "AdvancedSummaryStatistics": "window_moments",
    "Log": "logarithm_step",
    "DifferenceFlatten": "delta_lag_window",
    "TSMinMaxScaler": "range_normalizer",
    "FFTFeatures": "spectrum_coefficients",
}


def __getattr__(name):
    module = _BLOCK_MODULES.get(name)
    if module is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    value = getattr(importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_BLOCK_MODULES))
