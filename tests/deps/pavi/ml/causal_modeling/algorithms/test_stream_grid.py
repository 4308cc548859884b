"""The grid aligner and the window cutter against a plain transcription of their loops."""

import math

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.stream_shaping import (
    timeEquidistantToWindowed as Windowed,
    timeStampedToTimeEquidistant as Aligner,
)

GRID = [[0, set()], [10, set()], [20, set()], [30, set()]]


# --- reference transcriptions ------------------------------------------------------------------

def ref_align(events, ts, res, padding, bucket_func, drop_n):
    """The aligner's five phases, loop by loop; candidates are taken in input order and the
    trailing cut removes padding points only."""
    n_points = int(np.ceil((ts[-1] - ts[0]) / res)) + 1
    grid = [[ts[0] + i * res, set()] for i in range(n_points)]
    for index in range(len(events)):
        grid[bucket_func(grid, ts[index])][1].add(index)
    dropped = 0
    for point in grid:
        idxs = sorted(point[1])
        if len(idxs) >= 2:
            w = int(np.argmin(np.abs(point[0] - np.asarray([ts[i] for i in idxs]))))
            point[1] = {idxs[w]}
            dropped += len(idxs) - 1
        elif not idxs:
            point[1].add(-1)
    out_e, out_t, out_i, run = [], [], [], 0
    for t, cand in grid:
        (oi,) = cand
        run = run + 1 if oi == -1 else 0
        if drop_n is not None and run >= int(drop_n):
            continue
        out_t.append(t)
        out_i.append(oi)
        out_e.append(events[oi] if oi != -1 else padding)
    while out_i and out_i[-1] == -1:
        out_e.pop(), out_t.pop(), out_i.pop()
    return np.asarray(out_e), np.asarray(out_t), np.asarray(out_i), dropped


def ref_window_rows(n, wlen, step, mode):
    head = [-1] * (wlen - 1) if mode == "headpadding" else []
    tail = [-1] * (wlen - 1) if mode == "tailnopadding" else []
    seq = head + list(range(n)) + tail
    rows, t = [], 0
    while t < len(seq) and t + wlen <= len(seq):
        rows.append(seq[t:t + wlen])
        t += step
    return np.asarray(rows, dtype=np.int64).reshape(-1, wlen)


# --- bucket strategies and ordering --------------------------------------------------------------

@pytest.mark.parametrize(
    "func, pairs",
    [
        (Aligner._min_distance_bucket_assignment_function,
         [(-5, 0), (4, 0), (5, 0), (6, 1), (15, 2), (25, 2), (26, 3), (30, 3), (99, 3)]),
        (Aligner._causal_bucket_assignment_function, [(-5, 0), (9.9, 0), (10, 1), (29, 2), (30, 3), (99, 3)]),
    ],
)
def test_bucket_strategies(func, pairs):
    assert [func(GRID, t) for t, _ in pairs] == [b for _, b in pairs]
    assert func(GRID[:1], 123) == 0


def test_sort_and_order_checks():
    events = np.array([[50], [30], [51], [10]])
    ev, ts, idx = Aligner._sort_events_by_time(events, np.array([5, 3, 5, 1]))
    assert ts.tolist() == [1, 3, 5, 5] and idx == [3, 1, 0, 2] and ev[:, 0].tolist() == [10, 30, 50, 51]
    assert Aligner._sort_events_by_time(np.array([]), np.array([]))[2] == []
    with pytest.raises(AssertionError):
        Aligner._sort_events_by_time([1], np.array([1]))
    assert [Aligner._is_sorted_ascending(x) for x in ([], [7], [1, 1, 2], [2, 1])] == [True, True, True, False]


def test_constructor():
    a = Aligner(10, [0, 0, 1], verbose=False)
    assert isinstance(a.padding_object, np.ndarray) and a._bucket_assignment_func is Aligner._causal_bucket_assignment_function
    assert Aligner(10, (0, 0, 1)).padding_object == (0, 0, 1)

    class Mine(Aligner):
        pass

    assert Mine(1, 0).verbose_prefix == "Mine"


# --- alignment ----------------------------------------------------------------------------------

@pytest.mark.parametrize("strategy", ["nearest", "causal"])
@pytest.mark.parametrize("dims", [1, 2])
@pytest.mark.parametrize("drop_n", [None, 1, 2, 3])
def test_aligner_equals_the_transcription(strategy, dims, drop_n):
    func = (Aligner._min_distance_bucket_assignment_function if strategy == "nearest"
            else Aligner._causal_bucket_assignment_function)
    rng = np.random.default_rng(dims * 10 + (drop_n or 0))
    for trial in range(8):
        n = int(rng.integers(1, 60))
        res = [1.0, 2.5, 3.0][trial % 3]
        # Ties: whole-number times on a half grid put events at equal distances from a point.
        ts = np.sort(np.round(rng.uniform(0, 80, size=n) * 2) / 2) if trial % 2 else np.cumsum(rng.exponential(3.0, size=n))
        events = rng.integers(0, 5, size=(n, 3) if dims == 2 else n)
        padding = [-7, -7, -7] if dims == 2 else -7
        aligner = Aligner(res, padding, bucket_assignment_func=func, verbose=False)
        got = aligner.transform(events=events, timestamp_list=ts, drop_n_consecutive_paddings=drop_n)
        want = ref_align(events, ts, res, np.asarray(padding), func, drop_n)
        for g, w in zip(got, want[:3]):
            np.testing.assert_array_equal(g, w)


