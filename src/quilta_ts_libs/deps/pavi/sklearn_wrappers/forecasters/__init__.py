"""Forecasters over the engine."""
