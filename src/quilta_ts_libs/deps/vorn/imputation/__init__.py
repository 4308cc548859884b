"""Imputers of the vorn library's imputation package."""
