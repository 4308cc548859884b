"""Array-backed and engine-backed point assemblers and the chooser."""

import datetime
import sys

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures import Observation
from quilta_ts_libs.deps.pavi.data_structures.cross_language.ArrayPointAssembler import ArrayPointAssembler
from quilta_ts_libs.deps.pavi.data_structures.cross_language.BridgePointAssembler import BridgePointAssembler
from quilta_ts_libs.deps.pavi.data_structures.cross_language.PointAssemblerChooser import PointAssemblerChooser

MAX = 2**63 - 1


@pytest.fixture
def tsc():
    return pavi._get_context()


def _fields(a):
    return (a._min_iat, a._max_iat, a._unsorted_until_index, a._unsorted_min_time_tick, a._min_time_tick,
            a._max_time_tick)


@pytest.mark.parametrize(
    "ticks, fields",
    [
        ([], (None, None, -1, MAX, MAX, -(2**63))),
        ([7], (None, None, -1, MAX, 7, 7)),
        ([1, 2, 2, 3], (0, 1, -1, MAX, 1, 3)),
        ([5, 3], (-2, -2, 1, 3, 3, 5)),
        ([10, 20, 15, 30, 12], (-18, 15, 2, 12, 10, 30)),
    ],
)
def test_running_figures(tsc, ticks, fields):
    a = ArrayPointAssembler(tsc)
    for t in ticks:
        assert a.add(t, float(t)) is a
    assert _fields(a) == fields
    assert len(a) == len(ticks) and a.is_empty() == (not ticks)
    a.clear()
    fresh = ArrayPointAssembler(tsc)
    assert _fields(a) == _fields(fresh) and a.clear() is None


@pytest.mark.parametrize(
    "ticks, values, want_ticks, want_values, iat, search",
    [
        ([], [], [], [], (None, None), None),
        ([4], [1.0], [4], [1.0], (None, None), None),
        ([1, 2, 4], [1.0, 2.0, 3.0], [1, 2, 4], [1.0, 2.0, 3.0], (1, 2), None),
        ([10, 20, 15, 30, 12], [1.0, 2.0, 3.0, 4.0, 5.0], [10, 12, 15, 20, 30], [1.0, 5.0, 3.0, 2.0, 4.0], (2, 10), 1),
        ([5, 3], [1.0, 2.0], [3, 5], [2.0, 1.0], (2, 2), 0),
        ([5, 7, 5], [1.0, 2.0, 3.0], [5, 5, 7], [1.0, 3.0, 2.0], (0, 2), 1),
    ],
)
def test_result_sorts_only_the_tail(tsc, ticks, values, want_ticks, want_values, iat, search):
    a = ArrayPointAssembler(tsc)
    a.add_all(list(zip(ticks, values)))
    if search is not None:
        assert a._get_higher_index_til_unsorted(a._unsorted_min_time_tick) == search
    series = a.result()
    out_ticks, out_values = series.to_numpy()
    assert list(out_ticks) == want_ticks and list(out_values) == want_values
    assert (a._min_iat, a._max_iat) == (iat if len(ticks) > 1 else (None, None))
    assert a._unsorted_until_index == -1 and a._unsorted_min_time_tick == MAX
    again = a.result()
    assert list(again.to_numpy()[0]) == want_ticks


def test_later_adds_sort_from_the_right_place(tsc):
    a = ArrayPointAssembler(tsc)
    a.add_all([(t, float(t)) for t in (10, 20, 15, 30, 12)])
    a.result()
    a.add(17, 17.0)
    assert a._get_higher_index_til_unsorted(17) == 3
    assert list(a.result().to_numpy()[0]) == [10, 12, 15, 17, 20, 30]
    a.add(8, 8.0)
    assert a._get_higher_index_til_unsorted(8) == 0
    assert list(a.result().to_numpy()[0]) == [8, 10, 12, 15, 17, 20, 30]


def test_equal_ticks_keep_insertion_order_across_a_sort(tsc):
    a = ArrayPointAssembler(tsc)
    ticks = [3, 1, 3, 2, 3, 1]
    for i, t in enumerate(ticks):
        a.add(t, float(i))
    out_ticks, out_values = a.result().to_numpy()
    order = np.argsort(ticks, kind="stable")
    np.testing.assert_array_equal(out_ticks, np.asarray(ticks)[order])
    np.testing.assert_array_equal(out_values, order.astype(float))


