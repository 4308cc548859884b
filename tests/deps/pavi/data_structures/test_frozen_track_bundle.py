import math

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as _native
from quilta_ts_libs.deps.pavi._engine.keyed import collection
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceBundle import FrozenSliceBundle
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle
from quilta_ts_libs.deps.pavi.data_structures.transforms import BinaryTransform, UnaryTransform
from quilta_ts_libs.deps.pavi.functions import expressions as X
from quilta_ts_libs.deps.pavi.functions import interpolators as I


def bundle(series, cls=FrozenTrackBundle, tsc=None):
    """series: {key: (ticks, values)}"""
    j = _native.fromSeries({k: collection(np.asarray(t), v) for k, (t, v) in series.items()})
    return cls(tsc or pavi._get_context(), j)


def content(b):
    return {k: list(zip(*(np.asarray(a).tolist() for a in s.to_numpy()))) for k, s in b.items()}


class _HostCallbackContext:
    """The engine context with host callables sent value by value instead of per series."""

    java_bridge_is_default = False

    def __getattr__(self, name):
        return getattr(pavi._get_context(), name)


SIMPLE = {"a": ([1, 2, 3], np.array([1.0, 2.0, 3.0])), "b": ([1, 5], np.array([10.0, 20.0]))}


@pytest.mark.parametrize("tsc", [None, _HostCallbackContext()], ids=["per-series", "per-value"])
@pytest.mark.parametrize(
    "func",
    [X.mul(X.id(), 2), lambda v: v * 2],
    ids=["expression", "callable"],
)
def test_map_and_filter(tsc, func):
    b = bundle(SIMPLE, tsc=tsc)
    assert content(b.map(func)) == {"a": [(1, 2.0), (2, 4.0), (3, 6.0)], "b": [(1, 20.0), (5, 40.0)]}
    keep = X.gt(X.id(), 2) if not callable(func) else (lambda v: v > 2)
    assert content(b.filter(keep)) == {"a": [(3, 3.0)], "b": [(1, 10.0), (5, 20.0)]}


def test_map_of_markers_and_constants():
    b = bundle(SIMPLE)
    assert content(b.map(X.id())) == content(b)
    assert content(b.map(3))["b"] == [(1, 3), (5, 3)]
    assert content(b.map("x"))["a"][0] == (1, "x")


@pytest.mark.parametrize("bad", [X.id(), 3, "x", (1, 2), X.add(X.id(), 1)])
def test_filter_refuses_raw_values(bad):
    with pytest.raises(TypeError, match="filter"):
        bundle(SIMPLE).filter(bad)


def test_container_protocol_and_text():
    b = bundle(SIMPLE)
    assert len(b) == 2 and list(b) == ["a", "b"] and "a" in b and "z" not in b
    assert [k for k, _ in b.items()] == list(b) == list(b.to_numpy())
    with pytest.raises(KeyError):
        b["z"]
    many = bundle({i: (list(range(100)), np.arange(100.0)) for i in range(50)})
    assert repr(many) == str(many) and len(str(many)) <= 2000 and "..." in str(many)
    empty = bundle({})
    assert len(empty) == 0 and list(empty) == [] and empty.to_numpy() == {}


def test_positional_apply_fanout_and_shift_lag():
    b = bundle({"a": ([1, 2, 3], np.array([1.0, 2.0, 3.0]))})
    assert content(b.positional_apply(lambda v, i: v * 10 + i))["a"] == [(1, 10.0), (2, 21.0), (3, 32.0)]
    fanned = b.fanout(lambda v: [] if v == 2 else [v] * int(v))
    assert content(fanned)["a"] == [(1, 1.0), (3, 3.0), (3, 3.0), (3, 3.0)]
    assert content(b.lag(5))["a"] == [(6, 1.0), (7, 2.0), (8, 3.0)]
    assert content(b.shift(1, -1.0))["a"] == [(1, -1.0), (2, 1.0), (3, 2.0)]
    assert content(b.shift(-1))["a"] == [(1, 2.0), (2, 3.0), (3, None)]


def test_series_and_key_rewrites():
    b = bundle({"a": ([1], np.array([1.0])), "b": ([1], np.array([2.0])), "c": ([1], np.array([3.0]))})
    assert list(b.filter_series_key(lambda k: k != "a")) == ["b", "c"]
    assert list(b.filter_series(lambda s: len(s) == 1 and s[0].value > 1)) == ["b", "c"]
    assert list(b.filter_series(X.gt(X.sum(X.id()), 2))) == ["c"]
    assert list(b.rewrite_key(lambda k: k.upper())) == ["A", "B", "C"]
    with pytest.raises(ValueError, match="rewriteKey"):
        b.rewrite_key(lambda k: "same")
    rewritten = b.rewrite_with_key(lambda s, k: s[0:0] if k == "b" else s)
    assert content(rewritten) == {"a": [(1, 1.0)], "b": [], "c": [(1, 3.0)]}
    assert content(b.rewrite(lambda s: s))["c"] == [(1, 3.0)]


