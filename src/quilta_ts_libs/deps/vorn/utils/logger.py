"""This module provides functionality for global logging configurations across all vorn modules."""
import warnings

warnings.warn(
    "vorn.utils.logger is deprecated \n                 and currently performs a no-op",
    DeprecationWarning,
)
