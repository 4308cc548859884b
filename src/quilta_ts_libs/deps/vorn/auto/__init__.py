"""Automatic classification engines and the state of the automatic pipeline searches."""
