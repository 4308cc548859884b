"""Statistics of single series: lookback windows, seasonality, stationarity and small checks.

Cycle-length estimates (upward zero crossings, the second-strongest periodogram bin), the
ordering of candidate lookbacks by cross-validated feature importance, seasonal periods inferred
from a time column, the lookback recommendations built on them for one or several value
columns, the autocorrelation seasonality test, unit-root tests with the differencing order they
advise, checks of tried model orders, of estimator kinds and of worker counts, and the sMAPE.
"""

import datetime
import math
import sys
from quilta_ts_libs.utils.cores import usable_cpu_count as cpu_count

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from scipy import signal
from sklearn.base import BaseEstimator
from sklearn.ensemble import RandomForestRegressor
from sklearn.feature_selection import f_regression, mutual_info_regression
from sklearn.model_selection import cross_val_score
from sklearn.utils.validation import column_or_1d
from statsmodels.tsa.stattools import adfuller, kpss

from quilta_ts_libs.deps.vorn.utils import _diagnostics_native as _diag_kernels
from quilta_ts_libs.utils.lookback import get_max_lookback  # noqa: F401

_MAX_LOOK_BACK = 800
_MAX_ROWS = 3000
_FIXED_PERIODS = [365, 30, 7, 1]


# -- estimator probes and worker counts -------------------------------------------------------
def _keras_regressor():
    """scikeras' KerasRegressor when scikeras is loaded, else None. An object can only be an
    instance of that class (or of a subclass) once its module is loaded, so an unloaded
    scikeras answers the probes as well as an import would, without loading TensorFlow and
    without requiring scikeras at all."""
    wrappers = sys.modules.get("scikeras.wrappers")
    return getattr(wrappers, "KerasRegressor", None) if wrappers is not None else None


def check_model_type_is_dl(model):
    """True when `model` is a scikeras regressor."""
    keras_regressor = _keras_regressor()
    MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING = [keras_regressor] if keras_regressor else []
    return any(isinstance(model, t) for t in MODEL_TYPES_SUPPORTED_FOR_DEEP_LEARNING)


def check_object_is_estimator(model):
    """True when `model` is a scikeras regressor or derives from scikit-learn's BaseEstimator."""
    keras_regressor = _keras_regressor()
    MODEL_TYPES_SUPPORTED_AS_ESTIMATOR = ([keras_regressor] if keras_regressor else []) \
        + [BaseEstimator]
    return any(isinstance(model, t) for t in MODEL_TYPES_SUPPORTED_AS_ESTIMATOR)


def get_optimized_n_jobs(n_jobs=-1, no_outputs=1):
    """Workers for `no_outputs` parallel outputs: -1 is the processor count minus one, any
    other value below 1 is 1, and never more than `no_outputs`."""
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs < 1:
        n_jobs = 1
    return n_jobs if n_jobs < no_outputs else no_outputs


# -- stationarity -----------------------------------------------------------------------------
def kpss_stationarity_test(series, alpha):
    """True (difference) when the level-stationarity KPSS test rejects at `alpha`."""
    _, p_value, _, _ = kpss(series, regression="c")
    return p_value < alpha


def adf_stationarity_test(series, alpha):
    """True (difference) when the augmented Dickey-Fuller test (lags by AIC) cannot reject its
    unit root at `alpha`: a p-value above alpha."""
    p_value = adfuller(series, autolag="AIC")[1]
    return p_value > alpha


def stationarity_test(series, alpha, test_name="kpss"):
    """The answer of the test named "kpss" or "adf" (exactly); False for any other name."""
    if test_name == "kpss":
        return kpss_stationarity_test(series, alpha)
    if test_name == "adf":
        return adf_stationarity_test(series, alpha)
    return False


def is_constant(x):
    """True when every element equals the first (never with a NaN)."""
    x = column_or_1d(x)
    return (x == x[0]).all()


def diff(x):
    """First differences of a one-dimensional series (or a one-column array)."""
    x = column_or_1d(x)
    return x[1:] - x[:-1]


