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


# ---- simulated coverage of the 95 % bounds -------------------------------------------------


def _sim_arima111(n, rng, phi=0.5, theta=0.3):
    e = rng.standard_normal(n + 100)
    w = np.zeros(n + 100)
    for t in range(1, n + 100):
        w[t] = phi * w[t - 1] + e[t] + theta * e[t - 1]
    return np.cumsum(w[100:]) + 50.0


def _sim_ets_a_ad_a(n, rng, m=12, alpha=0.3, beta=0.1, gamma=0.1, phi=0.9):
    level, slope = 10.0, 0.2
    season = list(2 * np.sin(2 * np.pi * np.arange(m) / m))
    y = np.zeros(n)
    for t in range(n):
        e = rng.standard_normal()
        s = season[t % m]
        y[t] = level + phi * slope + s + e
        level = level + phi * slope + alpha * e
        slope = phi * slope + alpha * beta * e
        season[t % m] = s + gamma * e
    return y


def _hw_damped():
    return (
        ef.HWSAlgorithmBuilder().setErrorHorizonLength(3).setSamplesPerSeason(12).setTrainingSeasonCount(10)
        .setDamped(True).build()
    )


@pytest.mark.parametrize(
    "make_algorithm, simulate, train, series, origins",
    [
        (lambda: ef.RegularARIMAAlgorithm(3, True, False, 300), _sim_arima111, 300, 200, 2),
        (_hw_damped, _sim_ets_a_ad_a, 120, 400, 1),
    ],
    ids=["arima111", "ets_a_ad_a"],
)
def test_95_percent_bounds_cover_95_percent(make_algorithm, simulate, train, series, origins):
    horizons = 5
    hits = trials = 0
    for k in range(series):
        rng = np.random.default_rng(1000 + k)
        y = simulate(train + origins * horizons + horizons, rng)
        model = ef.OnlinePredictor(make_algorithm())
        for t in range(train):
            model.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
        assert model.isInitialized()
        for o in range(origins):
            last = train + o * horizons - 1
            for h in range(1, horizons + 1):
                lo, hi = model.boundsAt(last + h, 0.95)
                hits += lo <= y[last + h] <= hi
                trials += 1
            for t in range(last + 1, last + horizons + 1):
                model.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert trials >= 2000
    assert 0.93 <= hits / trials <= 0.97


# ---- the online model ------------------------------------------------------------------------


def test_selection_follows_a_line_from_ten_points():
    model = ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(1, 10))
    for i in range(10):
        model.updateModel(ef.TimeUnits.Undefined, i, float(i))
    assert model.isInitialized()
    assert model.forecastAt(15) == pytest.approx(15.0, abs=1e-6)


def _trained_model(kind):
    rng = np.random.default_rng(8)
    y = _seasonal(200, 12, rng)
    if kind == "hws":
        algorithm = ef.HWSAlgorithmBuilder().setSamplesPerSeason(12.0).setErrorHorizonLength(2).build()
        interp = ef.OnlineSplineInterpolator(3, 2)
    elif kind == "arima":
        algorithm = ef.RegularARIMAAlgorithm(2, False, False, 60)
        interp = ef.OnlineLinearInterpolator(1, 1)
    else:
        algorithm = ef.RegularDynamicSelectionAlgorithm(2, 20)
        interp = None
    model = ef.OnlinePredictor(algorithm, interp)
    for t in range(150):
        model.updateModel(ef.TimeUnits.Undefined, t, float("nan") if t == 120 else float(y[t]))
    return model, y


