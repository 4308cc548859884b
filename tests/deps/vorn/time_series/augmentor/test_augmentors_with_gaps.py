"""Augmentors on series with missing values: every known value the augmentor plants no fault on
is kept, every missing value stays missing, and the faults are planted at the share and of the
size they have on the complete series."""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.time_series.augmentor import (
    ExtremeOutlier,
    Jitter,
    Noise,
    RampFault,
    SpreadFault,
)

N = 600


def complete_series(seed):
    """Two columns: a seasonal level near 300 with noise, and a random walk."""
    rng = np.random.default_rng(seed)
    t = np.arange(N)
    return np.c_[300 + 3 * np.sin(2 * np.pi * t / 52) + rng.normal(size=N),
                 rng.normal(size=N).cumsum()]


def gap_mask(seed, share, runs):
    """(N, 2) mask of missing values, `share` of each column: scattered, or in runs of 2 to 30
    rows."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((N, 2), dtype=bool)
    target = max(1, int(round(share * N)))
    for column in range(2):
        if not runs:
            mask[rng.choice(N, size=target, replace=False), column] = True
            continue
        while mask[:, column].sum() < target:
            length = int(rng.integers(2, 31))
            start = int(rng.integers(0, N - length))
            mask[start:start + min(length, target - mask[:, column].sum()), column] = True
    return mask


def cases():
    out = []
    for k, share in enumerate((0.01, 0.05, 0.1, 0.2)):
        for runs in (False, True):
            for seed in range(3):
                out.append((share, runs, 10 * k + 2 * seed + runs))
    return out


CASES = cases()


def with_gaps(share, runs, seed):
    complete = complete_series(seed)
    mask = gap_mask(seed + 1000, share, runs)
    gappy = complete.copy()
    gappy[mask] = np.nan
    return complete, gappy, mask


def check_gaps_and_kept(out, gappy, mask, planted, precision=np.float64):
    """Missing values stay missing; known values outside `planted` are the input's (after the
    augmentor's precision)."""
    assert np.isnan(out[mask]).all()
    known = ~mask
    assert not np.isnan(out[known]).any()
    kept = known & ~planted
    np.testing.assert_array_equal(out[kept], gappy[kept].astype(precision))


