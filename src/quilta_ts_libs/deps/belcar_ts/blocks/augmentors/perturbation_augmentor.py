"""
Block implementation that wraps vorn.time_series.augmentor.Noise
"""
from quilta_ts_libs.deps.vorn.time_series.augmentor import Noise as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("03005fc0-121a-4941-a248-029aad92b142", "Block wrapper for vorn.time_series.augmentor.Noise", "0.0.1")
class Noise(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
