"""Automatic choice of the lookback window length of a multivariate series.

`intelligent_lookback_window` picks a length by one of six approaches:

- "aic" / "bic": linear regressions of the targets on the flattened windows of each candidate
  length; the smallest information criterion of the in-sample error wins;
- "t-stat": walking the lengths downwards, the first whose oldest lag has a significant
  regression coefficient (two-sided Student t test at 5 %);
- "model-cv": the smallest mean absolute error of the regression over three sliding folds;
- "cv": per feature column, the period whose phase-mean model has the smallest leave-one-out
  error (the first feature column's choice is used);
- "multi-stat": the statistical recommendation over all feature columns.

The regressions of all candidate lengths come from one sweep over the lag matrices in the C++
core (`_lag_fits`) rather than a refit per length. The choice is raised to `min_lookback`. A
search with no candidate length (a series of two rows, or `max_lookback` of 1) gives
`min_lookback`.
"""

from math import log
from statistics import median

import numpy as np
import pandas as pd
from scipy.stats import t

from quilta_ts_libs.deps.vorn.model_selection import TimeSeriesKFoldSlidingSplit
from quilta_ts_libs.deps.vorn.time_series.utils import _lag_fits
from quilta_ts_libs.deps.vorn.time_series.utils.cycle_finder import (
    generalized_cross_validation_error,
)
from quilta_ts_libs.deps.vorn.utils.sequence_diagnostics import (
    recommend_lookback,
    recommend_lookback_MTS,
)

_DEFAULT_FEATURE_COLUMNS = [0]
_DEFAULT_TARGET_COLUMNS = [0]
_SIGNIFICANCE = 0.05


def _at_least(lower, value):
    return value if value > lower else lower


def _sort_key(pair):
    """Order by criterion value, undefined (NaN) values after every defined one."""
    value = pair[1]
    return (1, 0.0) if value != value else (0, value)


def _in_sample_errors(X, feature_columns, target_columns, max_lag, pred_win):
    """(windows, mean squared in-sample error) of the regressions of the lookbacks
    1 ... max_lag, all from one sweep over the lag matrices."""
    sweep = _lag_fits.in_sample_sweep(X, feature_columns, target_columns, max_lag, pred_win)
    return sweep["rows"], sweep["mse"]


def _information_criterion(X, feature_columns, target_columns, max_lag, pred_win, bic):
    if max_lag <= 1:
        return None
    rows, errors = _in_sample_errors(X, feature_columns, target_columns, max_lag - 1, pred_win)
    scores = []
    for i in range(1, max_lag):
        error = float(errors[i - 1])
        nobs = int(rows[i - 1])  # windows fitted, the sample the error is measured on
        if error == 0:
            value = i * log(nobs) if bic else 2 * i
        else:
            value = nobs * log(error) + (i * log(nobs) if bic else 2 * i)
        scores.append((i, value))
    scores.sort(key=_sort_key)
    return scores[0][0]


def _t_stat(X, feature_columns, target_columns, max_lag, pred_win, min_lookback):
    best = (np.inf, 1)
    if max_lag < 2:
        return _at_least(min_lookback, best[1])
    sweep = _lag_fits.in_sample_sweep(X, feature_columns, target_columns, max_lag, pred_win)
    for i in range(max_lag, 1, -1):
        t_stat = _lag_fits.oldest_t_statistic(sweep, i - 1)
        if t_stat != t_stat:
            continue  # no standard errors for a design that does not determine its coefficients
        dof = int(sweep["rows"][i - 1] - sweep["params"][i - 1])
        q = 2 * (1 - t.cdf(np.abs(t_stat), dof))
        if q < best[0]:
            best = (q, i)
        if q < _SIGNIFICANCE and i >= min_lookback:
            return i
    return _at_least(min_lookback, best[1])


def _model_cv(X, feature_columns, target_columns, max_lag, pred_win):
    if max_lag <= 1:
        return None
    cv = TimeSeriesKFoldSlidingSplit(n_splits=3)
    errors = _lag_fits.fold_errors(X, feature_columns, target_columns, max_lag - 1, pred_win, cv)
    # the folds' scores are negated mean absolute errors: larger is better
    scores = [(i, float(np.mean(-errors[i - 1]))) for i in range(1, max_lag)]
    # largest score first, undefined scores last, ties keep the shorter lookback
    scores.sort(key=lambda pair: (1, 0.0) if pair[1] != pair[1] else (0, -pair[1]))
    return scores[0][0]


