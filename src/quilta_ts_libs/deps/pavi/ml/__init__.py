"""Machine-learning toolkits that run on the engine's host side."""
