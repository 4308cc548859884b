"""Data helpers of the pipeline search."""

import pandas as pd


def data_label_split(X, label_prefix):
    """Split the target columns, those whose name starts with `label_prefix`, off table `X`.

    Returns (X without the target columns, target): the target is a series when one column
    carries the prefix and a data frame when several do. Raises ``ValueError`` when no column
    carries it, since the search would otherwise run without a target.
    """
    if not isinstance(X, pd.DataFrame):
        raise TypeError("X must be a pandas DataFrame to split off target columns by prefix")
    prefix = str(label_prefix)
    labels = [column for column in X.columns if str(column).startswith(prefix)]
    if not labels:
        raise ValueError("no column of X starts with the label prefix %r" % prefix)
    y = X[labels[0]] if len(labels) == 1 else X[labels]
    return X.drop(labels, axis=1), y


def is_present(columns, names):
    """True when every name given is one of `columns`.

    `names` may be one name or a list of names; None (no column given) answers False, so that
    the caller reports the column as missing.
    """
    if names is None:
        return False
    wanted = names if isinstance(names, (list, tuple)) else [names]
    known = list(columns)
    return all(name in known for name in wanted)
