"""The time-series data model: the multi-series container `MultiTimeSeries`, the single series
`TimeSeries`, and `AnyTimeSeriesType`, the annotation of any series kind that blocks accept.

Loading this package imports neither pandas, PySpark nor the engine: the two classes are loaded
on first access.
"""

import importlib
from typing import Union

# Any series kind that the block converters accept (forward references: nothing is imported).
AnyTimeSeriesType = Union[
    "MultiTimeSeries",
    "pandas.DataFrame",
    "pyspark.sql.DataFrame",
    "pavi.data_structures.TimeSeries",
    "pavi.data_structures.MultiTimeSeries",
]

_LAZY = {
    "MultiTimeSeries": "quilta_ts_libs.deps.belcar_ts.data_model.multi_timeseries",
    "TimeSeries": "quilta_ts_libs.deps.belcar_ts.data_model.timeseries",
}

__all__ = ["AnyTimeSeriesType", "MultiTimeSeries", "TimeSeries"]


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY))
