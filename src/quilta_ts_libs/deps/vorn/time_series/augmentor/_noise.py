"""Noise augmentor: Gaussian, Laplace or uniform noise on randomly selected values."""

import numbers

import numpy as np

from quilta_ts_libs.deps.vorn.time_series.augmentor._base import BaseAugmentor

_SQRT3 = 1.7320508075688772


class Noise(BaseAugmentor):
    """Class for Noise augmentor

    Parameters
    ----------
    feature_columns, target_columns : list of int, default [0]
        Columns to perturb (their distinct union).
    loc, scale : number, tuple (low, high) or list of candidates, default 0.0 and 0.1
        Per-value shift and spread of the noise: a number for all values, a uniform draw
        between the tuple's bounds, or a draw among the list's candidates, per value.
    distr : str, default "gaussian"
        Standard draw: "gaussian", "laplace", or uniform on [-sqrt(3), sqrt(3)) otherwise.
    kind : str, default "additive"
        "additive" adds the noise; any other value multiplies each value by one plus its noise.
    normalize : bool, default True
        With additive noise, scale it by the range of the selected values of its column
        (its known values: a missing value stays missing and leaves the range alone).
    repeats : int, default 1
        Copies of each value in the column function; ``transform`` takes 0 or 1 only.
    prob : float, default 1.0
        Probability that a value is selected for noise.
    seed : int or None, default 1
        Seed of the mask generator and of the noise generator of every column.
    """

    def __init__(
        self,
        feature_columns=[0],  # the augmentor never changes these lists
        target_columns=[0],
        loc=0.0,
        scale=0.1,
        distr="gaussian",
        kind="additive",
        normalize=True,
        repeats=1,
        prob=1.0,
        seed=1,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.loc = loc
        self.scale = scale
        self.distr = distr
        self.kind = kind
        self.normalize = normalize
        self.repeats = repeats
        self.prob = prob
        self.seed = seed
        super().__init__()

    def transform(self, X):
        """A copy of X with noise on the selected values of the chosen columns.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Series array, one row per time step; never modified.

        Returns
        -------
        ndarray of shape (n_rows, n_columns)
            A copy of X with noise of the distribution `distr` on the values of the chosen
            columns selected with probability `prob`; the other columns unchanged, every column
            in X's element type.

        Raises
        ------
        IndexError
            When a chosen column is out of range.
        ValueError
            When `repeats` is above 1 (more values per row than X holds).
        """
        if self.repeats > 1:
            # each value would come back with its copies: more values than the column holds
            raise ValueError(
                f"repeats={self.repeats} gives {self.repeats} values per row, which cannot be "
                "written back into the rows of X; transform takes repeats 0 or 1"
            )
        return self._perturbed_copy(
            X, _augment_noise, self.distr, self.loc, self.scale, self.kind, self.normalize,
            self.seed, self.repeats, self.prob,
        )


def _augment_noise(x, distr, loc, scale, kind, normalize, seed, repeats, prob):
    """Noise on the values of column x selected with probability ``prob``.

    Returns ``repeats`` x n values for n values of x (each value followed by its copies) when
    ``repeats`` exceeds 1, else n values. The mask comes from a generator seeded with ``seed``;
    the noise from a second generator seeded with it again.
    """
    x = np.asarray(x).reshape(-1, 1)
    rand = np.random.RandomState(seed)
    selected = rand.uniform(size=repeats * x.shape[0]) <= prob
    x_aug = np.repeat(x.copy(), repeats, axis=0) if repeats > 1 else x.copy()
    if selected.any():
        x_aug[selected] = _add_noise(x_aug[selected], distr, seed, loc, scale, kind, normalize)
    return x_aug.ravel()


def _per_row(value, rand, n):
    if isinstance(value, numbers.Real):
        return np.ones(n) * value
    if isinstance(value, tuple):
        return rand.uniform(low=value[0], high=value[1], size=n)
    return rand.choice(value, size=n)


def _add_noise(x, distr, seed, loc, scale, kind, normalize):
    """x (N rows, T columns) with noise: every row has its own shift and scale."""
    n_rows, n_columns = x.shape
    rand = np.random.RandomState(seed)
    shifts = _per_row(loc, rand, n_rows)
    scales = _per_row(scale, rand, n_rows)
    size = (n_rows, n_columns)
    if distr == "gaussian":
        standard = rand.normal(loc=0.0, scale=1.0, size=size)
    elif distr == "laplace":
        standard = rand.laplace(loc=0.0, scale=1.0, size=size)
    else:
        standard = rand.uniform(low=-_SQRT3, high=_SQRT3, size=size)
    noise = standard * scales.reshape(n_rows, 1) + shifts.reshape(n_rows, 1)
    if kind == "additive":
        if normalize:
            return x + noise * _known_range(x)
        return x + noise
    return x * (1.0 + noise)


def _known_range(x):
    """Per column of x, the maximum minus the minimum of its values that are not NaN (NaN for a
    column of NaN alone, whose values stay NaN whatever the range)."""
    x = np.asarray(x)
    if not np.issubdtype(x.dtype, np.inexact):
        return np.max(x, axis=0, keepdims=True) - np.min(x, axis=0, keepdims=True)
    known = ~np.isnan(x)
    high = np.max(x, axis=0, keepdims=True, where=known, initial=-np.inf)
    low = np.min(x, axis=0, keepdims=True, where=known, initial=np.inf)
    return np.where(known.any(axis=0, keepdims=True), high - low, np.nan)
