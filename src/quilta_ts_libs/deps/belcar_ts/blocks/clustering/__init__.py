"""Clustering blocks of the time-series library."""
