"""Element selection, first and last observations, and keyed reductions, rewrites and
aggregation of engine series."""

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.functions import expressions, reducers


def _series(values, ticks):
    return pavi.observations(np.asarray(ticks), np.asarray(values, dtype=np.float64)).to_time_series()


def test_map_selects_elements_or_applies_a_function():
    rows = np.array([[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]])
    series = _series(rows, [5, 6, 9])
    second = series.map(expressions.id(1)).materialize()
    assert [(o.time_tick, o.value) for o in second] == [(5, 10.0), (6, 20.0), (9, 30.0)]
    summed = series.map(lambda v: float(v[0] + v[1])).materialize()
    assert [o.value for o in summed] == [11.0, 22.0, 33.0]
    plain = _series([1.0, 4.0], [0, 1]).materialize()
    assert [o.value for o in plain.map(expressions.mul(expressions.id(), 2.0))] == [2.0, 8.0]
    assert (plain.first().time_tick, plain.first().value, plain.last().time_tick, plain.last().value) == (0, 1.0, 1, 4.0)
    with pytest.raises(IndexError):
        pavi.observations().first()


def test_keyed_reduce_rewrite_and_aggregate():
    mts = pavi.multi_time_series({2: _series([1.0, 3.0, 8.0], [0, 1, 1]), 0: _series([5.0, 7.0], [1, 3])})
    assert mts.reduce(reducers.average()) == {2: 4.0, 0: 6.0}
    seen = []

    def shifted(key, series):
        seen.append((key, len(series)))
        return series.map(expressions.add(expressions.id(), float(key)))

    rewritten = mts.rewrite_with_key(shifted)
    assert seen == [(2, 3), (0, 2)]
    assert list(rewritten.keys()) == [2, 0]
    assert [o.value for o in rewritten[2].materialize()] == [3.0, 5.0, 10.0]
    # The union of the ticks, keys in their order, None where a key has no observation; the
    # second observation at tick 1 of key 2 meets none of key 0.
    rows = [(o.time_tick, list(o.value)) for o in mts.aggregate_series(lambda values: values).materialize()]
    assert rows == [(0, [1.0, None]), (1, [3.0, 5.0]), (1, [8.0, None]), (3, [None, 7.0])]
    by_expression = mts.aggregate_series(expressions.id()).materialize()
    assert [list(o.value) for o in by_expression] == [r[1] for r in rows]
