import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._native import engine as _native
from quilta_ts_libs.deps.pavi._engine.keyed import collection
from quilta_ts_libs.deps.pavi.data_structures import TimeSeries
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceBundle import FrozenSliceBundle
from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenTrackBundle import FrozenTrackBundle
from quilta_ts_libs.deps.pavi.functions import expressions as X
from quilta_ts_libs.deps.pavi.functions import reducers, segmenters


def bundle(ticks, values, key="k"):
    j = _native.fromSeries({key: collection(np.asarray(ticks), values)})
    return FrozenTrackBundle(pavi._get_context(), j)


def windows(slices, key="k"):
    """(tick, start, end, [values]) per segment."""
    assert type(slices) is FrozenSliceBundle
    out = []
    for o in slices[key]:
        seg = o.value
        out.append((o.time_tick, seg.start, seg.end, [x.value for x in seg]))
    return out


B4 = ([1, 2, 3, 4], np.array([10.0, 20.0, 30.0, 40.0]))


@pytest.mark.parametrize(
    "args, expected",
    [
        ((3,), [(1, 1, 3, [10, 20, 30]), (2, 2, 4, [20, 30, 40])]),
        ((3, 1, False), [(1, 1, 3, [10, 20, 30]), (2, 2, 4, [20, 30, 40]), (3, 3, 4, [30, 40]), (4, 4, 4, [40])]),
        ((2, 2), [(1, 1, 2, [10, 20]), (3, 3, 4, [30, 40])]),
    ],
)
def test_segment_by_count(args, expected):
    assert windows(bundle(*B4).segment(*args)) == expected


def test_segment_by_time_windows_are_half_open():
    got = windows(bundle([0, 1, 2, 5, 6], np.arange(5.0)).segment_by_time(3, 2))
    # Windows [0, 3), [2, 5), [4, 7), [6, 9); empty ones are left out.
    assert got == [(0, 0, 2, [0, 1, 2]), (2, 2, 4, [2]), (4, 4, 6, [3, 4]), (6, 6, 8, [4])]


@pytest.mark.parametrize(
    "perc, anchors",
    [(None, [2, 3, 8]), (0.5, [2, 8]), (0.9, [2, 3, 8])],
)
def test_segment_by_anchor(perc, anchors):
    ticks = list(range(10))
    values = np.array([0, 0, 1, 1, 0, 0, 0, 0, 1, 0], dtype=float)
    got = windows(bundle(ticks, values).segment_by_anchor(X.gt(X.id(), 0.5), 1, 1, perc))
    # A window [a - 1, a + 1] of 3 ticks; the anchor at 3 overlaps the one at 2 by 2/3.
    assert [w[1] + 1 for w in got] == anchors
    assert all(w[0] == w[1] for w in got)  # ticked at the window start


def test_segment_by_anchor_with_a_predicate():
    got = windows(bundle([0, 5, 10], np.array([1.0, 2.0, 3.0])).segment_by_anchor(lambda v: v == 2.0, 5, 0))
    assert got == [(0, 0, 5, [1.0, 2.0])]


def test_change_points_on_text_values():
    b = bundle([1, 2, 3, 4, 5], ["a", "a", "b", "b", "a"])
    assert [w[3] for w in windows(b.segment_by_changepoint())] == [["a", "a"], ["b", "b"], ["a"]]
    first_letters = b.segment_by_changepoint(lambda prev, v: v == "b" and prev != "b")
    assert [w[3] for w in windows(first_letters)] == [["a", "a"], ["b", "b", "a"]]
    assert [w[3] for w in windows(b.segment_by(lambda v: v == "a"))] == [["a", "a"], ["b", "b"], ["a"]]


M = ["s", "x", "s", "e", "x", "e", "s", "x"]


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        # The last start before an end opens; the first end closes; the unclosed tail is dropped.
        ((lambda v: v == "s", lambda v: v == "e"), {}, [["s", "e"]]),
        ((lambda v: v == "s", lambda v: v == "e", True, True, True), {}, [["s", "x", "s", "e"]]),
        ((lambda v: v == "s", lambda v: v == "e", True, True, False, False), {}, [["s", "e", "x", "e"]]),
        ((lambda v: v == "s", lambda v: v == "e", False, False), {}, [[]][:0]),
        ((), {"marker": lambda v: v == "e"}, [["s", "x", "s", "e"], ["e", "x", "e"], ["e", "s", "x"]]),
        ((), {"marker": lambda v: v == "e", "requires_start_and_end": True}, [["e", "x", "e"]]),
        ((lambda v: v == "e", False, False), {}, [["s", "x", "s"], ["x"], ["s", "x"]]),
    ],
)
def test_segment_by_marker(args, kwargs, expected):
    got = bundle(range(len(M)), M).segment_by_marker(*args, **kwargs)
    assert [w[3] for w in windows(got)] == expected


