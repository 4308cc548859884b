"""Autocorrelation, seasonality, stationarity and the small checks of the sequence diagnostics."""

import inspect
import subprocess
import sys
import textwrap
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from statsmodels.tsa.stattools import acf as sm_acf

from quilta_ts_libs.deps.vorn.utils import sequence_diagnostics as sd


# -- autocorrelation and the seasonality test -------------------------------------------------
def _acf_by_definition(x, k):
    x = list(x)
    m = np.mean(x)
    s1 = sum((x[i] - m) * (x[i - k] - m) for i in range(k, len(x)))
    s2 = sum((v - m) ** 2 for v in x)
    return float(s1 / s2)


def _seasonality_terms_by_definition(x, ppy):
    s = _acf_by_definition(x, 1) ** 2
    for i in range(2, ppy):
        s = s + _acf_by_definition(x, i) ** 2
    return s, _acf_by_definition(x, ppy)


SERIES = {
    "seasonal": np.sin(2 * np.pi * np.arange(61) / 12) + np.random.default_rng(0).normal(scale=0.3, size=61),
    "alternating": np.tile([1.0, -1.0], 20) + np.random.default_rng(1).normal(scale=0.1, size=40),
    "walk": np.cumsum(np.random.default_rng(2).normal(size=37)),
    "noise": np.random.default_rng(3).normal(size=50),
}


@pytest.mark.parametrize("name", sorted(SERIES))
def test_acf_matches_statsmodels_and_the_definition(name):
    x = SERIES[name]
    ref = sm_acf(x, nlags=len(x) - 1, adjusted=False, fft=False)
    for k in range(len(x)):
        assert sd.acf(x, k) == pytest.approx(ref[k], abs=1e-10)
        assert sd.acf(list(x), k) == pytest.approx(_acf_by_definition(x, k), abs=1e-10)
    assert sd.acf(x, len(x)) == 0.0 and sd.acf(x, 0) == pytest.approx(1.0)
    for ppy in (1, 2, 3, 12, len(x) - 1, len(x) + 5):
        np.testing.assert_allclose(sd._diag_kernels.seasonality_terms(x, ppy),
                                   _seasonality_terms_by_definition(x, ppy), atol=1e-10)


def test_constant_and_empty_series():
    const = np.full(9, 0.1)
    with np.errstate(invalid="ignore", divide="ignore"):
        assert np.isnan(_acf_by_definition(const, 2)) and np.isnan(sd.acf(const, 2))
        assert np.isnan(sd.acf(const, 20))
        assert sd.seasonality_test(const, 4) is False
    with pytest.raises(ZeroDivisionError):
        sd.acf([], 1)
    with pytest.raises(IndexError):
        sd.acf(const, -1)


@pytest.mark.parametrize("name, ppy, seasonal", [
    ("seasonal", 12, True),
    ("walk", 12, False),
    ("alternating", 2, True),    # a lag-1 autocorrelation near -1 leaves the bound defined
    ("noise", 2, False),
])
def test_seasonality_test(name, ppy, seasonal):
    assert bool(sd.seasonality_test(SERIES[name], ppy)) is seasonal


# -- stationarity -----------------------------------------------------------------------------
def _no_test(*args, **kwargs):
    raise AssertionError("no test may run")


@pytest.mark.parametrize("x, kwargs, expected", [
    (np.full(30, 2.0), {}, 0),                                  # constant: no test
    (np.arange(1.0, 101.0), {}, 1),                             # difference constant: one test
    (np.cumsum(np.random.default_rng(5).normal(size=300)), {"max_d": 0}, 0),
    (np.cumsum(np.random.default_rng(5).normal(size=300)), {"test_name": "KPSS"}, 0),
])
def test_recommend_ndiffs_rules(x, kwargs, expected):
    assert sd.recommend_ndiffs(x, **kwargs) == expected


def test_constant_series_runs_no_test(monkeypatch):
    monkeypatch.setattr(sd, "stationarity_test", _no_test)
    assert sd.recommend_ndiffs(np.full(10, 3.0)) == 0
    assert not sd.is_constant([1.0, np.nan]) and sd.is_constant(np.array([[4.0]]))


def test_p_value_equal_to_alpha(monkeypatch):
    monkeypatch.setattr(sd, "kpss", lambda series, regression: (0.1, 0.05, 3, {}))
    monkeypatch.setattr(sd, "adfuller", lambda series, autolag: (-1.0, 0.05))
    assert not sd.kpss_stationarity_test(np.arange(5.0), 0.05)
    assert not sd.adf_stationarity_test(np.arange(5.0), 0.05)
    assert sd.stationarity_test(np.arange(5.0), 0.05, "pp") is False


@pytest.mark.parametrize("test_name", ["kpss", "adf"])
def test_ndiffs_agree_with_pmdarima(reference_peer, test_name):
    pm = reference_peer("pmdarima.arima")
    rng = np.random.default_rng(7)
    walk = np.cumsum(rng.normal(size=200))
    noise = rng.normal(size=200)
    for x, d in ((walk, 1), (np.cumsum(walk), 2), (noise, 0)):
        assert sd.recommend_ndiffs(x, test_name=test_name) == d
        assert pm.ndiffs(x, test=test_name, max_d=5) == d


