"""The column-count and finite-value checks that the estimators share.

An estimator fitted on a table of some number of columns applies per-column statistics (a mean,
a scale, a model per column) by position; handed another number of columns it would apply column
0's statistics to whatever is now column 0. `record_n_features` notes the count at `fit` (as
scikit-learn's `n_features_in_`), and `check_n_features` refuses another count later, naming both
counts in scikit-learn's own wording, so that scikit-learn's model selection and checks read it.

`check_finite` refuses NaN and infinity in the estimators that cannot use them, naming how many
rows hold one and the first such cell.
"""

import numpy as np

__all__ = ["column_count", "record_n_features", "check_n_features", "check_finite"]


def column_count(X):
    """The number of columns of `X`: its second axis for a table, 1 for a single series given as
    a one-dimensional array (or a pandas Series)."""
    shape = getattr(X, "shape", None)
    if shape is None:
        try:
            shape = np.shape(X)
        except TypeError:  # an array-like that refuses numpy's functions but converts
            shape = np.asarray(X).shape
    if len(shape) >= 2:
        return int(shape[1])
    return 1


def record_n_features(estimator, X):
    """Sets `estimator.n_features_in_` to the column count of `X` (the training table) and
    returns it."""
    estimator.n_features_in_ = column_count(X)
    return estimator.n_features_in_


def check_n_features(estimator, X, name="X"):
    """Refuses `X` when its column count differs from the one recorded at fit; an estimator
    without a recorded count (not fitted yet, or fitted by an older version) is not checked."""
    expected = getattr(estimator, "n_features_in_", None)
    if expected is None:
        return
    got = column_count(X)
    if got != expected:
        owner = type(estimator).__name__
        raise ValueError(
            "%s has %d features, but %s is expecting %d features as input: it was fitted on %d "
            "column(s) and is now given %d; pass the columns of the training table, in the same "
            "order" % (name, got, owner, expected, expected, got)
        )


def check_finite(values, action="fitting", columns=None, name="X"):
    """Refuses values holding NaN or infinity, naming how many rows hold one and the first such
    cell (row and column, counted from 0); `action` ends the advice ("fill or drop them before
    <action>"). `columns`, when given, names the caller's column of each column of `values` (a
    selection of the caller's table). One-dimensional values are read as one column."""
    values = np.asarray(values)
    if values.dtype.kind not in "fc":
        return
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    elif values.ndim != 2:
        values = values.reshape(values.shape[0], -1)
    finite = np.isfinite(values)
    if finite.all():
        return
    rows = np.flatnonzero(~finite.all(axis=1))
    row = int(rows[0])
    k = int(np.flatnonzero(~finite[row])[0])
    raise ValueError(
        "%s holds NaN or infinity in %d row(s) (the first at row %d); row %d, column %s is %r; "
        "fill or drop them before %s"
        % (name, rows.size, row, row, k if columns is None else columns[k], values[row, k].item(),
           action)
    )
