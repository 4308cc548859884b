"""Ready-made anomaly pipelines that score flattened lookback windows."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._broad_span_boundary import (
    BroadSpanBoundary,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._extended_span_outlier_trees import (  # noqa: E501
    DSExtendedSpanOutlierTrees,
    ExtendedSpanOutlierTrees,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._span_sequence_trees import (
    WindowedTSIsolationForest,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._window_estimators import (
    SpanNeighborDensity,
    SpanOutlierTrees,
    SpanProximity,
    SpanSubspaceFit,
)

__all__ = [
    "BroadSpanBoundary",
    "DSExtendedSpanOutlierTrees",
    "ExtendedSpanOutlierTrees",
    "SpanNeighborDensity",
    "SpanOutlierTrees",
    "SpanProximity",
    "SpanSubspaceFit",
    "WindowedTSIsolationForest",
]
