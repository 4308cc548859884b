"""Causal discovery: input containers, estimators, benchmark data and input adapters."""
