"""Cross-validation splitters of the time-series tools."""

from quilta_ts_libs.deps.vorn.model_selection._split import (
    ADTrainTestSplit,
    RandomTimeSeriesForecastSplit,
    SequenceForecastSplit,
    TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)

__all__ = [
    "ADTrainTestSplit",
    "RandomTimeSeriesForecastSplit",
    "SequenceForecastSplit",
    "TimeSeriesADSplit",
    "TimeSeriesKFoldSlidingSplit",
    "TimeSeriesSlidingSplit",
    "TimeSeriesTrainTestSplit",
    "TimeSeriesTumblingWindowSplit",
    "TrainKFold",
]
