"""Catalogue objects applied through the engine classes: values in, kernel results out."""

import numpy as np
import pytest
import scipy.stats

from quilta_ts_libs.deps.pavi.functions import reducers, transformers

T = np.arange(8, dtype=np.int64) * 10
X = np.array([3.0, -1.0, 4.0, 1.0, -5.0, 9.0, 2.0, 6.0])


@pytest.mark.parametrize(
    "factory,reference",
    [
        (reducers.sum, np.sum),
        (reducers.average, np.mean),
        (reducers.standard_deviation, np.std),
        (reducers.skewness, lambda x: scipy.stats.skew(x)),
        (reducers.median, np.median),
        (reducers.min, np.min),
        (reducers.max, np.max),
        (lambda: reducers.percentile(25), lambda x: np.percentile(x, 25)),
        (reducers.integral, lambda x: np.trapezoid(x, T)),
        (reducers.count, len),
    ],
)
def test_unary_reducers_skip_null(factory, reference):
    values = [*X[:3], None, *X[3:]]
    ticks = [*T[:3], 25, *T[3:]]
    assert factory().reduce_values(ticks, values) == pytest.approx(reference(X), rel=1e-12)


@pytest.mark.parametrize(
    "values",
    [
        [1, None, 2.5, True, np.int32(-4), np.float32(0.25), np.bool_(False), None],
        (None, None, None),
        [np.float64("nan"), None, float("inf"), -0.0, 10**15],
        np.array([1.5, None, 3], dtype=object),  # an object column the engine hands over
        (v for v in [None, 7, None, 8.5]),  # any iterable of the right length
    ],
    ids=["mixed", "all_null", "special", "object_array", "generator"],
)
def test_null_dropping_keeps_positions_and_converts_every_number(values):
    from quilta_ts_libs.deps.pavi._engine import reducers as engine

    values = list(values)
    ticks = np.arange(len(values), dtype=np.int64) * 3
    got_ticks, got = engine._numeric(ticks, iter(values) if len(values) == 4 else values, "M")
    kept = [i for i, v in enumerate(values) if v is not None]
    np.testing.assert_array_equal(got_ticks, ticks[kept])
    np.testing.assert_array_equal(got, np.array([float(values[i]) for i in kept]))
    assert got.dtype == np.float64 and got_ticks.dtype == np.int64


@pytest.mark.parametrize(
    "bad, type_name",
    [("a", "str"), (b"1", "bytes"), (1 + 2j, "complex"), ([1.0], "list"), (np.str_("2"), "str_")],
)
def test_null_dropping_refuses_the_first_non_number_by_its_type(bad, type_name):
    from quilta_ts_libs.deps.pavi._engine import reducers as engine

    with pytest.raises(TypeError, match=rf"^M: the values must be numbers, got {type_name}$"):
        engine._numeric([0, 1, 2, 3], [None, 1.0, bad, "later"], "M")
    with pytest.raises(OverflowError):
        engine._numeric([0], [10**400], "M")
    with pytest.raises(ValueError, match="differ in length"):
        engine._numeric([0, 1], [None], "M")


def test_empty_series_and_non_numeric_values():
    assert reducers.sum().reduce_values([], []) == 0.0
    assert np.isnan(reducers.average().reduce_values([], []))
    assert reducers.min().reduce_values([], []) is None
    assert reducers.count().reduce_values([1, 2], [None, None]) == 0
    with pytest.raises(TypeError, match="MathReducers.sum"):
        reducers.sum().reduce_values([1, 2], [1.0, "a"])


def test_describe_and_count_by_value_give_a_record_and_a_dict():
    stats = reducers.describe().reduce_values(T, X)
    assert stats.mean() == pytest.approx(X.mean()) and stats._50() == pytest.approx(np.median(X))
    assert reducers.count_by_value().reduce_values([1, 2, 3, 4], [2.0, 1.0, 2.0, None]) == {2.0: 2, 1.0: 1}
    assert reducers.count_by_value().reduce_values([1, 2, 3], ["b", "a", "b"]) == {"b": 2, "a": 1}
    assert reducers.has_duplicate().reduce_values([1, 2, 3], ["b", "a", "b"]) is True
    assert reducers.has_duplicate("a").reduce_values([1, 2, 3], ["b", "a", "b"]) is False


def test_arrays_and_test_records():
    assert reducers.fft().reduce_values(T, X) == pytest.approx(np.abs(np.fft.rfft(X)))
    assert reducers.auto_correlation().reduce_values(T, X)[0] == pytest.approx(1.0)
    result = reducers.adf(1).reduce_values(np.arange(60), np.random.default_rng(1).normal(size=60))
    assert result["used_lag"] == 1 and result["stationary"] is True


