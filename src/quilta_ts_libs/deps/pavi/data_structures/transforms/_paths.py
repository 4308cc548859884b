"""Shared by the host transforms: the array-path value types."""

import numpy


def numpy_types():
    """Value types whose results the transforms collect in arrays rather than as objects."""
    return {
        float,
        int,
        bool,
        numpy.ndarray,
        str,
        numpy.int8,
        numpy.int16,
        numpy.int32,
        numpy.int64,
        numpy.float32,
        numpy.float64,
    }


def ticks_of(bound):
    """The ticks of a materialised range, read in one call."""
    return numpy.asarray(bound._j_observations.getTimeTickBuffer())