# -- seasonality ------------------------------------------------------------------------------
def seasonality_test(original_ts, ppy):
    """True when the autocorrelation at lag `ppy` lies beyond the one-sided 95 % bound
    1.645 * sqrt((1 + 2 * sum_{i < ppy} r(i)^2) / n) of Bartlett's formula."""
    s, at_period = _diag_kernels.seasonality_terms(original_ts, ppy)
    limit = 1.645 * math.sqrt((1 + 2 * s) / len(original_ts))
    return abs(at_period) > limit


def acf(x, k):
    """Sample autocorrelation of `x` at lag `k` about the mean (statsmodels' acf with
    adjusted=False); 0.0 at lags past the end, NaN for a constant series."""
    return _diag_kernels.autocorrelation_at(x, k)


def recommend_ndiffs(x, alpha=0.05, test_name="kpss", max_d=5):
    """Number of first differences after which the named test no longer advises differencing,
    at most `max_d`; 0 for a constant series, and as soon as a difference is constant."""
    d = 0
    if is_constant(x):
        return 0
    dodiff = stationarity_test(x, alpha, test_name)
    while dodiff and d < max_d:
        d += 1
        x = diff(x)
        if is_constant(x):
            return d
        dodiff = stationarity_test(x, alpha, test_name)
    return d


def smape(A, F):
    """Symmetric mean absolute percentage error of forecasts `F` for actuals `A`, in percent."""
    factor = 100 / len(A)
    return factor * np.sum(2 * np.abs(F - A) / (np.abs(A) + np.abs(F)))


def update_best_score(best_score, score):
    """The larger of two scores, a false `score` never replacing and a false `best_score` always
    replaced."""
    if not score:
        return best_score
    if not best_score:
        return score
    return score if best_score < score else best_score


# -- tried model orders -----------------------------------------------------------------------
def _order_tried(rSet, order):
    for record in rSet:
        tried = record[0]
        if all(tried[i] == value for i, value in enumerate(order)):
            return True
    return False


def check_duplicate(rSet, p, d, q):
    """True when the order of some record of `rSet` (its item 0) starts with (p, d, q)."""
    return _order_tried(rSet, (p, d, q))


def check_duplicate_all(rSet, p, d, q, P, D, Q, s):
    """True when the order of some record of `rSet` starts with (p, d, q, P, D, Q, s)."""
    return _order_tried(rSet, (p, d, q, P, D, Q, s))


# -- cycle-length estimates -------------------------------------------------------------------
def find(condition):
    """Ascending positions of the true (non-zero) entries of `condition`, flattened row-major."""
    (res,) = np.nonzero(np.ravel(condition))
    return res


_YEARLY_COUNTS = {1: "A", 4: "Q", 12: "M", 52: "W", 7: "W", 365: "D"}


def get_frequency(ts):
    """Frequency code of a sequence of time values: pandas' inferred alias (from the first ten
    values), or from numeric values (fractions of a year apart) one of "A", "Q", "M", "W", "D"."""
    code = None
    try:
        values = list(ts)
        if not isinstance(values[0], datetime.date):
            values = list(pd.to_datetime(values))
        code = pd.infer_freq(values[:10] if len(values) > 10 else values)
    except Exception:
        code = None
    if code is not None:
        return code
    if not isinstance(ts[1], (np.float64, np.int64)):
        return "A"
    step = ts[2] - ts[1]
    count = 1 if step == 0 else 1 / step
    # numpy's rounding: halves to even, NaN and infinity match no count
    return _YEARLY_COUNTS.get(float(np.round(count)), "A")


def freq_zero_crossing(sig):
    """Mean distance in samples between successive upward zero crossings of the centred series,
    each crossing placed by linear interpolation; NaN with fewer than two crossings."""
    sig = np.asarray(sig, dtype=np.float64)
    s = sig - np.mean(sig)
    indices = find((s[1:] >= 0) & (s[:-1] < 0))
    crossings = indices - s[indices] / (s[indices + 1] - s[indices])
    delta_t = np.diff(crossings)
    if delta_t.size == 0:
        return float("nan")
    return float(np.mean(delta_t))


