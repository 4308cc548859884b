"""The normed delta-scaling forecaster."""
