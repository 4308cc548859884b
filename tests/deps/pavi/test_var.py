"""The vector-autoregressive forecaster: statsmodels' VAR as the reference for coefficients,
order choice, forecasts and intervals; host API, pickling and the checked state reader."""

import pickle

import numpy as np
import pytest
from statsmodels.tsa.api import VAR

from quilta_ts_libs._native import engine_forecast as ef
from quilta_ts_libs.deps.pavi import forecasters

from ._engine_recorder import RecordingContext


def simulate(n, coefs, seed, const=0.3):
    rng = np.random.default_rng(seed)
    k = coefs[0].shape[0]
    y = np.zeros((n + 50, k))
    for t in range(len(coefs), n + 50):
        y[t] = const + sum(a @ y[t - j - 1] for j, a in enumerate(coefs)) + rng.standard_normal(k)
    return y[50:]


A1 = np.array([[0.5, 0.1, 0.0], [0.2, 0.3, -0.1], [0.0, 0.1, 0.4]])
A2 = np.array([[-0.3, 0.0, 0.1], [0.0, -0.25, 0.0], [0.1, 0.0, 0.2]])
SERIES = {
    "var1_k3": simulate(300, [A1], 0),
    "var2_k3": simulate(400, [A1, A2], 1),
    "var2_k2": simulate(250, [A1[:2, :2], A2[:2, :2]], 2),
    "noise_k2": np.random.default_rng(3).standard_normal((120, 2)),
}


@pytest.mark.parametrize("history, expected", [((), ()), ((None,), ()), ((0,), (0,)), ((500,), (500,))])
def test_factory_passes_the_history_length_and_returns_the_engine_object(monkeypatch, history, expected):
    ctx = RecordingContext()
    monkeypatch.setattr(forecasters, "_get_context", lambda: ctx)
    result = forecasters.var(*history)
    assert ctx.calls("var") == [expected]
    assert repr(result) == "<packages.time_series.transforms.forecastors.Forecasters.var()>"


@pytest.mark.parametrize("history, error", [(1, ValueError), ("10", TypeError), (1.5j, TypeError)])
def test_engine_refuses_unusable_history_lengths(history, error):
    with pytest.raises(error):
        forecasters.var(history)


@pytest.mark.parametrize("name", sorted(SERIES))
@pytest.mark.parametrize("p", [0, 1, 3])
def test_least_squares_fit_equals_statsmodels(name, p):
    y = SERIES[name]
    ref = VAR(y).fit(p)
    params, sigma_u, _ = ef.var_fit(y, p)
    np.testing.assert_allclose(params, ref.params, atol=1e-8, rtol=0)
    np.testing.assert_allclose(sigma_u, ref.sigma_u, atol=1e-8, rtol=0)


@pytest.mark.parametrize("name", sorted(SERIES))
def test_aic_order_equals_select_order(name):
    y = SERIES[name]
    assert ef.var_select_order(y) == VAR(y).select_order().selected_orders["aic"]
    assert ef.var_select_order(y, 4) == VAR(y).select_order(4).selected_orders["aic"]


@pytest.mark.parametrize("name, history", [("var1_k3", None), ("var2_k3", None), ("var2_k3", 200), ("var2_k2", 0)])
def test_model_forecasts_and_intervals_equal_statsmodels(name, history):
    y = SERIES[name]
    model = forecasters.var(history)
    model.updateMany(y[:-10])
    for row in y[-10:]:
        model.update(list(row))
    used = y[-history:] if history else y
    p = VAR(used).select_order().selected_orders["aic"]
    assert model.getOrder() == p
    ref = VAR(used).fit(p)
    point, lower, upper = ref.forecast_interval(used[len(used) - p:], 6, alpha=0.1)
    for h in range(1, 7):
        prediction = model.forecast(h)
        np.testing.assert_allclose(list(prediction.getValue()), point[h - 1], atol=1e-8, rtol=0)
        lo, hi = model.forecastBounds(h, 0.9)
        np.testing.assert_allclose(lo, lower[h - 1], atol=1e-6, rtol=0)
        np.testing.assert_allclose(hi, upper[h - 1], atol=1e-6, rtol=0)


def test_before_a_fit_and_after_reset():
    model = forecasters.var()
    assert model.getOrder() == -1
    model.update([1.0, 2.0])
    assert model.getOrder() == -1
    assert all(np.isnan(list(model.forecast(1).getValue())))
    assert model.forecastBounds(1, 0.9) == ([-np.inf, -np.inf], [np.inf, np.inf])
    model.updateMany(SERIES["var2_k2"])
    assert model.getOrder() >= 0
    model.resetModel()
    assert model.getOrder() == -1
    model.update([1.0, 2.0, 3.0])  # a reset model takes a new width


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda m: m.update([1.0, 2.0, 3.0]), ValueError),
        (lambda m: m.update([1.0, np.nan]), ValueError),
        (lambda m: m.updateMany([[1.0, 2.0], [1.0, np.inf]]), ValueError),
        (lambda m: m.updateMany([1.0, 2.0]), ValueError),
        (lambda m: m.update(["a", "b"]), TypeError),
        (lambda m: m.forecast(0), ValueError),
        (lambda m: m.forecastBounds(1, 1.0), ValueError),
        (lambda m: m.forecast(1.5j), TypeError),
    ],
)
def test_bad_input_is_refused_and_nothing_is_added(call, error):
    model = forecasters.var()
    model.updateMany(SERIES["var2_k2"])
    before = list(model.forecast(2).getValue())
    with pytest.raises(error):
        call(model)
    assert list(model.forecast(2).getValue()) == before


def test_pickle_and_copy_are_independent_and_exact():
    model = forecasters.var(150)
    model.updateMany(SERIES["var2_k3"])
    copy = pickle.loads(pickle.dumps(model))
    assert str(copy) == str(model)
    for h in (1, 4):
        assert list(copy.forecast(h).getValue()) == list(model.forecast(h).getValue())
        assert copy.forecastBounds(h, 0.8) == model.forecastBounds(h, 0.8)
    copy.update([0.0, 0.0, 0.0])
    assert list(copy.forecast(1).getValue()) != list(model.forecast(1).getValue())
    assert ef.serialize_var(model) == model.__getstate__()


def test_state_reader_refuses_mutated_and_inconsistent_texts():
    model = forecasters.var(100)
    model.updateMany(SERIES["var1_k3"][:80])
    text = model.__getstate__()
    rng = np.random.default_rng(7)
    for _ in range(300):
        chars = list(text)
        for pos in rng.integers(0, len(chars), size=rng.integers(1, 4)):
            chars[pos] = chr(rng.integers(32, 127))
        mutated = "".join(chars)
        if mutated == text:
            continue
        with pytest.raises(ValueError):
            ef.deserialize_var(mutated)
    for cut in (0, 10, len(text) // 2, len(text) - 2):
        with pytest.raises(ValueError):
            ef.deserialize_var(text[:cut])
    # A well-formed text of another model kind is refused by the kind check.
    other = forecasters.arima()
    other.update_model(list(range(40)), [float(i % 5) for i in range(40)])
    with pytest.raises(ValueError, match="var"):
        ef.deserialize_var(ef.serialize_model(other._j_fm))
