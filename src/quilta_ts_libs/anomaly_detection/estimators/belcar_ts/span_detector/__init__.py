"""Ready-made anomaly pipelines that score flattened lookback windows."""
