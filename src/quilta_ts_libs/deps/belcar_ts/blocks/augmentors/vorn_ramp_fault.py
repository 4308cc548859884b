"""
Block implementation that wraps vorn.time_series.augmentor.RampFault
"""
from quilta_ts_libs.deps.vorn.time_series.augmentor import RampFault as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("080ddfc7-d4da-44be-8aac-075ec4c2a575", "Block wrapper for vorn.time_series.augmentor.RampFault", "0.0.1")
class RampFault(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
