"""
Block implementation that wraps vorn.preprocessing.window_shapers.Flatten
"""

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _series_call


@block("36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "Block wrapper for vorn.preprocessing.window_shapers.Flatten", "0.0.1")
class Flatten(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.MULTI
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    _KEY_COLS_PARAM = "id_column"
    _TS_COL_PARAM = "time_column"
    # The series reaches the wrapped transformer with its key column: the defaults' None names
    # the value columns alone, as it names an array's columns.
    _NONE_NAMES = {"feature_columns": "every", "target_columns": "first"}

    @_series_call
    def transform(self, X: AnyTimeSeriesType, y: AnyTimeSeriesType = None, *args, **kwargs) -> AnyTimeSeriesType:
        """Delegate transform to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, _):
            return self._wrapped_model.transform(X, y)
