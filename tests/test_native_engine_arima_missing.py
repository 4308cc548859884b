"""ARIMA on values with missing ones: the exact likelihood leaves them unobserved, as
statsmodels' SARIMAX does with NaN, and the fit (whose gradient then comes from a backward pass
through the Kalman filter) reaches SARIMAX's maximum of that likelihood. With a difference, the
values after a gap still tell the change across it: the filter then carries the levels in its
state, as SARIMAX's undifferenced form does, and forecasts as it does with the same parameters."""

import pickle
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
    # The likelihood of the levels, which SARIMAX keeps undifferenced (what the values either side
    # of a gap tell of the changes across it included).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = SARIMAX(y, order=(p, d, q), trend="c" if constant else "n", simple_differencing=False).fit(disp=False)
    assert np.isfinite(loglik)
    assert loglik >= ref.llf - 0.05, (p, d, q, loglik, ref.llf)


def _arima_state(model):
    """(p, d, q, constant, mean, sigma2, phi, theta) of the model's ARIMA fit, read from its state."""
    node = model.__getstate__()
    while node[0] != "arima":
        node = node[4][0]
    ints, reals = np.frombuffer(node[2], np.int64), np.frombuffer(node[3], np.float64)
    p, d, q, constant = (int(x) for x in ints[13:17])
    return p, d, q, bool(constant), reals[0], reals[1], list(reals[4:4 + p]), list(reals[4 + p:4 + p + q])


def _gapped_cases():
    # Integrated series of ordinary ARMA parts (one or two differences, orders up to 2, with or
    # without a drift), their values after the fit missing at random, every second one, or in an
    # outage beside every seventh, ending on a missing value or not, a few missing before the fit
    # too.
    rng = np.random.default_rng(7319)
    for i in range(24):
        p, q, d = int(rng.integers(0, 3)), int(rng.integers(0, 3)), int(rng.integers(1, 3))
        phi, theta = list(rng.uniform(-0.6, 0.6, p)), list(rng.uniform(-0.6, 0.6, q))
        yield pytest.param(p, d, q, phi, theta, ("random", "alternate", "outage")[i % 3], bool(i % 2),
                           int(rng.integers(1 << 16)), id=f"case{i}")


def _gapped_series(p, d, q, phi, theta, gaps, in_fit, seed, n=260, fit=200):
    rng = np.random.default_rng(seed)
    w = _arma(n, phi, theta, rng) + rng.uniform(-0.3, 0.3)
    y = 50.0 + (np.cumsum(w) if d == 1 else np.cumsum(np.cumsum(0.2 * w)))
    if in_fit:
        # (Few: values missing more often are fitted with the gaps bridged, and replayed so.)
        y[20 + np.flatnonzero(rng.random(fit - 20) < 0.05)] = np.nan
    lo = fit
    if gaps == "random":
        y[lo + np.flatnonzero(rng.random(n - lo) < 0.3)] = np.nan
    elif gaps == "alternate":
        y[lo + 1::2] = np.nan
    else:
        y[lo + 10:lo + 25] = np.nan
        y[lo + 30::7] = np.nan
    return y


@pytest.mark.parametrize("p, d, q, phi, theta, gaps, in_fit, seed", list(_gapped_cases()))
def test_forecasts_after_missing_values_are_those_of_sarimax_with_the_same_parameters(p, d, q, phi, theta, gaps,
                                                                                     in_fit, seed):
    # The one-step imputation the filter used (the change after a gap taken against the forecast
    # of the missing value, as if observed) put ARIMA's forecasts 1e2-1e14 off where every second
    # value was missing. At the fit, halfway and at the end, the next 12 forecasts are those of
    # SARIMAX's filter of the same values with the model's parameters.
    y = _gapped_series(p, d, q, phi, theta, gaps, in_fit, seed)
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 200, p, p, d, q, q))
    for i, v in enumerate(y):
        model.updateModel(ef.TimeUnits.Undefined, i, float(v))
        if i + 1 not in (200, 230, len(y)):
            continue
        fp, fd, fq, constant, mean, sigma2, fphi, ftheta = _arima_state(model)
        params = ([mean * (1 - sum(fphi))] if constant else []) + fphi + ftheta + [sigma2]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            res = SARIMAX(y[:i + 1], order=(fp, fd, fq), trend="c" if constant else "n",
                          simple_differencing=False).filter(np.asarray(params))
        want = res.forecast(12)
        got = np.array([model.forecastAt(float(k)) for k in range(i + 1, i + 13)])
        np.testing.assert_allclose(got, want, rtol=1e-8, atol=1e-8 * np.nanmax(np.abs(y)))


