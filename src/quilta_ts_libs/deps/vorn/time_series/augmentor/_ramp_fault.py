"""Ramp fault augmentor: straight-line drifts over stretches of rows."""

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.augmentor._base import (
    BaseAugmentor,
    as_generator,
    as_working_type,
    shared_stream,
)

_RANDOM_LENGTH = 10


class RampFault(BaseAugmentor):
    """Class for RampFault

    Over each stretch (start, end) of rows, end exclusive, adds
    sign x ``outlier_factor`` x (0, 1, ..., end - start - 1), the sign drawn at random; the row
    at end is left alone, so the fault ends in a step back to the series. Values keep X's
    element type and precision; the ramp is added in floating point where it has fractions
    (an integer X then receives the sums converted to its element type, as the other
    augmentors' values are). Missing values stay missing.

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Columns to perturb (their distinct union).
    ramp_fault_ts : list of (int, int), default []
        Stretches of rows; an empty list places one stretch of ten rows at random, never
        touching the last row.
    outlier_factor : number, default 8
        Slope of the ramp per row, in the units of the series.
    random_state : int, generator or None, default 1
        A seed with which every column, and every given stretch, starts a generator of its own
        (all ramps then run in the same direction, a random one at the same rows); a
        ``numpy.random.RandomState`` drawn from in turn; None for one fresh generator per call.
    """

    def __init__(
        self,
        feature_columns=[0],  # the augmentor never changes these lists
        target_columns=[0],
        ramp_fault_ts=[],
        outlier_factor=8,
        random_state=1,
    ):
        self.ramp_fault_ts = ramp_fault_ts
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        super().__init__()

    def transform(self, X):
        """A copy of X with ramps added to the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            A copy of X with ramps added to the chosen columns over the stretches of
            `ramp_fault_ts`, rising or falling by `outlier_factor` per row; the other columns
            unchanged, every column in X's element type.

        Raises
        ------
        IndexError
            When a chosen column is out of range.
        """
        stream = shared_stream(self.random_state, np.random.RandomState)
        return self._perturbed_copy(
            X, _ramp_fault, self.ramp_fault_ts, self.outlier_factor, stream
        )


def _add_ramp(x, start, end, outlier_factor, rng):
    """x with the ramp added over start ... end - 1: in place, or in a floating-point copy
    where the ramp's values do not fit x's element type (a fractional slope on integers)."""
    sign = rng.choice([-1, 1])
    ramp = sign * outlier_factor * np.arange(end - start)
    x = as_working_type(x, ramp)
    x[list(range(start, end))] += ramp
    return x


def _ramp_fault(x, ramp_fault_ts, outlier_factor, random_state):
    """Add the ramps to column x in place and return x (a floating-point copy of an integer x
    where a ramp has fractions).

    With no stretches given, one random stretch: its start (uniform over 0 ... n - 11), then
    its sign, from a generator started with ``random_state``. With stretches given, a sign per
    stretch, in list order, each from a generator started anew with a seed ``random_state``.
    """
    n = len(x)
    if len(ramp_fault_ts) == 0:
        rng = as_generator(random_state, np.random.RandomState, "choice")
        start = int(rng.choice(n - _RANDOM_LENGTH))
        return _add_ramp(x, start, start + _RANDOM_LENGTH, outlier_factor, rng)
    for start, end in ramp_fault_ts:
        rng = as_generator(random_state, np.random.RandomState, "choice")
        x = _add_ramp(x, start, end, outlier_factor, rng)
    return x
