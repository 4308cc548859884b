"""BATS in the engine: the recursions against a matrix transcription of the innovations state
space model, interval coverage on simulated series, structure choice, pickling and the checked
state reader."""

import pickle

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters

from ._engine_recorder import RecordingContext


def transcription(y, lam, box_cox, trend, damped, alpha, beta, phi, periods, gammas, ar, ma, seeds, horizon):
    """x_t = F x_{t-1} + g e_t, y_t = w' x_{t-1} + e_t with x = (level, slope, each season's
    newest..oldest values, ARMA errors d, innovations e), as De Livera, Hyndman and Snyder write it."""
    p, q = len(ar), len(ma)
    phi = phi if trend else 1.0
    blocks = [1] + ([1] if trend else []) + list(periods) + [p, q]
    dim = sum(blocks)
    F, g, w = np.zeros((dim, dim)), np.zeros(dim), np.zeros(dim)
    arma_row = np.zeros(dim)  # d_t = arma_row . x_{t-1} + e_t
    o_d = dim - p - q
    arma_row[o_d:o_d + p] = ar
    arma_row[o_d + p:] = ma

    def smoothing_row(i, coef, own):
        F[i] = coef * arma_row
        F[i, own] += 1.0
        g[i] = coef

    smoothing_row(0, alpha, 0)
    w[0] = 1.0
    o = 1
    if trend:
        F[0, 1] = phi
        smoothing_row(1, beta, 1)
        F[1, 1] = phi + beta * arma_row[1]
        w[1] = phi
        o = 2
    for m, gamma in zip(periods, gammas):
        smoothing_row(o, gamma, o + m - 1)
        for j in range(1, m):
            F[o + j, o + j - 1] = 1.0
        w[o + m - 1] = 1.0
        o += m
    if p:
        F[o_d] = arma_row
        g[o_d] = 1.0
        for j in range(1, p):
            F[o_d + j, o_d + j - 1] = 1.0
    if q:
        g[o_d + p] = 1.0
        for j in range(1, q):
            F[o_d + p + j, o_d + p + j - 1] = 1.0
    w += arma_row
    x = np.zeros(dim)
    x[0] = seeds[0]
    k = 1
    if trend:
        x[1] = seeds[1]
        k = 2
    o = 2 if trend else 1
    for m in periods:
        x[o:o + m] = np.asarray(seeds[k:k + m])[::-1]
        o += m
        k += m
    z = (y ** lam - 1) / lam if box_cox and lam != 0 else (np.log(y) if box_cox else y)
    fitted = np.empty(len(y))
    for t, zt in enumerate(z):
        fitted[t] = w @ x
        x = F @ x + g * (zt - fitted[t])
    forecasts, factors, c = [], [], []
    power = np.eye(dim)
    for h in range(1, horizon + 1):
        forecasts.append(w @ power @ x)
        factors.append(1.0 + sum(v * v for v in c))
        c.append(w @ power @ g)
        power = F @ power
    return fitted, np.array(forecasts), np.array(factors)


