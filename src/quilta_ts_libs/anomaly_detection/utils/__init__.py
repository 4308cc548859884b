"""Helpers of the anomaly-detection estimators and their model selection."""
