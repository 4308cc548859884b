"""Spark utilities of the forecasting toolkit layer."""
