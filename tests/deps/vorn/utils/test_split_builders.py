"""Fold builders by time, by asset and stratified by class."""

import numpy as np
import pytest
from sklearn.model_selection import GroupKFold, StratifiedKFold

from quilta_ts_libs.deps.vorn.utils import split_builders as sb


def test_time_folds_keep_time_steps_together_and_train_on_the_past():
    rng = np.random.default_rng(0)
    times = np.repeat(np.arange(10), 3)          # three assets per time step
    order = rng.permutation(times.size)          # rows out of time order
    shuffled = times[order]
    folds = sb.get_time_based_CV(None, None, shuffled, n_splits=5)
    assert len(folds) == 5
    for k, (train, test) in enumerate(folds):
        assert not set(train) & set(test)
        assert shuffled[train].max() < shuffled[test].min()
        # 10 distinct times in 5 splits: tests are single time steps 5 .. 9, each with all rows
        assert set(shuffled[test]) == {k + 5} and len(test) == 3
        assert set(shuffled[train]) == set(range(k + 5)) and len(train) == 3 * (k + 5)
        assert list(train) == sorted(train)
    # the same folds as on the sorted data, in the given row positions
    sorted_folds = sb.get_time_based_CV(None, None, times)
    for (tr, te), (str_, ste) in zip(folds, sorted_folds):
        assert sorted(order[tr]) == list(str_) and sorted(order[te]) == list(ste)


def test_asset_and_stratified_folds_are_the_splitters_own():
    X = np.arange(24).reshape(12, 2)
    y = np.array([0, 1] * 6)
    groups = np.repeat(np.arange(4), 3)
    got = sb.get_assets_based_CV(X, y, groups, n_splits=4)
    ref = list(GroupKFold(n_splits=4).split(X, y, groups))
    assert [(list(a), list(b)) for a, b in got] == [(list(a), list(b)) for a, b in ref]
    strat = sb.get_stratified_KFold_CV(X, y, n_splits=3)
    assert [list(b) for _, b in strat] == [list(b) for _, b in StratifiedKFold(3).split(X, y)]
    assert [list(b) for _, b in strat] == [list(b) for _, b in sb.get_stratified_KFold_CV(X, y, 3)]
    with pytest.raises(ValueError):
        sb.get_time_based_CV(None, None, np.arange(5), n_splits=5)   # 5 times, 6 needed