def test_mixed_value_kinds_are_not_coerced(tsc):
    a = ArrayPointAssembler(tsc)
    a.add(1, 1.5).add(2, "x").add(3, 2)
    values = a.result().to_numpy()[1]
    assert values.dtype == object and list(values) == [1.5, "x", 2]
    b = ArrayPointAssembler(tsc)
    b.add(1, 1).add(2, 2.5)
    assert b.result().to_numpy()[1].dtype == np.float64


def test_index_bounds_and_search_contract(tsc):
    a = ArrayPointAssembler(tsc)
    assert a._get_higher_index_til_unsorted(5) == -1 and a._get_max_index(3) == -1
    a._max_iat, a._min_iat = 4, 4
    assert (a._get_min_index(10), a._get_min_index(0)) == (2, 0)
    assert (a._get_max_index(10), a._get_max_index(8)) == (3, 2)
    a._max_iat = a._min_iat = None
    assert a._get_min_index(10) == 0
    b = ArrayPointAssembler(tsc)
    b.add_all([(2, 1.0), (4, 1.0)])
    assert b._get_higher_index_til_unsorted(1) == 0 and b._get_higher_index_til_unsorted(4) == -1


def test_add_forms_and_failures(tsc):
    a = ArrayPointAssembler(tsc)
    a.add(7, 1.5).add((7, 1.5, 2.5)).add(Observation(tsc, 7, 1.5))
    assert a._time_ticks == [7, 7, 7] and a._values == [1.5, 1.5, 1.5]
    with pytest.raises(AttributeError):
        a.add([7, 1.5])
    with pytest.raises(IndexError):
        a.add()
    assert a.add_all([]) is a and len(a) == 3
    a.add_all([Observation(tsc, 1, 1.0), (2, 2.0)])
    with pytest.raises(TypeError):
        a.add_all([(3, 3.0), Observation(tsc, 4, 4.0)])


@pytest.mark.parametrize(
    "granularity, start_time, want",
    [
        (None, None, None),
        (datetime.timedelta(minutes=5), None, (300_000_000_000, 0)),
        (None, datetime.datetime(2020, 1, 1), (1_000_000, 1577836800_000_000_000)),
    ],
)
@pytest.mark.parametrize("cls", [ArrayPointAssembler, BridgePointAssembler])
def test_time_reference_defaults(tsc, cls, granularity, start_time, want):
    a = cls(tsc)
    a.add(1, 1.0)
    j_trs = a.result(granularity, start_time)._j_observations.getTRS()
    assert (None if j_trs is None else (j_trs.granularity_ns, j_trs.start_ns)) == want


def test_bridge_assembler(tsc):
    b = BridgePointAssembler(tsc)
    assert b.add(5, 1.0).add((6, 2.0, "x")).add(Observation(tsc, 4, [1.0, 2.0])) is b
    assert len(b) == 3 and not b.is_empty()
    ticks, values = b.result().to_numpy()
    assert list(ticks) == [4, 5, 6] and values[0] == [1.0, 2.0]
    assert b.add_all([]) is b
    with pytest.raises(AttributeError):
        b.add(Observation(tsc, 1, 1.0, contains_java=False))
    assert b.clear() is b and b.is_empty() and len(b) == 0


@pytest.mark.parametrize(
    "first, cls",
    [
        (1.5, ArrayPointAssembler),
        (3, ArrayPointAssembler),
        (True, ArrayPointAssembler),
        ("s", ArrayPointAssembler),
        (np.zeros(2), ArrayPointAssembler),
        (np.float64(1.5), BridgePointAssembler),
        (None, BridgePointAssembler),
        ([1.0], BridgePointAssembler),
        ({"a": 1}, BridgePointAssembler),
    ],
)
def test_chooser_picks_by_exact_type(tsc, first, cls):
    c = PointAssemblerChooser(tsc)
    assert c.is_empty() and c.clear() is None
    assert isinstance(c.add(1, first), cls)
    assert type(c._builder) is cls


def test_chooser_forwards(tsc):
    c = PointAssemblerChooser(tsc)
    assert len(c.result()) == 0 and isinstance(c._builder, BridgePointAssembler)
    c.add(1, 1.0)
    assert list(c.result().to_numpy()[0]) == [1]
    d = PointAssemblerChooser(tsc)
    assert d.add_all([]) is d and d._builder is None
    d.add_all([(3, 1.0), (1, 2.0), (2, {"k": 1})])
    assert isinstance(d._builder, ArrayPointAssembler)
    assert list(d.result().to_numpy()[0]) == [1, 2, 3]
    d.clear()
    assert d.is_empty()
    d.add(1, None)
    assert isinstance(d._builder, ArrayPointAssembler)
    assert sys.maxsize == 2**63 - 1