def test_two_series_statistics_pair_by_tick():
    other_t = np.array([0, 10, 20, 30, 45, 50, 60, 70, 80])
    other = np.array([1.0, 2.0, 3.0, 4.0, 99.0, 6.0, 7.0, 8.0, 9.0])
    common = np.isin(T, other_t)
    want = scipy.stats.pearsonr(X[common], other[np.isin(other_t, T)]).statistic
    assert reducers.correlation().reduce_pair(T, X, other_t, other) == pytest.approx(want, rel=1e-12)
    with pytest.raises(ValueError, match="binary"):
        reducers.correlation().reduce_values(T, X)


def test_warped_distance_calls_the_host_function_with_observations():
    seen = []

    def distance(a, b):
        seen.append((a.time_tick, b.time_tick))
        return abs(a.value - b.value)

    x, y = np.array([0.0, 1.0, 2.0]), np.array([0.0, 0.0, 1.0, 2.0])
    assert reducers.dtw(distance).reduce_pair([0, 1, 2], x, [5, 6, 7, 8], y) == 0.0
    assert (0, 5) in seen and all(isinstance(t, int) for pair in seen for t in pair)
    banded = reducers.sakoe_chiba_dtw(distance, 0).reduce_pair([0, 1, 2], x, [5, 6, 7, 8], y)
    assert banded == 0.0
    assert np.isfinite(reducers.itakura_parralelogram_dtw(distance, 2.0, 0).reduce_pair([0, 1, 2], x, [5, 6, 7], x))


def test_a_failing_distance_function_reaches_the_caller():
    reducer = reducers.dtw(None)  # made without complaint; fails at the first pair
    with pytest.raises(TypeError):
        reducer.reduce_pair([0], [1.0], [0], [1.0])


def test_manhattan_refuses_unequal_lengths():
    reducer = reducers.manhattan(lambda a, b: abs(a - b))
    assert reducer.reduce_pair([0, 1], [1.0, 2.0], [0, 1], [2.0, 4.0]) == 3.0
    with pytest.raises(ValueError, match="differ in length"):
        reducer.reduce_pair([0, 1], [1.0, 2.0], [0], [2.0])


def test_edit_distances_with_and_without_a_matcher():
    a, b = list("Kitten"), list("kitTne")
    ticks = list(range(6))
    assert reducers.dl().reduce_pair(ticks, a, ticks, b) == 3.0
    assert reducers.dl(lambda p, q: p.lower() == q.lower()).reduce_pair(ticks, a, ticks, b) == 1.0
    assert reducers.jaro_winkler().reduce_pair(ticks, a, ticks, a) == 0.0


def test_value_transforms_keep_or_drop_ticks():
    t, v, ann = transformers.difference().transform_values(T, X)
    np.testing.assert_array_equal(t, T[1:])
    np.testing.assert_array_equal(v, np.diff(X))
    t, v, ann = transformers.z_score_with_annotation().transform_values(T, X)
    assert ann == {"mean": X.mean(), "sd": X.std()}
    t, v, _ = transformers.min_max_scaler().transform_values(T, X)
    assert v[np.argmin(X)] == 1.0 and v[np.argmax(X)] == 0.0
    t, cols, _ = transformers.decompose(2, False).transform_values(T, X)
    assert list(cols) == ["residual", "trend", "seasonal"]
    t, cols, _ = transformers.ljung_box(4, 2, 1, 1).transform_values(T, X)
    np.testing.assert_array_equal(t, T[[0, 2, 4]])


def test_noise_is_reproducible_per_transform():
    noise = transformers.awgn(0.0, 1.0)
    first = noise.transform_values(T, X)[1]
    np.testing.assert_array_equal(first, noise.transform_values(T, X)[1])
    assert not np.array_equal(first, transformers.awgn(0.0, 1.0).transform_values(T, X)[1])
    assert transformers.mwgn(0.0).transform_values(T, X)[1] == pytest.approx(X)


def test_combine_duplicate_time_ticks_calls_back_only_for_repeated_ticks():
    groups = []

    def combine(values):
        groups.append(list(values))
        return sum(values)

    t, v, _ = transformers.combine_duplicate_time_ticks(combine).transform_values(
        [1, 2, 2, 3, 4, 4, 4], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]
    )
    assert groups == [[2.0, 3.0], [5.0, 6.0, 7.0]]
    np.testing.assert_array_equal(t, [1, 2, 3, 4])
    assert v == [1.0, 5.0, 4.0, 18.0]


def test_peaks_and_consecutive_duplicates():
    y = np.r_[np.tile([0.1, -0.1], 10), 5.0, 0.1, -5.0]
    _, marks, _ = transformers.moving_avg_peak_trough(5, 3.0, 0.0, "trough").transform_values(np.arange(y.size), y)
    assert marks[-1] == -1.0 and marks[-3] == 0.0
    t, v, _ = transformers.remove_consecutive_duplicate_values().transform_values([1, 2, 3, 4], ["a", "a", "b", "a"])
    assert list(t) == [1, 3, 4] and v == ["a", "b", "a"]
