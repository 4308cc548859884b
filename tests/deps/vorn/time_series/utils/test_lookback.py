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
    def exact(X, feature_columns, target_columns, max_lag, pred_win):
        rows = len(X) - pred_win - np.arange(max_lag)
        return rows, np.zeros(max_lag)

    monkeypatch.setattr(lb, "_in_sample_errors", exact)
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


# -- the one-sweep fits against a refit per lookback ------------------------------------------
def _mixed_series(seed, n=160):
    rng = np.random.default_rng(seed)
    x = np.sin(np.arange(n) / 4.0) + 0.3 * rng.normal(size=n)
    return np.column_stack([x, rng.normal(size=n), np.cumsum(rng.normal(size=n)) * 0.1])


def _windows_of(X, features, targets, lag, pred_win):
    return Flatten(feature_columns=features, target_columns=targets, lookback_win=lag,
                   pred_win=pred_win).fit_transform(X)


def _reference_choice(X, features, targets, approach, max_lookback, pred_win, min_lookback=1):
    """The criterion refitted for every lookback with statsmodels (and scikit-learn's
    cross-validation for "model-cv")."""
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import cross_val_score

    from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesKFoldSlidingSplit

    max_lag = min(max_lookback, len(X) - 1)
    if approach in ("aic", "bic"):
        values = []
        for i in range(1, max_lag):
            Xt, yt = _windows_of(X, features, targets, i, pred_win)
            fitted = np.column_stack([sm.OLS(yt[:, j], sm.add_constant(Xt)).fit().fittedvalues
                                      for j in range(yt.shape[1])])
            nobs = Xt.shape[0]
            penalty = i * np.log(nobs) if approach == "bic" else 2 * i
            values.append(nobs * np.log(np.mean((yt - fitted) ** 2)) + penalty)
        return max(min_lookback, 1 + int(np.argmin(values)))
    if approach == "t-stat":
        best = (np.inf, 1)
        for i in range(max_lag, 1, -1):
            Xt, yt = _windows_of(X, features, targets, i, pred_win)
            ols = sm.OLS(yt[:, 0], sm.add_constant(Xt)).fit()
            p = ols.pvalues[1]
            if p < best[0]:
                best = (p, i)
            if p < 0.05 and i >= min_lookback:
                return i
        return max(min_lookback, best[1])
    scores = []
    for i in range(1, max_lag):
        Xt, yt = _windows_of(X, features, targets, i, pred_win)
        scores.append(np.mean(cross_val_score(LinearRegression(), Xt, yt,
                                              scoring="neg_mean_absolute_error",
                                              cv=TimeSeriesKFoldSlidingSplit(n_splits=3))))
    return max(min_lookback, 1 + int(np.argmax(scores)))


SWEEP_CASES = [
    # features, targets, pred_win
    ([0], [0], 1),
    ([0, 1], [0], 1),
    ([0], [0, 2], 2),
    ([2, 0], [1], 3),
]


@pytest.mark.parametrize("features,targets,pred_win", SWEEP_CASES)
@pytest.mark.parametrize("approach", ["aic", "bic", "t-stat", "model-cv"])
@pytest.mark.parametrize("seed", [0, 1])
def test_one_sweep_chooses_what_a_refit_per_lookback_chooses(seed, approach, features, targets,
                                                               pred_win):
    X = _mixed_series(seed)
    got = intelligent_lookback_window(X, features, targets, approach=approach, max_lookback=14,
                                      pred_win=pred_win)
    assert got == _reference_choice(X, features, targets, approach, 14, pred_win)


@pytest.mark.parametrize("features,targets,pred_win", SWEEP_CASES)
def test_sweep_errors_and_t_values_match_ols_per_lookback(features, targets, pred_win):
    from quilta_ts_libs.deps.vorn.time_series.utils import _lag_fits

    X = _mixed_series(3, n=90)
    sweep = _lag_fits.in_sample_sweep(X, features, targets, 10, pred_win)
    for i in range(1, 11):
        Xt, yt = _windows_of(X, features, targets, i, pred_win)
        fits = [sm.OLS(yt[:, j], sm.add_constant(Xt)).fit() for j in range(yt.shape[1])]
        resid = np.column_stack([fit.resid for fit in fits])
        assert sweep["rows"][i - 1] == Xt.shape[0]
        assert sweep["params"][i - 1] == Xt.shape[1] + 1
        assert sweep["rank"][i - 1] == Xt.shape[1] + 1
        np.testing.assert_allclose(sweep["mse"][i - 1], np.mean(resid ** 2), rtol=1e-10)
        assert _lag_fits.oldest_t_statistic(sweep, i - 1) == pytest.approx(
            fits[0].tvalues[1], rel=1e-8)