# -- frequency codes and seasonal periods -----------------------------------------------------
@pytest.mark.parametrize("step, code", [
    (0.25, "Q"), (1 / 12, "M"), (1 / 52, "W"), (1 / 7, "W"), (1 / 365, "D"), (0.0, "A"),
    (1.0, "A"), (0.5, "A"),
])
def test_numeric_fallback_codes(monkeypatch, step, code):
    monkeypatch.setattr(pd, "infer_freq", _no_test)
    assert sd.get_frequency(np.array([2000.0, 2000.0 + step, 2000.0 + 2 * step])) == code


def test_fallback_reads_numpy_numbers_only(monkeypatch):
    monkeypatch.setattr(pd, "infer_freq", _no_test)
    assert sd.get_frequency([2000.0, 2000.25]) == "A"          # a plain float: element 2 unread
    assert sd.get_frequency(np.array(["x", "y"])) == "A"
    assert sd.get_frequency(np.array([1, 2, 2], dtype=np.int64)) == "A"


@pytest.mark.parametrize("freq, size, periods", [
    ("D", 13, [1]), ("D", 14, [7, 1]), ("D", 100, [30, 7, 1]), ("D", 730, [365, 30, 7, 1]),
    ("QS", 15, []), ("QS", 16, [4, 1]), ("MS", 59, []), ("MS", 60, [12, 1]),
    ("W", 107, [4, 1]), ("W", 108, [54, 4, 1]), ("s", 119, []), ("s", 120, [60]),
    ("B", 50, [1]),
])
def test_seasonal_period_table(freq, size, periods):
    times = pd.date_range("2001-01-01", periods=size, freq=freq)
    assert sd.recommend_seasonal_period(list(times)) == periods


# -- order checks, sMAPE, worker counts, estimator probes -------------------------------------
@pytest.mark.parametrize("records, order, expected", [
    ([], (1, 1, 1), False),
    ([((1, 1, 1), 0.5)], (1, 1, 1), True),
    ([((1, 1, 1), 0.5)], (1, 0, 1), False),
    ([[(2, 1, 0, 1, 1, 1, 12)]], (2, 1, 0), True),
    ([[(2, 1, 0, 1, 1, 1, 12)]], (2, 1, 0, 1, 1, 1, 7), False),
    ([[(2, 1, 0, 1, 1, 1, 12)]], (2, 1, 0, 1, 1, 1, 12), True),
])
def test_order_checks(records, order, expected):
    check = sd.check_duplicate if len(order) == 3 else sd.check_duplicate_all
    assert check(iter(records), *order) is expected


def test_smape():
    assert sd.smape(np.array([1.0, 2]), np.array([1.0, 2])) == 0
    assert sd.smape(np.array([1.0]), np.array([3.0])) == pytest.approx(100)
    with np.errstate(invalid="ignore"):
        assert np.isnan(sd.smape(np.array([0.0]), np.array([0.0])))
    with pytest.raises(ZeroDivisionError):
        sd.smape(np.array([]), np.array([]))


@pytest.mark.parametrize("cpus, args, expected", [
    (8, (), 1), (8, (-1, 100), 7), (1, (-1, 100), 1), (8, (4, 2), 2), (8, (-2, 5), 1), (8, (3, 0), 0),
])
def test_optimized_n_jobs(monkeypatch, cpus, args, expected):
    monkeypatch.setattr(sd, "cpu_count", lambda: cpus)
    assert sd.get_optimized_n_jobs(*args) == expected


def test_estimator_probes_without_scikeras():
    code = textwrap.dedent("""
        import sys
        sys.modules["scikeras"] = None     # any import of scikeras fails
        from sklearn.linear_model import LinearRegression
        from quilta_ts_libs.deps.vorn.utils import sequence_diagnostics as sd
        print([(sd.check_object_is_estimator(m), sd.check_model_type_is_dl(m))
               for m in (LinearRegression(), len, 3)])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip().splitlines()[-1] == "[(True, False), (False, False), (False, False)]"


def test_estimator_probes_with_scikeras_loaded(monkeypatch):
    # A stand-in for scikeras' wrappers module: the probes look the class up where the loaded
    # module keeps it (loading the real one costs a TensorFlow import).
    class KerasRegressor(LinearRegression):
        pass

    class Custom(KerasRegressor):
        pass

    wrappers = types.ModuleType("scikeras.wrappers")
    wrappers.KerasRegressor = KerasRegressor
    monkeypatch.setitem(sys.modules, "scikeras.wrappers", wrappers)
    for model, expected in ((Custom(), (True, True)), (LinearRegression(), (True, False)), (3, (False, False))):
        assert (sd.check_object_is_estimator(model), sd.check_model_type_is_dl(model)) == expected


def test_module_offers_the_twenty_five_functions():
    names = {n for n, f in vars(sd).items() if inspect.isfunction(f) and not n.startswith("_")
             and (f.__module__ == sd.__name__ or n == "get_max_lookback")}
    assert names == {
        "check_model_type_is_dl", "check_object_is_estimator", "get_optimized_n_jobs",
        "kpss_stationarity_test", "adf_stationarity_test", "stationarity_test", "is_constant",
        "diff", "seasonality_test", "acf", "recommend_ndiffs", "smape", "update_best_score",
        "check_duplicate", "check_duplicate_all", "find", "get_frequency", "freq_zero_crossing",
        "frequency_spectrum", "lookback_feature_importance", "order_lookback",
        "recommend_seasonal_period", "recommend_lookback", "recommend_lookback_MTS",
        "get_max_lookback",
    }
