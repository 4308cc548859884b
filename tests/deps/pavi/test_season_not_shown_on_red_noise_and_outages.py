"""Red noise and short outages that recur show no season.

The period picker looked for a hill of the autocorrelation at the whole numbers nearest the multiples of every
hint that is not a whole number of values. Red noise (AR(1) 0.7) and noise, AR(1) 0.3 or a trend dark a few rows
of every 7 or 46 leave weak hints that are not whole, and one of their multiples lands near a lag whose
autocorrelation happens to rise: the picker listed 47, 19, 26 or 37 where it had listed nothing, and
Holt-Winters with its season detected showed 47, 19 or 2 (its error up to 4 times that of no season). Such
a hill, just past the noise level, stands far below what a season repeating there gives: at a multiple of a hint
counted in values the hill must now be strong.

The cases: AR(1) 0.7 without gaps, noise, AR(1) 0.3 and a trend under outages that recur
(2 of every 5, 7 or 12 rows, 4 of every 46, after row 300), given in one call. The
picker lists no season and Holt-Winters with its season detected shows none.
"""

import re
import warnings
import zlib

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _ar(rng, n, phi):
    e = rng.normal(0, 1, n)
    y = np.zeros(n)
    for i in range(1, n):
        y[i] = phi * y[i - 1] + e[i]
    return 10 + y


def _red_noise(seed):
    return _ar(np.random.default_rng(seed), 3000, 0.7)


def _dark(y, per, dark, after):
    r = np.arange(y.size)
    y = y.copy()
    y[(r > after) & (r % per < dark)] = np.nan
    return y


def _values(rng, family, n):
    """n values of a family without a season: AR(1) at 0.3, a trend in noise, or noise."""
    if family == "ar0.3":
        return _ar(rng, n, 0.3)
    if family == "trend":
        return 10 + 0.01 * np.arange(n) + rng.normal(0, 1, n)
    return 10 + rng.normal(0, 1, n)


def _outages(family, seed, per, dark):
    rng = np.random.default_rng(seed)
    n = 3000
    y = _values(rng, family, n)
    return _dark(y, per, dark, 300)


def _noise_dark_4_of_46():
    rng = np.random.default_rng(10_000 + zlib.crc32(b"noiserecur") % 997)
    rng.choice([70, 140, 300, 700, 1500, 3000])
    y = 10 + rng.normal(0, 1, 3000)
    r = np.arange(y.size)
    y[(r > 300) & (r < 2400) & (r % 46 < 4)] = np.nan
    return y


def _season(model):
    found = re.findall(r"season=(-?\d+)", str(model))
    return int(found[-1]) if found else 0


def _shown(y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
        model.update_model(list(range(y.size)), y.tolist())
    return _season(model)


_CASES = [
    # (name, series, lengths)
    ("AR(1) 0.7 seed 7493", lambda: _red_noise(7493), (1900, 2000, 2100)),
    ("trend dark 2 of every 7", lambda: _outages("trend", 5007, 7, 2), (1200, 1600)),
    ("AR(1) 0.3 dark 2 of every 7", lambda: _outages("ar0.3", 5057, 7, 2), (1200,)),
    ("noise dark 4 of every 46", _noise_dark_4_of_46, (1550, 1600, 2000, 3000)),
]


@pytest.mark.parametrize("name,series,lengths", _CASES, ids=[c[0] for c in _CASES])
def test_no_season_on_the_found_cases(name, series, lengths):
    y = series()
    for n in lengths:
        x = y[:n]
        assert forecasters.period_picker().get_multi_season_length(4, x.tolist()) == [], (name, n)
        assert _shown(x) in (0, 1), (name, n)


def _generated(seed):
    rng = np.random.default_rng(seed)
    family = ("noise", "ar0.3", "ar0.7", "trend")[seed % 4]
    n = int(rng.integers(800, 2400))
    if family == "ar0.7":
        return _ar(rng, n, 0.7), family
    per = int(rng.choice([5, 7, 12, 46]))
    dark = 4 if per == 46 else 2
    y = _values(rng, family, n)
    return _dark(y, per, dark, 300), f"{family} dark {dark} of every {per}"


@pytest.mark.parametrize("seed", range(60))
def test_no_season_on_generated_false_seasons(seed):
    y, name = _generated(seed)
    assert forecasters.period_picker().get_multi_season_length(4, y.tolist()) == [], name
    assert _shown(y) in (0, 1), name
