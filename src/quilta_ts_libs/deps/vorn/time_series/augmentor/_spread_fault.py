"""Spread fault augmentor: magnified row-to-row changes over stretches of rows."""

import random

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.augmentor._base import (
    BaseAugmentor,
    as_generator,
    as_working_type,
    shared_stream,
)

_RANDOM_LENGTH = 10


class SpreadFault(BaseAugmentor):
    """Class for SpreadFault

    Each point i of a stretch (start, end), end exclusive, becomes
    x[i] + (``outlier_factor`` - 1) x (x[i] - x[i - 1]): its step from the point before it is
    magnified ``outlier_factor`` times (a stretch starting at row 0 keeps its first point, and
    a known point whose previous row is missing, having no step, keeps its value). Missing
    values stay missing. The chosen columns come back through single precision.

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Columns to perturb (their distinct union).
    timestamps : list of (int, int), default []
        Stretches of rows; an empty list places one stretch of ten rows at random, never
        touching the last row.
    outlier_factor : number, default 8
        Factor of the changes inside a stretch.
    random_state : int, generator or None, default 1
        For random placement only: a seed with which every column starts a generator
        (``random.Random``) of its own, so the stretch lies at the same rows in every column; a
        ``random.Random`` drawn from in turn; None for one fresh generator per call.
    """

    def __init__(
        self,
        feature_columns=[0],  # the augmentor never changes these lists
        target_columns=[0],
        timestamps=[],
        outlier_factor=8,
        random_state=1,
    ):
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        self.timestamps = timestamps
        super().__init__()

    def transform(self, X):
        """A copy of X with spread faults in the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            A copy of X with the row-to-row changes of the chosen columns magnified
            `outlier_factor` times over the stretches of `timestamps`; the other columns
            unchanged, every column in X's element type.

        Raises
        ------
        IndexError
            When a chosen column is out of range.
        """
        stream = shared_stream(self.random_state, random.Random)
        return self._perturbed_copy(X, _spread_fault, self.timestamps, self.outlier_factor, stream)


def _magnify(x, start, end, outlier_factor):
    """Apply one stretch to x, from the values x holds before it: in place, or in a
    floating-point copy where the changes do not fit x's element type (a fractional factor on
    integers). A point whose previous row is missing has no step and keeps its value."""
    x = as_working_type(x, np.asarray(outlier_factor - 1))
    if start > 0:
        change = np.diff(x[start - 1:end])
        previous = x[start - 1:end][:-1]
    else:
        change = np.insert(np.diff(x[start:end]), 0, 0)
        previous = np.insert(x[start:end][:-1], 0, 0)
    if np.issubdtype(change.dtype, np.inexact):
        change = np.where(np.isnan(previous) & ~np.isnan(x[start:end][:change.size]), 0.0,
                          change)
    x[list(range(start, end))] += (outlier_factor - 1) * change
    return x


def _spread_fault(x, timestamps, outlier_factor, random_state):
    """Apply the stretches to column x in place; returns the values as 32-bit floats.

    With no stretches given, one stretch of ten rows whose start is one uniform draw over
    0 ... n - 11 from a generator started with ``random_state``; given stretches draw nothing
    and apply in list order, each on the values the earlier ones left.
    """
    if len(timestamps) == 0:
        rng = as_generator(random_state, random.Random, "choice")
        start = rng.choice(range(len(x) - _RANDOM_LENGTH))
        stretches = [(start, start + _RANDOM_LENGTH)]
    else:
        stretches = timestamps
    for start, end in stretches:
        x = _magnify(x, start, end, outlier_factor)
    return np.asarray(x, dtype=np.float32)
