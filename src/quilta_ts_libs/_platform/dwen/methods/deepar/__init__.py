"""The DeepAR forecaster."""
