"""Forecasting algorithms with exogenous inputs: factories, HorizonLearner, the differencing
flags and the five models against statsmodels and numpy references."""

import pickle
import warnings

import numpy as np
import pytest

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters
from quilta_ts_libs.deps.pavi.data_structures.forecasting.HorizonLearner import HorizonLearner

from ._engine_recorder import RecordingContext

FACTORIES = {
    "ARIMAXAlgorithm": forecasters.arimax,
    "ARIMAXPALRAlgorithm": forecasters.arimax_palr,
    "ARIMAXRARAlgorithm": forecasters.arimax_rar,
    "ARIMAXRSARAlgorithm": forecasters.arimax_rsar,
    "DMLRAlgorithm": forecasters.arimax_dmlr,
}


@pytest.fixture
def engine(monkeypatch):
    ctx = RecordingContext()
    monkeypatch.setattr(forecasters, "_get_context", lambda: ctx)
    return ctx


@pytest.mark.parametrize("engine_class", sorted(FACTORIES))
@pytest.mark.parametrize(
    "kwargs, args",
    [
        ({}, (True, True)),
        ({"disable_difference": True, "difference_all_data": False, "diff_eta": False}, (True,)),
        ({"disable_difference": 1}, (1,)),
        ({"disable_difference": 0}, (True, True)),
        ({"disable_difference": None, "difference_all_data": False}, (False, True)),
    ],
)
def test_factories_choose_the_engine_constructor_form(engine, engine_class, kwargs, args):
    learner = FACTORIES[engine_class](**kwargs)
    assert isinstance(learner, HorizonLearner) and learner._tsc is engine
    assert engine.calls(engine_class) == [args]


def test_factory_parameters_take_positions_in_order(engine):
    forecasters.arimax(False, 0)  # difference_all_data, disable_difference
    forecasters.arimax(True, True)
    assert engine.calls("ARIMAXAlgorithm") == [(False, True), (True,)]


def _regression_data(n=400, seed=0, ar=0.6):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    e = np.zeros(n)
    for t in range(1, n):
        e[t] = ar * e[t - 1] + rng.normal()
    return 1.0 + X @ np.array([2.0, -1.0]) + e, X


def _check_against_sarimax(y, X, order, fit, **kw):
    """The engine's likelihood is statsmodels' at the engine's parameters, and its maximum is at
    least the one statsmodels finds."""
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    beta, phi, theta, sigma2, loglik = fit
    model = SARIMAX(y, exog=X, order=order, **kw)
    assert model.loglike(np.r_[beta, phi, theta, sigma2]) == pytest.approx(loglik, abs=1e-4)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        llf = model.fit(disp=False, maxiter=500).llf
    assert loglik >= llf - 1e-4


@pytest.mark.parametrize("p, q", [(0, 0), (1, 0), (0, 1), (1, 1), (2, 1)])
def test_regression_with_arma_errors_matches_sarimax(p, q):
    y, X = _regression_data()
    R = np.column_stack([np.ones(len(y)), X])
    fit = ef.fit_regression_arma(y, R, p, q)
    assert len(fit[1]) == p and len(fit[2]) == q
    _check_against_sarimax(y, R, (p, 0, q), fit)
    # With one difference and the unit root in the error (no constant).
    dy, dR = np.diff(y.cumsum()), np.diff(X.cumsum(axis=0), axis=0)
    fit1 = ef.fit_regression_arma(np.ascontiguousarray(dy), np.ascontiguousarray(dR), p, q)
    _check_against_sarimax(y.cumsum(), X.cumsum(axis=0), (p, 1, q), fit1, simple_differencing=True)


def test_arimax_picks_an_order_and_its_likelihood_matches_sarimax():
    y, X = _regression_data(seed=3)
    learner = forecasters.arimax(disable_difference=True)
    learner.update_model(y.tolist(), X.tolist())
    s = learner._j_algorithm.summary()
    p, q = int(s["p"][0]), int(s["q"][0])
    assert (p, q) != (0, 0)
    R = np.column_stack([np.ones(len(y)), X])
    fit = (s["beta"], s["phi"], s["theta"], s["sigma2"][0], s["loglik"][0])
    _check_against_sarimax(y, R, (p, 0, q), fit)
    np.testing.assert_allclose(s["beta"][1:], [2.0, -1.0], atol=0.2)


