"""
Block implementation that wraps vorn.preprocessing.transformer.DataStationarizer
"""

from quilta_ts_libs.deps.vorn.preprocessing.transformer import DataStationarizer as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _series_call


@block("198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8", "Block wrapper for vorn.preprocessing.transformer.DataStationarizer", "0.0.1")
class DataStationarizer(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    # (the columns not named are handed on as they are)
    _HANDS_ON_OTHER_COLUMNS = True

    @_series_call
    def transform(self, X: AnyTimeSeriesType, is_lookback_appended=False, lookback_win=0, *args, **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            return self._wrapped_model.transform(X, is_lookback_appended, lookback_win, *args, **kwargs)