@pytest.mark.parametrize("kind", ["hws", "arima", "selection"])
def test_pickled_model_forecasts_bit_identically_and_independently(kind):
    model, y = _trained_model(kind)
    copy_ = pickle.loads(pickle.dumps(model))
    deep = copy.deepcopy(model)
    for t in (150.0, 155.0, 170.0):
        assert copy_.forecastAt(t) == model.forecastAt(t) == deep.forecastAt(t)
        assert copy_.boundsAt(t, 0.9) == model.boundsAt(t, 0.9)
        assert copy_.errorAt(t) == model.errorAt(t) or np.isnan(model.errorAt(t))
    assert str(copy_) == str(model)
    for t in range(150, 160):
        model.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
        copy_.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert copy_.forecastAt(165.0) == model.forecastAt(165.0)
    # only the copy moves (a reading it takes: one far out of line would reach it as missing)
    copy_.updateModel(ef.TimeUnits.Undefined, 160, float(y[160]) + 10.0)
    assert copy_.forecastAt(165.0) != model.forecastAt(165.0)
    assert model.getLastTimeUpdated() == 159


def test_corrupted_state_is_refused():
    model, _ = _trained_model("arima")
    kind, version, ints, reals, children = model.__getstate__()
    for broken in [
        (kind, version + 1, ints, reals, children),
        (kind, version, ints[:-8], reals, children),
        (kind, version, ints, reals + b"\0" * 8, children),
        (kind, version, ints, reals[:-3], children),
        (kind, version, ints, reals, ()),
    ]:
        fresh = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
        with pytest.raises(ValueError):
            fresh.__setstate__(broken)


def test_bulk_training_reads_numpy2_list_texts():
    model = ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(1, 3))
    values = [np.float64(1.0), float("nan"), float("-inf"), np.float64(4.0), 5, np.True_]
    ef.bulk_train(model, str(list(range(6))), str(values))
    assert model.getLastTimeUpdated() == 5
    assert model.isInitialized()
    with pytest.raises(ValueError, match="6 times but 5 values"):
        ef.bulk_train(model, str(list(range(6, 12))), str(values[:5]))
    with pytest.raises(ValueError, match="position"):
        ef.bulk_train(model, "[6, 7]", "[1.0, np.str_('x')]")
    assert model.getLastTimeUpdated() == 5  # nothing applied
    ef.bulk_train(model, "[]", "[]")
    assert model.getLastTimeUpdated() == 5


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda m: m.updateModel(ef.TimeUnits.Undefined, -1, 1.0), ValueError),
        (lambda m: m.updateModel(ef.TimeUnits.Undefined, 1.5, 1.0), TypeError),
        (lambda m: m.boundsAt(5, 0.0), ValueError),
        (lambda m: m.boundsAt(5, 1.0), ValueError),
        (lambda m: ef.RegularARIMAAlgorithm(1, True, False, -1, 3, 2), ValueError),
        (lambda m: ef.HWSAlgorithmBuilder().setSamplesPerSeason(float("nan")), ValueError),
        (lambda m: ef.OnlineLinearInterpolator(-1, 1), ValueError),
    ],
)
def test_bad_arguments_are_refused(call, error):
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    with pytest.raises(error):
        call(model)


def test_getters_before_and_after_initialisation():
    model = ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(3, 5))
    assert (model.getAverageInterval(), model.getInitialTimeUpdated(), model.getLastTimeUpdated()) == (-1, -1, -1)
    assert model.getErrorHorizonLength() == 3
    assert np.isnan(model.forecastAt(3)) and model.boundsAt(3, 0.9) == [-np.inf, np.inf]
    for t in range(0, 20, 2):
        model.updateModel(ef.TimeUnits.Undefined, t + 4, float(t))
    assert model.getAverageInterval() == 2.0
    assert model.getInitialTimeUpdated() == 4 and model.getLastTimeUpdated() == 22
    assert model.forecastAt(26) == pytest.approx(22.0, abs=1e-6)  # two steps of 2 along the line
    assert np.isnan(model.forecastAt(10))  # before the last time
    model.resetModel()
    assert not model.isInitialized() and model.getErrorHorizonLength() == 3


# ---- season picker ---------------------------------------------------------------------------


def _ar1(n, phi, rng):
    e = rng.standard_normal(n)
    y = np.zeros(n)
    for t in range(1, n):
        y[t] = phi * y[t - 1] + e[t]
    return y


