"""Live series of one series in motion."""
