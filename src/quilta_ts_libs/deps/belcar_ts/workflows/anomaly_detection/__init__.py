"""Anomaly workflows: window, residual, ensemble, coupling and reconstruction anomaly pipelines
as registered workflows."""
