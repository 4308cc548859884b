"""Automatic lookback window choice."""

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.utils import lookback as lb
from quilta_ts_libs.deps.vorn.time_series.utils.lookback import intelligent_lookback_window


@pytest.fixture
def seasonal():
    rng = np.random.default_rng(0)
    n = 200
    x = np.sin(2 * np.pi * np.arange(n) / 12) + 0.1 * rng.normal(size=n)
    return np.column_stack([x, rng.normal(size=n)])


APPROACHES = ["aic", "bic", "t-stat", "model-cv", "cv"]


@pytest.mark.parametrize("approach", APPROACHES)
def test_results_lie_within_the_bounds(seasonal, approach):
    got = intelligent_lookback_window(seasonal, approach=approach, min_lookback=3, max_lookback=30)
    assert 3 <= got <= 30


@pytest.mark.parametrize("approach", APPROACHES + ["multi-stat"])
def test_bound_check_and_unknown_approach(seasonal, approach):
    assert intelligent_lookback_window(seasonal, approach=approach, min_lookback=4, max_lookback=4) >= 4
    with pytest.raises(ValueError, match="min_lookback should be less"):
        intelligent_lookback_window(seasonal, approach=approach, min_lookback=5, max_lookback=4)


@pytest.mark.parametrize("approach", ["AIC", None, "stat"])
def test_invalid_approach(seasonal, approach):
    with pytest.raises(ValueError, match="approach is not valid"):
        intelligent_lookback_window(seasonal, approach=approach)


@pytest.mark.parametrize("approach", APPROACHES)
def test_two_rows_leave_no_candidate(approach):
    assert intelligent_lookback_window(np.ones((2, 1)), approach=approach, min_lookback=1) == 1


def test_the_period_criterion_finds_the_season(seasonal):
    assert intelligent_lookback_window(seasonal, approach="cv") == 24  # first column; 12 ties 24
    table = pd.DataFrame(seasonal[:, ::-1])
    # two feature columns: the first listed column decides
    assert intelligent_lookback_window(table, feature_columns=[1, 0], approach="cv") == 24


def test_exact_fit_prefers_the_shortest_lookback(monkeypatch):
    monkeypatch.setattr(lb, "mean_squared_error", lambda a, b: 0.0)
    ramp = np.arange(60.0).reshape(-1, 1)
    assert intelligent_lookback_window(ramp, approach="aic") == 1
    assert intelligent_lookback_window(ramp, approach="bic", min_lookback=3) == 3


def test_information_criterion_counts_the_windows(seasonal):
    # recompute the criterion for two lookbacks by hand and check the ordering it implies
    def bic(i):
        Xt, yt = Flatten(feature_columns=[0], target_columns=[0], lookback_win=i,
                         pred_win=1).fit_transform(seasonal)
        resid = yt - sm.OLS(yt, sm.add_constant(Xt)).fit().fittedvalues.reshape(-1, 1)
        nobs = Xt.shape[0]
        return nobs * np.log(np.mean(resid ** 2)) + i * np.log(nobs)

    chosen = intelligent_lookback_window(seasonal, approach="bic", max_lookback=15)
    assert all(bic(chosen) <= bic(i) + 1e-9 for i in range(1, 14))


def test_t_stat_p_values_match_ols_with_its_intercept(seasonal, monkeypatch):
    seen = {}
    real_cdf = lb.t.cdf

    def spy(value, dof):
        seen.setdefault("calls", []).append((float(value), dof))
        return real_cdf(value, dof)

    monkeypatch.setattr(lb.t, "cdf", spy)
    intelligent_lookback_window(seasonal, approach="t-stat", max_lookback=6)
    # the walk starts at the longest lookback, max_lag = 6
    t_value, dof = seen["calls"][0]
    Xt, yt = Flatten(feature_columns=[0], target_columns=[0], lookback_win=6,
                     pred_win=1).fit_transform(seasonal)
    ols = sm.OLS(yt.ravel(), sm.add_constant(Xt)).fit()
    assert dof == ols.df_resid
    assert t_value == pytest.approx(abs(ols.tvalues[1]), rel=1e-8)


def test_t_stat_returns_the_longest_significant_lookback_above_the_floor(seasonal):
    got = intelligent_lookback_window(seasonal, approach="t-stat", min_lookback=5, max_lookback=20)
    Xt, yt = Flatten(feature_columns=[0], target_columns=[0], lookback_win=got,
                     pred_win=1).fit_transform(seasonal)
    assert sm.OLS(yt.ravel(), sm.add_constant(Xt)).fit().pvalues[1] < 0.05
    for longer in range(got + 1, 21):
        Xt, yt = Flatten(feature_columns=[0], target_columns=[0], lookback_win=longer,
                         pred_win=1).fit_transform(seasonal)
        assert sm.OLS(yt.ravel(), sm.add_constant(Xt)).fit().pvalues[1] >= 0.05


def test_t_stat_skips_collinear_designs():
    # two identical feature columns make every design singular: no p-value, floor returned
    x = np.random.default_rng(1).normal(size=80)
    X = np.column_stack([x, x])
    assert intelligent_lookback_window(X, feature_columns=[0, 1], approach="t-stat",
                                       min_lookback=2, max_lookback=10) == 2


def test_multi_stat_takes_the_first_recommendation(seasonal, monkeypatch):
    calls = {}

    def fake(X, **kwargs):
        calls.update(kwargs)
        return [10, 4]

    monkeypatch.setattr(lb, "recommend_lookback_MTS", fake)
    assert intelligent_lookback_window(seasonal, feature_columns=[0, 1], time_column=3,
                                       approach="multi-stat", max_lookback=50, min_lookback=12) == 12
    assert calls == {"value_columns": [0, 1], "time_col": 3, "user_lookback": -1,
                     "default_val": 8, "opt_order": True, "max_lookback": 50, "option": 1,
                     "n_jobs": -1}


def test_default_lists_are_left_alone(seasonal):
    intelligent_lookback_window(seasonal, approach="cv")
    assert lb._DEFAULT_FEATURE_COLUMNS == [0] and lb._DEFAULT_TARGET_COLUMNS == [0]
