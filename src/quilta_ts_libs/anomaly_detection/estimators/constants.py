"""Constants shared by the anomaly-detection estimators."""

# Run mode of a detector built for evaluation runs; detectors store it and never branch on it.
RUNMODE_TEST = "test"
RUNMODE_PRODUCTION = "production"
