"""Model selection for anomaly pipelines: scorers chosen by name, synthetic-anomaly folds and
the cross-validation that runs on them."""