@pytest.mark.parametrize(
    "args, kwargs, message",
    [((lambda v: True,), {"marker": None}, "Can only specify args or kwargs"), ((), {"start_marker": 1}, "kwargs must")],
)
def test_segment_by_marker_errors(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        bundle(*B4).segment_by_marker(*args, **kwargs)


def test_reducers_per_segment_and_pairwise():
    rng = np.random.default_rng(0)
    j = _native.fromSeries({k: collection(np.arange(8), rng.normal(size=8)) for k in "abc"})
    slices = FrozenTrackBundle(pavi._get_context(), j).segment(3)
    means = slices.transform(reducers.average())
    for k in "abc":
        x = FrozenTrackBundle(pavi._get_context(), j)[k].to_numpy()[1]
        assert [o.value for o in means[k]] == pytest.approx([x[i : i + 3].mean() for i in range(6)])
    pairs = slices.pair_wise_transform(reducers.correlation())
    assert type(pairs) is FrozenTrackBundle and len(pairs) == 9
    a = FrozenTrackBundle(pavi._get_context(), j)["a"].to_numpy()[1]
    c = FrozenTrackBundle(pavi._get_context(), j)["c"].to_numpy()[1]
    expected = [np.corrcoef(a[i : i + 3], c[i : i + 3])[0, 1] for i in range(6)]
    assert [o.value for o in pairs[("a", "c")]] == pytest.approx(expected)


def test_flatten_keys_segments_by_key_and_tick():
    flat = bundle(*B4).segment(2, 2).flatten()
    assert list(flat) == [("k", 1), ("k", 3)]
    assert [o.value for o in flat[("k", 3)]] == [30.0, 40.0]


@pytest.mark.parametrize("window, step", [(0, 1), (3, 0)])
def test_sizes_must_be_positive(window, step):
    with pytest.raises(ValueError):
        bundle(*B4).segment(window, step)


def test_transform_segments_keeps_the_window_bounds():
    from quilta_ts_libs.deps.pavi.data_structures.transforms.Map import Map

    slices = bundle(*B4).segment(2, 2)
    doubled = slices.transform_segments(Map(lambda v: v * 2))
    assert windows(doubled) == [(1, 1, 2, [20.0, 40.0]), (3, 3, 4, [60.0, 80.0])]


# ----------------------------------------------------------------------------- segment annotations


def _series_values(seg):
    return np.array([o.value for o in seg])


def test_segment_annotations_are_stored_replaced_and_flattened():
    from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceBundle import FrozenSliceBundle

    rng = np.random.default_rng(1)
    x = rng.normal(size=7)
    slices = bundle(np.arange(7), x).segment(3, 2)
    noted = slices.add_segment_annotation("mean", reducers.average()).add_segment_annotation("n", lambda s: len(s))
    assert type(noted) is FrozenSliceBundle
    segs = [o.value for o in noted["k"]]
    assert [s.annotations["mean"] for s in segs] == pytest.approx([x[i : i + 3].mean() for i in (0, 2, 4)])
    assert [list(s.annotations) for s in segs] == [["mean", "n"]] * 3
    assert all(not o.value.annotations for o in slices["k"])  # the receiver is unchanged
    again = noted.add_segment_annotation("mean", reducers.max())
    assert [s.value.annotations["mean"] for s in again["k"]] == [x[i : i + 3].max() for i in (0, 2, 4)]
    # Flattened series carry their segment's annotations.
    flat = noted.flatten()
    assert flat._j_bound_mts.getAnnotations(("k", 2)) == {"mean": pytest.approx(x[2:5].mean()), "n": 3}


def test_with_annotation_transforms_record_their_statistics():
    from quilta_ts_libs.deps.pavi.functions import transformers

    rng = np.random.default_rng(2)
    x = rng.normal(3.0, 2.0, size=8)
    slices = bundle(np.arange(8), x).segment(4, 4)
    z = slices.transform_segments(transformers.z_score_with_annotation())
    for o, part in zip(z["k"], (x[:4], x[4:])):
        seg = o.value
        assert seg.annotations == {"mean": pytest.approx(part.mean()), "sd": pytest.approx(part.std())}
        np.testing.assert_allclose(_series_values(seg), (part - part.mean()) / part.std())
    renamed = slices.transform_segments(transformers.min_max_scaler_with_annotation(), {"max": "top"})
    assert [o.value.annotations for o in renamed["k"]] == [{"top": x[:4].max()}, {"top": x[4:].max()}]
    with pytest.raises(KeyError, match="no statistic 'sd'"):
        slices.transform_segments(transformers.min_max_scaler_with_annotation(), {"sd": "s"})
    with pytest.raises(TypeError, match="mapping"):
        slices._j_bound_mts.transformSegments(transformers.z_score(), ["mean"])
    # On a whole series, the statistics become the series' annotations.
    b = bundle(np.arange(8), x).transform(transformers.z_score_with_annotation())
    assert b._j_bound_mts.getAnnotations("k") == {"mean": pytest.approx(x.mean()), "sd": pytest.approx(x.std())}
    restored = b.map_with_annotation(lambda v, notes: v * notes["sd"] + notes["mean"])
    np.testing.assert_allclose([o.value for o in restored["k"]], x)


# ----------------------------------------------------------------------------- segmenters and flatten


def _segmenters():
    return pavi._get_context().packages.time_series.core.core_transforms.segmentation.Segmenters


@pytest.mark.parametrize(
    "make, method, args",
    [
        (lambda S: S.segment(3), "segment", (3,)),
        (lambda S: S.segment(3, 1, False), "segment", (3, 1, False)),
        (lambda S: S.segmentByTime(3, 2), "segment_by_time", (3, 2)),
        (lambda S: S.segmentByAnchor(X.gt(X.id(), 25.0), 1, 0), "segment_by_anchor", (X.gt(X.id(), 25.0), 1, 0)),
        (lambda S: S.segmentByChangePoint(), "segment_by_changepoint", ()),
        (lambda S: S.segmentBy(lambda v: v > 15), "segment_by", (lambda v: v > 15,)),
        (lambda S: S.segmentByMarker(lambda v: v == 20, True, True, False), "segment_by_marker", (lambda v: v == 20,)),
    ],
)
def test_to_segments_matches_the_segmenting_methods(make, method, args):
    b = bundle(*B4)
    assert windows(b.to_segments(make(_segmenters()))) == windows(getattr(b, method)(*args))


def test_to_segments_refuses_other_objects():
    with pytest.raises(TypeError, match="toSegments: expected a segmenter"):
        bundle(*B4).to_segments(reducers.average())
    with pytest.raises(ValueError, match="positive"):
        _segmenters().segment(0)


def test_flatten_with_a_key_function():
    slices = bundle(*B4).segment(2, 2)
    flat = slices.flatten(lambda seg: f"from {seg.start}")
    assert list(flat) == [("k", "from 1"), ("k", "from 3")]
    assert [o.value for o in flat[("k", "from 3")]] == [30.0, 40.0]
    with pytest.raises(ValueError, match="produced twice"):
        slices.flatten(lambda seg: "same")


def test_single_series_of_segments():
    from quilta_ts_libs.deps.pavi.data_structures.observations.FrozenSliceTrack import FrozenSliceTrack

    track = FrozenSliceTrack(pavi._get_context(), bundle(*B4).segment(2, 2)._j_bound_mts.get("k"))
    flat = track.flatten()
    assert type(flat) is FrozenTrackBundle and list(flat) == [1, 3]
    kept = track.filter(lambda seg: seg.start > 1)
    assert type(kept) is FrozenSliceTrack and [o.value.start for o in kept] == [3]
    sizes = track.map_segments(lambda tick, seg: (tick, len(seg)))
    assert [o.value for o in sizes] == [(1, 2), (3, 2)]
    noted = track.add_segment_annotation("sum", reducers.sum())
    assert [o.value.annotations for o in noted] == [{"sum": 30.0}, {"sum": 70.0}]


@pytest.mark.parametrize(
    "make, method, args",
    [
        (lambda: segmenters.segment(3), "segment", (3,)),
        (lambda: segmenters.segment(3, step=2, enforce_size=False), "segment", (3, 2, False)),
        (lambda: segmenters.segment_by_time(3, 2), "segment_by_time", (3, 2)),
        (lambda: segmenters.segment_by_changepoint(), "segment_by_changepoint", ()),
        (lambda: segmenters.segment_by_changepoint(lambda a, b: b > 2 * a), "segment_by_changepoint", (lambda a, b: b > 2 * a,)),
    ],
)
def test_one_series_to_segments_cuts_as_the_keyed_series(make, method, args):
    """A single series (bound or lazy) cut by a catalogue segmenter gives the segments that the
    keyed series' own method gives; `map` turns each segment into what the function returns."""
    ticks, values = np.array([1, 2, 4, 5, 9]), np.array([10.0, 20.0, 20.0, 50.0, 60.0])
    expected = windows(bundle(ticks, values).__getattribute__(method)(*args))
    bound = pavi.observations(ticks, values)
    cut = bound.to_segments(make())
    assert [(o.time_tick, o.value.start, o.value.end, [x.value for x in o.value]) for o in cut] == expected
    lazy = bound.to_time_series().to_segments(make()).map(lambda seg: [x.value for x in seg])
    assert type(lazy) is TimeSeries
    assert [(o.time_tick, o.value) for o in lazy] == [(t, v) for t, _, _, v in expected]


def test_one_series_map_and_refusals():
    series = pavi.observations(np.array([1, 2, 3]), np.array([1.0, -2.0, 3.0])).to_time_series()
    in_engine = series.map(X.mul(X.id(), 2.0)).to_numpy()
    np.testing.assert_array_equal(in_engine[1], [2.0, -4.0, 6.0])
    assert [o.value for o in series.map(lambda v: v > 0)] == [True, False, True]
    assert [o.value for o in series] == [1.0, -2.0, 3.0]  # the input is left as it was
    with pytest.raises(TypeError, match="toSegments: expected a segmenter"):
        series.to_segments(reducers.average())
    with pytest.raises(TypeError, match="map: expected an expression or a function"):
        series.map(3)
    assert len(pavi.observations(np.array([], dtype=np.int64), np.array([])).to_segments(segmenters.segment(2))) == 0


def test_multi_series_to_segments_per_key():
    multi = pavi.multi_time_series(
        {"b": pavi.observations(np.array([1, 2, 3]), np.array([1.0, 2.0, 3.0])),
         "a": pavi.observations(np.array([5, 6]), np.array([7.0, 8.0]))}
    )
    cut = multi.to_segments(segmenters.segment(2)).map(lambda seg: [x.value for x in seg])
    assert list(cut.keys()) == ["b", "a"]
    assert [(o.time_tick, o.value) for o in cut["b"]] == [(1, [1.0, 2.0]), (2, [2.0, 3.0])]
    assert [(o.time_tick, o.value) for o in cut["a"]] == [(5, [7.0, 8.0])]


@pytest.mark.parametrize("seed", range(4))
def test_a_reducer_transforms_a_stored_series_of_segments(seed):
    """`series.to_segments(segmenter).transform(reducer)` on a stored series (single or keyed)
    gives at each segment's tick the reducer's value of that segment, as numpy computes it on
    the segment's values, and no value where the series is too short for one segment (a key of
    the multi-series among them), as `map` gives; a series that is not segmented, and
    `transform_segments`, refuse a reducer naming the calls that take one."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(6, 15))
    ticks, values = np.cumsum(rng.integers(1, 3, size=n)), rng.normal(size=n)
    window, step = int(rng.integers(2, 5)), int(rng.integers(1, 3))
    cases = [(reducers.average, np.mean), (reducers.sum, np.sum), (reducers.max, np.max),
             (reducers.standard_deviation, np.std)]
    series = pavi.observations(ticks, values).to_time_series()
    cut = series.to_segments(segmenters.segment(window, step))
    expected_ticks = [o.time_tick for o in cut]
    parts = [[x.value for x in o.value] for o in cut]
    short = int(rng.integers(1, window))  # fewer values than one segment takes
    multi = pavi.multi_time_series({"a": pavi.observations(ticks, values),
                                    "b": pavi.observations(ticks[:short], values[:short])})
    short_cut = pavi.observations(ticks[:short], values[:short]).to_time_series().to_segments(
        segmenters.segment(window, step))
    for make, reference in cases:
        reduced = cut.transform(make())
        assert type(reduced) is TimeSeries
        assert [o.time_tick for o in reduced] == expected_ticks
        assert [o.value for o in reduced] == pytest.approx([reference(p) for p in parts], abs=1e-12)
        keyed_cut = multi.to_segments(segmenters.segment(window, step))
        keyed = keyed_cut.transform(make())
        assert [(o.time_tick, o.value) for o in keyed["a"]] == [(o.time_tick, o.value) for o in reduced]
        mapped = keyed_cut.map(lambda segment: 0.0)
        assert [o for o in keyed["b"]] == [o for o in mapped["b"]] == []
        assert [o for o in short_cut.transform(make())] == [o for o in short_cut.map(lambda s: 0.0)] == []
    with pytest.raises(ValueError, match=r"reduce\(reducer\).*to_segments\(segmenter\) and then transform\(reducer\)"):
        series.transform(reducers.average()).materialize()
    slices = pavi.observations(ticks, values).to_segments(segmenters.segment(window, step))
    with pytest.raises(ValueError, match=r"to_segments\(segmenter\) and then transform\(reducer\)"):
        slices.transform_segments(reducers.average())
    with pytest.raises(TypeError, match=r"an engine reducer \(functions.reducers\), got int"):
        series.transform(3)
