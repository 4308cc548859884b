import random

import numpy as np
import pytest
from sklearn.base import clone

from quilta_ts_libs.deps.vorn.time_series.augmentor._base import BaseAugmentor
from quilta_ts_libs.deps.vorn.time_series.augmentor._jitter import Jitter, _jitter
from quilta_ts_libs.deps.vorn.time_series.augmentor._noise import Noise, _augment_noise
from quilta_ts_libs.deps.vorn.time_series.augmentor._ramp_fault import RampFault
from quilta_ts_libs.deps.vorn.time_series.augmentor._spike_fault import ExtremeOutlier
from quilta_ts_libs.deps.vorn.time_series.augmentor._spread_fault import SpreadFault

N = 40
RS = np.random.RandomState


def series(n=N, seed=0):
    """Column 0: a noisy level near 100, column 1: a sine, column 2: untouched noise."""
    rng = RS(seed)
    return np.c_[100 + rng.normal(size=n), np.sin(np.arange(n) / 3.0), rng.normal(size=n) / 3]


def local_std(x):
    return np.array([np.std(x[max(i - 10, 0):min(i + 10, len(x))]) for i in range(len(x))])


AUGMENTORS = {
    "noise": lambda **kw: Noise([0], [1], **kw),
    "jitter": lambda **kw: Jitter([0], [1], **kw),
    "spike": lambda **kw: ExtremeOutlier([0], [1], **kw),
    "ramp": lambda **kw: RampFault([0], [1], **kw),
    "spread": lambda **kw: SpreadFault([0], [1], **kw),
}
PARAM_NAMES = {
    "noise": ["distr", "feature_columns", "kind", "loc", "normalize", "prob", "repeats", "scale",
              "seed", "target_columns"],
    "jitter": ["feature_columns", "loc", "random_state", "sigma", "target_columns"],
    "spike": ["feature_columns", "outlier_factor", "prob", "random_state", "target_columns"],
    "ramp": ["feature_columns", "outlier_factor", "ramp_fault_ts", "random_state",
             "target_columns"],
    "spread": ["feature_columns", "outlier_factor", "random_state", "target_columns",
               "timestamps"],
}


@pytest.mark.parametrize("name", sorted(AUGMENTORS))
def test_common_behaviour(name):
    make = AUGMENTORS[name]
    X = series()
    original = X.copy()
    numpy_state, host_state = np.random.get_state(), random.getstate()
    augmentor = make()
    assert isinstance(augmentor, BaseAugmentor) and sorted(augmentor.get_params()) == \
        PARAM_NAMES[name]
    assert augmentor.fit(X) is augmentor
    out = augmentor.transform(X)
    # only the chosen columns change; the others keep every bit; the input is untouched
    assert out.shape == X.shape and out.dtype == X.dtype
    np.testing.assert_array_equal(out[:, 2], X[:, 2])
    assert not np.array_equal(out[:, :2], X[:, :2])
    np.testing.assert_array_equal(X, original)
    # an integer seed gives the same result every call; the process-wide generators are unused
    np.testing.assert_array_equal(make().fit_transform(X), out)
    after = np.random.get_state()
    assert after[0] == numpy_state[0] and after[2:] == numpy_state[2:]
    np.testing.assert_array_equal(after[1], numpy_state[1])
    assert random.getstate() == host_state
    copy = clone(augmentor)
    assert copy.get_params() == augmentor.get_params() and copy is not augmentor
    with pytest.raises(ValueError):  # no column chosen
        type(augmentor)([], []).transform(X)


@pytest.mark.parametrize("name", ["noise", "jitter", "spike"])
def test_empty_and_integer_arrays(name):
    make = AUGMENTORS[name]
    empty = np.empty((0, 3))
    assert make().transform(empty).shape == (0, 3)
    X = np.arange(60, dtype=np.int64).reshape(20, 3) * 10
    out = make().transform(X)
    assert out.dtype == np.int64
    np.testing.assert_array_equal(out, make().transform(X.astype(float)).astype(np.int64))


# --- noise ---------------------------------------------------------------------------------


