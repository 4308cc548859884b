"""The one shape check of the estimators that take a table of rows and columns.

A series given as a one-dimensional array has no column axis; the estimators that index columns
refuse it here with one message, instead of failing on the first column index they try. The
error is a ValueError, as scikit-learn expects of bad input, and an IndexError, which those
estimators raised for it before and which their callers may catch.
"""

import numpy as np


class NotTwoDimensionalError(ValueError, IndexError):
    """An array without the rows x columns shape that the estimator reads."""


def require_two_dimensional(X, owner, name="X"):
    """Returns `X` unchanged when it has two dimensions (rows x columns); raises
    NotTwoDimensionalError naming `owner` (the estimator or its class name), the argument and
    the shape otherwise."""
    ndim = getattr(X, "ndim", None)
    if not isinstance(ndim, int):
        # Lists and other array-likes: the shape of the array they stand for.
        X_array = np.asarray(X)
        ndim, shape = X_array.ndim, X_array.shape
    else:
        shape = getattr(X, "shape", ())
    if ndim == 2:
        return X
    if not isinstance(owner, str):
        owner = type(owner).__name__
    shape = tuple(shape)
    hint = (
        ". Reshape your data: a single series is one column, X.reshape(-1, 1)"
        if ndim == 1 else ""
    )
    raise NotTwoDimensionalError(
        f"{owner} expects {name} as a two-dimensional array (rows x columns); got {ndim} "
        f"dimension(s), shape {shape}{hint}"
    )
