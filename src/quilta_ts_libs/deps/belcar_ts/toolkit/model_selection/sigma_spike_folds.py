"""
Block implementation that wraps vorn.anomaly_detection.chain_tools.DeviationbasedExtremeOutlier
"""

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import DeviationbasedExtremeOutlier as WrappedEstimator
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.base import CrossValidator


class DeviationbasedExtremeOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
