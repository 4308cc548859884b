"""Checks shared by the causal estimators on the values of a training table."""

import numpy as np


def plain_label(label):
    """A row or column label as plain Python values (numpy scalars unwrapped), for messages."""
    if isinstance(label, tuple):
        return tuple(plain_label(part) for part in label)
    if isinstance(label, np.generic):
        return label.item()
    return label


def check_finite(values, index, columns, consequence):
    """Refuses NaN or infinite cells of a 2-D array, naming the first one by the row label of
    ``index`` and the column label of ``columns``; ``consequence`` says what a single such
    value would do to the fit. Arrays that are not of a float or complex type pass."""
    values = np.asarray(values)
    if values.dtype.kind not in "fc" or values.size == 0:
        return
    bad = ~np.isfinite(values)
    if not bad.any():
        return
    rows, cols = np.nonzero(bad)
    raise ValueError(
        "the series holds %d missing or infinite value(s) (first at row %r, column %r); "
        "%s: fill or drop them first"
        % (int(bad.sum()), plain_label(index[rows[0]]), plain_label(columns[cols[0]]),
           consequence)
    )