def test_fold_errors_match_scikit_learn_cross_validation():
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import cross_val_score

    from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesKFoldSlidingSplit
    from quilta_ts_libs.deps.vorn.time_series.utils import _lag_fits

    # 70 rows: the longer lookbacks have more coefficients than training windows, where the
    # minimum-norm solution decides the test predictions
    X = _mixed_series(4, n=70)
    cv = TimeSeriesKFoldSlidingSplit(n_splits=3)
    errors = _lag_fits.fold_errors(X, [0, 1], [0], 30, 1, cv)
    for i in range(1, 31):
        Xt, yt = _windows_of(X, [0, 1], [0], i, 1)
        want = -cross_val_score(LinearRegression(), Xt, yt, cv=cv,
                                scoring="neg_mean_absolute_error")
        np.testing.assert_allclose(errors[i - 1], want, rtol=1e-6, err_msg=f"lookback {i}")


@pytest.mark.parametrize("X,features,rank_short", [
    # a noise-free sine obeys a two-term recurrence: from three lags on the design loses rank
    (np.sin(np.arange(80) / 3.0).reshape(-1, 1), [0], 3),
    # two equal feature columns: every design is rank deficient
    (np.repeat(np.random.default_rng(2).normal(size=(80, 1)), 2, axis=1), [0, 1], 1),
])
def test_rank_deficient_designs_are_seen_and_fit_exactly_where_they_should(X, features,
                                                                           rank_short):
    from quilta_ts_libs.deps.vorn.time_series.utils import _lag_fits

    sweep = _lag_fits.in_sample_sweep(X, features, [0], 8, 1)
    for i in range(1, 9):
        Xt, _ = _windows_of(X, features, [0], i, 1)
        want = np.linalg.matrix_rank(np.column_stack([np.ones(len(Xt)), Xt]))
        assert sweep["rank"][i - 1] == want, f"lookback {i}"
        if i >= rank_short:
            assert np.isnan(_lag_fits.oldest_t_statistic(sweep, i - 1))
    if rank_short == 3:
        assert sweep["mse"][2:].max() < 1e-20  # the recurrence is fitted exactly


def test_missing_values_are_refused_by_the_regression_approaches():
    X = _mixed_series(0)
    X[5, 0] = np.nan
    for approach in ("aic", "t-stat", "model-cv"):
        with pytest.raises(ValueError, match="NaN"):
            intelligent_lookback_window(X, approach=approach, max_lookback=10)


@pytest.mark.parametrize("seed,columns", [(0, [0]), (1, [0]), (2, [0, 1]), (3, [1, 0])])
def test_multi_stat_ceiling_bounds_the_multi_stat_choice(seed, columns):
    rng = np.random.default_rng(seed)
    n = 300
    X = np.column_stack([np.sin(2 * np.pi * np.arange(n) / rng.integers(5, 40))
                         + 0.3 * rng.normal(size=n), np.cumsum(rng.normal(size=n))])
    chosen = intelligent_lookback_window(X, feature_columns=columns, approach="multi-stat")
    assert chosen <= lb.multi_stat_ceiling(X, columns, max_lookback=50)
    # a single column's ceiling is its largest candidate: a choice the ranking can make
    if len(columns) == 1:
        from quilta_ts_libs.deps.vorn.utils.sequence_diagnostics import recommend_lookback

        candidates = recommend_lookback(X, columns[0], None, -1, 8, False, 50)
        assert lb.multi_stat_ceiling(X, columns) == max(candidates)


def test_columns_outside_the_fit_may_hold_anything():
    # a table with a text column next to the numbers: only the named columns are read
    X = _mixed_series(5)
    table = pd.DataFrame({"label": ["a"] * len(X), "x": X[:, 0], "y": X[:, 1]})
    for approach in ("aic", "t-stat", "model-cv"):
        assert intelligent_lookback_window(table, [1, 2], [1], approach=approach,
                                           max_lookback=12) == intelligent_lookback_window(
            X, [0, 1], [0], approach=approach, max_lookback=12)