@pytest.mark.parametrize("share, runs, seed", CASES)
@pytest.mark.parametrize("settings", [
    {}, {"prob": 0.5}, {"prob": 0.2, "kind": "multiplicative"}, {"normalize": False},
    {"loc": (0.0, 0.1), "scale": [0.1, 0.2], "distr": "laplace"},
])
def test_noise(settings, share, runs, seed):
    complete, gappy, mask = with_gaps(share, runs, seed)
    augmentor = Noise([0], [1], seed=seed, **settings)
    on_complete = augmentor.transform(complete)
    out = augmentor.transform(gappy)
    planted = on_complete != complete  # the selected values: the mask depends on the seed alone
    check_gaps_and_kept(out, gappy, mask, planted)
    known = ~mask
    noise_complete = on_complete - complete
    noise = out - gappy
    if settings.get("kind", "additive") != "additive" or settings.get("normalize") is False:
        np.testing.assert_allclose(noise[known], noise_complete[known], rtol=1e-9, atol=1e-12)
        return
    # normalised: the draws of the complete series, scaled by the range of the known selected
    # values of the column instead of the range of all selected values
    for column in range(2):
        selected = planted[:, column]
        ratio = np.ptp(gappy[selected & known[:, column], column]) / np.ptp(
            complete[selected, column])
        assert 0.5 < ratio <= 1.0
        rows = known[:, column]
        np.testing.assert_allclose(noise[rows, column], noise_complete[rows, column] * ratio,
                                   rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("share, runs, seed", CASES)
def test_jitter(share, runs, seed):
    complete, gappy, mask = with_gaps(share, runs, seed)
    augmentor = Jitter([0], [1], sigma=0.5, random_state=seed)
    on_complete = augmentor.transform(complete)
    out = augmentor.transform(gappy)
    check_gaps_and_kept(out, gappy, mask, np.ones_like(mask))
    np.testing.assert_allclose((out - gappy)[~mask], (on_complete - complete)[~mask], atol=1e-12)


@pytest.mark.parametrize("share, runs, seed", CASES)
@pytest.mark.parametrize("prob", [0.3, 0.05, 1.0])
def test_extreme_outlier(prob, share, runs, seed):
    complete, gappy, mask = with_gaps(share, runs, seed)
    augmentor = ExtremeOutlier([0], [1], prob=prob, random_state=seed)
    on_complete = augmentor.transform(complete)
    out = augmentor.transform(gappy)
    # the decisions depend on the seed alone: the complete series shows where spikes go
    spiked = on_complete != complete.astype(np.float32)
    check_gaps_and_kept(out, gappy, mask, spiked, np.float32)
    known = ~mask
    planted = spiked & known
    assert (out[planted] != gappy[planted].astype(np.float32)).all()
    # the planted share among the known values is the complete series' share
    share_complete = spiked.mean()
    assert abs(planted.sum() / known.sum() - share_complete) < 0.05
    # each spike: sign x 8 x the deviation of the known values of its window (numpy.nanstd)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for column in range(2):
            x = gappy[:, column]
            deviation = np.array([np.nanstd(x[max(i - 10, 0):min(i + 10, N)]) for i in range(N)])
            rows = planted[:, column]
            expected = np.sign(on_complete[rows, column]) * 8 * deviation[rows]
            np.testing.assert_allclose(out[rows, column], expected, rtol=1e-6, atol=1e-6)
    # and of the size they have on the complete series
    size = np.abs(out[planted]).mean() / np.abs(on_complete[planted]).mean()
    assert 0.8 < size < 1.2


@pytest.mark.parametrize("share, runs, seed", CASES)
@pytest.mark.parametrize("stretches", [[], [(5, 60), (200, 230), (590, 599)]])
def test_ramp_fault(stretches, share, runs, seed):
    complete, gappy, mask = with_gaps(share, runs, seed)
    augmentor = RampFault([0], [1], ramp_fault_ts=stretches, outlier_factor=0.75,
                          random_state=seed)
    on_complete = augmentor.transform(complete)
    out = augmentor.transform(gappy)
    ramp = on_complete - complete
    check_gaps_and_kept(out, gappy, mask, ramp != 0)
    np.testing.assert_allclose((out - gappy)[~mask], ramp[~mask], atol=1e-9)


@pytest.mark.parametrize("share, runs, seed", CASES)
@pytest.mark.parametrize("stretches", [[], [(0, 60), (200, 230), (590, 599)]])
def test_spread_fault(stretches, share, runs, seed):
    complete, gappy, mask = with_gaps(share, runs, seed)
    augmentor = SpreadFault([0], [1], timestamps=stretches, outlier_factor=2.5,
                            random_state=seed)
    on_complete = augmentor.transform(complete)
    out = augmentor.transform(gappy)
    in_stretch = np.zeros(N, dtype=bool)
    if stretches:
        for start, end in stretches:
            in_stretch[start:end] = True
    else:
        in_stretch = (on_complete != complete.astype(np.float32)).any(axis=1)
        assert in_stretch.sum() <= 10
    planted = np.repeat(in_stretch[:, None], 2, axis=1)
    check_gaps_and_kept(out, gappy, mask, planted, np.float32)
    # a stretch point whose previous row is known moves as on the complete series; one whose
    # previous row is missing has no step and keeps its value
    previous_known = np.r_[np.ones((1, 2), bool), ~mask[:-1]]
    moved = planted & ~mask & previous_known
    np.testing.assert_array_equal(out[moved], on_complete[moved])
    stepless = planted & ~mask & ~previous_known
    np.testing.assert_array_equal(out[stepless], gappy[stepless].astype(np.float32))


def test_weekly_co2_keeps_every_known_week():
    """statsmodels' weekly co2 series with its 59 missing weeks, under the defaults of every
    augmentor (and the noise at half the weeks)."""
    from statsmodels.datasets import co2

    y = co2.load_pandas().data["co2"].to_numpy()
    X = np.c_[y, y]
    missing = np.isnan(X)
    assert missing[:, 0].sum() == 59
    for augmentor in (Noise(), Noise(prob=0.5), Jitter(), ExtremeOutlier(), RampFault(),
                      SpreadFault()):
        out = augmentor.transform(X)
        assert (np.isnan(out) == missing).all(), type(augmentor).__name__
    spiked = ExtremeOutlier().transform(X)[:, 0] != y.astype(np.float32)
    assert 0.27 < spiked[~missing[:, 0]].mean() < 0.33


@pytest.mark.parametrize("augmentor, float_sum", [
    (RampFault(ramp_fault_ts=[(3, 9)], outlier_factor=0.5),
     lambda x, sign: x + sign * 0.5 * np.r_[np.zeros(3), np.arange(6), np.zeros(11)]),
    (SpreadFault(timestamps=[(3, 9)], outlier_factor=1.5),
     lambda x, sign: np.where((np.arange(20) >= 3) & (np.arange(20) < 9),
                              x + 0.5 * np.diff(np.r_[x[0], x]), x)),
])
@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.uint16])
def test_fractional_factors_on_integer_columns_work_in_floating_point(augmentor, float_sum, dtype):
    """The sums are taken in floating point and the column takes them in its element type (as
    numpy converts them), where they raised numpy's casting error."""
    x = (np.arange(20) ** 2 % 17 + 5).astype(dtype)
    out = augmentor.transform(x[:, None])
    assert out.dtype == dtype
    sign = np.random.RandomState(1).choice([-1, 1])
    np.testing.assert_array_equal(out[:, 0], float_sum(x.astype(np.float64), sign).astype(dtype))


@pytest.mark.parametrize("name, settings", [("Noise", {"prob": 0.5}), ("Jitter", {}),
                                            ("RampFault", {"outlier_factor": 0.5})])
def test_the_augmentor_blocks_keep_the_known_values_as_their_augmentors(name, settings):
    from quilta_ts_libs.deps.belcar_ts.blocks import augmentors as blocks
    from quilta_ts_libs.deps.vorn.time_series import augmentor

    complete, gappy, mask = with_gaps(0.1, True, 4)
    out = np.asarray(getattr(blocks, name)(**settings).fit(gappy).transform(gappy), dtype=float)
    expected = getattr(augmentor, name)(**settings).transform(gappy)
    np.testing.assert_array_equal(out, expected)
    assert (np.isnan(out) == mask).all()