def frequency_spectrum(sig, fs):
    """1 / f of the second-strongest bin of the Hann-windowed periodogram of the centred series
    at sampling frequency `fs` (the next bin's frequency when that bin is the zero frequency):
    N / (k * fs) for bin k of N samples. None with fewer than two bins."""
    sig = np.asarray(sig, dtype=np.float64)
    s = sig - np.mean(sig)
    f, Pxx = signal.periodogram(s, fs=fs, window="hann", scaling="spectrum")
    amp_arg = np.argsort(np.abs(Pxx))[::-1][1:2]
    if amp_arg.size == 0:
        return None
    day = int(amp_arg[0])
    if f[day] == 0:
        day += 1
    return 1 / f[day]


# -- ordering by feature importance -----------------------------------------------------------
def _lag_table(ts, lookback, step_ahead):
    """Features (the newest value first, then lags 1 .. lookback - 1) and target (the value
    `step_ahead` rows later) of the complete rows, sampled down to 3000 rows as pandas' `sample`
    with seed 1 draws them from the whole table; the table is built for the sampled rows only."""
    x = np.ascontiguousarray(np.ravel(np.asarray(ts, dtype=np.float64)))
    lags = max(lookback, 1)
    rows = _diag_kernels.lag_table_rows(x, lags, step_ahead)
    if rows.size > _MAX_ROWS:
        rows = pd.Series(rows).sample(n=_MAX_ROWS, random_state=1).to_numpy()
    return _diag_kernels.lag_table(x, rows, lags, step_ahead)


def lookback_feature_importance(ts, lookback=1, step_ahead=1):
    """[F score, MI score, forest score, step_ahead, lookback] of predicting the value
    `step_ahead` steps after the newest of the last `lookback` values."""
    X, y = _lag_table(ts, lookback, step_ahead)
    try:
        f_score = np.max(f_regression(X, y)[0])
    except Exception:
        f_score = np.nan
    try:
        mi_score = np.max(mutual_info_regression(X, y, random_state=0))
    except Exception:
        mi_score = np.nan
    forest = RandomForestRegressor(n_estimators=20, max_depth=4, random_state=0)
    forest_score = np.mean(cross_val_score(forest, X, y, cv=5, scoring="neg_mean_absolute_error"))
    return [f_score, mi_score, forest_score, step_ahead, lookback]


def order_lookback(X, data_column, rec_lookback, n_jobs=-1):
    """Candidate lookbacks (at most 800) of column `data_column` ordered by their average rank on
    the three importance scores, best first, each candidate scored in its own task of a process
    pool of `n_jobs` workers (-1: processors minus one; 0 or less: one). Candidates with an
    undefined score are left out; when none can be ranked, the candidates come back in their
    given order."""
    if n_jobs == -1:
        n_jobs = cpu_count() - 1
    if n_jobs <= 0:
        n_jobs = 1
    rec_lookback = [x for x in rec_lookback if x <= _MAX_LOOK_BACK]
    records = Parallel(n_jobs=n_jobs)(
        delayed(lookback_feature_importance)(X[:, data_column], lookback=x) for x in rec_lookback)
    if not records:
        return rec_lookback
    table = pd.DataFrame(records).replace([np.inf, -np.inf], np.nan).dropna()
    if table.shape[0] == 0:
        return rec_lookback
    for column in (0, 1, 2):
        table[column] = table[column].rank()
    table["avg"] = table[[0, 1, 2]].mean(axis=1)
    table.sort_values("avg", ascending=False, inplace=True, kind="stable")
    return list(table[4].values)


# -- seasonal periods of a time column --------------------------------------------------------
_PERIODS_BY_LETTER = {
    "W": [54, 4, 1],
    "D": [365, 30, 7, 1],
    "H": [8766, 730, 168, 24, 1],
    "T": [525960, 43800, 10080, 1440, 60, 1],
    "S": [31557600, 2628000, 604800, 86400, 3600, 60],
}


def _period_letter(code):
    """The letter of the period tables for a frequency code, reading pandas' current aliases
    ("h", "min", "s", "YE", "ME", "QS-JAN", ...) as the classic ones ("H", "T", "S", "A", ...)."""
    if code.startswith("min"):
        return "T"
    if code in ("h", "s") or code.startswith(("h-", "s-")):
        return code[0].upper()
    if code[0] == "Y":
        return "A"
    return code[0]


