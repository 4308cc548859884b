"""Preparation of engine series for machine learning."""
