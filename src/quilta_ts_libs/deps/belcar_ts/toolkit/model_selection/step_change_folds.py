"""
    Block implementation that wraps vorn.anomaly_detection.chain_tools.LevelShiftOutlier
"""

from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import LevelShiftOutlier as WrappedEstimator
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.base import CrossValidator


class LevelShiftOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
