"""Anomaly detectors over the engine."""
