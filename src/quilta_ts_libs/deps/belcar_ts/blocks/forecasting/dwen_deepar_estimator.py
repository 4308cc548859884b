"""
Implementation of DeepAR estimator method from DWEN.
"""
from quilta_ts_libs._platform.dwen.methods.deepar.deepar_estimator import DeepAREstimator as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin
from .base import ForecasterBase


@block("bbe45e15-ece7-451d-93fb-8df3b8792ba8", "DeepAR Estimator", "0.0.1")
class DeepAREstimator(ForecasterBase, SKLearnEstimatorMixin, SKLearnPredictorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_IMPL = "spark"
