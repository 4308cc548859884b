"""Host transforms called back by the engine while a lazy series materialises."""

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures.transforms import UnaryTransform
from quilta_ts_libs.deps.pavi.data_structures.transforms.FanOut import FanOut
from quilta_ts_libs.deps.pavi.data_structures.transforms.Filter import Filter
from quilta_ts_libs.deps.pavi.data_structures.transforms.Map import Map
from quilta_ts_libs.deps.pavi.data_structures.transforms.PointApply import PointApply
from quilta_ts_libs.deps.pavi.data_structures.transforms.PositionalApply import PositionalApply
from quilta_ts_libs.deps.pavi.data_structures.transforms.ResizingApply import ResizingApply
from quilta_ts_libs.deps.pavi.data_structures.transforms.Rewrite import Rewrite


def _series(values, ticks=None):
    values = list(values)
    ticks = list(range(10, 10 + len(values))) if ticks is None else ticks
    b = pavi.builder()
    for t, v in zip(ticks, values):
        b.add(t, v)
    return b.result().to_time_series()


def _pairs(ts, *bounds):
    bound = ts.materialize(*bounds)
    return [(t, v) for t, v in bound._raw_iter()]


class _Counting:
    def __init__(self, f):
        self.f, self.calls = f, []

    def __call__(self, *args):
        self.calls.append(args)
        return self.f(*args)


@pytest.mark.parametrize(
    "values, f, want, array_path",
    [
        ([1.0, 2.0, 3.0], lambda v: v * 2, [2.0, 4.0, 6.0], True),
        ([1.0, 2.0], lambda v: "s%g" % v, ["s1", "s2"], True),
        ([1.0, 2.0], lambda v: {"v": v}, [{"v": 1.0}, {"v": 2.0}], False),
        ([1.0, 2.0], lambda v: [v], [[1.0], [2.0]], False),
        ([1.0, 2.0], lambda v: 1 if v == 1.0 else "x", [1, "x"], True),  # no coercion to text
    ],
)
def test_map_calls_f_once_per_value(values, f, want, array_path):
    counting = _Counting(f)
    ts = _series(values).transform(Map(counting))
    assert [v for _, v in _pairs(ts)] == want
    assert [t for t, _ in _pairs(ts)] == list(range(10, 10 + len(values)))
    assert len(counting.calls) == 2 * len(values)  # two materialisations, once per value each
    assert Map(f)._result_is_numpy(f(values[0])) == array_path


def test_positional_apply_uses_positions_within_the_range():
    ts = _series([5.0, 6.0, 7.0, 8.0]).transform(PositionalApply(lambda v, i: i))
    assert [v for _, v in _pairs(ts)] == [0, 1, 2, 3]
    ts2 = _series([{"a": 1}] * 3).transform(PositionalApply(lambda v, i: (v["a"], i)))
    assert [v for _, v in _pairs(ts2)] == [(1, 0), (1, 1), (1, 2)]
    # The engine evaluates the whole series, then cuts the range.
    assert _pairs(ts, 11, 12, True) == [(11, 1), (12, 2)]
    assert _pairs(ts, 11, 12, False) == [(11, 1)]


@pytest.mark.parametrize(
    "values, predicate, want",
    [
        ([1.0, 2.0, 3.0], lambda v: v > 1.5, [(11, 2.0), (12, 3.0)]),
        ([1.0, 2.0], lambda v: False, []),
        ([{"a": 1}, {"a": 2}], lambda v: v["a"] == 2, [(11, {"a": 2})]),
        ([1.0, 2.0, 3.0], lambda v: ["x"] if v != 2.0 else [], [(10, 1.0), (12, 3.0)]),
    ],
)
def test_filter(values, predicate, want):
    counting = _Counting(predicate)
    assert _pairs(_series(values).transform(Filter(counting))) == want
    assert len(counting.calls) == len(values)


@pytest.mark.parametrize(
    "f, want",
    [
        (lambda v: [v, v + 0.5], [(10, 1.0), (10, 1.5), (11, 2.0), (11, 2.5)]),
        (lambda v: [] if v == 1.0 else [str(v)], [(11, "2.0")]),
        (lambda v: "ab" if v == 1.0 else "c", [(10, "a"), (10, "b"), (11, "c")]),
    ],
)
def test_fan_out(f, want):
    assert _pairs(_series([1.0, 2.0]).transform(FanOut(f))) == want


def test_point_apply_and_rewrite():
    tsc = pavi._get_context()
    from quilta_ts_libs.deps.pavi.data_structures import Observation

    ts = _series([1.0, 2.0]).transform(PointApply(lambda o: Observation(tsc, o.time_tick * 2, o.value + 1)))
    assert _pairs(ts) == [(20, 2.0), (22, 3.0)]
    seen = []
    rewrite = _series([1.0, 2.0, 3.0]).transform(Rewrite(lambda b: seen.append(len(b)) or b[1:]))
    assert _pairs(rewrite) == [(11, 2.0), (12, 3.0)] and seen == [3]
    empty = _series([]).transform(Map(None))  # never called on an empty range
    assert _pairs(empty) == []


def test_callback_errors_come_back_unchanged_and_nothing_partial():
    class Boom(ValueError):
        pass

    def f(v):
        if v == 3.0:
            raise Boom("third value refused")
        return v

    ts = _series([1.0, 2.0, 3.0, 4.0]).transform(Map(f))
    with pytest.raises(Boom, match="third value refused"):
        ts.materialize()
    for transform in (Filter(lambda v: next(iter([]))), Map(lambda v: v if v < 2 else next(iter([])))):
        with pytest.raises(StopIteration):  # not read as the end of the range
            _series([1.0, 2.0, 3.0]).transform(transform).materialize()

    class NotASeries(UnaryTransform):
        def evaluate(self, time_series, start, end, inclusive_bounds):
            return [1, 2]

    with pytest.raises(TypeError, match="not a bounded series"):
        _series([1.0]).transform(NotASeries()).materialize()
    with pytest.raises(TypeError):
        _series([1.0]).transform(lambda *a: None)


def test_chained_transforms_and_abstract_base():
    ts = _series([1.0, 2.0, 3.0]).transform(Map(lambda v: v * 10)).transform(Filter(lambda v: v > 15))
    assert _pairs(ts) == [(11, 20.0), (12, 30.0)]
    np.testing.assert_array_equal(ts.to_numpy()[1], [20.0, 30.0])
    with pytest.raises(TypeError):
        ResizingApply(len)