def _lag_design(series, lags, start):
    return np.column_stack([series[start - lag: len(series) - lag] for lag in lags]) if lags else None


@pytest.mark.parametrize("factory", [forecasters.arimax_rar, forecasters.arimax_rsar])
def test_two_stage_models_equal_numpy_least_squares(factory):
    rng = np.random.default_rng(4)
    n = 600
    X = rng.normal(size=(n, 2))
    r = np.zeros(n)
    for t in range(12, n):
        r[t] = 0.4 * r[t - 1] + 0.5 * r[t - 12] + rng.normal()
    y = 3.0 + X @ np.array([1.5, 0.5]) + r
    learner = factory(disable_difference=True)
    learner.update_model(y.tolist(), X.tolist())
    s = learner._j_algorithm.summary()
    R = np.column_stack([np.ones(n), X])
    beta = np.linalg.lstsq(R, y, rcond=None)[0]
    np.testing.assert_allclose(s["beta"], beta, rtol=0, atol=1e-8)
    resid = y - R @ beta
    lags = [int(v) for v in s["lags"]]
    assert 1 in lags
    if factory is forecasters.arimax_rsar:
        assert 12 in lags
    start = max(lags)
    ar = np.linalg.lstsq(_lag_design(resid, lags, start), resid[start:], rcond=None)[0]
    np.testing.assert_allclose(s["ar"], ar, rtol=0, atol=1e-8)
    # One step ahead with the regressors held at x: regression plus the residual recursion.
    x = np.array([0.3, -0.2])
    expected = beta @ np.r_[1.0, x] + sum(a * resid[n - lag] for a, lag in zip(ar, lags))
    assert learner.forecast_ahead(1, x.tolist()) == pytest.approx(expected, rel=1e-10)


def test_direct_regressions_equal_numpy_least_squares():
    y, X = _regression_data(n=500, seed=5)
    learner = forecasters.arimax_dmlr(disable_difference=True)
    learner.update_model(y.tolist(), X.tolist())
    algorithm = learner._j_algorithm
    p = int(algorithm.summary()["p"][0])
    n = len(y)
    x = np.array([0.1, 0.7])
    for h in (1, 3):
        t = np.arange(p - 1, n - h)
        A = np.column_stack([np.ones(t.size), X[t + h], *[y[t - lag] for lag in range(p)]])
        coef = np.linalg.lstsq(A, y[t + h], rcond=None)[0]
        np.testing.assert_allclose(algorithm.directCoefficients(h), coef, rtol=0, atol=1e-8)
        expected = coef @ np.r_[1.0, x, y[n - 1 - np.arange(p)]]
        assert learner.forecast_ahead(h, x.tolist()) == pytest.approx(expected, rel=1e-10)


def test_palr_recovers_simulated_arx_coefficients():
    rng = np.random.default_rng(6)
    n = 3000
    X = rng.normal(size=(n, 2))
    y = np.zeros(n)
    for t in range(1, n):
        y[t] = 1.0 + 2.0 * X[t, 0] - 1.0 * X[t, 1] + 0.5 * y[t - 1] + rng.normal()
    learner = forecasters.arimax_palr(disable_difference=True)
    learner.update_model(y.tolist(), X.tolist())
    s = learner._j_algorithm.summary()
    lags = [int(v) for v in s["lags"]]
    assert lags[0] == 1
    start = max(lags)
    A = np.column_stack([np.ones(n - start), X[start:], _lag_design(y, lags, start)])
    coef, ssr, *_ = np.linalg.lstsq(A, y[start:], rcond=None)
    np.testing.assert_allclose(np.r_[s["beta"], s["ar"]], coef, rtol=0, atol=1e-8)
    se = np.sqrt(ssr[0] / (A.shape[0] - A.shape[1]) * np.diag(np.linalg.inv(A.T @ A)))
    truth = np.r_[1.0, 2.0, -1.0, 0.5, np.zeros(len(lags) - 1)]
    assert np.all(np.abs(coef - truth) < 2 * se)


def _random_walks(n=400, seed=7):
    rng = np.random.default_rng(seed)
    stationary = rng.normal(size=n)
    walk = np.cumsum(rng.normal(size=(n, 1)), axis=0)
    return stationary, walk