def test_transform_argument_counts():
    b = bundle(SIMPLE)
    with pytest.raises(ValueError, match="must provide at least one argument"):
        b.transform()
    with pytest.raises(TypeError, match="transform"):
        b.transform(1, 2, 3)


class _PlusOne(UnaryTransform):
    def evaluate(self, time_series, start, end, inclusive_bounds):
        from quilta_ts_libs.deps.pavi.data_structures.transforms.Map import Map

        return Map(lambda v: v + 1).evaluate(time_series, start, end, inclusive_bounds)


class _Difference(BinaryTransform):
    def evaluate(self, time_series, other, start, end, inclusive_bounds):
        a = time_series.materialize(start, end, inclusive_bounds)
        b = other.materialize(start, end, inclusive_bounds)
        return pavi.observations(np.array([o.time_tick for o in a]), np.array([x.value - y.value for x, y in zip(a, b)]))


def test_host_transforms():
    b = bundle({"a": ([1, 2], np.array([1.0, 3.0])), "b": ([1, 2], np.array([5.0, 6.0]))})
    assert content(b.transform(_PlusOne())) == {"a": [(1, 2.0), (2, 4.0)], "b": [(1, 6.0), (2, 7.0)]}
    # Against one series: every key.
    assert content(b.transform(b["b"], _Difference())) == {"a": [(1, -4.0), (2, -3.0)], "b": [(1, 0.0), (2, 0.0)]}
    # Against another keyed series with an engine two-series transform: the common keys.
    tsc = pavi._get_context()
    engine_t = tsc.packages.time_series.core.transform.python.PythonBinaryTransform(
        tsc.java_bridge.java_implementations.JavaToPythonBinaryTransformFunction(_Difference())
    )
    other = bundle({"b": ([1, 2], np.array([1.0, 1.0])), "z": ([1], np.array([0.0]))})
    assert content(b.transform(other, engine_t)) == {"b": [(1, 4.0), (2, 5.0)]}


def test_engine_transform_and_reduce():
    from quilta_ts_libs.deps.pavi.functions import reducers

    b = bundle({"a": ([1, 2, 3], np.array([1.0, 2.0, 6.0])), "b": ([1, 2], np.array([4.0, 8.0]))})
    assert b.reduce(reducers.average()) == {"a": pytest.approx(3.0), "b": pytest.approx(6.0)}
    assert b.reduce(X.max(X.id())) == {"a": 6.0, "b": 8.0}
    assert b.reduce(lambda s: len(s)) == {"a": 3, "b": 2}
    with pytest.raises(ValueError, match="reducer"):
        b.transform(reducers.average())


def test_fillna_and_resample_refuse_none():
    b = bundle(SIMPLE)
    with pytest.raises(ValueError, match="nullify"):
        b.fillna(None)
    with pytest.raises(ValueError, match="nullify"):
        b.resample(2, None)


def test_fillna_and_resample_over_keys():
    b = bundle({"a": ([0, 1, 2, 4], np.array([0.0, math.nan, 2.0, 4.0]))})
    assert content(b.fillna(I.linear(), math.nan))["a"] == [(0, 0.0), (1, 1.0), (2, 2.0), (4, 4.0)]
    host = b.fillna(lambda h, f, t: (h[-1].value, f[0].value, t), math.nan)
    assert content(host)["a"][1] == (1, (0.0, 2.0, 1))
    assert content(b.resample(3, I.prev()))["a"] == [(0, 0.0), (3, 2.0)]


# Joins: left 1, 3, 4 at ticks 1, 3, 4; right 1, 2, 3, 4 at ticks 2, 3, 4, 5.
LEFT = {"k": ([1, 3, 4], np.array([1, 3, 4]))}
RIGHT = {"k": ([2, 3, 4, 5], np.array([1, 2, 3, 4]))}


