"""Jitter augmentor: a small normal draw added to every value of the chosen columns."""

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.augmentor._base import (
    BaseAugmentor,
    as_generator,
    shared_stream,
)


class Jitter(BaseAugmentor):
    """Class for Jitter

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Columns to jitter (their distinct union).
    sigma : float, default 0.03
        Standard deviation of the normal draw.
    loc : float, default 0.0
        Mean of the normal draw.
    random_state : int, generator or None, default 1
        A seed, from which every column gets a generator of its own (all columns then get the
        same draws); a generator object (``numpy.random.RandomState``) that the columns draw
        from one after another; None for one fresh generator per call.
    """

    def __init__(
        self,
        feature_columns=[0],  # the augmentor never changes these lists
        target_columns=[0],
        sigma=0.03,
        loc=0.0,
        random_state=1,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.sigma = sigma
        self.loc = loc
        self.random_state = random_state
        super().__init__()

    def transform(self, X):
        """A copy of X with every value of the chosen columns jittered.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            A copy of X with one normal draw (mean `loc`, deviation `sigma`, in the series'
            units) added to every value of the chosen columns; the other columns unchanged,
            every column in X's element type.

        Raises
        ------
        IndexError
            When a chosen column is out of range.
        """
        stream = shared_stream(self.random_state, np.random.RandomState)
        return self._perturbed_copy(X, _jitter, self.loc, stream, self.sigma)


def _jitter(x, loc, rs, sigma):
    """x plus one normal draw (mean ``loc``, deviation ``sigma``) per value, from ``rs``."""
    rs = as_generator(rs, np.random.RandomState, "normal")
    return x + rs.normal(loc=loc, scale=sigma, size=np.shape(x))