@pytest.mark.parametrize(
    "kwargs, d, difference_regressors, constant",
    [
        ({"disable_difference": True}, 0, 0, 1),
        ({}, 1, 1, 0),  # the regressor's unit root decides; kept in the error: no constant
        ({"diff_eta": False}, 1, 1, 1),  # differenced equation with a constant
        ({"difference_all_data": False}, 0, 0, 1),  # the stationary target alone decides
        ({"difference_all_data": False, "diff_eta": False}, 0, 0, 1),
    ],
)
def test_flags_give_the_documented_differencing(kwargs, d, difference_regressors, constant):
    y, X = _random_walks()
    learner = forecasters.arimax_rar(**kwargs)
    learner.update_model(y.tolist(), X.tolist())
    s = learner._j_algorithm.summary()
    assert (s["d"][0], s["difference_regressors"][0], s["constant"][0]) == (d, difference_regressors, constant)
    w = np.diff(y, d)
    z = np.diff(X, d, axis=0) if difference_regressors else X[d:]
    R = np.column_stack([np.ones(len(w)), z]) if constant else z
    np.testing.assert_allclose(s["beta"], np.linalg.lstsq(R, w, rcond=None)[0], rtol=0, atol=1e-8)


@pytest.mark.parametrize("kwargs", [{}, {"diff_eta": False}])
def test_integrated_target_forecasts_in_levels(kwargs):
    rng = np.random.default_rng(8)
    n = 400
    X = np.cumsum(rng.normal(size=(n, 1)), axis=0)
    y = 2.0 * X[:, 0] + np.cumsum(rng.normal(size=n))
    learner = forecasters.arimax_rar(**kwargs)
    learner.update_model(y.tolist(), X.tolist())
    s = learner._j_algorithm.summary()
    assert s["d"][0] == 1 and s["difference_regressors"][0] == 1
    lags = [int(v) for v in s["lags"]]
    beta = np.asarray(s["beta"])
    w, z = np.diff(y), np.diff(X, axis=0)
    R = np.column_stack([np.ones(len(w)), z]) if s["constant"][0] else z
    resid = w - R @ beta
    x = X[-1, 0] + 1.5
    dz = np.r_[1.0, x - X[-1, 0]] if s["constant"][0] else np.array([x - X[-1, 0]])
    step1 = dz @ beta + sum(a * resid[len(w) - lag] for a, lag in zip(s["ar"], lags))
    assert learner.forecast_ahead(1, [x]) == pytest.approx(y[-1] + step1, rel=1e-10)


def test_learner_inputs_and_errors():
    y, X = _regression_data(n=120, seed=9)
    a, b = forecasters.arimax_rar(disable_difference=True), forecasters.arimax_rar(disable_difference=True)
    assert a.update_model(y.tolist()) is None
    b.update_model(y.tolist(), [])  # no rows: no regressors
    assert a.forecast_ahead(2) == b.forecast_ahead(2) == b.forecast_ahead(2, [])
    with pytest.raises(ValueError, match="regressor"):
        b.update_model([1.0], [[1.0]])  # a width change
    c = forecasters.arimax(disable_difference=True)
    assert not c.is_initialized() and np.isnan(c.forecast_ahead(1))
    c.update_model(y.tolist(), X.tolist())
    with pytest.raises(ValueError, match="regressor"):
        c.update_model(y[:3].tolist(), X[:3, :1].tolist())
    with pytest.raises(ValueError, match="rows"):
        c.update_model(y[:3].tolist(), X[:2].tolist())
    with pytest.raises(ValueError, match="regressor"):
        c.forecast_ahead(1, [1.0, 2.0, 3.0])
    assert c.is_initialized() and np.isnan(c.forecast_ahead(0))
    assert c.forecast_ahead(2, []) == c.forecast_ahead(2) == c.forecast_ahead(2, X[-1].tolist())
    before = c.forecast_ahead(1, [0.0, 0.0])
    c.update_model(y[:5].tolist(), X[:5].tolist())  # extends the fit with the new values
    assert c.forecast_ahead(1, [0.0, 0.0]) != before
    assert c.reset_model() is None and not c.is_initialized()


