"""
Block implementation that wraps vorn.preprocessing.transformer.Log
"""

from quilta_ts_libs.deps.vorn.preprocessing.transformer import Log as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


@block("f91c42fb-c1b1-40b7-b8d3-f723fca95e47", "Block wrapper for vorn.preprocessing.transformer.Log", "0.0.1")
class Log(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
    # (the columns not named are handed on as they are)
    _HANDS_ON_OTHER_COLUMNS = True
