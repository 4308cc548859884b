"""Estimators of the scikit-learn protocol over the engine."""
