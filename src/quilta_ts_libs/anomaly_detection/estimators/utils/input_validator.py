"""The input validator under its anomaly-detection path (the class of
``quilta_ts_libs.utils.input_validator``, which the table preparer uses too)."""

from quilta_ts_libs.utils.input_validator import InputValidator

__all__ = ["InputValidator"]
