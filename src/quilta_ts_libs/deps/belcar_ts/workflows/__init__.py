"""Workflows of the time-series library, by task."""
