"""Ready-made anomaly pipelines that score flattened lookback windows."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._window_estimators import (
    SpanNeighborDensity,
    SpanOutlierTrees,
    SpanProximity,
    SpanSubspaceFit,
)