def test_picker_finds_daily_and_weekly_seasons_with_gaps():
    picker = ef.RegularFFTPeriodPicker()
    t = np.arange(24 * 7 * 8)
    found = 0
    for seed in range(100):
        rng = np.random.default_rng(seed)
        y = np.sin(2 * np.pi * t / 24) + np.sin(2 * np.pi * t / 168) + rng.standard_normal(t.size)
        y[rng.choice(t.size, 30, replace=False)] = np.nan
        found += sorted(picker.getMultiSeasonLength(3, y)) == [24, 168]
    assert found >= 95


@pytest.mark.parametrize("phi", [0.0, 0.9])
def test_picker_finds_nothing_in_white_or_red_noise(phi):
    picker = ef.RegularFFTPeriodPicker()
    empty = sum(picker.getMultiSeasonLength(3, _ar1(1000, phi, np.random.default_rng(s))) == [] for s in range(100))
    assert empty >= 90
    assert picker.getSeasonLength([1.0] * 7) == -1


# ---- ARIMA fits: the reference optimum, no boundary fits, bounded forecasts ----------------


@pytest.mark.parametrize(
    "order, phi, theta, constant",
    [
        ((1, 0, 0), [0.6], [], True),
        ((0, 0, 1), [], [0.5], True),
        ((2, 0, 1), [0.5, -0.3], [0.4], True),
        ((1, 1, 1), [0.5], [0.3], True),
        ((0, 1, 2), [], [0.4, 0.25], False),
        ((1, 0, 1), [0.9], [-0.6], False),
    ],
)
def test_arima_fit_at_fixed_orders_reaches_the_sarimax_optimum(order, phi, theta, constant):
    p, d, q = order
    for seed in range(3):
        rng = np.random.default_rng(100 * seed + p + 10 * q)
        w = _arma(300, phi, theta, rng) + (1.5 if constant else 0.0)
        y = np.cumsum(w) if d else w
        settings = ef.ArimaSettings()
        settings.p_min = settings.p_max = p
        settings.q_min = settings.q_max = q
        settings.d = d
        settings.min_training_data = y.size
        # The engine tries the model with and without constant; at fixed orders it keeps the
        # better AICc, so compare with the SARIMAX fit of the same form.
        fit = ef.fit_arima(np.ascontiguousarray(y), settings)
        assert fit is not None
        got_p, got_d, got_q, got_c, mean, sigma2, got_phi, got_theta, loglik = fit
        assert (got_p, got_d, got_q) == order
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref = SARIMAX(np.diff(y, n=d) if d else y, order=(p, 0, q), trend="c" if got_c else "n").fit(disp=False)
        # Our optimum is at least as good as the reference's, and the parameters agree.
        assert loglik >= ref.llf - 0.05
        assert loglik == pytest.approx(ref.llf, abs=0.5)
        np.testing.assert_allclose(got_phi, ref.arparams, atol=0.08)
        np.testing.assert_allclose(got_theta, ref.maparams, atol=0.08)
        assert sigma2 == pytest.approx(ref.params[-1], rel=0.05)


def _min_root(coefficients):
    if not len(coefficients) or not np.any(coefficients):
        return np.inf
    return float(np.min(np.abs(np.roots(np.r_[1.0, coefficients][::-1]))))


def _monthly(seed, n):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (
        rng.uniform(20, 100) + rng.uniform(-0.1, 0.3) * t + rng.uniform(2, 10) * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6))
        + rng.uniform(0.5, 3) * rng.standard_normal(n)
    )