def test_noise_defaults_against_the_seeded_draws():
    X = series()
    out = Noise(target_columns=[1]).transform(X)
    standard = RS(1).normal(size=(N, 1)).ravel()
    for c in (0, 1):  # same draws in every column, scaled by the column's own range
        spread = X[:, c].max() - X[:, c].min()
        np.testing.assert_allclose(out[:, c], X[:, c] + 0.1 * standard * spread, rtol=1e-14)


@pytest.mark.parametrize(
    "settings",
    [dict(prob=0.5, loc=(-1.0, 1.0), scale=[0.5, 2.0], distr="laplace", normalize=False),
     dict(prob=0.3, loc=0.2, scale=(0.1, 0.3), distr="uniform", kind="multiplicative"),
     dict(prob=0.7, distr="gausian", normalize=True)],  # a misspelt name draws uniformly
    ids=["laplace-drawn-shifts", "uniform-relative", "misspelt"],
)
def test_noise_options_against_the_seeded_draws(settings):
    X = series()
    x = X[:, 1]
    out = Noise([1], [1], seed=3, **settings).transform(X)
    selected = RS(3).uniform(size=N) <= settings["prob"]
    m = int(selected.sum())
    rand = RS(3)

    def per_row(value):
        if isinstance(value, tuple):
            return rand.uniform(value[0], value[1], size=m)
        if isinstance(value, list):
            return rand.choice(value, size=m)
        return np.full(m, value)

    loc, scale = per_row(settings.get("loc", 0.0)), per_row(settings.get("scale", 0.1))
    if settings["distr"] == "laplace":
        standard = rand.laplace(size=m)
    elif settings["distr"] == "gaussian":
        standard = rand.normal(size=m)
    else:
        standard = rand.uniform(-np.sqrt(3), np.sqrt(3), size=m)
    noise = standard * scale + loc
    picked = x[selected]
    if settings.get("kind", "additive") != "additive":
        expected = picked * (1.0 + noise)
    elif settings.get("normalize", True):
        expected = picked + noise * (picked.max() - picked.min())
    else:
        expected = picked + noise
    np.testing.assert_allclose(out[selected, 1], expected, rtol=1e-13)
    np.testing.assert_array_equal(out[~selected, 1], x[~selected])


def test_noise_edges():
    X = series()
    np.testing.assert_array_equal(Noise([1], [1], prob=0.0).transform(X), X)
    np.testing.assert_array_equal(Noise([1], [1], prob=-1.0).transform(X), X)
    constant = np.c_[np.full(N, 5.0), X[:, 1]]
    np.testing.assert_array_equal(Noise().transform(constant)[:, 0], constant[:, 0])
    with_nan = X.copy()
    with_nan[4, 1] = np.nan
    # the range is that of the known selected values: the missing value stays, the others
    # get their noise as if it were not there
    noisy = Noise([1], [1]).transform(with_nan)[:, 1]
    assert np.flatnonzero(np.isnan(noisy)).tolist() == [4]
    known = np.delete(X[:, 1], 4)
    draws = np.delete(RS(1).normal(size=N), 4)
    np.testing.assert_allclose(np.delete(noisy, 4), known + 0.1 * draws * np.ptp(known))
    kept = Noise([1], [1], normalize=False).transform(with_nan)[:, 1]
    assert np.isnan(kept).sum() == 1 and np.isnan(kept[4])
    np.testing.assert_array_equal(Noise([1], [1], repeats=0).transform(X), X)
    column = np.array([1.0, 2.0, 4.0])
    doubled = _augment_noise(column, "gaussian", 0.0, 0.1, "additive", False, 1, 2, 1.0)
    assert doubled.shape == (6,)
    np.testing.assert_allclose(doubled, np.repeat(column, 2) + 0.1 * RS(1).normal(size=6))
    with pytest.raises(ValueError, match="repeats=2"):
        Noise(repeats=2).transform(X)
    with pytest.raises(IndexError):
        Noise(loc=(1.0,)).transform(X)


# --- jitter --------------------------------------------------------------------------------