@pytest.mark.parametrize("engine_class", sorted(FACTORIES))
def test_pickles_restore_the_algorithm_and_refuse_damage(engine_class):
    y, X = _regression_data(n=150, seed=10)
    learner = FACTORIES[engine_class]()
    learner.update_model(y.tolist(), X.tolist())
    state = learner.__getstate__()
    assert list(state) == ["j_algorithm"] and isinstance(state["j_algorithm"], str)
    copy = pickle.loads(pickle.dumps(learner))
    assert type(copy._j_algorithm).__name__ == engine_class
    assert copy.forecast_ahead(3, [0.5, -0.5]) == learner.forecast_ahead(3, [0.5, -0.5])
    copy.update_model([1.0], [[0.0, 0.0]])
    assert learner._j_algorithm.summary()["n"] == [150.0]
    text = state["j_algorithm"]
    rng = np.random.default_rng(11)
    for _ in range(30):
        pos = int(rng.integers(len(text)))
        damaged = text[:pos] + chr(int(rng.integers(33, 127))) + text[pos + 1:]
        if damaged != text:
            with pytest.raises(ValueError):
                ef.deserialize_horizon_algorithm(damaged)


def test_updates_extend_the_fit_until_the_history_grows_by_an_eighth():
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    y, X = _regression_data(n=240, seed=13)
    learner = forecasters.arimax(disable_difference=True)
    learner.update_model(y[:200].tolist(), X[:200].tolist())
    algorithm = learner._j_algorithm
    fitted = algorithm.summary()
    for t in range(200, 223):  # 23 values: below an eighth of 200
        learner.update_model([y[t]], [X[t].tolist()])
    s = algorithm.summary()
    assert s["n"] == [223.0]
    for key in ("beta", "phi", "theta", "sigma2"):
        assert s[key] == fitted[key]
    # The kept parameters filter all 223 values: statsmodels' Kalman filter at those parameters.
    R = np.column_stack([np.ones(len(y)), X])
    order = (int(s["p"][0]), 0, int(s["q"][0]))
    res = SARIMAX(y[:223], exog=R[:223], order=order).filter(np.r_[s["beta"], s["phi"], s["theta"], s["sigma2"]])
    x = np.array([0.4, -0.3])
    expected = res.forecast(3, exog=np.tile(np.r_[1.0, x], (3, 1)))
    np.testing.assert_allclose(learner.forecast_ahead_many([1, 2, 3], np.tile(x, (3, 1))), expected, rtol=1e-7)
    # A restored pickle keeps the fit and its extension, gaps included.
    learner.update_model([np.nan], [X[223].tolist()])
    copy = pickle.loads(pickle.dumps(learner))
    assert copy._j_algorithm.summary() == algorithm.summary()
    assert copy.forecast_ahead(2, x.tolist()) == learner.forecast_ahead(2, x.tolist())
    # The value that completes an eighth refits on the whole history.
    learner.update_model([y[224]], [X[224].tolist()])
    fresh = forecasters.arimax(disable_difference=True)
    history = np.r_[y[:223], np.nan, y[224]]
    fresh.update_model(history.tolist(), X[:225].tolist())
    assert algorithm.summary() == fresh._j_algorithm.summary()


@pytest.mark.parametrize("engine_class", sorted(FACTORIES))
def test_forecasts_for_many_steps_in_one_call_equal_single_calls(engine_class):
    y, X = _regression_data(n=150, seed=14)
    learner = FACTORIES[engine_class]()
    learner.update_model(y.tolist(), X.tolist())
    steps = [1, 2, 5, 0, 3]
    rows = np.random.default_rng(15).normal(size=(len(steps), 2))
    many = learner.forecast_ahead_many(steps, rows)
    single = [learner.forecast_ahead(h, row.tolist()) for h, row in zip(steps, rows)]
    np.testing.assert_array_equal(many, single)
    np.testing.assert_array_equal(learner.forecast_ahead_many(steps), [learner.forecast_ahead(h) for h in steps])
    with pytest.raises(ValueError, match="rows"):
        learner.forecast_ahead_many(steps, rows[:2])


def test_partial_autocorrelations_match_statsmodels():
    from statsmodels.tsa.stattools import pacf

    y, _ = _regression_data(n=300, seed=12)
    np.testing.assert_allclose(ef.partial_autocorrelations(y, 10), pacf(y, nlags=10, method="ldb")[1:], atol=1e-10)