@pytest.mark.parametrize(
    "ts, events, drop_n, indexes",
    [
        ([5.0], [3], None, [0]),
        ([0.0, 0.4, 1.0], [1, 2, 3], None, [0, 2]),
        ([0.0, 5.0], [1, 2], None, [0, -1, -1, -1, -1, 1]),
        ([0.0, 5.0], [1, 2], 2, [0, -1, 1]),
        ([0.0, 5.0], [1, 2], 1, [0, 1]),
    ],
)
def test_alignment_cases(ts, events, drop_n, indexes):
    aligner = Aligner(1.0, 0, bucket_assignment_func=Aligner._min_distance_bucket_assignment_function, verbose=False)
    ev, times, idx = aligner.transform(events, ts, drop_n_consecutive_paddings=drop_n)
    assert idx.tolist() == indexes
    assert ev.tolist() == [events[i] if i >= 0 else 0 for i in indexes]


def test_scalar_padding_one_column_and_trailing_cut(capsys):
    aligner = Aligner(1, 0, verbose=True)
    ev, times, idx = aligner.transform(np.array([[4], [0]]), np.array([0, 2]))
    assert aligner.padding_object.tolist() == [0] and ev.tolist() == [[4], [0], [0]] and idx.tolist() == [0, -1, 1]
    out = capsys.readouterr().out
    assert "Aligned 2 original objects onto 3 grid points (resolution 1)\n Padded 1 (pads/obj = 0.5000)" in out
    # A last event equal to the padding object is a real event: it stays.
    ev, _, idx = Aligner(1, 0, verbose=False).transform([1, 0], [0, 1.5])
    assert idx.tolist() == [0, 1] and ev.tolist() == [1, 0]


def test_bad_drop_count_and_bogus_time_stamp():
    aligner = Aligner(1, 0, verbose=False)
    for bad in (0, -2):
        with pytest.raises(ValueError, match="drop_n_consecutive_paddings"):
            aligner.transform([1, 2], [0, 5], drop_n_consecutive_paddings=bad)
    stamps = [0.0, 1.7e9, 1.7e9 + 1]
    with pytest.raises(ValueError, match="grid points"):
        aligner.transform([1, 2, 3], stamps)
    # Dropping long padding runs keeps the result small, whatever the span.
    assert aligner.transform([1, 2, 3], stamps, drop_n_consecutive_paddings=3)[2].tolist() == [0, -1, -1, 1, 2]


