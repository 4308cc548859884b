"""
Block implementation that wraps vorn.anomaly_detection.chain_tools.LocalizedExtremeOutlier
"""

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import LocalizedExtremeOutlier as WrappedEstimator
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.base import CrossValidator


class LocalizedExtremeOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
