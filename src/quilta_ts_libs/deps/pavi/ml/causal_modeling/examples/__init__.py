"""Worked examples of the causal toolkit."""
