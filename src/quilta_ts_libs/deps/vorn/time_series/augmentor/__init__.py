"""Augmentors that inject synthetic faults into chosen columns of a data array."""

from ._jitter import Jitter
from ._noise import Noise
from ._ramp_fault import RampFault
from ._spike_fault import ExtremeOutlier
from ._spread_fault import SpreadFault

__all__ = ["ExtremeOutlier", "Jitter", "Noise", "RampFault", "SpreadFault"]
