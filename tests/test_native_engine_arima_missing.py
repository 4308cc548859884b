"""ARIMA on values with missing ones: the exact likelihood leaves them unobserved, as
statsmodels' SARIMAX does with NaN, and the fit (whose gradient then comes from a backward pass
through the Kalman filter) reaches SARIMAX's maximum of that likelihood."""

import warnings

import numpy as np
import pytest
from statsmodels.tsa.statespace.sarimax import SARIMAX

from quilta_ts_libs._native import engine_forecast as ef


def _arma(n, phi, theta, rng, burn=200):
    e = rng.standard_normal(n + burn)
    y = np.zeros(n + burn)
    for t in range(n + burn):
        y[t] = e[t] + sum(p * y[t - 1 - i] for i, p in enumerate(phi) if t > i)
        y[t] += sum(q * e[t - 1 - j] for j, q in enumerate(theta) if t > j)
    return y[burn:]


def _holes(y, share, rng):
    y = y.copy()
    y[rng.random(y.size) < share] = np.nan
    return y


@pytest.mark.parametrize(
    "phi, theta",
    [
        ([0.6], []),
        ([], [0.5]),
        ([0.5, -0.3], [0.4]),
        ([0.3, 0.2, -0.1, 0.1, 0.05], [0.4, -0.2, 0.1, 0.05, 0.02]),  # the largest state of the default search
        ([0.2, 0.1, 0.1, -0.1, 0.05, 0.02, 0.01], [0.3]),  # a state beyond it
        ([0.9], [-0.97]),  # an MA root near the margin: the filter never settles between gaps
    ],
)
@pytest.mark.parametrize("share", [0.05, 0.3])
def test_likelihood_with_missing_values_equals_sarimax(phi, theta, share):
    rng = np.random.default_rng(len(phi) * 10 + len(theta) + int(share * 100))
    w = _holes(_arma(300, phi, theta, rng) + 2.0, share, rng)
    w[40:55] = np.nan  # and an outage
    mean, sigma2 = 1.8, 1.2
    want = SARIMAX(w, order=(len(phi), 0, len(theta)), trend="c").loglike(
        np.r_[mean * (1 - sum(phi)), phi, theta, sigma2]
    )
    got = ef.arma_loglik(np.ascontiguousarray(w), mean, phi, theta, sigma2)
    assert got == pytest.approx(want, abs=1e-6)


@pytest.mark.parametrize("share", [0.02, 0.1])
@pytest.mark.parametrize("seed", range(3))
def test_fit_on_scattered_missing_values_reaches_the_sarimax_likelihood(share, seed):
    rng = np.random.default_rng(seed)
    y = 20 + np.cumsum(0.1 + _arma(600, [0.5], [0.3], rng))
    y = _holes(y, share, rng)
    fit = ef.fit_arima(np.ascontiguousarray(y), ef.ArimaSettings())
    assert fit is not None
    p, d, q, constant, _, _, _, _, loglik = fit
    w = np.diff(y, n=d) if d else y  # a difference that needs a missing value is missing
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = SARIMAX(w, order=(p, 0, q), trend="c" if constant else "n").fit(disp=False)
    assert np.isfinite(loglik)
    assert loglik >= ref.llf - 0.05, (p, d, q, loglik, ref.llf)