def recommend_seasonal_period(ts):
    """Candidate seasonal periods, in samples, for a series sampled at the times `ts`; largest
    first, only those the series covers at least twice."""
    size = len(ts)
    letter = _period_letter(get_frequency(ts))
    if letter == "Q":
        return [4, 1] if size > 15 else []
    if letter == "M":
        return [12, 1] if size > 59 else []
    if letter in _PERIODS_BY_LETTER:
        return [p for p in _PERIODS_BY_LETTER[letter] if size >= 2 * p]
    return [1]


# -- lookback recommendations -----------------------------------------------------------------
def _finite(value):
    return value is not None and not (np.isnan(value) or np.isinf(value))


def recommend_lookback(X, value_column, time_column=None, user_lookback=-1, default_val=8,
                       opt_order=True, max_lookback=200, n_jobs=-1):
    """Candidate lookbacks of one value column from its cycle estimates and seasonal periods,
    pruned to the table length and `max_lookback` (0 or less: no cap), ordered by importance
    (`opt_order`) or ascending; [`user_lookback`] when that is positive."""
    if isinstance(X, pd.DataFrame):
        X = X.values
    if user_lookback > 0:
        return [user_lookback]
    n = X.shape[0]
    periods = list(_FIXED_PERIODS)
    if time_column is not None:
        periods = recommend_seasonal_period(np.ravel(X[:, time_column]))
    column = X[:, value_column]
    lookback = []
    v1_fre = freq_zero_crossing(column)
    if _finite(v1_fre):
        lookback.append(int(round(v1_fre)))
    for p in periods:
        # the spectral estimate counts periods of `p` samples: scaled back to samples
        v2_fre = frequency_spectrum(column, fs=p)
        if _finite(v2_fre):
            lookback.append(int(round(v2_fre * p)))
        if p > 1.0:
            lookback.append(int(p))
    lookback = [v for v in dict.fromkeys(lookback) if v < n]
    if len(lookback) > 1:
        lookback = [v for v in lookback if v not in (0, 1)]
    else:
        lookback = [1 if v == 0 else v for v in lookback]
    if lookback and max(lookback) > max_lookback and max_lookback > 0:
        tmp_lookback = list(lookback)
        lookback = [v for v in tmp_lookback if v <= max_lookback]
    if not lookback:
        return [default_val] if default_val > 0 else [1]
    if opt_order:
        return order_lookback(X, value_column, lookback, n_jobs=n_jobs)
    return sorted(lookback)


def recommend_lookback_MTS(X, value_columns, time_col=None, user_lookback=-1, default_val=8,
                           opt_order=True, max_lookback=200, option=1, n_jobs=-1):
    """Lookbacks of several value columns sharing the budget `max_lookback`: each column's first
    choice, largest first; with `option` 1 a choice that breaks the budget (choice x columns >
    budget) becomes the budget's share per column, with another `option` it is dropped. A column
    whose recommendation is empty (every candidate above 800) counts with `default_val`."""
    if isinstance(X, pd.DataFrame):
        X = X.values
    value_columns = list(value_columns)
    if not value_columns:
        raise ValueError("recommend_lookback_MTS: value_columns must name at least one column")
    if len(value_columns) == 1:
        return recommend_lookback(X, value_columns[0], time_col, user_lookback, default_val,
                                  opt_order, max_lookback, n_jobs=n_jobs)
    num_timeseries = len(value_columns)
    fallback = default_val if default_val > 0 else 1
    lwSet = []
    for col in value_columns:
        choices = recommend_lookback(X, col, time_col, user_lookback, default_val, opt_order,
                                     max_lookback, n_jobs=n_jobs)
        lwSet.append(choices[0] if len(choices) else fallback)
    lwSet.sort(reverse=True)
    share = max(1, int(max_lookback * 1.0 / num_timeseries))
    if option == 1:
        selectedLW = [share if v * num_timeseries > max_lookback else v for v in lwSet]
    else:
        selectedLW = [v for v in lwSet if v * num_timeseries <= max_lookback]
    if selectedLW:
        return selectedLW
    return [share]
