"""The alert-study pipeline: alert encoding, windows and embedders."""