RNG = np.random.default_rng(11)
CASES = {
    "level": dict(box_cox=False, lam=1.0, trend=False, damped=False, alpha=0.3, beta=0.0, phi=1.0, periods=[],
                  gammas=[], ar=[], ma=[], seeds=[5.0]),
    "damped_season_arma11": dict(box_cox=False, lam=1.0, trend=True, damped=True, alpha=0.25, beta=0.05, phi=0.9,
                                 periods=[7], gammas=[0.1], ar=[0.5], ma=[-0.3],
                                 seeds=[20.0, 0.2] + list(RNG.standard_normal(7))),
    "trend_two_seasons_ar2_boxcox": dict(box_cox=True, lam=0.5, trend=True, damped=False, alpha=0.2, beta=0.02,
                                         phi=1.0, periods=[4, 9], gammas=[0.05, 0.08], ar=[0.4, -0.2], ma=[],
                                         seeds=[8.0, 0.01] + list(0.3 * RNG.standard_normal(13))),
    "log_ma2": dict(box_cox=True, lam=0.0, trend=False, damped=False, alpha=0.4, beta=0.0, phi=1.0, periods=[5],
                    gammas=[0.2], ar=[], ma=[0.3, 0.2], seeds=[3.0] + list(0.1 * RNG.standard_normal(5))),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_fixed_parameter_recursions_follow_the_state_space_transcription(name):
    c = CASES[name]
    y = 20 + np.cumsum(RNG.standard_normal(150)) * 0.3 + np.sin(np.arange(150))
    args = (c["lam"], c["box_cox"], c["trend"], c["damped"], c["alpha"], c["beta"], c["phi"], c["periods"],
            c["gammas"], c["ar"], c["ma"], c["seeds"])
    fitted, forecasts, factors = ef.bats_filter(y, *args, 12)
    ref = transcription(y, *args, 12)
    for mine, theirs in zip((fitted, forecasts, factors), ref):
        np.testing.assert_allclose(mine, theirs, rtol=1e-10, atol=1e-10)


@pytest.mark.parametrize("lam", [0.0, 0.3, 1.0])
def test_box_cox_matches_scipy_and_inverts(lam):
    from scipy.stats import boxcox

    y = np.array([0.5, 1.0, 3.0, 40.0])
    z = [ef.box_cox(v, lam) for v in y]
    np.testing.assert_allclose(z, boxcox(y, lam), rtol=1e-12)
    np.testing.assert_allclose([ef.inverse_box_cox(v, lam) for v in z], y, rtol=1e-12)
    assert np.isnan(ef.box_cox(-1.0, lam))


def simulate(n_series, n, seed, alpha=0.15, gamma=0.05, m=12, phi_ar=0.0):
    """BATS series with level, one season and AR(1) errors, all series generated at once."""
    rng = np.random.default_rng(seed)
    level = np.full(n_series, 50.0)
    season = np.tile(3 * np.sin(2 * np.pi * np.arange(m) / m), (n_series, 1))
    d_prev = np.zeros(n_series)
    y = np.empty((n_series, n))
    for t in range(n):
        d = phi_ar * d_prev + rng.standard_normal(n_series)
        y[:, t] = level + season[:, t % m] + d
        level += alpha * d
        season[:, t % m] += gamma * d
        d_prev = d
    return y


def test_intervals_cover_simulated_bats_series():
    """150 series x 4 origins x 5 horizons; the models are fitted on 300 values and then updated."""
    n_train, horizons = 300, range(1, 6)
    origins = (n_train, n_train + 10, n_train + 20, n_train + 30)
    y = simulate(150, n_train + 35, seed=5)
    hits = trials = 0
    for series in y:
        model = forecasters.bats(n_train)
        model.update_model(list(range(n_train)), list(series[:n_train]))
        assert model.is_initialized()
        for k, origin in enumerate(origins):
            for h in horizons:
                lo, hi = model.bounds_at(origin - 1 + h, 0.95)
                hits += lo <= series[origin - 1 + h] <= hi
                trials += 1
            for t in range(origin, origins[k + 1] if k + 1 < len(origins) else origin):
                model.update_model(t, float(series[t]))
    assert trials >= 2000
    assert 0.93 <= hits / trials <= 0.97


def damped_trend(n, seed, alpha=0.5, beta=0.4, phi=0.8):
    rng = np.random.default_rng(seed)
    level, slope, y = 50.0, 1.0, np.empty(n)
    for t in range(n):
        e = rng.standard_normal()
        y[t] = level + phi * slope + e
        level, slope = level + phi * slope + alpha * e, phi * slope + beta * e
    return y


@pytest.mark.parametrize(
    "kind, box_cox, present, absent",
    [
        ("seasonal", False, ["seasons=[12]", "lambda=1,"], []),
        ("two_seasons", False, ["seasons=[24, 7]"], []),
        ("damped", False, ["trend=damped"], []),
        ("ar_errors", False, ["seasons=[12]"], ["arma=(0, 0)"]),
        ("nonpositive", True, ["lambda=1,"], []),
        ("multiplicative", True, ["seasons=[12]"], ["lambda=1,"]),
    ],
)
def test_structure_is_chosen_by_aic(kind, box_cox, present, absent):
    rng = np.random.default_rng(3)
    t = np.arange(600)
    e = rng.standard_normal(600)
    series = {
        "seasonal": lambda: simulate(1, 600, 1)[0],
        "two_seasons": lambda: 30 + 4 * np.sin(2 * np.pi * t / 24) + 3 * np.sin(2 * np.pi * t / 7) + 0.5 * e,
        "damped": lambda: damped_trend(600, 0),
        "ar_errors": lambda: simulate(1, 600, 2, gamma=0.0, alpha=0.05, m=12, phi_ar=0.7)[0],
        "nonpositive": lambda: e,
        "multiplicative": lambda: np.exp(3 + 0.3 * np.sin(2 * np.pi * t / 12) + 0.05 * e),
    }[kind]()
    model = forecasters.bats(600, box_cox)
    model.update_model(list(range(600)), list(series))
    text = str(model)
    assert all(part in text for part in present), text
    assert not any(part in text for part in absent), text


def test_factory_calls_the_engine_class(monkeypatch):
    ctx = RecordingContext()
    monkeypatch.setattr(forecasters, "_get_context", lambda: ctx)
    forecasters.bats(100)
    forecasters.bats(50, True, interpolator="filler")
    assert ctx.calls("BATSAlgorithm") == [(100, False), (50, True)]
    assert ctx.calls("OnlinePredictor")[1][1] == "filler"


def test_before_training_and_small_settings():
    model = forecasters.bats(0)  # eight values train it
    for i in range(7):
        model.update_model(i, float(i % 3))
    assert not model.is_initialized() and np.isnan(model.forecast_at(9))
    model.update_model(7, 1.0)
    assert model.is_initialized() and np.isfinite(model.forecast_at(9))
    with pytest.raises(ValueError):
        model.bounds_at(9, 1.5)
    constant = forecasters.bats(20)
    constant.update_model(list(range(20)), [4.0] * 20)
    assert constant.forecast_at(25) == pytest.approx(4.0)


def _trained(box_cox=True):
    series = simulate(1, 260, 9, phi_ar=0.5)[0]
    model = forecasters.bats(200, box_cox)
    model.update_model(list(range(230)), list(series[:230]))
    return model, series


def test_pickle_and_file_round_trips_forecast_identically_and_copies_are_independent(tmp_path):
    model, series = _trained()
    model.save(str(tmp_path / "bats.qtse"))
    assert forecasters.load(str(tmp_path / "bats.qtse")).forecast_at(240) == model.forecast_at(240)
    copy = pickle.loads(pickle.dumps(model))
    assert str(copy) == str(model)
    for t in (230, 235, 250):
        assert copy.forecast_at(t) == model.forecast_at(t)
        assert copy.bounds_at(t, 0.9) == model.bounds_at(t, 0.9)
    for t in range(230, 240):
        model.update_model(t, float(series[t]))
        copy.update_model(t, float(series[t]))
    assert copy.forecast_at(245) == model.forecast_at(245)
    # (a reading the model takes: one hundreds of deviations out of line would reach it as missing)
    copy.update_model(240, float(series[240]) + 10.0)
    assert copy.forecast_at(245) != model.forecast_at(245)


def test_state_reader_refuses_mutated_texts():
    model, _ = _trained()
    text = model.__getstate__()["j_fm"]
    rng = np.random.default_rng(8)
    for _ in range(300):
        chars = list(text)
        for pos in rng.integers(0, len(chars), size=rng.integers(1, 4)):
            chars[pos] = chr(rng.integers(32, 127))
        mutated = "".join(chars)
        if mutated != text:
            with pytest.raises(ValueError):
                ef.deserialize_model(mutated)
    for cut in (0, len(text) // 3, len(text) - 2):
        with pytest.raises(ValueError):
            ef.deserialize_model(text[:cut])


@pytest.mark.reference
def test_accuracy_is_within_ten_percent_of_tbats(reference_peer):
    tbats = reference_peer("tbats")
    rng = np.random.default_rng(12)
    t = np.arange(132)
    ours, theirs = [], []
    for _ in range(4):
        y = rng.uniform(30, 80) + rng.uniform(0, 0.3) * t + rng.uniform(2, 8) * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6))
        y = y + rng.uniform(0.5, 2) * rng.standard_normal(t.size)
        model = forecasters.bats(120)
        model.update_model(list(range(120)), list(y[:120]))
        mine = np.array([model.forecast_at(119 + h) for h in range(1, 13)])
        # The reference is given the true structure (trend and the 12-season) to keep it quick.
        ref = tbats.BATS(seasonal_periods=[12], use_box_cox=False, use_trend=True, use_damped_trend=False,
                         use_arma_errors=False, n_jobs=1).fit(y[:120]).forecast(steps=12)
        for store, fc in ((ours, mine), (theirs, ref)):
            store.append(np.mean(200 * np.abs(y[120:] - fc) / (np.abs(y[120:]) + np.abs(fc))))
    assert np.mean(ours) <= 1.1 * np.mean(theirs), (ours, theirs)


def test_training_longer_than_the_fit_window_backcasts_the_older_values():
    """6000 values: the fit uses the newest 2000, the replay starts from backcast states, so the
    realised one-step error stays that of the simulated noise (sd 1)."""
    y = simulate(1, 6000, seed=1)[0] + 0.01 * np.arange(6000)
    model = forecasters.bats(6000)
    model.update_model(list(range(6000)), list(y))
    assert 0.95 <= model.error_at(6000) <= 1.05
