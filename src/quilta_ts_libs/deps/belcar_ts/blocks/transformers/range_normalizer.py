"""
Block implementation that wraps vorn.preprocessing.transformer.TSMinMaxScaler
"""

from quilta_ts_libs.deps.vorn.preprocessing.transformer import TSMinMaxScaler as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


@block("7c633854-a064-4099-9590-ea8e2f565900", "Block wrapper for vorn.preprocessing.transformer.TSMinMaxScaler", "0.0.1")
class TSMinMaxScaler(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
