"""Contains constants for various components"""

ANOMALY = -1
NON_ANOMALY = 1
