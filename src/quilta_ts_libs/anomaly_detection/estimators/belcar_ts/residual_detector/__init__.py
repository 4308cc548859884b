"""Ready-made anomaly pipelines that flag the rows a forecast misses."""
