"""Transformer blocks of the time-series library."""
