"""A wild value in the first few hundred values of a stream is a glitch as it is later on.

Seasonal streams of ordinary parts (level 0-1e4, noise 0.1-10, seasons 12 and 24), half of them after a
warm-up over their first values, with one or two values far out of line (2-10 times the stream's own
bound of changes, a hundred of its median changes, or 999999) at rows 40-600 (80-600 after a warm-up, whose
changes the bound is read off until the first read after them), before and around the first fit: every model
gets them as missing values, fed one value per call, in calls of 50 or in one call, and from 25 values after
them forecasts within 1.5 times the error it makes on the clean stream (plus a tenth of the noise).
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

_MODELS = {
    "hws given": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=4),
    "bats(120)": lambda m: forecasters.bats(training_sample_size=120),
    "arima()": lambda m: forecasters.arima(),
    "auto(48)": lambda m: forecasters.auto(min_training_data=48),
}
_WAYS = ("one per call", "calls of 50", "one call")


def _stream(seed):
    """The clean stream, its truth, the stream with the wild values, where they are, and its noise."""
    rng = np.random.default_rng(seed)
    n = 700
    level, sd, m = rng.uniform(0, 1e4), 10 ** rng.uniform(-1, 1), int(rng.choice([12, 24]))
    t = np.arange(n + 48)
    truth = level + rng.uniform(2, 10) * sd * np.sin(2 * np.pi * t / m + rng.uniform(0, 6))
    clean = truth[:n] + rng.normal(0, sd, n)
    bound = 100 * np.median(np.abs(np.diff(clean)))
    warm = rng.random() < 0.5
    if warm:  # up to the level by 15-50 median changes a value
        rise = rng.uniform(0.15, 0.5) * bound * np.arange(9, 0, -1)
        clean[:9] -= rise
        truth[:9] -= rise
    y = clean.copy()
    at = [int(rng.integers(80 if warm else 40, 600))]
    if rng.random() < 0.5:
        at.append(at[0] + (1 if rng.random() < 0.5 else int(rng.integers(30, 90))))
    for a in at:
        y[a] = 999999.0 if rng.random() < 0.2 else y[a] + rng.choice([-1, 1]) * rng.uniform(2, 10) * bound
    return m, truth, clean, y, at, sd


def _forecasts(model, y, way, checks):
    """Feeds y and gives, at each check (values fed so far), the next 24 forecasts."""
    out, fed = [], 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for c in checks:
            while fed < c:
                if way == "one per call":
                    model.update_model(fed, float(y[fed]))
                    fed += 1
                    continue
                e = c if way == "one call" else min(c, fed + 50)
                model.update_model(list(range(fed, e)), [float(v) for v in y[fed:e]])
                fed = e
            out.append(np.asarray(model.forecast_at_many(list(range(c, c + 24))), float))
    return out


def _cases(count=16, seed=182):
    rng = np.random.default_rng(seed)
    names = list(_MODELS)
    return [(names[k % len(names)], _WAYS[(k // len(names) + k) % 3], int(rng.integers(1 << 30))) for k in range(count)]


@pytest.mark.parametrize("name, way, seed", [pytest.param(*c, id=f"{c[0]}|{c[1]}|{c[2]}") for c in _cases()])
def test_a_wild_value_early_reaches_the_model_as_missing(name, way, seed):
    m, truth, clean, y, at, sd = _stream(seed)
    n = len(y)
    checks = [n] if way == "one call" else sorted({at[-1] + 25, at[-1] + 100, n})
    gapped = clean.copy()
    gapped[at] = np.nan
    got = _forecasts(_MODELS[name](m), y, way, checks)
    missing = _forecasts(_MODELS[name](m), gapped, way, checks)
    ref = _forecasts(_MODELS[name](m), clean, way, checks)
    for c, g, w, r in zip(checks, got, missing, ref):
        # as the model given those rows as missing, and near the model given the clean stream
        np.testing.assert_allclose(g, w, rtol=1e-9, atol=1e-9 * sd, err_msg=f"after {c} values; wild at {at}")
        err, clean_err = np.mean(np.abs(g - truth[c:c + 24])), np.mean(np.abs(r - truth[c:c + 24]))
        assert err <= 1.5 * clean_err + 0.1 * sd, (c, at, err / sd, clean_err / sd)
