"""Data model of the block framework."""
