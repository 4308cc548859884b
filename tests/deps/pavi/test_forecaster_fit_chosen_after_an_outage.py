"""After an outage, a fit of the values after it alone is chosen where it forecasts them clearly better.

Values with a season of 12 or 24, a head of 300-3 000 values, an outage of 600-5 000 missing rows
in which the level held, moved by half a swing or by 1-10 swings either way, then the values after
it, fed one value per call or (Holt-Winters) in calls of 24: from three seasons after the outage on (three, four,
six and ten seasons), Holt-Winters and BATS forecast on the whole within 1.5 times (and a tenth of
the noise) what the same model given only the values after the outage forecasts, fed alike.

The estimates after such an outage were made on all the rows kept, the head before it among them:
Holt-Winters kept a noisy trend from the step over the dark rows (14 off a week after the outage,
where a model of the values after it alone is within a noise), BATS forecast a level between the
two (up to 15 off, and by where the calls happened to split). Now an estimate after an outage is
made on the values after it alone too, and that fit is taken only where its forecasts of them are
clearly better; a long fit that forecasts them as well stays (the tests of a level held over an
outage guard that).
"""

import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters

H = 24
MODELS = {
    "hws": lambda m: forecasters.hws(samples_per_season=m, initial_training_seasons=2),
    "bats": lambda m: forecasters.bats(training_sample_size=3 * m),
}
# BATS is fed one value per call: in calls of 24 its first estimate after the outage waits for a
# biased block of the values after it (five seasons), a far move forecast off until then.
FEEDS = {"hws": (1, 24), "bats": (1,)}
MOVES = (0.0, 0.5, 1.0, 3.0, 10.0)


def _quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn(*args, **kw)


def _cases(count, seed, feeds):
    rng = np.random.default_rng(seed)
    out = []
    for k in range(count):
        noise = float(rng.uniform(0.5, 4.0))
        swing = float(rng.uniform(4.0, 12.0)) * noise
        move = MOVES[k % len(MOVES)]
        if move >= 1.0:
            move = float(rng.uniform(move, min(10.0, 3.0 * move)))
        out.append(dict(m=int(rng.choice([12, 24])), noise=noise, swing=swing, level=float(rng.uniform(-100.0, 500.0)),
                        move=float(rng.choice([-1, 1])) * move * swing, head=int(rng.choice([300, 500, 1000, 3000])),
                        dark=int(rng.choice([600, 1200, 5000])), feed=int(rng.choice(feeds)),
                        phase=float(rng.uniform(0.0, 6.0)), seed=int(rng.integers(1 << 30))))
    return out


def _series(c):
    m, post = c["m"], 10 * c["m"] + 1
    n = c["head"] + c["dark"] + post
    t = np.arange(n + H)
    truth = c["level"] + c["swing"] * np.sin(2 * np.pi * t / m + c["phase"])
    truth[c["head"]:] += c["move"]
    y = truth[:n] + np.random.default_rng(c["seed"]).normal(0.0, c["noise"], n)
    y[c["head"]:c["head"] + c["dark"]] = np.nan
    return y, truth


def _errors(make, c, start):
    """The mean absolute error of the next H values three, four, six and ten seasons after the
    outage, the model fed from row `start` on, one value per call or in calls of c["feed"]."""
    y, truth = _series(c)
    end = c["head"] + c["dark"]
    model, done, out = make(c["m"]), start, []
    for at in [end + k * c["m"] for k in (3, 4, 6, 10)]:
        for s in range(done, at, c["feed"]):
            rows = list(range(s, min(at, s + c["feed"])))
            if c["feed"] == 1:
                _quiet(model.update_model, rows[0], float(y[rows[0]]))
            else:
                _quiet(model.update_model, rows, [float(y[i]) for i in rows])
        done = at
        f = np.asarray(model.forecast_at_many(np.arange(at, at + H)), float).ravel()
        assert f.size == H and np.all(np.isfinite(f)), f
        out.append(float(np.mean(np.abs(f - truth[at:at + H]))))
    return out


@pytest.mark.parametrize("seed", [4101, 4102, 4103])
@pytest.mark.parametrize("road", sorted(MODELS))
def test_after_an_outage_a_model_forecasts_as_well_as_one_given_only_the_values_after_it(road, seed):
    far = []
    for c in _cases(5, seed + 17 * sorted(MODELS).index(road), FEEDS[road]):
        got = _errors(MODELS[road], c, 0)
        alone = _errors(MODELS[road], c, c["head"] + c["dark"])
        if np.mean(got) > 1.5 * np.mean(alone) + 0.1 * c["noise"]:
            far.append((f"m {c['m']}, head {c['head']}, {c['dark']} missing, moved {c['move'] / c['swing']:+.1f} swings, "
                        f"feed {c['feed']}", [round(e, 2) for e in got], [round(e, 2) for e in alone]))
    assert not far, far
