"""Warping, edit and shape distances of the engine against tslearn, rapidfuzz and numpy."""

import numpy as np
import pytest

from quilta_ts_libs._native import engine_reduce as er

import optional_stacks

RNG = np.random.default_rng(11)
PAIRS = {
    "equal": (RNG.normal(size=40), RNG.normal(size=40)),
    "longer_first": (RNG.normal(size=37), RNG.normal(size=25)),
    "longer_second": (RNG.normal(size=12), RNG.normal(size=30)),
}


def admissible(mask):
    """tslearn's masks: booleans (True admissible) in recent releases, 0 / inf before."""
    mask = np.asarray(mask)
    return mask if mask.dtype == bool else np.isfinite(mask)


def dtw_reference(x, y, mask=None):
    n, m = len(x), len(y)
    d = np.full((n + 1, m + 1), np.inf)
    d[0, 0] = 0.0
    for i in range(n):
        for j in range(m):
            if mask is not None and not mask[i, j]:
                continue
            d[i + 1, j + 1] = (x[i] - y[j]) ** 2 + min(d[i, j + 1], d[i + 1, j], d[i, j])
    return np.sqrt(d[n, m])


@pytest.mark.parametrize("pair", list(PAIRS))
def test_dtw_matches_the_textbook_recursion(pair):
    x, y = PAIRS[pair]
    assert er.dtw(x, y) == pytest.approx(dtw_reference(x, y), rel=1e-12)
    for radius in (0, 3):
        mask = er.sakoe_chiba_mask(len(x), len(y), radius)
        assert er.sakoe_chiba_dtw(x, y, radius) == pytest.approx(dtw_reference(x, y, mask), rel=1e-12)


def test_dtw_of_a_time_shifted_copy_is_smaller_than_pointwise():
    t = np.linspace(0, 6, 80)
    x, y = np.sin(t), np.sin(t - 0.5)
    assert er.dtw(x, y) < np.sqrt(np.sum((x - y) ** 2))
    assert er.dtw(x, x) == 0.0


def test_sakoe_chiba_radius_zero_on_equal_lengths_is_the_euclidean_distance():
    x, y = PAIRS["equal"]
    assert er.sakoe_chiba_dtw(x, y, 0) == pytest.approx(np.linalg.norm(x - y), rel=1e-12)
    with pytest.raises(ValueError, match="radius"):
        er.sakoe_chiba_dtw(x, y, -1)


@pytest.mark.reference
@pytest.mark.parametrize("pair", list(PAIRS))
@pytest.mark.parametrize("radius", [0, 2, 5])
def test_sakoe_chiba_beside_tslearn(pair, radius, reference_peer):
    metrics = reference_peer("tslearn.metrics")
    x, y = PAIRS[pair]
    want_mask = admissible(metrics.sakoe_chiba_mask(len(x), len(y), radius))
    np.testing.assert_array_equal(er.sakoe_chiba_mask(len(x), len(y), radius), want_mask)
    want = metrics.dtw(x, y, global_constraint="sakoe_chiba", sakoe_chiba_radius=radius)
    assert er.sakoe_chiba_dtw(x, y, radius) == pytest.approx(want, rel=1e-10)


@pytest.mark.reference
@pytest.mark.parametrize("pair", list(PAIRS))
@pytest.mark.parametrize("slope", [2.0, 3.0])
def test_itakura_beside_tslearn(pair, slope, reference_peer):
    metrics = reference_peer("tslearn.metrics")
    x, y = PAIRS[pair]
    if max(len(x), len(y)) > slope * min(len(x), len(y)):
        pytest.skip("no admissible path at this slope")
    want_mask = admissible(metrics.itakura_mask(len(x), len(y), slope))
    np.testing.assert_array_equal(er.itakura_mask(len(x), len(y), slope), want_mask)
    want = metrics.dtw(x, y, global_constraint="itakura", itakura_max_slope=slope)
    assert er.itakura_dtw(x, y, slope) == pytest.approx(want, rel=1e-10)
    assert er.dtw(x, y) == pytest.approx(metrics.dtw(x, y), rel=1e-10)


@pytest.mark.parametrize("offset", [-20.0, 10.0, 35.0])
def test_itakura_offset_moves_the_parallelogram_and_keeps_a_path(offset):
    x, y = PAIRS["equal"]
    base = er.itakura_mask(40, 40, 2.0)
    moved = er.itakura_mask(40, 40, 2.0, offset)
    shift = int(round(offset / 100 * 40))
    # Inner columns hold the base mask's column `shift` places earlier.
    inner = range(max(shift, 1), min(40 + shift, 39))
    for j in inner:
        np.testing.assert_array_equal(moved[:, j], base[:, j - shift])
    assert moved[0, 0] and moved[-1, -1]
    got = er.itakura_dtw(x, y, 2.0, offset)
    assert np.isfinite(got)
    assert got == pytest.approx(dtw_reference(x, y, moved), rel=1e-12)


def test_itakura_refuses_a_slope_below_one():
    with pytest.raises(ValueError, match="slope"):
        er.itakura_dtw(*PAIRS["equal"], 0.5)


def test_manhattan_refuses_unequal_lengths_and_never_truncates():
    x, y = PAIRS["equal"]
    assert er.manhattan(x, y) == pytest.approx(np.abs(x - y).sum(), rel=1e-12)
    with pytest.raises(ValueError, match="differ in length"):
        er.manhattan(x, y[:-1])


@pytest.mark.parametrize(
    "a,b",
    [
        ("", ""),
        ("abc", ""),
        ("ca", "abc"),  # OSA gives 3 where unrestricted Damerau-Levenshtein gives 2
        ("kitten", "sitting"),
        ("abcdef", "badcfe"),
        ("martha", "marhta"),
        ("dixon", "dicksonx"),
        ("jellyfish", "smellyfish"),
        ("aaaa", "aaab"),
        ("a", "b"),
    ],
)
def test_edit_and_jaro_winkler_distances_beside_rapidfuzz(a, b):
    distance = optional_stacks.need("test", "rapidfuzz.distance")
    assert er.dl(a, b) == distance.OSA.distance(a, b)
    assert er.jaro_winkler(a, b) == pytest.approx(distance.JaroWinkler.distance(a, b), abs=1e-12)


def test_numeric_series_compare_by_value():
    x = np.array([1.0, 2.0, 3.0, 4.0])
    y = np.array([2.0, 1.0, 3.0, 4.0])
    assert er.dl_values(x, y) == 1.0  # one transposition
    assert er.jaro_winkler_values(x, x) == 0.0


def sbd_reference(x, y):
    cc = np.correlate(x, y, "full")
    return 1.0 - cc.max() / (np.linalg.norm(x) * np.linalg.norm(y))


@pytest.mark.parametrize("n,m", [(50, 50), (64, 40), (700, 700)])
def test_sbd_matches_numpy_cross_correlation(n, m):
    x = np.random.default_rng(n).normal(size=n)
    y = np.random.default_rng(m + 3).normal(size=m)
    assert er.sbd(x, y) == pytest.approx(sbd_reference(x, y), rel=1e-10, abs=1e-12)


def test_sbd_is_zero_for_a_shifted_scaled_copy_and_nan_without_energy():
    x = np.concatenate([np.zeros(5), np.sin(np.linspace(0, 3, 30)), np.zeros(5)])
    y = 3.0 * np.roll(x, 4)
    assert er.sbd(x, y) == pytest.approx(0.0, abs=1e-12)
    assert np.isnan(er.sbd(x, np.zeros(10)))
    assert np.isnan(er.sbd(np.array([]), x))
