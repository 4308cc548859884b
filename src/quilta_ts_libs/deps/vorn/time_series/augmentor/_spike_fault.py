"""Extreme spike augmentor: isolated points replaced by spikes of a few local deviations."""

import numpy as np

from quilta_ts_libs._kernels import stats as _stats
from quilta_ts_libs.deps.vorn.time_series.augmentor._base import (
    BaseAugmentor,
    as_generator,
    shared_stream,
)

# The local deviation of a point is taken over at most this many points before it, the point
# itself and this many minus one after it.
_HALF_WINDOW = 10


class ExtremeOutlier(BaseAugmentor):
    """Class for ExtremeOutlier

    Every point of every chosen column is, with probability ``prob``, replaced by
    sign x ``outlier_factor`` x the population standard deviation of the (at most 20) points
    around it, the sign drawn at random; the chosen columns come back through single
    precision. Missing values (NaN) stay missing and are left out of the deviations of the
    points around them, so a known point is spiked as on the complete series and every known
    point not spiked keeps its value.

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Columns to perturb (their distinct union).
    outlier_factor : number, default 8
        Spike size in local standard deviations.
    prob : float, default 0.3
        Probability that a point is replaced by its spike.
    random_state : int, generator or None, default 1
        A seed with which every column starts a generator of its own (all columns are then
        spiked at the same positions with the same signs); a ``numpy.random.RandomState`` that
        the columns draw from in turn; None for one fresh generator per call.
    """

    def __init__(
        self,
        feature_columns=[0],  # the augmentor never changes these lists
        target_columns=[0],
        outlier_factor=8,
        prob=0.3,
        random_state=1,
    ):
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        self.prob = prob
        super().__init__()

    def transform(self, X):
        """A copy of X with spikes planted in the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            A copy of X with spikes planted in the chosen columns (sign x `outlier_factor` local
            standard deviations, each point with probability `prob`); the other columns
            unchanged, every column in X's element type.

        Raises
        ------
        IndexError
            When a chosen column is out of range.
        """
        stream = shared_stream(self.random_state, np.random.RandomState)
        return self._perturbed_copy(X, _extreme_outlier, self.prob, self.outlier_factor, stream)


def _extreme_outlier(x, prob, factor, random_state):
    """Column x with each point replaced by its spike with probability ``prob``, as 32-bit floats.

    Two draws per point, as arrays in this order: the signs (-1 or 1, equally likely), then
    the replace decisions (probability ``prob``). The decisions depend only on the generator,
    ``prob`` and the length, never on the values. A missing point stays missing, also where
    its decision is a spike; the local deviation of a known point is that of the known points
    of its window (numpy.nanstd).
    """
    x = np.asarray(x)
    n = x.shape[0]
    rng = as_generator(random_state, np.random.RandomState, "choice")
    values = _stats.float_array(x)
    local_std = _stats.local_nanstds(values, _HALF_WINDOW, _HALF_WINDOW)
    signs = rng.choice([-1, 1], size=n)
    replaced = rng.choice(2, size=n, p=[1 - prob, prob]).astype(bool) & ~np.isnan(values)
    spikes = signs * factor * local_std
    return np.asarray(np.where(replaced, spikes, x), dtype=np.float32)
