"""Host series classes over the engine."""

from quilta_ts_libs.deps.pavi.data_structures.observations.TRS import TRS
from quilta_ts_libs.deps.pavi.data_structures.observations.Observation import Observation
from quilta_ts_libs.deps.pavi.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from quilta_ts_libs.deps.pavi.data_structures.observations.Segment import Segment
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries
from quilta_ts_libs.deps.pavi.data_structures.multi_time_series.MultiTimeSeries import MultiTimeSeries
from quilta_ts_libs.deps.pavi.data_structures.forecasting.Prediction import Prediction
from quilta_ts_libs.deps.pavi.data_structures.Stats import Stats
from quilta_ts_libs.deps.pavi.data_structures.ValueSummary import ValueSummary

__all__ = [
    "TRS",
    "Observation",
    "BoundTimeSeries",
    "Segment",
    "TimeSeries",
    "MultiTimeSeries",
    "Prediction",
    "Stats",
    "ValueSummary",
]
