"""Cross-validation folds as explicit lists of (training rows, test rows) pairs.

Folds by time (rows sharing a time value stay together; training only on the past), by asset
(the rows of one group stay together) and stratified by class. Each side of a fold is an array
of 0-based row positions. A fold list can be passed wherever scikit-learn takes a `cv` argument.
"""

import numpy as np
from sklearn.model_selection import GroupKFold, StratifiedKFold, TimeSeriesSplit


def get_assets_based_CV(X, y, groups, n_splits=5):
    """Folds of scikit-learn's GroupKFold over the assets (`groups`) of the rows.

    Returns:
        An cross validatoin object that can be passed to vorn/sklearn pipeline.
    """
    return list(GroupKFold(n_splits=n_splits).split(X, y, groups))


def get_time_based_CV(X, y, time_index, n_splits=5):
    """Folds of scikit-learn's TimeSeriesSplit over the distinct time values of the rows: a fold
    holds every row whose time lies in its training (test) range, both ends included. `X` and
    `y` are not used.

    Returns:
        An cross validatoin object that can be passed to vorn/sklearn pipeline.
    """
    times = np.asarray(time_index)
    distinct = np.unique(times)
    folds = []
    for train, test in TimeSeriesSplit(n_splits=n_splits).split(distinct):
        train_start, train_end = distinct[train.min()], distinct[train.max()]
        test_start, test_end = distinct[test.min()], distinct[test.max()]
        train_rows = np.intersect1d(np.flatnonzero(times >= train_start),
                                    np.flatnonzero(times <= train_end))
        test_rows = np.intersect1d(np.flatnonzero(times >= test_start),
                                   np.flatnonzero(times <= test_end))
        folds.append((train_rows, test_rows))
    return folds


def get_stratified_KFold_CV(X, y, n_splits=5):
    """Folds of scikit-learn's StratifiedKFold (no shuffling) over the class labels `y`.

    Returns:
        An cross validatoin object that can be passed to vorn/sklearn pipeline.
    """
    return list(StratifiedKFold(n_splits=n_splits).split(X, y))
