"""Checks of one-dimensional array arguments of the feature functions."""

import numpy as np
import pandas as pd

from quilta_ts_libs.utils.messages.messages import Messages


def check_single_dimensional_array(x):
    """Return `x` as the one-dimensional numpy array to compute on.

    A pandas DataFrame or Series is replaced by its ``to_numpy()`` array first. The array
    itself is returned, neither copied nor converted (integer arrays stay integer; NaN, zero
    and empty arrays pass; a zero-dimensional array passes).

    Raises:
        ValueError: QUILTATSLIBS0019E when the argument is not a numpy array (a list, a tuple,
            a number, None ...); QUILTATSLIBS0020E when it has more than one dimension (every
            DataFrame included).
    """
    if isinstance(x, (pd.DataFrame, pd.Series)):
        x = x.to_numpy()
    if not isinstance(x, np.ndarray):
        raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0019E"))
    if x.ndim > 1:
        raise ValueError(Messages.get_message(message_id="QUILTATSLIBS0020E"))
    return x


def remove_nan_single_dimensional_array(x):
    """Return a new array of the entries of `x` that are not NaN, in their order."""
    return x[~np.isnan(x)]


def remove_zero_single_dimensional_array(x):
    """Return a new array of the entries of `x` that differ from zero (NaN stays), in order."""
    return x[x != 0]
