"""Outlier detection algorithms. The package names the nearest-neighbour, Hotelling and
precision-matrix estimators that other modules import from it (loaded on first access)."""

import importlib

_NAMES = {
    "HotellingT2": "squared_distance_test",
    "LOFClosestPointAnomalyModel": "lof_closest_point",
    "ClosestPointAnomalyModel": "closest_point",
    "GraphPgscps": "sparsity_projection",
    "GraphQUIC": "newton_precision",
    "PenalizedPrecision": "penalized_precision",
}


def __getattr__(name):
    module = _NAMES.get(name)
    if module is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    return getattr(importlib.import_module("." + module, __name__), name)
