"""Augmentor blocks: ramp faults, jitter and noise injected into chosen columns."""
