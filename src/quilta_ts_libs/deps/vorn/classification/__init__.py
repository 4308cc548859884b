"""Classifiers of the pipeline searches."""
