"""Transformer blocks of the time-series library.

The blocks that wrap the pipeline library's transformers are offered here by their class names
(each declared to the module registry when its module loads, on first access here); the
series scaler `TSStandardScaler` is offered as the transformer itself."""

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
# Transformers offered here as they are, without a block around them.
_PLAIN = {
    "TSStandardScaler": "quilta_ts_libs.deps.vorn.preprocessing.transformer",
}


def __getattr__(name):
    if name in _PLAIN:
        value = getattr(importlib.import_module(_PLAIN[name]), name)
        globals()[name] = value
        return value
    module = _BLOCK_MODULES.get(name)
    if module is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    value = getattr(importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_BLOCK_MODULES) | set(_PLAIN))
