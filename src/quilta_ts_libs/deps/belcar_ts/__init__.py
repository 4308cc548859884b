"""Time-series blocks of the block framework: the time-series data model (multi-series container,
time types, block converters) and its toolkit (optional-package probes, Spark settings)."""
