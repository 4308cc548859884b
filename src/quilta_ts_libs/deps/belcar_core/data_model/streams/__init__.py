"""Lazy, re-iterable data streams."""