def test_arima_refuses_fits_on_the_unit_circle():
    # A sinusoid tempts ARMA(2, 2) onto AR and MA roots of modulus one: such fits are refused,
    # and whatever the search keeps stays strictly stationary and invertible.
    t = np.arange(48)
    y = 50 + 5 * np.sin(2 * np.pi * t / 12) + 0.1 * np.random.default_rng(0).standard_normal(t.size)
    forced = ef.ArimaSettings()
    forced.p_min = forced.p_max = forced.q_min = forced.q_max = 2
    forced.d = 0
    forced.min_training_data = t.size
    fit = ef.fit_arima(np.ascontiguousarray(y), forced)
    if fit is not None:
        assert _min_root(fit[7]) >= 1.01 - 1e-6
    # With the differencing chosen from the data, AR roots near the circle ask for a difference.
    for seed in range(20):
        fit = ef.fit_arima(np.ascontiguousarray(_monthly(seed, 158)), ef.ArimaSettings())
        assert fit is not None
        assert _min_root(-np.asarray(fit[6])) >= 1.01 - 1e-6, seed
        assert _min_root(fit[7]) >= 1.01 - 1e-6, seed


def test_default_arima_forecasts_of_trending_seasonal_series_stay_bounded():
    # Fitted once on 39 points, parameters fixed, these series' 12-step forecasts drifted off
    # (median MASE near 6, some in the hundreds). By 158 points the default model has estimated
    # its orders again on the values that identify them.
    n, h = 158, 12
    mases = []
    for seed in range(40):
        y = _monthly(seed, n + h)
        model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
        ef.bulk_train(model, str(list(range(n))), str(y[:n].tolist()))
        assert model.isInitialized()
        fc = ef.forecast_at_many(model, np.arange(n, n + h, dtype=float))
        scale = np.mean(np.abs(y[12:n] - y[: n - 12]))
        mases.append(np.mean(np.abs(y[n:] - fc)) / scale)
    assert np.median(mases) < 2.0
    assert max(mases) < 12.0


