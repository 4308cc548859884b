"""Prediction modes that anomaly pipelines and detector operators take as `prediction_type`.

`ForecastModes` is a plain enumeration: a member equals only itself, so callers pass its
`value` ("sliding" or "batch") where the text is expected.
"""

from enum import Enum

__all__ = ["ForecastModes"]


class ForecastModes(Enum):
    """The sliding (one result per row of the new data) and batch (the data scored on its
    own) prediction types."""

    Sliding = "sliding"
    Batch = "batch"
