"""Unit-root, Granger-causality and Ljung-Box kernels of the engine against statsmodels."""

import warnings

import numpy as np
import pytest
from statsmodels.stats.diagnostic import acorr_ljungbox
from statsmodels.tsa.stattools import acf, adfuller, grangercausalitytests

from quilta_ts_libs._native import engine_reduce as er

RNG = np.random.default_rng(5)
WALK = np.cumsum(RNG.normal(size=400))
AR = np.zeros(400)
for _t in range(1, 400):
    AR[_t] = 0.5 * AR[_t - 1] + RNG.normal()


def statsmodels_adf(x, lag):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return adfuller(x, maxlag=lag, regression="c", autolag=None)


@pytest.mark.parametrize("series", ["walk", "ar", "short"])
@pytest.mark.parametrize("lag", [0, 1, 4, None])
def test_adf_matches_statsmodels(series, lag):
    x = {"walk": WALK, "ar": AR, "short": AR[:30]}[series]
    used = int(np.floor((x.size - 1) ** (1 / 3))) if lag is None else lag
    stat, p, usedlag, nobs, crit = statsmodels_adf(x, used)[:5]
    got = er.adf(x, lag, -3.45)
    assert got["statistic"] == pytest.approx(stat, rel=1e-9)
    assert got["p_value"] == pytest.approx(p, rel=1e-9, abs=1e-15)
    assert (got["used_lag"], got["nobs"]) == (usedlag, nobs)
    for level in ("1%", "5%", "10%"):
        assert got["critical_values"][level] == pytest.approx(crit[level], rel=1e-12)
    assert got["stationary"] == (stat < -3.45)


def _long_series(kind, n=20000):
    rng = np.random.default_rng(17)
    e = rng.normal(size=n)
    if kind == "walk far from zero":
        return 1e6 + np.cumsum(e)
    if kind == "ar with trend":
        x = np.zeros(n)
        for t in range(1, n):
            x[t] = 0.7 * x[t - 1] + e[t]
        return x + 0.01 * np.arange(n)
    if kind == "ma noise":
        return 50.0 + e[1:] + 0.9 * e[:-1]
    return np.round(np.cumsum(e), 1)  # ties and repeated differences


@pytest.mark.parametrize("kind", ["walk far from zero", "ar with trend", "ma noise", "rounded walk"])
@pytest.mark.parametrize("lag", [None, 0, 3])
def test_adf_of_long_series_matches_statsmodels(kind, lag):
    # Long series with the default lag (27 at 20 000 values) and offsets that make the level
    # column nearly collinear with the constant.
    x = _long_series(kind)
    used = int(np.floor((x.size - 1) ** (1 / 3))) if lag is None else lag
    stat, p, usedlag, nobs = statsmodels_adf(x, used)[:4]
    got = er.adf(x, lag, -3.45)
    assert got["statistic"] == pytest.approx(stat, rel=1e-9)
    assert got["p_value"] == pytest.approx(p, rel=1e-8, abs=1e-15)
    assert (got["used_lag"], got["nobs"]) == (usedlag, nobs)


def test_adf_default_lag_is_the_cube_root_of_n_minus_one():
    assert er.adf(AR[:28])["used_lag"] == 3  # cube root of 27 exactly
    assert er.adf(AR[:27])["used_lag"] == 2


@pytest.mark.parametrize("threshold,stationary", [(-3.45, True), (-100.0, False)])
def test_adf_threshold_is_a_statistic_level(threshold, stationary):
    assert er.adf(AR, 1, threshold)["stationary"] is stationary


def test_adf_short_or_nan_series_give_nan_and_negative_lag_is_refused():
    assert np.isnan(er.adf(np.array([1.0, 2.0, 3.0]), 0, -3.45)["statistic"])
    assert np.isnan(er.adf(np.array([]))["statistic"])
    x = AR.copy()
    x[10] = np.nan
    assert er.adf(x, 1, -3.45)["stationary"] is False
    with pytest.raises(ValueError, match="lag"):
        er.adf(AR, -1, -3.45)


@pytest.mark.parametrize("lag", [1, 2, 5])
def test_granger_matches_statsmodels_ssr_f_test(lag):
    cause = RNG.normal(size=300)
    effect = np.zeros(300)
    for t in range(2, 300):
        effect[t] = 0.3 * effect[t - 1] + 0.4 * cause[t - 2] + RNG.normal()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = grangercausalitytests(np.column_stack([effect, cause]), maxlag=[lag])
    f, p, dfd, dfn = res[lag][0]["ssr_ftest"]
    got = er.granger(effect, cause, lag)
    assert got["f_statistic"] == pytest.approx(f, rel=1e-9)
    assert got["p_value"] == pytest.approx(p, rel=1e-8, abs=1e-300)
    assert (got["df_num"], got["df_den"]) == (dfn, dfd)


def test_granger_refuses_bad_lag_and_unequal_lengths_and_short_gives_nan():
    with pytest.raises(ValueError, match="lag"):
        er.granger(AR, WALK, 0)
    with pytest.raises(ValueError, match="differ in length"):
        er.granger(AR, WALK[:-1], 1)
    assert np.isnan(er.granger(AR[:4], WALK[:4], 1)["f_statistic"])


@pytest.mark.parametrize("lags", [1, 5, 20])
def test_ljung_box_matches_statsmodels(lags):
    want = acorr_ljungbox(AR, lags=[lags])
    stat, p = er.ljung_box(AR, lags, 1)
    assert stat == pytest.approx(want["lb_stat"].iloc[0], rel=1e-10)
    assert p == pytest.approx(want["lb_pvalue"].iloc[0], rel=1e-9, abs=1e-300)


def test_ljung_box_over_windows_with_a_period():
    window, step, lags, period = 60, 25, 3, 4
    starts, stats, pvalues = er.ljung_box_windows(AR, window, step, lags, period)
    np.testing.assert_array_equal(starts, np.arange(0, AR.size - window + 1, step))
    import scipy.stats

    for s, q, p in zip(starts, stats, pvalues):
        w = AR[s : s + window]
        r = acf(w, nlags=lags * period, adjusted=False, fft=False)
        k = np.arange(1, lags + 1) * period
        want = window * (window + 2) * np.sum(r[k] ** 2 / (window - k))
        assert q == pytest.approx(want, rel=1e-10)
        assert p == pytest.approx(scipy.stats.chi2.sf(want, lags), rel=1e-9)


@pytest.mark.parametrize(
    "args", [(1, 1, 1, 1), (10, 0, 1, 1), (10, 1, 0, 1), (10, 1, 5, 2), (10, 1, 1, 0)]
)
def test_ljung_box_windows_refuse_bad_arguments(args):
    with pytest.raises(ValueError, match="ljung_box"):
        er.ljung_box_windows(AR, *args)