@pytest.mark.parametrize("p, d, q, phi, theta, gaps, in_fit, seed", list(_gapped_cases())[:6])
def test_a_model_saved_while_the_levels_are_unknown_goes_on_as_never_saved(p, d, q, phi, theta, gaps, in_fit,
                                                                           seed):
    # Saved at every row from the fit on (inside the stretches after a gap too), the copy loaded
    # and fed on forecasts as the model never saved, to the last digit.
    y = _gapped_series(p, d, q, phi, theta, gaps, in_fit, seed)
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 200, p, p, d, q, q))
    never = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 200, p, p, d, q, q))
    for i, v in enumerate(y):
        for m in (model, never):
            m.updateModel(ef.TimeUnits.Undefined, i, float(v))
        if i + 1 >= 200:
            model = pickle.loads(pickle.dumps(model))
            ahead = [float(k) for k in range(i + 1, i + 7)]
            assert [model.forecastAt(k) for k in ahead] == [never.forecastAt(k) for k in ahead]


@pytest.mark.parametrize("seed", range(4))
def test_a_line_added_to_twice_differenced_values_with_gaps_leaves_the_forecasts_errors_as_they_were(seed):
    # Two differences take a line out: ARIMA(d=2) forecasts y + 500 t with the errors it makes on
    # y, with values missing at random and among the first two (the levels start again after one:
    # a difference across it read the line's slope as a shock, and the fit on the levels learnt it).
    from quilta_ts_libs.deps.pavi import forecasters

    rng = np.random.default_rng(seed)
    n = 600
    base = 50 + np.cumsum(np.cumsum(0.05 * _arma(n + 1, [0.5], [0.3], rng)))
    gaps = rng.random(n) < 0.02
    gaps[0], gaps[1] = False, True
    errors = []
    for slope in (0.0, 500.0):
        truth = base + slope * np.arange(n + 1)
        model = forecasters.arima(d=2)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.update_model(list(range(n)), np.where(gaps, np.nan, truth[:n]).tolist())
        errors.append(model.forecast_at(n) - truth[n])
    assert errors[1] == pytest.approx(errors[0], abs=1e-6 * 500 * n)


def test_a_fit_on_few_rows_with_gaps_keeps_its_roots_off_their_margins():
    # On fewer rows than identify the orders the search refuses a root within a hundredth of its
    # margin, and so does the estimate on the levels' likelihood: a level with noise, 5 % missing,
    # wanted an MA root on the margin, and the provisional fit that took one forecast a step made
    # after it 4.2 off where the search's fit was 1.4.
    from quilta_ts_libs.deps.pavi import forecasters

    floor = 1.01 * 1.01
    for seed in range(40):
        rng = np.random.default_rng(seed)
        y = 50 + rng.standard_normal(100)
        y[8:][rng.random(92) < 0.05] = np.nan
        model = forecasters.arima(d=1)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for i, v in enumerate(y):
                model.update_model(i, float(v))
        _, _, _, _, _, _, phi, theta = _arima_state(model._j_fm)
        for poly in ([1.0] + [-a for a in phi], [1.0] + list(theta)):
            if len(poly) > 1:
                assert np.min(np.abs(np.roots(poly[::-1]))) >= floor * (1 - 1e-9), (seed, phi, theta)
