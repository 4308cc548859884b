"""Constants shared by the anomaly-detection estimators."""

# Run mode of a detector built for evaluation runs; detectors store it and never branch on it.
RUNMODE_TEST = "test"
RUNMODE_PRODUCTION = "production"

# Label of an anomalous row; normal rows carry 1, as detectors' `predict` gives them.
ANOMALY = -1

# The synthetic anomaly kinds that model selection injects into holdout data: "pattern" is the
# fold type ("Point" for single points, "Segment" for runs of points), "type" the anomaly type.
SYNTHESIZED_ANOMALY = [
    {"pattern": "Point", "type": "Extreme"},
    {"pattern": "Point", "type": "LocalizedExtreme"},
    {"pattern": "Point", "type": "Deviation"},
    {"pattern": "Segment", "type": "LevelShift"},
    {"pattern": "Segment", "type": "Variance"},
    {"pattern": "Segment", "type": "Trend"},
    {"pattern": "Segment", "type": "Jitter"},
    {"pattern": "Segment", "type": "FlatLine"},
]
