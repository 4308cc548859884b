"""The input validator under the path the table preparer imports it from (same class)."""

from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import InputValidator

__all__ = ["InputValidator"]
