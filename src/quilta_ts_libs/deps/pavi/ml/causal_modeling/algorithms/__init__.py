"""Causal-discovery algorithms, their input containers and benchmark datasets."""
