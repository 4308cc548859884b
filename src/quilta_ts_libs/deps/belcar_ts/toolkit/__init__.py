"""Toolkit of the time-series blocks: optional-package probes, Spark session settings and label
constants. Loading it imports none of the optional packages."""
