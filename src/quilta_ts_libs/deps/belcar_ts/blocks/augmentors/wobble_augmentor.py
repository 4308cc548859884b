"""
Block implementation that wraps vorn.time_series.augmentor.Jitter
"""
from quilta_ts_libs.deps.vorn.time_series.augmentor import Jitter as WrappedEstimator
from quilta_ts_libs.deps.belcar_core import block
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("d31a1082-f9b4-42c9-9367-d9b4d76224d2", "Block wrapper for vorn.time_series.augmentor.Jitter", "0.0.1")
class Jitter(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
