"""The C++ online forecasting core against statsmodels and simulation."""

import copy
import pickle
import warnings

import numpy as np
import pytest
from statsmodels.tsa.holtwinters import ExponentialSmoothing
from statsmodels.tsa.statespace.sarimax import SARIMAX
from statsmodels.tsa.stattools import kpss

from quilta_ts_libs._native import engine_forecast as ef


def _arma(n, phi, theta, rng, burn=200):
    e = rng.standard_normal(n + burn)
    y = np.zeros(n + burn)
    for t in range(n + burn):
        y[t] = e[t]
        for i, p in enumerate(phi):
            if t - 1 - i >= 0:
                y[t] += p * y[t - 1 - i]
        for j, q in enumerate(theta):
            if t - 1 - j >= 0:
                y[t] += q * e[t - 1 - j]
    return y[burn:]


def _seasonal(n, m, rng, mult=False):
    t = np.arange(n)
    base = 20 + 0.05 * t
    s = np.sin(2 * np.pi * t / m)
    y = base * (1 + 0.2 * s) if mult else base + 3 * s
    return y + rng.standard_normal(n) * (0.5 if not mult else 0.3)


@pytest.mark.parametrize(
    "trend, damped, seasonal",
    [("add", False, "add"), ("add", True, "add"), ("add", False, "mul"), ("add", True, "mul"), (None, False, None)],
)
def test_holt_winters_recursion_equals_statsmodels_known_initialisation(trend, damped, seasonal):
    rng = np.random.default_rng(3)
    m = 12
    y = _seasonal(120, m, rng, mult=seasonal == "mul")
    season = (
        np.linspace(-2, 2, m) if seasonal == "add" else (np.linspace(0.8, 1.2, m) if seasonal == "mul" else None)
    )
    kwargs = dict(initialization_method="known", initial_level=19.0)
    if trend:
        kwargs["initial_trend"] = 0.07
    if seasonal:
        kwargs["initial_seasonal"] = season
    model = ExponentialSmoothing(
        y, trend=trend, damped_trend=damped, seasonal=seasonal, seasonal_periods=m if seasonal else None, **kwargs
    )
    params = dict(smoothing_level=0.3)
    if trend:
        params["smoothing_trend"] = 0.1
    if seasonal:
        params["smoothing_seasonal"] = 0.2
    if damped:
        params["damping_trend"] = 0.9
    res = model.fit(optimized=False, **params)
    fitted, fc = ef.hw_filter(
        y, m if seasonal else 0, trend is not None, seasonal == "mul", 0.3, 0.1 if trend else 0.0,
        0.2 if seasonal else 0.0, 0.9 if damped else 1.0, 19.0, 0.07 if trend else 0.0,
        list(season) if seasonal else [], 24,
    )
    np.testing.assert_allclose(fitted, res.fittedvalues, rtol=0, atol=1e-8)
    # Forecasts from statsmodels' final states (its own forecast reuses the season of the last
    # observation from before that observation's update).
    h = np.arange(1, 25)
    phi_h = np.cumsum(0.9 ** h) if damped else h.astype(float)
    base = res.level[-1] + (phi_h * res.trend[-1] if trend else 0.0)
    if seasonal:
        last = np.asarray(res.season)[-m:]
        s_h = last[(h - 1) % m]
        want = base * s_h if seasonal == "mul" else base + s_h
    else:
        want = base * np.ones(24)
    np.testing.assert_allclose(fc, want, rtol=0, atol=1e-8)


@pytest.mark.parametrize("order", [(1, 0, 0), (0, 0, 1), (2, 0, 1), (1, 1, 1), (0, 1, 2), (2, 2, 0)])
def test_arma_exact_loglikelihood_equals_sarimax(order):
    p, d, q = order
    rng = np.random.default_rng(sum(order))
    phi = [0.5, -0.2][:p]
    theta = [0.4, 0.25][:q]
    y = np.cumsum(_arma(150, phi, theta, rng) + 0.3, axis=0) if d else _arma(150, phi, theta, rng) + 2.0
    if d == 2:
        y = np.cumsum(y)
    mean, sigma2 = 0.7, 1.3
    mod = SARIMAX(y, order=order, trend="c", simple_differencing=True)
    c = mean * (1 - sum(phi))
    want = mod.loglike(np.r_[c, phi, theta, sigma2])
    w = np.diff(y, n=d) if d else y
    got = ef.arma_loglik(np.ascontiguousarray(w), mean, phi, theta, sigma2)
    assert got == pytest.approx(want, abs=1e-4)


@pytest.mark.parametrize("phi, n", [(0.0, 50), (0.5, 200), (0.95, 500), (1.0, 300)])
def test_kpss_equals_statsmodels(phi, n):
    rng = np.random.default_rng(int(phi * 100) + n)
    y = _arma(n, [phi], [], rng, burn=0) if phi < 1 else np.cumsum(rng.standard_normal(n))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stat, _, lags, _ = kpss(y, regression="c", nlags="auto")
    got, got_lags = ef.kpss(np.ascontiguousarray(y))
    assert got_lags == lags
    assert got == pytest.approx(stat, rel=1e-10, abs=1e-12)
