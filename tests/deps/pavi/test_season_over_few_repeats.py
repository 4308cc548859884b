"""A smooth season that repeats only a few times within the values is read at its period.

The period picker refines a season on the comb of its autocorrelation at the period's multiples. The
autocorrelation of n values at lag L carries the taper (n - L) / n, and where a smooth season repeats two
to five times that taper tilts its broad hill towards shorter lags: a weekly sine over two weeks of hourly
values was read at 161-163, a season of 100 over 210 values at 96-99, sines over 2-2.5 repeats 3 % short
and over 2.5-3.2 repeats 1.2 % short (the median of 40). The sum over a stretch that is not a whole number
of periods tilts it too. The comb now reads, at each lag, the correlation of the values with those that
lag later (each stretch with its own mean and spread). Seasons with a sharp edge (a sawtooth, a square
wave) have sharp hills and were read at their period before as now. The comb's window, two values either
side of a short hill, reached half of a hill of 4: quarterly values on a growing level were read at 2 (up
to 13 of 100); it now sharpens the hill's lag and never reaches half or twice it. A season read a value or
two over the greatest season allowed (a week capped at 168 and read at 169) is read within it, not dropped:
read at its period, a season capped at its own length went without a season more often than when it was
read short.

Each property is judged over generated series of ordinary parts (smooth seasons of three shapes, periods
of 20-1 200 values, noise, some with a trend).
"""

import re
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

_SMOOTH = {
    "sine": lambda ph: np.sin(2 * np.pi * ph),
    "two harmonics": lambda ph: np.sin(2 * np.pi * ph) + 0.5 * np.cos(4 * np.pi * ph + 1.0),
    "bell": lambda ph: np.exp(-(((ph - 0.5) / 0.15) ** 2)),
}


def _season_length(y):
    found = forecasters.period_picker().get_multi_season_length(1, np.asarray(y, float).tolist())
    return found[0] if found else -1


def _series(rng, shape, repeats):
    period = int(np.exp(rng.uniform(np.log(20), np.log(1200))))
    n = int(period * rng.uniform(*repeats))
    t = np.arange(n) + int(rng.integers(0, period))
    y = 10 * _SMOOTH[shape]((t % period) / period) + rng.choice([0.3, 1.0, 2.0]) * rng.normal(0, 1, n)
    if rng.random() < 0.3:
        y += rng.uniform(-0.02, 0.02) * np.arange(n)
    return y, period


@pytest.mark.parametrize("repeats", [(2.05, 2.5), (2.5, 3.2), (3.2, 5.0)], ids=["2-2.5", "2.5-3.2", "3.2-5"])
@pytest.mark.parametrize("shape", sorted(_SMOOTH))
def test_a_smooth_season_over_few_repeats_is_read_at_its_period(shape, repeats):
    rng = np.random.default_rng(sorted(_SMOOTH).index(shape) * 10 + int(repeats[0] * 10))
    off, missed = [], 0
    for _ in range(40):
        y, period = _series(rng, shape, repeats)
        got = _season_length(y)
        if abs(got - period) > 0.2 * period:
            missed += 1
            continue
        off.append((got - period, period))
    assert missed <= 20, f"{missed} of 40 seasons not found"  # finding them is judged elsewhere
    relative = np.array([d / p for d, p in off])
    close = sum(abs(d) <= max(1.0, 0.01 * p) for d, p in off)
    # The taper read each hill short: the errors leaned one way.
    assert abs(np.median(relative)) <= 0.003, f"median error {100 * np.median(relative):+.2f} % of the period"
    assert close >= 0.8 * len(off), f"{close} of {len(off)} within a value or 1 % of the period"


def test_quarterly_values_on_a_growing_level_are_read_at_four():
    rng = np.random.default_rng(4)
    shown = {}
    for _ in range(80):
        n = int(rng.integers(60, 161))
        t = np.arange(n)
        swing = 1 + rng.uniform(0.1, 0.3) * np.sin(2 * np.pi * t / 4 + rng.uniform(0, 2 * np.pi))
        y = 100 * np.exp(rng.uniform(0.01, 0.04) * t) * swing * np.exp(rng.normal(0, 0.03, n))
        got = _season_length(y)
        shown[got] = shown.get(got, 0) + 1
    assert shown == {4: 80}, shown


@pytest.mark.parametrize("shape", sorted(_SMOOTH))
def test_a_season_read_just_over_its_cap_is_read_within_it(shape):
    rng = np.random.default_rng(sorted(_SMOOTH).index(shape) + 77)
    judged = 0
    for _ in range(100):
        period = int(rng.integers(60, 700))
        n = int(period * rng.uniform(2.5, 4.0))
        t = np.arange(n) + int(rng.integers(0, period))
        y = 10 * _SMOOTH[shape]((t % period) / period) + rng.choice([0.3, 1.0, 2.0]) * rng.normal(0, 1, n)
        free = _season_length(y)
        if not period < free <= period * 1.02:
            continue
        judged += 1
        capped = forecasters.period_picker(max_season_length=period).get_multi_season_length(1, y.tolist())
        assert capped and 0.97 * period <= capped[0] <= period, (period, free, capped)
    assert judged >= 5, judged


def test_holt_winters_capped_at_a_week_shows_a_season_over_three_weeks():
    rng = np.random.default_rng(168)
    shown = []
    for _ in range(20):
        n = int(168 * rng.uniform(3.0, 3.9))
        k = np.arange(n) + int(rng.integers(0, 168))
        y = 50 + 5 * (np.sin(2 * np.pi * k / 168) + 0.4 * np.cos(4 * np.pi * k / 168 + 1)) + rng.normal(0, 1, n)
        model = forecasters.hws(samples_per_season=168, initial_training_seasons=2, compute_seasonality=True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.update_model(list(range(n)), y.tolist())
        shown.append(_shown_season(model))
    assert all(163 <= s <= 168 for s in shown), shown


def _shown_season(model):
    found = re.findall(r"season=(-?\d+)", str(model))
    return int(found[-1]) if found else 0


@pytest.mark.parametrize("weeks", [2.1, 3.0])
def test_holt_winters_shows_a_weekly_season_given_two_or_three_weeks_in_one_call(weeks):
    rng = np.random.default_rng(int(weeks * 10))
    shown = []
    for _ in range(4):
        n = int(168 * weeks)
        t = np.arange(n) + int(rng.integers(0, 168))
        y = 50 + 10 * np.sin(2 * np.pi * t / 168) + rng.normal(0, 1, n)
        model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.update_model(list(range(n)), y.tolist())
        shown.append(_shown_season(model))
    assert all(abs(s - 168) <= 2 for s in shown), shown
