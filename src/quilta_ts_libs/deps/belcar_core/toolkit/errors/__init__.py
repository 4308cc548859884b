"""Coded error reporting of the block framework."""
