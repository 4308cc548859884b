"""Ready-made anomaly pipelines: forecast-residual pipelines (`residual_detector`), window
pipelines (`span_detector`) and the relationship pipeline (`coupling_detector`)."""
