"""
Block implementation that wraps vorn.anomaly_detection.chain_tools.ExtremeOutlier
"""

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import ExtremeOutlier as WrappedEstimator
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.base import CrossValidator


class ExtremeOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