@pytest.mark.parametrize(
    "method, kwargs, expected",
    [
        ("right_outer_join", {"interp_func": I.prev()}, [(2, [1, 1]), (5, [4, 4])]),
        ("left_outer_join", {"interp_func": I.next()}, [(1, [1, 1])]),
        ("inner_join", {}, [(3, [3, 2]), (4, [4, 3])]),
        ("left_join", {}, [(1, [1, None]), (3, [3, 2]), (4, [4, 3])]),
        ("right_join", {"join_func": lambda a, b: (a, b)}, [(2, (None, 1)), (3, (3, 2)), (4, (4, 3)), (5, (None, 4))]),
        (
            "full_join",
            {"left_interp_func": I.prev(default_value=0), "right_interp_func": I.fill(-1)},
            [(1, [1, -1]), (2, [1, 1]), (3, [3, 2]), (4, [4, 3]), (5, [4, 4])],
        ),
    ],
)
def test_join_tick_sets(method, kwargs, expected):
    assert content(getattr(bundle(LEFT), method)(bundle(RIGHT), **kwargs))["k"] == expected


def test_join_one_sided_keys_and_repeated_ticks():
    left = bundle({"a": ([1, 1, 2], np.array([1, 2, 3])), "only_left": ([7], np.array([7]))})
    right = bundle({"a": ([1], np.array([10])), "only_right": ([8], np.array([8]))})
    full = content(left.full_join(right))
    assert full["a"] == [(1, [1, 10]), (1, [2, None]), (2, [3, None])]
    assert full["only_left"] == [(7, [7, None])] and full["only_right"] == [(8, [None, 8])]
    assert list(left.left_join(right)) == ["a", "only_left"]
    assert list(left.right_join(right)) == ["a", "only_right"]
    assert list(left.inner_join(right)) == ["a"]


def test_callback_errors_surface_unchanged():
    class Boom(Exception):
        pass

    def fail(*_):
        raise Boom("from the host")

    b = bundle({"k": ([1, 2, 3], np.array([1.0, math.nan, 3.0]))})
    tsc = _HostCallbackContext()
    with pytest.raises(Boom):
        bundle({"k": ([1], np.array([1.0]))}, tsc=tsc).map(fail)
    with pytest.raises(Boom):
        b.fillna(fail, math.nan)
    with pytest.raises(Boom):
        b.left_join(bundle({"k": ([1], np.array([1.0]))}), join_func=fail)
    assert content(b)["k"][1][0] == 2  # the receiver is unchanged


def test_slice_bundle_inherits_and_returns_plain_bundles():
    s = bundle(SIMPLE, cls=FrozenSliceBundle)
    for result in (s.map(X.id()), s.lag(1), s.inner_join(s), s.fillna(I.linear())):
        assert type(result) is FrozenTrackBundle


def test_annotations_travel_with_their_series():
    from quilta_ts_libs.deps.pavi.functions import reducers

    b = bundle({"a": ([1, 2], np.array([1.0, 3.0])), "b": ([1], np.array([10.0]))}).add_annotation(
        "mean", reducers.average()
    )
    centred = b.map_with_annotation(lambda v, notes: v - notes["mean"])
    assert content(centred) == {"a": [(1, -1.0), (2, 1.0)], "b": [(1, 0.0)]}
    moved = b.filter(X.gt(X.id(), 0)).rewrite_key(lambda k: k * 2).fillna(I.linear(), math.nan)
    assert moved._j_bound_mts.getAnnotations("aa") == {"mean": pytest.approx(2.0)}
    assert b.add_annotation("mean", lambda s: len(s))._j_bound_mts.getAnnotations("a") == {"mean": 2}


@pytest.mark.parametrize(
    "expr",
    [
        X.div(X.sub(X.mul(X.id(), 3), 1), X.id()),
        X.sqrt(X.abs(X.id())),
        X.logical_or(X.lt(X.id(), -0.5), X.logical_not(X.divisible_by(X.id(), 0.5))),
        X.eq(X.id(), 0.5),
        # Constants on either side, on both sides, and under a function.
        X.sub(2.0, X.mul(X.id(), X.id())),
        X.add(X.div(1.0, X.id()), X.mul(X.exp(0.5), 3.0)),
        X.logical_and(X.gte(0.0, X.id()), X.lt(1.0, 2.0)),
    ],
)
def test_column_evaluation_matches_value_by_value(expr):
    x = np.random.default_rng(4).normal(size=3000).round(1)
    x[::7] = math.nan
    x[::11] = 0.0
    b = bundle({"k": (np.arange(x.size), x)})
    got = np.array([v for _, v in content(b.map(expr))["k"]], dtype=float)
    want = np.array([expr.evaluate(float(v)) for v in x], dtype=float)
    np.testing.assert_array_equal(got, want)
    if str(expr).startswith(("logical", "eq")):
        kept = [t for t, _ in content(b.filter(expr))["k"]]
        assert kept == [i for i, v in enumerate(x) if expr.evaluate(float(v))]
