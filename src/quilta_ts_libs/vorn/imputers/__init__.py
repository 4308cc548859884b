"""Time-series imputers: interpolation, best-interpolator choice, learned, low-rank and
lag-window fillers."""
