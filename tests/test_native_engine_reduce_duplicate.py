"""Duplicate kernels of the engine against pandas."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs._native import engine_reduce as er

CASES = {
    "plain": np.array([3.0, 1.0, 3.0, 2.0, 1.0, 3.0]),
    "nan_and_zero": np.array([np.nan, 0.0, -0.0, np.nan, 5.0]),
    "distinct": np.array([1.0, 2.0, 3.0]),
    "empty": np.array([], dtype=float),
}


@pytest.mark.parametrize("name", list(CASES))
def test_count_by_value_and_has_duplicate_match_pandas(name):
    x = CASES[name]
    want = pd.Series(x, dtype=float).value_counts(dropna=False, sort=False)
    got = er.count_by_value(x)
    assert [c for c in got.values()] == want.tolist()
    np.testing.assert_array_equal(list(got.keys()), want.index.to_numpy())
    assert er.has_duplicate(x) == bool(pd.Series(x, dtype=float).duplicated().any())


@pytest.mark.parametrize("value,want", [(3.0, True), (2.0, False), (7.0, False), (np.nan, False)])
def test_has_duplicate_of_a_given_value(value, want):
    assert er.has_duplicate(CASES["plain"], value) is want
    assert er.has_duplicate(CASES["nan_and_zero"], np.nan) is True


def test_remove_consecutive_duplicates_keeps_the_first_of_each_run():
    x = np.array([1.0, 1.0, 2.0, np.nan, np.nan, 2.0, 2.0, 1.0])
    s = pd.Series(x)
    want = np.flatnonzero(~(s.eq(s.shift()) | (s.isna() & s.shift().isna())).to_numpy())
    np.testing.assert_array_equal(er.remove_consecutive_duplicate_values(x), want)
    assert er.remove_consecutive_duplicate_values(CASES["empty"]).size == 0


def test_repeated_tick_runs_are_the_groups_with_two_or_more():
    ticks = np.array([1, 2, 2, 3, 5, 5, 5, 8], dtype=np.int64)
    starts, ends = er.repeated_tick_runs(ticks)
    sizes = pd.Series(ticks).groupby(ticks).size()
    assert list(ends - starts) == sizes[sizes >= 2].tolist()
    np.testing.assert_array_equal(ticks[starts], sizes[sizes >= 2].index.to_numpy())
    with pytest.raises(ValueError, match="sorted"):
        er.repeated_tick_runs(np.array([3, 1], dtype=np.int64))