def test_own_strategies_are_called_from_python():
    calls = []

    def bucket(grid, t):
        calls.append(len(grid))
        return min(int(t // 2), len(grid) - 1)

    def last(t, cands, stamps):
        return len(cands) - 1

    aligner = Aligner(2, 0, reconciliation_func=last, bucket_assignment_func=bucket, verbose=False)
    _, _, idx = aligner.transform([1, 2, 3, 4], [0, 1, 1.5, 6])
    assert calls == [4, 4, 4, 4] and idx.tolist() == [2, -1, -1, 3]


# --- windows ------------------------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["nopadding", "headpadding", "tailnopadding", "tailpadding"])
@pytest.mark.parametrize("wlen, step", [(1, 1), (3, 1), (3, 2), (3, 3), (9, 1)])
def test_window_rows_and_data(mode, wlen, step):
    x = np.arange(14.0).reshape(7, 2)
    cutter = Windowed(wlen, step, mode, verbose=False)
    d = cutter.fit(x)
    rows = ref_window_rows(7, wlen, step, mode)
    np.testing.assert_array_equal(cutter.getOriginalIndexes(), rows)
    assert cutter.fitted_index_array is cutter.getOriginalIndexes()
    want = np.where(rows[..., None] >= 0, x[np.maximum(rows, 0)], 0.0)
    np.testing.assert_array_equal(d, want.reshape(len(rows), wlen, 2))


def test_window_types_and_one_axis():
    ints = np.arange(5)
    assert Windowed(2, padding_mode="nopadding").fit(ints).dtype == ints.dtype
    tail = Windowed(2, padding_mode=Windowed.PADDING_MODE_TAILPADDING).fit(ints)
    assert tail.dtype == np.float64 and tail[-1].tolist() == [4.0, 0.0]
    dropped = Windowed(2, padding_mode="tailnopadding", verbose=False).fit(
        np.arange(1, 9).reshape(4, 2), dropz=True, drop_non_tail=True)
    assert dropped.dtype == np.float64 and dropped.shape == (3, 2, 2)
    assert Windowed.PADDING_MODE_TAILPADDING == "tailnopadding" and Windowed.PADDING_INDEX_MARKER == -1


def test_drop_flags_in_order(capsys):
    z = np.array([0.0, 0.0])
    x = np.array([[1, 1], [0, 0], [0, 0], [0, 0], [2, 0], [0, 5]], dtype=float)
    cutter = Windowed(2, padding_mode="tailnopadding", verbose=True)
    d = cutter.fit(x, zeroobj=[0, 0], dropz=True, drop_non_tail=True)
    full = ref_window_rows(6, 2, 1, "tailnopadding")
    data = np.where(full[..., None] >= 0, x[np.maximum(full, 0)], 0.0)
    keep1 = [w for w in range(len(full)) if not np.array_equal(data[w], np.tile(z, (2, 1)))]
    keep2 = [w for w in keep1 if data[w][-1][0] != 0.0]
    np.testing.assert_array_equal(cutter.getOriginalIndexes(), full[keep2])
    np.testing.assert_array_equal(d, data[keep2])
    lines = capsys.readouterr().out.splitlines()
    assert lines == [
        f"timeEquidistantToWindowed (INFO): Dropped {6 - len(keep1)} ({100 * (6 - len(keep1)) / 6:.1f}%) windows due to all-pad.",
        f"timeEquidistantToWindowed (INFO): Dropped {len(keep1) - len(keep2)} "
        f"({100 * (len(keep1) - len(keep2)) / len(keep1):.1f}%) windows due to all-pad.",
    ]
    head = Windowed(2, padding_mode="headpadding", verbose=False)
    head.fit(x, drop_non_head=True)
    assert all(row[0] >= 0 and x[row[0]][0] != 0 for row in head.getOriginalIndexes())
    with pytest.raises(AssertionError):
        Windowed(2, verbose=False).fit(np.arange(4.0), dropz=True)


def test_encode_align_cut_maps_back_to_alert_ids():
    from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.alert_encoder import alertEncoder

    rng = np.random.default_rng(5)
    n = 40
    times = np.sort(rng.uniform(0, 120, size=n)).round(1)
    alerts = [{"id": f"al-{i}", "event": ["up", "down", "flap"][i % 3], "severity": "s", "resource": f"r{i % 4}.x"}
              for i in range(n)]
    master = {"event": {"up": 0, "down": 1, "flap": 2}, "severity": {"s": 0},
              "resource": [{"r0": 0, "r1": 1, "r2": 2, "r3": 3}, {"x": 0}, {"x": 0}, {}, {}]}
    codes, ids, descr = alertEncoder("v4", verbose=False, encoder_dicts=master).encode(alerts)
    padding = [w - 1 for _, w in descr]
    aligner = Aligner(time_resolution=2.0, padding_object=padding,
                      bucket_assignment_func=Aligner._min_distance_bucket_assignment_function,
                      reconciliation_func=Aligner._default_reconciliation_function, verbose=False)
    grid_codes, grid_times, back = aligner.transform(events=codes, timestamp_list=list(times), drop_n_consecutive_paddings=8)
    cutter = Windowed(wlen=4, padding_mode=Windowed.PADDING_MODE_TAILPADDING, verbose=False)
    windows = cutter.fit(grid_codes, zeroobj=padding, dropz=True, drop_non_tail=True)
    rows = cutter.getOriginalIndexes()
    assert len(windows) == len(rows) > 0
    for window, row in zip(windows, rows):
        for slot, grid_index in zip(window, row):
            alert_index = back[grid_index]
            if alert_index >= 0:
                assert ids[alert_index] == alerts[alert_index]["id"]
                np.testing.assert_array_equal(slot, codes[alert_index])
                assert abs(times[alert_index] - grid_times[grid_index]) <= 1.0
            else:
                np.testing.assert_array_equal(slot, padding)


@pytest.mark.parametrize("width", [1, 3])
def test_engine_series_path(width):
    from quilta_ts_libs.deps.pavi.ml.causal_modeling import util
    from quilta_ts_libs.deps.pavi.time_series import time_series

    values = np.arange(1.0, 1.0 + 3 * width).reshape(3, width)
    series = time_series(util.numpy_to_dataframe(values, np.array([0, 1, 4]), "timestamps"), ts_column="timestamps")
    padding = [0.0] * width if width > 1 else 0.0
    aligned, back = Aligner(1, padding, verbose=False).transform(series, None)
    assert back.tolist() == [0, 1, -1, -1, 2]
    table = aligned.to_df(convert_dates=False).to_numpy()
    assert table[:, 0].tolist() == [0, 1, 2, 3, 4] and table[4, 1:].tolist() == values[2].tolist()
    windows = Windowed(2, verbose=False).fit(aligned)
    assert windows.shape == ((4, 2) if width == 1 else (4, 2, width))  # one value column reads back as 1-D