def test_jitter_defaults_generators_and_sigma():
    X = series()
    out = Jitter([0], [1]).transform(X)
    draws = RS(1).normal(0.0, 0.03, size=N)
    for c in (0, 1):
        np.testing.assert_allclose(out[:, c], X[:, c] + draws, rtol=1e-15)
    shared = RS(5)
    first, second = (Jitter([0], [1], random_state=shared).transform(X) for _ in range(2))
    reference = RS(5)
    for out_ in (first, second):
        for c in (0, 1):  # columns in index order, one after another
            np.testing.assert_allclose(out_[:, c], X[:, c] + reference.normal(0, 0.03, N))
    np.testing.assert_array_equal(Jitter([1], [1], sigma=0, loc=0.5).transform(X)[:, 1],
                                  X[:, 1] + 0.5)
    assert np.isnan(_jitter(np.array([1.0, np.nan]), 0.0, 1, 0.1)[1])
    with pytest.raises(ValueError):
        Jitter(sigma=-1.0).transform(X)


# --- spikes --------------------------------------------------------------------------------


def test_spikes_against_the_seeded_draws_and_local_deviations():
    X = series()
    out = ExtremeOutlier([0], [1]).transform(X)
    rng = RS(1)
    signs = rng.choice([-1, 1], size=N)
    spiked = rng.choice(2, size=N, p=[0.7, 0.3]).astype(bool)
    assert 0 < spiked.sum() < N
    for c in (0, 1):  # same positions and signs, sizes from each column's own deviation
        spikes = signs * 8 * local_std(X[:, c])
        expected = np.where(spiked, spikes, X[:, c]).astype(np.float32)
        np.testing.assert_array_equal(out[:, c], expected.astype(np.float64))
    # spikes sit around zero, not around the level of the series
    assert np.all(np.abs(out[spiked, 0]) < 40) and np.all(out[~spiked, 0] > 90)


def test_spike_edges():
    X = series()
    kept = ExtremeOutlier([1], [1], prob=0).transform(X)[:, 1]
    np.testing.assert_array_equal(kept, X[:, 1].astype(np.float32))
    every = ExtremeOutlier([1], [1], prob=1).transform(X)[:, 1]
    signs = RS(1).choice([-1, 1], size=N)
    np.testing.assert_array_equal(every, (signs * 8 * local_std(X[:, 1])).astype(np.float32))
    assert np.all(ExtremeOutlier(prob=1).transform(np.full((12, 1), 3.0)) == 0)
    assert ExtremeOutlier(prob=1).transform(np.array([[7.0]]))[0, 0] == 0
    with_nan = X.copy()
    with_nan[20, 1] = np.nan
    spiked = ExtremeOutlier([1], [1], prob=1).transform(with_nan)[:, 1]
    # the missing value stays missing and is left out of its neighbours' deviations
    assert np.flatnonzero(np.isnan(spiked)).tolist() == [20]
    nan_std = np.array([np.nanstd(with_nan[max(i - 10, 0):min(i + 10, N), 1]) for i in range(N)])
    np.testing.assert_array_equal(np.delete(spiked, 20),
                                  np.delete((signs * 8 * nan_std).astype(np.float32), 20))
    with pytest.raises(ValueError, match="probabilities"):
        ExtremeOutlier(prob=1.5).transform(X)
    # None: one stream that the columns continue, so the columns differ
    free = ExtremeOutlier([0], [1], prob=1, random_state=None).transform(X)
    fixed = ExtremeOutlier([0], [1], prob=1).transform(X)
    assert np.array_equal(np.sign(fixed[:, 0]), np.sign(fixed[:, 1]))
    assert not np.array_equal(np.sign(free[:, 0]), np.sign(free[:, 1]))


# --- ramps ---------------------------------------------------------------------------------


def test_random_ramp_against_the_seeded_draws():
    X = series()
    out = RampFault([0], [1]).transform(X)
    rng = RS(1)
    start = rng.choice(N - 10)
    sign = rng.choice([-1, 1])
    ramp = np.zeros(N)
    ramp[start:start + 10] = sign * 8 * np.arange(10)
    for c in (0, 1):
        np.testing.assert_array_equal(out[:, c], X[:, c] + ramp)
    # a column of 11 rows leaves room for start 0 only; the last row is never touched
    short = np.zeros((11, 1))
    assert RampFault().transform(short)[10, 0] == 0 and RampFault().transform(short)[0, 0] == 0
    with pytest.raises(ValueError):
        RampFault().transform(np.zeros((10, 1)))


