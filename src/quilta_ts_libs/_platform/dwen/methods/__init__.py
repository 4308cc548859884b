"""Forecasting methods of the toolkit layer: each takes and returns Spark data frames."""
