"""Training examples cut around anchors: records against numpy's sliding windows and a hand-built
table of a gapped series."""

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.data_structures.ml.data_preparation import TrainingExamples
from quilta_ts_libs.deps.pavi.functions import expressions
from quilta_ts_libs.deps.pavi.ml.training_examples import prepare_predictions


def _series(values, ticks=None):
    values = np.asarray(values, dtype=np.float64)
    ticks = np.arange(len(values)) if ticks is None else np.asarray(ticks)
    return pavi.observations(ticks, values).to_time_series()


def _table(records):
    return [(key, label.tolist(), feature.tolist()) for key, label, feature in records]


@pytest.mark.parametrize("period, width", [(1, 5), (3, 4)])
def test_regular_grid_matches_sliding_windows(period, width):
    x = np.random.default_rng(period).normal(size=40)
    series = _series(x, np.arange(40) * period)
    records = prepare_predictions(series, period * (width - 1), period, (period * (width - 1) + 1, period * width),
                                  (0, period * (width - 1)))
    assert len(records) == 40  # one per observation, the short ones at both ends included
    assert {key for key, _, _ in records} == {"data_structures"}
    complete = [(label, feature) for _, label, feature in records if len(feature) == width and len(label) == 1]
    windows = sliding_window_view(x, width)
    np.testing.assert_array_equal(np.array([f for _, f in complete]), windows[:-1])
    np.testing.assert_array_equal(np.array([l[0] for l, _ in complete]), x[width:])
    # The first windows are cut short at the start, the last one has no label.
    assert [len(f) for _, _, f in records[:width]] == list(range(1, width + 1))
    assert len(records[-1][1]) == 0


def test_gapped_series_hand_table():
    # Period 2, windows of three values and the one after: left 4, right 2.
    series = _series([10.0, 12.0, 14.0, 18.0, 20.0], [0, 2, 4, 8, 10])
    records = TrainingExamples.prepare_predictions(data_time_series=series, left_delta=4, right_delta=2,
                                                   label_range=(5, 6), feature_range=(0, 4))
    assert _table(records) == [
        ("data_structures", [12.0], [10.0]),
        ("data_structures", [14.0], [10.0, 12.0]),
        ("data_structures", [], [10.0, 12.0, 14.0]),
        ("data_structures", [20.0], [14.0, 18.0]),
        ("data_structures", [], [18.0, 20.0]),
    ]


def test_keys_anchors_labels_and_vectors():
    a = _series([1.0, -1.0, 2.0, -2.0])
    b = _series([-5.0, 5.0])
    mts = pavi.multi_time_series({"a": a, "b": b})
    positive = lambda v: v > 0  # noqa: E731
    by_function = prepare_predictions(mts, 0, 1, (1, 1), (0, 0), anchor=positive)
    by_expression = prepare_predictions(mts, 0, 1, (1, 1), (0, 0), anchor=expressions.gt(expressions.id(), 0.0))
    expected = [("a", [-1.0], [1.0]), ("a", [-2.0], [2.0]), ("b", [], [5.0])]
    assert _table(by_function) == _table(by_expression) == expected
    labels = pavi.multi_time_series({"b": _series([7.0, 8.0, 9.0], [1, 2, 3]), "a": _series([4.0], [2])})
    assert _table(prepare_predictions(mts, 0, 2, (1, 5), (0, 0), label_time_series=labels, anchor=positive)) == [
        ("a", [4.0], [1.0]), ("a", [], [2.0]), ("b", [8.0, 9.0], [5.0])]

    rows = np.arange(8.0).reshape(4, 2)
    vectors = _series(rows)
    plain = prepare_predictions(vectors, 1, 1, (2, 2), (0, 1))
    assert plain[1][2].shape == (2, 2) and plain[1][1].shape == (1, 2)
    np.testing.assert_array_equal(plain[1][2], rows[0:2])
    flat = prepare_predictions(vectors, 1, 1, (2, 2), (0, 1), flatten_vector=True)
    np.testing.assert_array_equal(flat[1][2], rows[0:2].ravel())
    np.testing.assert_array_equal(flat[1][1], rows[2])


def test_refusals():
    series = _series([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match="deltas"):
        prepare_predictions(series, -1, 1, (1, 1), (0, 0))
    with pytest.raises(TypeError):
        prepare_predictions(series, 1, 1, (1, 1))  # the feature range is required in practice
    with pytest.raises(KeyError):
        prepare_predictions(pavi.multi_time_series({"a": series}), 0, 1, (1, 1), (0, 0),
                            label_time_series=pavi.multi_time_series({"b": series}))
    assert prepare_predictions(_series([]), 1, 1, (1, 1), (0, 0)) == []
