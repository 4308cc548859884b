"""The one shape check of the estimators that take a table of rows and columns.

A series given as a one-dimensional array has no column axis; the estimators that index columns
refuse it here with one message, instead of failing on the first column index they try.
"""

import numpy as np


def require_two_dimensional(X, owner, name="X"):
    """Returns `X` unchanged when it has two dimensions (rows x columns); raises a ValueError
    naming `owner` (the estimator or its class name), the argument and the shape otherwise."""
    ndim = np.ndim(X)
    if ndim == 2:
        return X
    if not isinstance(owner, str):
        owner = type(owner).__name__
    shape = tuple(np.shape(X))
    hint = " (a single series is one column: X.reshape(-1, 1))" if ndim == 1 else ""
    raise ValueError(
        f"{owner} expects {name} as a two-dimensional array (rows x columns); got {ndim} "
        f"dimension(s), shape {shape}{hint}"
    )
