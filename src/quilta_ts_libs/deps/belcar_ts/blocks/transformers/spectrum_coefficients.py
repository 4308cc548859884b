"""
Block implementation that wraps vorn.preprocessing.window_shapers.FFTFeatures
"""

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import FFTFeatures as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


@block("a02072fb-55d3-4ce6-9b56-f0f7d23d28eb", "Block wrapper for vorn.preprocessing.window_shapers.FFTFeatures", "0.0.1")
class FFTFeatures(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
