"""
Block implementation that wraps vorn.preprocessing.window_shapers.AdvancedSummaryStatistics
"""

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import AdvancedSummaryStatistics as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


@block("45b1e6bb-8a62-4f32-8d4d-7f519686e6e4", "Block wrapper for vorn.preprocessing.window_shapers.AdvancedSummaryStatistics", "0.0.1")
class AdvancedSummaryStatistics(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
