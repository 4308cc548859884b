"""Cross-validation splitters of the time-series tools."""

from quilta_ts_libs.deps.vorn.model_selection._split import (
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesTrainTestSplit,
)

__all__ = ["TimeSeriesKFoldSlidingSplit", "TimeSeriesTrainTestSplit"]
