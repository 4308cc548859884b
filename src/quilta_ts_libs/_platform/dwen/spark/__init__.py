"""Spark helpers of the forecasting toolkit layer."""