def _period_cv(X, feature_columns, max_lag):
    if isinstance(X, pd.DataFrame):
        X = X.values
    X = np.asarray(X)
    lookbacks = []
    for col in feature_columns:
        arr = X[:, col]
        cv_res = [(i, generalized_cross_validation_error(arr, i)[0]) for i in range(1, max_lag)]
        if not cv_res:
            return None
        cv_res.sort(key=_sort_key)
        lookbacks.append(cv_res[0][0])
    if len(feature_columns) > 1:
        return lookbacks[0]
    return median(lookbacks)


def multi_stat_ceiling(X, feature_columns=_DEFAULT_FEATURE_COLUMNS, time_column=None,
                       max_lookback=50, min_lookback=1):
    """The largest lookback that the "multi-stat" approach can choose for these arguments,
    without its ranking of the candidates: the largest candidate (or fallback) of any feature
    column, raised to `min_lookback`. Its ranking is the costly part of that approach; a caller
    that keeps the largest of several choices can skip it when this ceiling cannot win.

    Parameters
    ----------
    X : 2-D array or DataFrame
        The series, rows in time order.
    feature_columns : list of int
        Column positions of the window inputs.
    time_column : int or None
        Time column.
    max_lookback, min_lookback : int, default 50 and 1
        Bounds of the candidates, in rows.

    Returns
    -------
    int or None
        The ceiling in rows; None without feature columns.
    """
    if isinstance(X, pd.DataFrame):
        X = X.values
    ceiling = None
    for column in feature_columns:
        candidates = recommend_lookback(X, column, time_column, user_lookback=-1, default_val=8,
                                        opt_order=False, max_lookback=max_lookback)
        top = max(candidates)
        ceiling = top if ceiling is None or top > ceiling else ceiling
    if ceiling is None:
        return None
    return _at_least(min_lookback, ceiling)


def intelligent_lookback_window(X, feature_columns=_DEFAULT_FEATURE_COLUMNS,
                                target_columns=_DEFAULT_TARGET_COLUMNS, time_column=None,
                                approach="aic", max_lookback=50, min_lookback=1, pred_win=1):
    """Lookback window length for `X` chosen by `approach`, between `min_lookback` and
    `max_lookback` (and at most one row less than `X` has).

    Parameters
    ----------
    X : 2-D array or DataFrame
        The series, rows in time order.
    feature_columns, target_columns : list of int
        Column positions of the window inputs and of the outputs.
    time_column : int or None
        Time column, used by "multi-stat" only.
    approach : {"aic", "bic", "t-stat", "model-cv", "cv", "multi-stat"}, default "aic"
        Criterion of the choice (see the module description).
    max_lookback, min_lookback : int, default 50 and 1
        Bounds of the search and of the result, in rows.
    pred_win : int, default 1
        Prediction horizon of the windows, in rows.

    Returns
    -------
    int
        The lookback length in rows (`min_lookback` when no candidate length can be tried).

    Raises
    ------
    ValueError
        When `min_lookback` exceeds `max_lookback`, or for an unknown `approach`.
    """
    n = len(X)
    max_lag = max_lookback
    if max_lookback >= n:
        max_lag = n - 1
    if min_lookback > max_lookback:
        raise ValueError("value of min_lookback should be less than max_lookback")

    if approach == "bic" or approach == "aic":
        chosen = _information_criterion(X, feature_columns, target_columns, max_lag, pred_win,
                                        bic=approach == "bic")
    elif approach == "t-stat":
        return _t_stat(X, feature_columns, target_columns, max_lag, pred_win, min_lookback)
    elif approach == "model-cv":
        chosen = _model_cv(X, feature_columns, target_columns, max_lag, pred_win)
    elif approach == "cv":
        chosen = _period_cv(X, feature_columns, max_lag)
    elif approach == "multi-stat":
        lookbacks = recommend_lookback_MTS(
            X, value_columns=feature_columns, time_col=time_column, user_lookback=-1,
            default_val=8, opt_order=True, max_lookback=max_lookback, option=1, n_jobs=-1)
        chosen = lookbacks[0]
    else:
        raise ValueError("The given value of approach is not valid.")
    if chosen is None:
        return min_lookback
    return _at_least(min_lookback, chosen)
