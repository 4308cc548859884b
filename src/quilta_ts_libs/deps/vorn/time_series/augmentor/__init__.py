"""Augmentors that inject synthetic faults into chosen columns of a data array."""

from ._jitter import Jitter
from ._noise import Noise
from ._ramp_fault import RampFault

__all__ = ["Jitter", "Noise", "RampFault"]