@pytest.mark.parametrize(
    "pairs, rows_changed",
    [([(2, 6), (4, 9)], list(range(3, 9))),  # overlapping ramps add up
     ([(1, 4), (10, 13), (20, 23)], [2, 3, 11, 12, 21, 22]),
     ([(5, 5), (7, 3)], []),  # end at or below start: nothing
     ([(6, 7)], [])],  # a single row receives 0
)
def test_given_ramps_all_run_one_way(pairs, rows_changed):
    X = series()
    out = RampFault([1], [1], ramp_fault_ts=pairs, outlier_factor=2).transform(X)
    sign = RS(1).choice([-1, 1])  # reseeded before every pair
    expected = X[:, 1].copy()
    for start, end in pairs:
        expected[start:end] += sign * 2 * np.arange(max(end - start, 0))
    np.testing.assert_array_equal(out[:, 1], expected)
    assert np.flatnonzero(out[:, 1] != X[:, 1]).tolist() == rows_changed


def test_ramp_on_integers():
    sign = RS(1).choice([-1, 1])
    X = np.zeros((20, 1), dtype=np.int64)
    out = RampFault(ramp_fault_ts=[(0, 4)]).transform(X)
    assert out.dtype == np.int64
    assert out[:5, 0].tolist() == [0, 8 * sign, 16 * sign, 24 * sign, 0]
    # a fractional slope is added in floating point; the integer column takes the sums as
    # the other augmentors' values are taken (converted to its element type)
    half = RampFault(ramp_fault_ts=[(0, 4)], outlier_factor=0.5).transform(X + 10)
    assert half.dtype == np.int64
    assert half[:5, 0].tolist() == np.trunc(10 + sign * np.r_[0, 0.5, 1, 1.5, 0]).tolist()


# --- spread --------------------------------------------------------------------------------


def magnified(x, start, end, factor):
    y = x.astype(np.float64).copy()
    for i in range(start, end):
        step = x[i] - x[i - 1] if i > 0 else 0.0
        y[i] = x[i] + (factor - 1) * step
    return y


def test_random_spread_against_the_seeded_draw():
    X = series()
    out = SpreadFault([0], [1]).transform(X)
    start = random.Random(1).choice(range(N - 10))
    for c in (0, 1):
        expected = magnified(X[:, c], start, start + 10, 8).astype(np.float32)
        np.testing.assert_array_equal(out[:, c], expected)
    assert start + 10 < N


@pytest.mark.parametrize(
    "pairs",
    [[(3, 9)], [(0, 5)], [(2, 6), (4, 9)], [(6, 6), (8, 2)]],
    ids=["inside", "from-row-0", "overlapping", "empty"],
)
def test_given_spreads(pairs):
    X = series()
    out = SpreadFault([1], [1], timestamps=pairs, outlier_factor=3).transform(X)
    expected = X[:, 1].copy()
    for start, end in pairs:
        expected = magnified(expected, start, end, 3)
    np.testing.assert_array_equal(out[:, 1], expected.astype(np.float32))


def test_spread_edges():
    x = np.r_[np.zeros(5), np.ones(10)][:, None]
    out = SpreadFault(timestamps=[(2, 12)]).transform(x)[:, 0]
    assert np.flatnonzero(out != x[:, 0]).tolist() == [5] and out[5] == 8.0  # only the jump
    X = series()
    np.testing.assert_array_equal(SpreadFault([1], [1], outlier_factor=1).transform(X)[:, 1],
                                  X[:, 1].astype(np.float32))
    with_nan = X.copy()
    with_nan[4, 1] = np.nan
    out = SpreadFault([1], [1], timestamps=[(2, 8)]).transform(with_nan)[:, 1]
    # the missing value stays missing; the point after it has no step and keeps its value
    assert np.flatnonzero(np.isnan(out)).tolist() == [4]
    assert out[5] == np.float32(with_nan[5, 1])
    expected = magnified(X[:, 1], 2, 8, 8)
    np.testing.assert_array_equal(np.delete(out, [4, 5]),
                                  np.delete(expected.astype(np.float32), [4, 5]))
    shared = random.Random(9)
    first = SpreadFault([0], [1], random_state=shared).transform(X)
    assert not np.array_equal(first, SpreadFault([0], [1], random_state=shared).transform(X))
