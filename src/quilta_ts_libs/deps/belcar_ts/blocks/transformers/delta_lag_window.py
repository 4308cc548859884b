"""
Block implementation that wraps vorn.preprocessing.window_shapers.DifferenceFlatten
"""

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import DifferenceFlatten as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TimeSeriesType


@block("713830bd-789d-4ebe-8461-c55b993fc12a", "Block wrapper for vorn.preprocessing.window_shapers.DifferenceFlatten", "0.0.1")
class DifferenceFlatten(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__

    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