def _monthly_varied(seed, n):
    """Monthly-like: level, trend, a 12-period season with its second harmonic, AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    season = rng.uniform(2, 10) * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 2 * np.pi)) + rng.uniform(0, 3) * np.cos(
        4 * np.pi * t / 12 + rng.uniform(0, 2 * np.pi)
    )
    e, phi = rng.uniform(0.5, 3) * rng.standard_normal(n), rng.uniform(0, 0.6)
    noise = np.zeros(n)
    for i in range(n):
        noise[i] = (phi * noise[i - 1] if i else 0.0) + e[i]
    return rng.uniform(20, 100) + rng.uniform(-0.1, 0.3) * t + season + noise


@pytest.mark.parametrize("generator", [_monthly, _monthly_varied], ids=["sinusoid", "two-harmonics-ar-noise"])
def test_default_arima_is_ready_on_short_monthly_series_with_bounded_forecasts(generator):
    # 96 to 121 monthly values: the default model must forecast, and stay within the training
    # range widened by its width over two years ahead.
    for seed in range(30):
        y = generator(seed, 145)
        for n in (96, 108, 121):
            model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
            ef.bulk_train(model, str(list(range(n))), str(y[:n].tolist()))
            assert model.isInitialized(), (seed, n)
            fc = ef.forecast_at_many(model, np.arange(n, n + 24, dtype=float))
            lo, hi = y[:n].min(), y[:n].max()
            width = hi - lo
            assert np.all(np.isfinite(fc)), (seed, n)
            assert np.all(fc >= lo - width) and np.all(fc <= hi + width), (seed, n, str(model.toString()))


def test_short_sample_arima_fits_stay_off_the_unit_circle_and_reach_the_sarimax_likelihood():
    # On 39 values a root pressed against the 1.01 margin is the likelihood pushing it onto the
    # unit circle (on these series: a nearly non-invertible MA part, whose filter then amplifies
    # the trend a hundredfold): such fits are refused. What is kept is a genuine optimum.
    margin = 1.01 * 1.01
    for generator in (_monthly, _monthly_varied):
        for seed in range(40):
            y = generator(seed, 39)
            fit = ef.fit_arima(np.ascontiguousarray(y), ef.ArimaSettings())
            assert fit is not None, seed
            p, d, q, constant, _, _, phi, theta, loglik = fit
            assert p + q <= 39 // 3 - 3
            assert _min_root(-np.asarray(phi)) >= margin - 1e-9, (seed, phi)
            assert _min_root(theta) >= margin - 1e-9, (seed, theta)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                w = np.diff(y, n=d) if d else y
                ref = SARIMAX(w, order=(p, 0, q), trend="c" if constant else "n").fit(disp=False)
            assert loglik >= ref.llf - 0.05, (seed, loglik, ref.llf)


@pytest.mark.parametrize(
    "kwargs, ready_at",
    [
        ({}, 39),  # 3 (p_max + q_max + 3) with the default bounds 5 and 5
        ({"p_max": 8, "q_max": 5}, 48),
        ({"p_max": 2, "q_max": 1}, 30),  # never below 30
        ({"min_training_data": 60}, 60),
    ],
)
def test_arima_training_size(kwargs, ready_at):
    y = _monthly(1, ready_at)
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(**kwargs))
    for t in range(ready_at - 1):
        model.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert not model.isInitialized()
    model.updateModel(ef.TimeUnits.Undefined, ready_at - 1, float(y[-1]))
    assert model.isInitialized()


@pytest.mark.parametrize(
    "n, fitted",
    [(15, True), (14, False), (21, True)],
)
def test_arima_tries_only_the_orders_the_values_support(n, fitted):
    # AR(2) on n values: p + q <= n // 3 - 3, three values per estimated quantity.
    y = _arma(n, [0.5, -0.3], [], np.random.default_rng(5)) + 4.0
    settings = ef.ArimaSettings()
    settings.p_min = settings.p_max = 2
    settings.q_max = 0
    settings.d = 0
    fit = ef.fit_arima(np.ascontiguousarray(y), settings)
    assert (fit is not None) == fitted
    if fitted:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ref = SARIMAX(y, order=(2, 0, 0), trend="c" if fit[3] else "n").fit(disp=False)
        assert fit[8] >= ref.llf - 0.05


def test_arima_retries_when_the_values_support_no_allowed_order():
    # Fourteen values cannot carry AR(2) with its constant and scale: no fit, retried at 21.
    y = _arma(30, [0.5, -0.3], [], np.random.default_rng(5)) + 4.0
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 14, 2, 2, 0, 0, 0))
    for t in range(20):
        model.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert not model.isInitialized()
    model.updateModel(ef.TimeUnits.Undefined, 20, float(y[20]))
    assert model.isInitialized() and model.getInitialTimeUpdated() == 0


def test_default_arima_fits_again_once_the_values_identify_the_orders():
    # Ready at 39 values on a provisional fit; as the history doubles (78, 156) the orders are
    # estimated again on every value, and at 122 (ten values per quantity of ARIMA(5, d, 5)
    # with constant and scale) once more. Until 78 values the model is the 39-value one; from
    # there on it is, exactly, the model given the first 78 values in one call and the later
    # ones one by one: a re-estimate is a fit of the values in hand.
    y = _monthly_varied(7, 160)
    default = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    early = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 39))
    late = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 122))
    doubled = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    ef.update_many(doubled, np.arange(78), y[:78])
    ahead = np.arange(1, 13, dtype=float)
    for t, v in enumerate(y):
        for model in (default, early, late) + ((doubled,) if t >= 78 else ()):
            model.updateModel(ef.TimeUnits.Undefined, t, float(v))
        if t == 80:  # the values kept for the refit travel with the state
            default = pickle.loads(pickle.dumps(default))
        if t < 38:
            assert not default.isInitialized()
        elif t < 77:
            np.testing.assert_array_equal(ef.forecast_at_many(default, t + ahead), ef.forecast_at_many(early, t + ahead))
        else:
            np.testing.assert_array_equal(ef.forecast_at_many(default, t + ahead), ef.forecast_at_many(doubled, t + ahead))
        if 121 <= t < 155:  # the refit at 122 values is the fit of a model trained on 122
            assert str(default.toString()).split("sigma2")[0] == str(late.toString()).split("sigma2")[0]
    assert not np.array_equal(ef.forecast_at_many(early, 160 + ahead), ef.forecast_at_many(late, 160 + ahead))


# ---- cost in the horizon and the error history ----------------------------------------------


def _naive_forecasts(model_factory, y, horizon):
    """Realised h-step RMSE computed the slow way: a copy of the model at every origin."""
    model = ef.OnlinePredictor(model_factory())
    errors = {h: [] for h in range(1, horizon + 1)}
    pending = []
    for t, v in enumerate(y):
        for origin, path in pending:
            h = t - origin
            if 1 <= h <= horizon:
                errors[h].append((v - path[h - 1]) ** 2)
        model.updateModel(ef.TimeUnits.Undefined, t, float(v))
        if model.isInitialized():
            pending.append((t, [model.forecastAt(t + k) for k in range(1, horizon + 1)]))
            pending = [(o, p) for o, p in pending if t - o < horizon]
    return model, errors


@pytest.mark.parametrize("kind", ["hws", "arima", "selection"])
def test_forecast_many_equals_forecast_at_and_errors_equal_the_slow_count(kind):
    horizon = 6
    factories = {
        "hws": lambda: ef.HWSAlgorithmBuilder().setErrorHorizonLength(horizon).setUseFullErrorHistory(False)
        .setSamplesPerSeason(12).build(),
        "arima": lambda: ef.RegularARIMAAlgorithm(horizon, False, False, 60),
        "selection": lambda: ef.RegularDynamicSelectionAlgorithm(horizon, 30),
    }
    y = _seasonal(150, 12, np.random.default_rng(5))
    model, errors = _naive_forecasts(factories[kind], y, horizon)
    times = np.array([149.0, 150.0, 151.0, 160.0, 400.0, 148.0])
    many = ef.forecast_at_many(model, times)
    np.testing.assert_array_equal(many[:5], [model.forecastAt(t) for t in times[:5]])
    assert np.isnan(many[5])
    if kind == "selection":
        return
    # errorAt(h) is the realised RMSE of the last ten h-step forecasts.
    for h in range(1, horizon + 1):
        assert model.errorAt(149 + h) == pytest.approx(np.sqrt(np.mean(errors[h][-10:])), rel=1e-9), h


def test_long_horizons_cost_linear_memory_and_state():
    y = _seasonal(400, 12, np.random.default_rng(6))
    small = ef.OnlinePredictor(ef.HWSAlgorithmBuilder().setErrorHorizonLength(10).setSamplesPerSeason(12).build())
    big = ef.OnlinePredictor(ef.HWSAlgorithmBuilder().setErrorHorizonLength(1000).setSamplesPerSeason(12).build())
    for model in (small, big):
        ef.bulk_train(model, str(list(range(400))), str(y.tolist()))
    # The state grows with H, not H^2 (an H x H table would be 8 MB here).
    assert len(ef.serialize_model(big)) < 2_000_000
    assert big.forecastAt(399 + 5) == small.forecastAt(399 + 5)
    # One-step errors are scored at every update whatever H; far horizons are sampled.
    assert big.errorAt(400) == small.errorAt(400)
    assert np.isfinite(big.errorAt(399 + 900))
    restored = pickle.loads(pickle.dumps(big))
    assert restored.errorAt(399 + 900) == big.errorAt(399 + 900)


@pytest.mark.parametrize(
    "make",
    [
        lambda: ef.HWSAlgorithmBuilder().setErrorHorizonLength(10001),
        lambda: ef.RegularARIMAAlgorithm(10001),
        lambda: ef.RegularDynamicSelectionAlgorithm(10001, 10),
    ],
)
def test_error_horizon_above_the_cap_is_refused_at_construction(make):
    with pytest.raises(ValueError, match=r"error horizon must lie in \[1, 10000\]"):
        make()


def test_largest_error_horizon_builds_and_updates_quickly_enough_to_finish():
    model = ef.OnlinePredictor(ef.RegularDynamicSelectionAlgorithm(10000, 24))
    y = _seasonal(300, 12, np.random.default_rng(7))
    ef.update_many(model, np.arange(300), y)
    assert model.isInitialized()
    assert np.isfinite(model.forecastAt(299 + 10000))
    assert len(ef.serialize_model(model)) < 50_000_000


@pytest.mark.parametrize("strong, weak, n", [((24, 4.0), (7, 2.0), 500), ((12, 3.0), (5, 1.5), 300), ((7, 4.0), (30, 2.0), 600)])
def test_picker_finds_a_weaker_second_season(strong, weak, n):
    # The strong season shapes the autocorrelation at the weak one's lag; the weak season is
    # checked with the strong one removed.
    picker = ef.RegularFFTPeriodPicker()
    t = np.arange(n)
    found = 0
    for seed in range(20):
        rng = np.random.default_rng(seed)
        y = strong[1] * np.sin(2 * np.pi * t / strong[0]) + weak[1] * np.sin(2 * np.pi * t / weak[0] + 1.0)
        found += sorted(picker.getMultiSeasonLength(3, y + rng.standard_normal(n))) == sorted([strong[0], weak[0]])
    assert found >= 19


def test_state_of_the_previous_version_still_loads():
    # The previous layout kept an H x H table of pending predictions; an H = 1 model's table is
    # its next one-step prediction.
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, 60))
    y = _sim_arima111(100, np.random.default_rng(9))
    ef.update_many(model, np.arange(80), y[:80])
    kind, version, ints, reals, children = model.__getstate__()
    assert version == 17
    i = np.frombuffer(ints, dtype=np.int64).copy()
    r = np.frombuffer(reals, dtype=np.float64)
    header, counts = i[:14].copy(), i[14:15]
    header[10] = 0  # the ring head of the old table
    old_ints = np.r_[header, counts, 0].astype(np.int64).tobytes()
    old_reals = np.r_[r[0], r[2:2], r[1], r[2:3], np.full(10, np.nan)].astype(np.float64).tobytes()
    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    # (That layout saved no errors of a call's last rows.)
    children = tuple(child for child in children if child[0] not in ("call_part", "slide"))
    old.__setstate__((kind, 1, old_ints, old_reals, children))
    for t in (79.0, 80.0, 85.0):
        assert old.forecastAt(t) == model.forecastAt(t)
        assert old.errorAt(t) == model.errorAt(t)
    for t in range(80, 100):
        for m in (old, model):
            m.updateModel(ef.TimeUnits.Undefined, t, float(y[t]))
    assert old.forecastAt(103.0) == model.forecastAt(103.0)
    assert old.errorAt(100.0) == model.errorAt(100.0)


@pytest.mark.parametrize("version", [6, 7, 8, 9, 10, 11])
def test_a_state_of_an_earlier_version_after_a_long_run_still_loads(version):
    # Version 7 added the earlier judgement of the values after a long run of missing rows (its
    # rows, the count of their errors, their clipped sum and their squares), version 8 the block
    # of errors judged for a bias outside such a history and the excess of errors of one sign,
    # version 9 the block of the fits to come, the history's rows when it last changed and the
    # side of the errors that last changed it, version 10 the parts of the errors since the fit,
    # version 11 the values since a level step the next estimate is made with, version 12 the
    # judgement of values far out of line: a state saved by any of them in such a history loads,
    # answers as the model saved, and goes on under the rules it was saved under; its next state is
    # of version 12.
    model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm())
    rng = np.random.default_rng(6)
    t = np.arange(1500 + 2100 + 200)
    y = 40 + 8 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.8, t.size)
    y[1500:3600] = np.nan
    y[3600:] += 10
    ef.update_many(model, t[:3630], y[:3630])
    kind, _, ints, reals, children = model.__getstate__()
    i = np.frombuffer(ints, dtype=np.int64)
    r = np.frombuffer(reals, dtype=np.float64)
    # the judgement of values far out of line: ten ints, its latest reads of the scale, the first
    # values' swing, when the latest values out of line came, its bound, its values and the values held
    v11 = i[:-10], r[:len(r) - int(i[-6]) - 1 - 2 * int(i[-4]) - 1 - int(i[-3]) - int(i[-1])]
    i, r = v11
    # no estimate after a level step due, and no parts of the errors while the earlier judgement runs
    assert i[-1] == 0 and not i[-4:-1].any() and not r[-3:].any()
    v10 = (i[:-1], r)
    i, r = i[:-4], r[:-3]
    # the window, the earlier judgement's rows, its errors, no block while it judges, the excess
    # of its errors of one sign, no block for the fits to come, the history's rows at the run, no side
    assert i[-8] > i[-7] > 0 and i[-6] > 0 and i[-5] == 0 and abs(i[-4]) <= i[-6] and i[-3] == 0 and i[-2] > 0
    assert i[-1] == 0
    ints, reals = {6: (i[:-7], r[:-2]), 7: (i[:-5], r), 8: (i[:-3], r), 9: (i, r), 10: v10, 11: v11}[version]
    old = ef.OnlinePredictor.__new__(ef.OnlinePredictor)
    old.__setstate__((kind, version, ints.tobytes(), reals.tobytes(), children))
    for at in (3630.0, 3640.0):
        assert old.forecastAt(at) == model.forecastAt(at)
        assert old.errorAt(at) == model.errorAt(at)
    for k in range(3630, t.size):
        old.updateModel(ef.TimeUnits.Undefined, int(k), float(y[k]))
        if version >= 7:
            model.updateModel(ef.TimeUnits.Undefined, int(k), float(y[k]))
    assert np.isfinite(old.forecastAt(float(t.size + 23)))
    if version >= 7:
        assert old.forecastAt(float(t.size + 23)) == model.forecastAt(float(t.size + 23))
    assert old.__getstate__()[1] == 17


_CTRL_C_CHILD = """
import signal
import sys
import numpy as np
from quilta_ts_libs._native import engine_forecast as ef
# The KeyboardInterrupt handler is installed here: a process started with SIGINT ignored (a
# background job of a shell without job control) would install none and never answer.
signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])  # nor blocked, as a masking thread leaves it
signal.signal(signal.SIGINT, signal.default_int_handler)
y = np.cumsum(np.random.default_rng(0).standard_normal(1000000))
ticks = np.arange(y.size)
print("ready", flush=True)
# Fits follow one another until a signal lands inside one of them, however fast a single fit
# runs on this machine. A signal that lands between fits, or in the replay of the values after a
# fit, reaches Python with the model already trained: that is reported as "missed" and the parent
# signals again. A fit that ignores the signal, or ends trained when interrupted, misses every time.
for _ in range(1000):
    model = None
    try:
        model = ef.OnlinePredictor(ef.RegularARIMAAlgorithm(1, True, False, y.size))
        ef.update_many(model, ticks, y)
    except KeyboardInterrupt:
        if model is not None and not model.isInitialized():
            print("interrupted", model.isInitialized(), flush=True)
            sys.exit(3)
        print("missed", flush=True)
print("finished", flush=True)
"""


def test_ctrl_c_interrupts_a_long_arima_fit():
    import os
    import signal
    import subprocess
    import sys
    import time
    from pathlib import Path

    env = dict(os.environ, PYTHONPATH=str(Path(__file__).resolve().parents[1] / "src"))
    child = subprocess.Popen([sys.executable, "-c", _CTRL_C_CHILD], stdout=subprocess.PIPE, text=True, env=env)
    lines = []
    try:
        assert child.stdout.readline().strip() == "ready"
        # Waits of varied length, so that signals cannot keep landing at one phase of the cycle of
        # fit and replay on a slow or loaded machine (most of the time is inside one of the fits).
        for wait in np.random.default_rng(0).uniform(0.2, 1.8, 40):
            time.sleep(wait)
            child.send_signal(signal.SIGINT)
            lines.append(child.stdout.readline().strip())
            if lines[-1] != "missed":
                break
        out, _ = child.communicate(timeout=120)  # a generous guard: it answers within milliseconds
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 3, (lines, out)
    assert lines[-1] == "interrupted False", lines
