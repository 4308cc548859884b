"""Live series of many keyed series in motion."""
