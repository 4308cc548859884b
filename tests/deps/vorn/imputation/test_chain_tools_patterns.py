"""Dependent-missingness, fixed-run and variable-gap masking splitters."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.imputation.chain_tools import (
    MARImputationKFold,
    MNARImputationKFold,
    TsIIDConsecutiveKFold,
    TsVariableConsecutiveKFold,
    _missing_pattern_zipf_trunc,
)


def table(rows, columns=3, seed=0):
    return np.random.default_rng(seed).normal(size=(rows, columns))


@pytest.mark.parametrize("cls", [MARImputationKFold, MNARImputationKFold])
@pytest.mark.parametrize("rows, per_column", [(9, 0), (10, 1), (25, 2)])
def test_rank_bands_hide_a_tenth_of_each_column(cls, rows, per_column):
    X = table(rows)
    masks = [m for m, same in cls(5, random_state=0, return_index=True).split(X) if m is same]
    assert len(masks) == 5
    for mask in masks:
        assert mask.dtype == float and mask.sum(axis=0).tolist() == [per_column] * 3
        for col in range(3 if per_column else 0):
            hidden = np.flatnonzero(mask[:, col])
            # a band of consecutive ranks of one ranking column (the column itself for MNAR)
            ranking = [col] if cls is MNARImputationKFold else [c for c in range(3) if c != col]
            assert any(np.ptp(np.argsort(np.argsort(X[:, r]))[hidden]) == per_column - 1
                       for r in ranking)


def test_rank_bands_reach_the_top_rank_and_skip_missing_or_ignored_cells():
    X = table(10, 2)
    tops = set()
    for mask, _ in MNARImputationKFold(60, random_state=3, return_index=True).split(X):
        tops.update(np.argsort(np.argsort(X[:, 0]))[mask[:, 0] == 1])
    assert tops == set(range(10))  # every rank, the highest included, can be hidden
    X[[2, 5], 0] = np.nan
    for cls in (MARImputationKFold, MNARImputationKFold):
        splitter = cls(20, random_state=1, impute_size=3, columns_to_ignore=[1])
        for train, test in splitter.split(X):
            assert np.isnan(train[[2, 5], 0]).all() and np.isnan(test[[2, 5], 0]).all()
            assert np.isnan(train[:, 0]).sum() == 5  # three hidden beside the two missing
            np.testing.assert_array_equal(train[:, 1], X[:, 1])


def test_rank_band_generators_and_forms():
    X = table(100, 2)
    mask = MNARImputationKFold(random_state=0)._generate_missing_mask_MNAR(X, percent_missing=29)
    assert mask.sum(axis=0).tolist() == [28, 28]  # 0.29 * 100 truncates to 28
    assert MARImputationKFold(random_state=0)._generate_missing_mask_MAR(X).sum() == 20
    with pytest.raises(ValueError, match="at least two columns"):
        next(MARImputationKFold().split(table(10, 1)))
    assert next(MNARImputationKFold().split(table(10, 1)))[0].shape == (10, 1)
    ints = np.arange(40).reshape(20, 2)
    train, test = next(MARImputationKFold(random_state=0, missing_value=-1).split(ints))
    assert train.dtype == float and test.dtype == ints.dtype and (train == -1).sum() == 4
    first = [m.tolist() for m, _ in MARImputationKFold(3, 4, return_index=True).split(X)]
    assert first == [m.tolist() for m, _ in MARImputationKFold(3, 4, return_index=True).split(X)]
    assert list(MNARImputationKFold(0).split(X)) == []


def run_lists(splitter, X):
    return [fold[0] for fold in splitter.split(X) if fold[0] is fold[1]]


def test_fixed_runs_defaults_and_index_order():
    X = np.arange(20.0).reshape(20, 1)
    for train, test in TsIIDConsecutiveKFold(random_state=0).split(X):
        rows = np.flatnonzero(np.isnan(train[:, 0]))
        assert len(rows) == 2 and rows[1] == rows[0] + 1 and 1 <= rows[0] <= 17
    for n_consecutive, impute_size, runs in [(2, 5, 3), (2, 4, 2), (3, 0.5, 3)]:
        splitter = TsIIDConsecutiveKFold(4, 0, impute_size, n_consecutive=n_consecutive,
                                         return_index=True)
        for cells in run_lists(splitter, X):
            starts = cells[:runs]
            assert cells == [(r + i, c) for i in range(n_consecutive) for r, c in starts]


@pytest.mark.parametrize("kwargs, X, message", [
    ({"n_consecutive": 1}, np.zeros((20, 1)), "^Expect the consecutive length at least 2$"),
    ({"impute_size": 1}, np.zeros((2, 1)), "Sample larger"),
    ({"impute_size": 5.0}, np.zeros((20, 1)), "Sample larger"),
])
def test_fixed_run_refusals(kwargs, X, message):
    sequence = TsIIDConsecutiveKFold(random_state=0, **kwargs).split(X)
    with pytest.raises(ValueError, match=message):
        next(sequence)


def test_fixed_runs_bounds_and_columns():
    X = np.arange(20.0).reshape(20, 1)
    splitter = TsIIDConsecutiveKFold(30, 0, 1.0, n_consecutive=3, last_nullable=True,
                                     return_index=True)
    for cells in run_lists(splitter, X):
        assert max(r for r, _ in cells) <= 19  # runs are cut at the end of the series
    assert 19 in {r for cells in run_lists(splitter, X) for r, _ in cells[:7]}  # ceil(19 / 3) starts
    wide = np.arange(60.0).reshape(20, 3)
    for train, _ in TsIIDConsecutiveKFold(5, 0, 6, columns_to_ignore=[0]).split(wide):
        assert not np.isnan(train[:, 0]).any() and np.isnan(train).sum() >= 2
    (train, test), = TsIIDConsecutiveKFold(1, 0).split(np.zeros((2, 1)))
    np.testing.assert_array_equal(train, test)


@pytest.mark.parametrize("s, m, expected", [
    (1.5, 3, [1, 2 ** -1.5, 3 ** -1.5]), (0, 4, [1, 1, 1, 1]), (2, 2, [1, 0.25]), (1.5, 0, []),
])
def test_zipf_laws(s, m, expected):
    law = _missing_pattern_zipf_trunc(s, m)
    assert list(law.columns) == ["length", "percentage"]
    assert law["length"].tolist() == list(range(1, m + 1))
    np.testing.assert_allclose(law["percentage"], np.array(expected) / (sum(expected) or 1))


def test_variable_gaps_defaults_and_order(capsys):
    X = np.arange(100.0).reshape(100, 1)
    folds = list(TsVariableConsecutiveKFold(random_state=0).split(X))
    assert len(folds) == 10
    for train, _ in folds:
        rows = set(np.flatnonzero(np.isnan(train[:, 0])))
        assert rows and not rows & {0, 99}
    for cells in run_lists(TsVariableConsecutiveKFold(4, 2, return_index=True), X):
        # ceil(0.1 * 98 / 1.478) = 7 distinct starts in rows 1 .. 98, then their further cells
        starts = [r for r, _ in cells[:7]]
        assert len(set(starts)) == 7 and min(starts) >= 1 and len(cells) >= 7
        assert all(r - 1 in {s for s in starts} | {q for q, _ in cells} for r, _ in cells[7:])
    three = pd.DataFrame({"length": [3], "percentage": [1.0]})
    splitter = TsVariableConsecutiveKFold(5, 1, 6, consecutive_dist=three, return_index=True)
    for cells in run_lists(splitter, X):
        starts = cells[:2]  # ceil(6 / 3) gaps
        expected = starts + [(r + i, 0) for r, _ in starts for i in (1, 2)]
        assert cells == [p for p in expected if p[0] < 99]  # a gap at row 97 keeps 97 and 98
    assert capsys.readouterr().out == ""  # integral sizes write nothing


def test_variable_gap_lengths_differ_by_fold_and_repeat_by_sequence():
    X = np.arange(400.0).reshape(400, 1)
    splitter = TsVariableConsecutiveKFold(6, 7, 30, return_index=True)
    first = run_lists(splitter, X)
    assert first == run_lists(splitter, X)
    assert len({len(cells) for cells in first}) > 1  # lengths are drawn afresh for every fold
    single = pd.DataFrame({"length": [1], "percentage": [1.0]})
    assert all(len(c) == 5 for c in run_lists(TsVariableConsecutiveKFold(3, 0, 5, consecutive_dist=single,
                                                                          return_index=True), X))


@pytest.mark.parametrize("X", [np.zeros((100, 2)), np.zeros(100)])
def test_variable_gaps_need_one_column(X):
    sequence = TsVariableConsecutiveKFold().split(X)
    with pytest.raises(ValueError, match="^timeseries KFold expects a single-column matrix"):
        next(sequence)
