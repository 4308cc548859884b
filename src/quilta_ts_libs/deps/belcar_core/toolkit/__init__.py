"""Toolkit of the block framework: the channel logger `chanlog`, coded errors, file loading,
quality evaluation, the web client and throughput helpers."""

from . import chanlog

__all__ = ["chanlog"]
