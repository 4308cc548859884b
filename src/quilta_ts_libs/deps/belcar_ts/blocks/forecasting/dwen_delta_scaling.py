"""
Implementation of a forecaster block for the DeltaScaling method from DWEN.
"""
from quilta_ts_libs._platform.dwen.methods.delta_scaling.delta_scaling_scalable import NormedDeltaScaling as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase


@block("a73fa4e8-5c41-11ec-8cef-acde48001122", "DeltaScaling Forecaster", "0.0.1")
class NormedDeltaScaling(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
