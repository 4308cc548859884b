"""A season that repeats twice within the values is judged on the values, not on their padding.

The period picker pads the values to a power of two and reads each periodogram bin as the period
npad / k. It dropped every bin whose period was over half the values, and at the lowest bins that
period says more of the padding than of the season (bin 2 of 2 048 stands for anything from 819 to
1 365 values): a season of 1 000 was never found on 2 000-2 047 values and was on 2 048. The
selection's Holt-Winters candidate over a counter that resets every 1 000 values estimated at 2 026
values and went on without the season for 1 000 values more, 20-40 deviations off. Such a bin is now
looked at where its period found repeats twice within the values and its autocorrelation hill is strong
(the highest lag of its window, not the wiggle of noise nearest its centre), where the values one period
apart follow each other closely, and only where no other bin shows a season on the values or their
logarithm; a random walk shows a season there less often than at the bin of half the values on 2^m values,
which is judged as before.

Each property is judged over generated streams of ordinary parts (seasons of four shapes over 2-2.6
periods, walks and AR(1) 0.99 noise), on both sides of a power of two.
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

_SHAPES = {
    "sine": lambda ph: np.sin(2 * np.pi * ph),
    "sawtooth": lambda ph: ph,
    "square": lambda ph: (ph < 0.5).astype(float),
    "peak": lambda ph: np.exp(-(((ph - 0.5) / 0.08) ** 2)),
}


def _season_length(y):
    found = forecasters.period_picker().get_multi_season_length(1, np.asarray(y, float).tolist())
    return found[0] if found else -1


def _season(rng, shape):
    """2^m values of a season repeated 2.05-2.6 times, its swing 10, noise 0.3-1.5; and the period."""
    m = int(rng.integers(7, 13))
    n = 1 << m
    period = int(n / rng.uniform(2.05, 2.6))
    t = np.arange(n) + int(rng.integers(0, period))
    y = 10 * _SHAPES[shape]((t % period) / period) + rng.uniform(0.3, 1.5) * rng.normal(0, 1, n)
    return y, period


@pytest.mark.parametrize("shape", sorted(_SHAPES))
def test_a_season_found_on_a_power_of_two_is_found_on_a_few_values_fewer(shape):
    rng = np.random.default_rng(sorted(_SHAPES).index(shape) + 31)
    judged, lost = 0, []
    for _ in range(16):
        y, period = _season(rng, shape)
        if abs(_season_length(y) - period) > 0.04 * period:
            continue
        judged += 1
        fewer = y.size - max(1, int(y.size * rng.uniform(0.01, 0.02)))
        got = _season_length(y[:fewer])
        if abs(got - period) > 0.05 * period:
            lost.append((y.size, period, fewer, got))
    assert judged >= 6, judged
    assert len(lost) <= 1, (judged, lost)


def _walk(rng, kind, n):
    e = rng.normal(0, 1, n)
    if kind == "random walk":
        return np.cumsum(e)
    y = np.empty(n)
    y[0] = e[0]
    for i in range(1, n):
        y[i] = 0.99 * y[i - 1] + e[i]
    return y


@pytest.mark.parametrize("kind", ["random walk", "AR(1) 0.99"])
def test_a_walk_shows_a_season_beside_a_power_of_two_no_more_often_than_on_it(kind):
    # The bins over half the values now looked at ask a strong hill: a walk's wander passes for a
    # season there less often than at the bin of half the values on 2^m values (one walk in four).
    rng = np.random.default_rng(7 if kind == "random walk" else 8)
    on_power = beside = 0
    cases = 120
    for _ in range(cases):
        n = 1 << int(rng.integers(8, 12))
        y = _walk(rng, kind, n)
        on_power += _season_length(y) > 0
        beside += _season_length(y[: n - max(1, int(n * rng.uniform(0.01, 0.02)))]) > 0
    assert beside <= 0.15 * cases and beside < on_power, (on_power, beside)


@pytest.mark.parametrize("n", [2020, 2026, 2044, 2047, 2048, 2100])
def test_a_counter_that_resets_shows_its_period_on_two_of_them(n):
    rng = np.random.default_rng(n)
    y = (np.arange(n) % 1000).astype(float) + rng.normal(0, 1, n)
    assert _season_length(y) == 1000


@pytest.mark.parametrize("size", [1, 24])
def test_the_selection_over_a_counter_that_resets_takes_its_season_at_two_of_them(size):
    # Its Holt-Winters candidate estimates 2 026 values in: the season must come then, not 1 000 values on.
    rng = np.random.default_rng(0)
    n = 3124
    truth = (np.arange(n) % 1000).astype(float)
    y = truth + rng.normal(0, 1, n)
    model = forecasters.auto(min_training_data=24)
    errors = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for start in range(0, n - 24, size):
            end = min(n - 24, start + size)
            if size == 1:
                model.update_model(start, float(y[start]))
            else:
                model.update_model(list(range(start, end)), y[start:end].tolist())
            if end >= 2100 and (end - 2100) % 37 < size:
                f = np.asarray(model.forecast_at_many([float(k) for k in range(end, end + 24)]), float)
                errors.append(np.mean(np.abs(f - truth[end:end + 24])))
    assert np.mean(errors) < 1.5, np.round(errors, 2)


@pytest.mark.parametrize("n", [250, 500, 1000, 2000])
def test_a_walk_with_a_daily_season_shows_the_day_not_a_multiple_of_it(n):
    # A bin over half the values carries the walk's power, and its window's highest lag lands on a
    # multiple of the day, whose ripple rides on the walk: with the day found it is not heard.
    rng = np.random.default_rng(n + 24)
    shown, multiples = 0, []
    for _ in range(30):
        t = np.arange(n)
        y = np.cumsum(rng.normal(0, 0.3, n)) + 2 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.5, n)
        found = forecasters.period_picker().get_multi_season_length(3, y.tolist())
        shown += bool(found) and found[0] == 24
        multiples += [p for p in found if p > n // 2 * 0.8 and p % 24 == 0]
    assert shown >= 28 and not multiples, (shown, multiples)
