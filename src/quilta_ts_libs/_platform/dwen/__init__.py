"""The forecasting toolkit layer: the Spark session helpers that the time-series blocks use."""
