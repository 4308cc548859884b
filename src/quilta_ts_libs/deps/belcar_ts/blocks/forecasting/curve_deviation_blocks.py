"""
Forecaster blocks over the trend-to-residual forecasters: `CurveDeviationPredictor` wraps the
single-target forecaster (a trend model on a time index, then a lag-window model on the trend
residual), `MCurveDeviationPredictor` the multi-target forecaster (one single-target forecaster
per target column).
"""
from typing import List

from quilta_ts_libs.deps.vorn.time_series.models.MCurveDeviationPredictor import (
    CurveDeviationPredictor as VORNCurveDeviationPredictor,
)
from quilta_ts_libs.deps.vorn.time_series.models.MCurveDeviationPredictor import (
    MCurveDeviationPredictor as VORNMCurveDeviationPredictor,
)
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.toolkit.utils import convert_lazyfeed_to_list_or_none


def _check_text_or_none(name, value, also=()):
    if value is None or type(value) is str or type(value) in also:  # pylint: disable=unidiomatic-typecheck
        return
    expected = " or ".join(["str"] + [t.__name__ for t in also])
    raise TypeError(
        "Argument '{}' has incorrect type (expected {}, got {})".format(name, expected, type(value).__name__)
    )


@block("99f002b3-9a6d-4fbf-b89f-be276d2364be", "Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.", "0.0.1")
class MCurveDeviationPredictor(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = VORNMCurveDeviationPredictor
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _FRAME_STAMPS_ARE_TIME = True  # (a frame's column of time stamps is never a value)

    @classmethod
    def train(
        cls,
        X: AnyTimeSeriesType,
        time_column: str = None,
        feature_columns: List[str] = None,
        target_columns: List[str] = None,
        trend: str = "Linear",
        residual: str = "Linear",
        lookback_win: str = "auto",
        pred_win: int = 12,
        n_jobs: int = -1,
    ) -> "MCurveDeviationPredictor":
        """Build and fit a block on `X`; returns the trained block.

        Args:
            X: training data.
            time_column: name of the time column.
            feature_columns: names of the feature columns (a list or a `LazyFeed` of names).
            target_columns: names of the target columns (a list or a `LazyFeed` of names).
            trend: trend model ("Linear", "Poly" or "Mean").
            residual: residual model ("Linear", "Difference" or "GeneralizedMean").
            lookback_win: look-back window of the model: "auto" or a whole number.
            pred_win: look-ahead window (prediction horizon); the forecaster's `prediction_win`.
            n_jobs: number of jobs.
        """
        _check_text_or_none("time_column", time_column)
        _check_text_or_none("trend", trend)
        _check_text_or_none("residual", residual)
        # The forecaster takes a whole number of lags as well as "auto".
        _check_text_or_none("lookback_win", lookback_win, also=(int,))
        feature_columns = convert_lazyfeed_to_list_or_none(feature_columns)
        target_columns = convert_lazyfeed_to_list_or_none(target_columns)
        return super().train(
            X,
            time_column=time_column,
            feature_columns=feature_columns,
            target_columns=target_columns,
            trend=trend,
            residual=residual,
            lookback_win=lookback_win,
            pred_win=pred_win,
            n_jobs=n_jobs,
        )

    def predict_sliding_window(self, X):
        """The wrapped forecaster's one-step forecasts of the rows of the array `X`, each from
        the rows before it with the training series in front."""
        return self._wrapped_model.predict_sliding_window(X)


@block("99f002b3-9a6d-4fbf-b89f-be236d2364bf", "Trend-to-Residual Multi-Step Singal Predictor.", "0.0.1")
class CurveDeviationPredictor(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = VORNCurveDeviationPredictor
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _FRAME_STAMPS_ARE_TIME = True  # (a frame's column of time stamps is never a value)

    def predict_sliding_window(self, X):
        """The wrapped forecaster's one-step forecasts of the rows of the array `X`, each from
        the rows before it with the training series in front."""
        return self._wrapped_model.predict_sliding_window(X)
