"""Episode feature extraction with the feature functions.

`ComprehensiveFCParameters()` names every feature calculator of `functions` that gives one
number per series, in their fixed order, each with None (no parameters beyond the series) or the
list of its parameter settings. The functions that return arrays (value transforms, spectra,
segment means and the like) are left out: their length follows the series, so they make no
feature column of an episode table.
`TSFreshFeatureExtractor` turns a table of episodes (an id column and a column whose cells hold
each episode's data) into one row of calculated features per episode.

The extraction runs a length at a time over all series of that length. The calculators
without parameters that have a C++ kernel go, together, to one batched kernel call per length
(the call the window feature transformers make). The other calculators of the C++ core go,
for the series of the length that hold only finite values, to one C++ call per feature with
all its settings (`_episode_blocks`; a setting whose value the length alone decides, such as
a window longer than the series, is filled in directly), and the spectral and singular-value
entropies to one scipy or numpy call on the stacked series. The statsmodels routines take one
series per call: the unit-root test runs once per series for its three features, the
partial autocorrelation once per series for all its lags, the autocorrelations behind the
four aggregates once per series; series with missing or infinite values, and settings a
calculator's guards treat apart, are given to the function itself. The values are those of
calling each function on each series. An extraction of 200 series or more shows a `tqdm` bar
on the error stream when that is a terminal.

Non-finite values. Some calculators give NaN or an infinity on ordinary series, by their
definition: `sum_log_values` and `geometric_mean` give NaN on a series holding a negative
value; `coefficient_variation` and `mean_variance` divide by the mean and give +inf on a
series of mean zero (NaN on a series of zeros), `percent_amplitude` likewise by the median; `auto_correlation` and
`partial_auto_correlation` give NaN on a constant series; the unit-root test features give NaN
on a constant or too short series (the module text of `functions` lists them). A setting that
the routine behind a calculator refuses for an episode's length alone gives NaN on that
episode, while the longer episodes are computed: the partial autocorrelation at a lag past half
the episode's values (statsmodels' limit), the permutation and singular-value entropies on
fewer values than order x delay. Every other error of a function, a setting it refuses on any
series included, reaches the caller. By
default (`impute_non_finite=True`) the extractor replaces them so that a model takes the
table: +inf by the largest finite value of its column, -inf by the smallest, NaN by the median
of the column's finite values (0 where a column has none). `fit` records these column
statistics and later transforms use them, so one episode is imputed as in the training table.
"""

import inspect
import logging
import numbers
from collections import defaultdict

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from tqdm import tqdm

from quilta_ts_libs.utils.quiet import quiet

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import _dynamics_features
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import _episode_blocks
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions

LOGGER = logging.getLogger(__name__)

# Functions of `functions` that are not feature calculators: the input helpers, the pass-through
# transform and the helper of the band statistics.
_NOT_CALCULATORS = frozenset({
    "check_single_dimensional_array", "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array", "identity", "calculate_band_statistics_for_band",
})

# Functions of `functions` that return an array rather than one number: the extractor refuses
# them, so the comprehensive settings leave them out.
_ARRAY_CALCULATORS = frozenset({
    "fft_coefficient_real", "fft_coefficient_abs", "cumsum", "quantize", "box_cox",
    "differencing", "relative_differencing", "logit", "ans_combe", "fisher",
    "piecewise_aggregate_mean", "piecewise_aggregate_median", "mle_gaussian", "mle_uniform",
    "auto_covariance", "discrete_cosine", "mode_abs_change", "z_score", "band_statistics",
    "get_Haar_Wavelet", "get_symbolicaggregation",
})

_LAGS = [{"lag": lag} for lag in (1, 2, 3)]
_WIDTHS = [{"width": w} for w in (2, 5, 10)]

# Parameter settings of the calculators that take parameters; all others get None.
_SETTINGS = {
    "quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
    "index_mass_quantile": [{"q": q} for q in (0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9)],
    "ratio_beyond_r_sigma": [{"r": r} for r in (0.5, 1, 1.5, 2, 2.5, 3, 5, 6, 7, 10)],
    "large_standard_deviation": [{"r": r / 20} for r in range(1, 20)],
    "symmetry_looking": [{"r": r / 20} for r in range(0, 20)],
    "outlier_segment_count": [{"consecutive": c} for c in (2, 3, 5)],
    "lumpiness": _WIDTHS,
    "stability": _WIDTHS,
    "moments": [{"mom": m} for m in (1, 2, 3, 4)],
    "mean_outlier_test": [{"per": p} for p in (2, 5)],
    "std_outlier_test": [{"per": p} for p in (2, 5)],
    "p_left": [{"th": t} for t in (0.1, 0.5)],
    "trimmed_mean": [{"n": n} for n in (0.1, 0.25)],
    "proportion_within_std_mean": [{"p": p} for p in (1, 2)],
    "proportion_within_std_median": [{"p": p} for p in (1, 2)],
    "coefficient_variation": [{"k": k} for k in (1, 2)],
    "approximate_entropy": [{"m": 2, "r": r} for r in (0.1, 0.3, 0.5, 0.7, 0.9)],
    "auto_correlation": [{"lag": lag} for lag in range(10)],
    "partial_auto_correlation": [{"lag": lag} for lag in range(10)],
    "time_reversal_asymmetry_statistic": _LAGS,
    "c3": _LAGS,
    "agg_auto_correlation_var": [{"lag": 40}],
    "agg_auto_correlation_median": [{"lag": 40}],
    "agg_auto_correlation_mean": [{"lag": 40}],
    "agg_auto_correlation_std": [{"lag": 40}],
    "cid_ce": [{"normalize": True}, {"normalize": False}],
    "ar_coefficient": [{"coeff": c, "k": 10} for c in range(5)],
    "energy_ratio_by_chunks": [{"num_segments": 10, "segment_focus": i} for i in range(10)],
    "friedrich_coefficients": [{"coeff": c, "m": 3, "r": 30} for c in range(4)],
    "max_langevin_fixed_point": [{"m": 3, "r": 30}],
    "perm_entropy": [{"order": o, "delay": 1, "normalize": True} for o in (3, 4)],
    "svd_entropy": [{"order": o, "delay": 1, "normalize": True} for o in (3, 4)],
    "fft_spectral_entropy": [{"fs": 1.0, "normalize": True}],
    "welch_spectral_entropy": [{"fs": 1.0, "normalize": True}],
    "histogram_mode": [{"num_bins": b} for b in (5, 10)],
}


class ComprehensiveFCParameters(dict):
    """Every feature calculator of `functions` that gives one number per series, in their fixed
    order, mapped to None or to the list of its parameter settings (each a mapping from
    parameter name to value). Each call builds a new mapping with new lists."""

    def __init__(self):
        super().__init__()
        for name in functions._FUNCTION_ORDER:
            if name.startswith("_") or name in _NOT_CALCULATORS or name in _ARRAY_CALCULATORS:
                continue
            settings = _SETTINGS.get(name)
            self[name] = [dict(s) for s in settings] if settings is not None else None


# Settings used when an extractor is given none: a few cheap, single-valued calculators.
_DEFAULT_SETTINGS = {
    "mean": None,
    "std": None,
    "minimum": None,
    "maximum": None,
    "median": None,
    "abs_energy": None,
    "mean_abs_change": None,
    "quantile": [{"q": 0.1}, {"q": 0.9}],
    "auto_correlation": [{"lag": 1}],
}


def _value_text(value):
    """Text of a parameter value that `ast.literal_eval` reads back (nan and inf as words)."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not np.isfinite(value):
        return "nan" if np.isnan(value) else ("inf" if value > 0 else "-inf")
    return repr(value)


def _feature_name(series, method, setting):
    parts = [str(series), method]
    if setting:
        parts += ["%s_%s" % (key, _value_text(setting[key])) for key in sorted(setting)]
    return "__".join(parts)


class TSFreshFeatureExtractor(TransformerMixin, BaseEstimator):
    """Features of episodes, one row per episode.

    The input is a table with the column `episode_id` (the episode's identifier) and the column
    `episode_data_column`, whose cells hold each episode's data: a DataFrame (one column per
    series), a mapping from series name to values (a DataFrame's ``to_dict()``), a Series or an
    array. Every series of an episode except `time_column` is summarised by every calculator of
    `fc_params` (a mapping from a function name of `functions` to None or to a list of parameter
    settings, as `ComprehensiveFCParameters` gives; None selects a small default set).

    Output columns are named ``series__method`` or ``series__method__param_value...`` (parameters
    in ascending name order, values as literals); the rows keep the input's row labels.
    `extracted_features_columns` holds the column names of the last fit or transform, None
    before the first.

    Parameters
    ----------
    episode_id : str, default "episode_id"
    episode_data_column : str, default "episode_data"
    fc_params : mapping or None, default None
    time_column : str or None, default None
        A series of the episode data that is not summarised (the time stamps).
    impute_non_finite : bool, default True
        Replace the NaN and infinite feature values (see the module text for the calculators
        that give them): +inf by the column's largest finite value, -inf by its smallest, NaN
        by the median of its finite values, 0 in a column without finite values. `fit` keeps
        these statistics in `impute_values_` (a table with the rows "max", "min" and
        "median"); a transform uses them for the columns they know and the transformed table's
        own statistics for others. The number of values replaced is logged at INFO level.
        With False the table keeps the functions' values.
    """

    extracted_features_columns = None

    def __init__(self, episode_id="episode_id", episode_data_column="episode_data",
                 fc_params=None, time_column=None, impute_non_finite=True):
        self.episode_id = episode_id
        self.episode_data_column = episode_data_column
        self.fc_params = fc_params
        self.time_column = time_column
        self.impute_non_finite = impute_non_finite

    def _calculators(self):
        settings = _DEFAULT_SETTINGS if self.fc_params is None else self.fc_params
        calculators = []
        for method, method_settings in settings.items():
            fn = getattr(functions, method, None)
            if fn is None or not callable(fn):
                raise ValueError("%r is no feature function" % (method,))
            for setting in (method_settings if method_settings is not None else [None]):
                calculators.append((method, fn, dict(setting or {})))
        return calculators

    def _episode_frame(self, data):
        if isinstance(data, pd.DataFrame):
            frame = data
        elif isinstance(data, pd.Series):
            frame = data.to_frame(name=data.name if data.name is not None else "value")
        else:
            array = data if isinstance(data, dict) else np.asarray(data)
            if isinstance(array, np.ndarray) and array.ndim == 1:
                array = {"value": array}
            frame = pd.DataFrame(array)
        if self.time_column is not None and self.time_column in frame.columns:
            frame = frame.drop(columns=[self.time_column])
        return frame

    def _series_list(self, X):
        """(episode position, series name, float64 values) of every series, episode by
        episode and within an episode in column order."""
        series = []
        for position, data in enumerate(X[self.episode_data_column]):
            frame = self._episode_frame(data)
            for name in frame.columns:
                series.append((position, name, frame[name].to_numpy(dtype=np.float64)))
        return series

    def _extract(self, X):
        if not isinstance(X, pd.DataFrame):
            raise TypeError("the episodes must be a DataFrame with the columns %r and %r"
                            % (self.episode_id, self.episode_data_column))
        calculators = self._calculators()
        series = self._series_list(X)
        values = _calculate(calculators, [v for _, _, v in series])
        names = {}
        rows = [{} for _ in range(len(X))]
        for s, (position, name, _) in enumerate(series):
            row = rows[position]
            for c, (method, _, setting) in enumerate(calculators):
                key = (name, c)
                if key not in names:
                    names[key] = _feature_name(name, method, setting)
                row[names[key]] = values[s, c]
        if series:
            table = pd.DataFrame(rows, index=X.index)
        else:
            table = pd.DataFrame(index=X.index, columns=list(self.extracted_features_columns or []),
                                 dtype=np.float64)
        self.extracted_features_columns = list(table.columns)
        return table

    def _imputed(self, table, statistics):
        """The table with its non-finite values replaced (per column: +inf by `statistics`'
        "max", -inf by its "min", NaN by its "median"); the count replaced is logged."""
        values = table.to_numpy(dtype=np.float64, copy=True)
        bad = ~np.isfinite(values)
        count = int(bad.sum())
        if count:
            own = _column_statistics(values)
            stats = own
            if statistics is not None:
                known = statistics.reindex(columns=table.columns)
                stats = np.where(known.notna().to_numpy(), known.to_numpy(), own)
            high, low, middle = (np.broadcast_to(stats[k], values.shape) for k in range(3))
            values = np.where(np.isposinf(values), high, values)
            values = np.where(np.isneginf(values), low, values)
            values = np.where(np.isnan(values), middle, values)
            n_nan = int(np.isnan(table.to_numpy(dtype=np.float64)).sum())
            LOGGER.info("feature table: replaced %d non-finite values (%d NaN, %d infinite) in "
                        "%d of %d columns", count, n_nan, count - n_nan,
                        int(bad.any(axis=0).sum()), values.shape[1])
        return pd.DataFrame(values, index=table.index, columns=table.columns)

    def fit(self, X, y=None):
        """Learn the feature columns of the episodes `X` (and, when imputing, each column's
        finite extremes and median); returns the extractor."""
        self.fit_transform(X)
        return self

    def fit_transform(self, X, y=None, **fit_params):
        """The features of the episodes `X`, whose columns become the fitted columns."""
        table = self._extract(X)
        if not self.impute_non_finite:
            return table
        statistics = _column_statistics(table.to_numpy(dtype=np.float64))
        self.impute_values_ = pd.DataFrame(statistics, index=["max", "min", "median"],
                                           columns=table.columns)
        return self._imputed(table, self.impute_values_)

    def transform(self, X):
        """One row of features per episode of `X`, as a DataFrame."""
        table = self._extract(X)
        if not self.impute_non_finite:
            return table
        return self._imputed(table, getattr(self, "impute_values_", None))


def _column_statistics(values):
    """(3, columns) array: per column the largest and smallest finite value and the median of
    the finite values; 0 for a column without finite values."""
    values = np.asarray(values, dtype=np.float64).reshape(len(values), -1)
    finite = np.isfinite(values)
    has = finite.any(axis=0)
    high = np.where(finite, values, -np.inf).max(axis=0, initial=-np.inf)
    low = np.where(finite, values, np.inf).min(axis=0, initial=np.inf)
    middle = np.zeros(values.shape[1])
    if has.any():
        middle[has] = np.nanmedian(np.where(finite[:, has], values[:, has], np.nan), axis=0)
    out = np.vstack([high, low, middle])
    out[:, ~has] = 0.0
    return out


# The calculators the extractor computes together for one series: the three values of the
# unit-root test come from one run of the test.
_ADF_ELEMENTS = {
    "augmented_dickey_fuller_teststat": 0,
    "augmented_dickey_fuller_p_value": 1,
    "augmented_dickey_fuller_used_lag": 2,
}


def _value(calculator, values):
    """The calculator's number on one series; NaN where the series is too short for the
    setting (`_too_short`), the function's error otherwise."""
    method, fn, setting = calculator
    try:
        value = fn(values, **setting)
    except ValueError:
        if _too_short(method, fn, setting, values):
            return np.nan
        raise
    return _single_number(method, value)


def _whole(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def _too_short(method, fn, setting, values):
    """Whether the routine behind the calculator refuses `values` for their number alone at a
    setting it takes on longer series: statsmodels' partial autocorrelation computes lags up to
    half the values (a lag of n or more is NaN by the function itself), the permutation and
    singular-value entropies need order x delay values (with an order of at least 2 and a
    delay of at least 1, which a series of any length would need)."""
    if fn is not getattr(functions, method, None) or method not in _LENGTH_LIMITED:
        return False
    try:
        bound = inspect.signature(fn).bind(values, **setting)
    except TypeError:
        return False
    bound.apply_defaults()
    arguments = bound.arguments
    x = np.asarray(values, dtype=np.float64)
    n = int(np.count_nonzero(~np.isnan(x))) if arguments.get("ignore_nan") else x.size
    if method == "partial_auto_correlation":
        lag = arguments["lag"]
        return _whole(lag) and 0 <= lag < n and n >= 2 and max(lag, 1) > n // 2
    order, delay = arguments["order"], arguments["delay"]
    return (_whole(order) and _whole(delay) and order >= 2 and delay >= 1
            and 1 <= n < order * delay)


_LENGTH_LIMITED = frozenset({"partial_auto_correlation", "perm_entropy", "svd_entropy"})


def _single_number(method, value):
    if np.ndim(value) != 0 or not isinstance(np.asarray(value).item(), numbers.Number):
        raise ValueError("feature function %r gives no single number" % method)
    return float(value)


def _kernel_calculators(calculators):
    """Positions of the calculators without parameters that a C++ batch kernel computes: the
    kernel of the feature name table under the method's own name, which stands for that very
    function."""
    from quilta_ts_libs._kernels import features as kernels
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup import MAPPING

    return [
        c for c, (method, fn, setting) in enumerate(calculators)
        if not setting and MAPPING.get(method) is fn and kernels.batch_has_kernel(method)
    ]


def _progress(total):
    """A bar over the series of a long extraction, shown only when stderr is a terminal."""
    return tqdm(total=total, desc="Episode features", unit="series", dynamic_ncols=True,
                disable=None if total >= 200 else True)


_AGG_ACF = {
    "agg_auto_correlation_var": np.var,
    "agg_auto_correlation_median": np.median,
    "agg_auto_correlation_mean": np.mean,
    "agg_auto_correlation_std": np.std,
}


@quiet
def _quiet_aggregate(aggregate, coefficients):
    return aggregate(coefficients)


def _shared_steps(calculators):
    """The calculators computed together per series, by the statsmodels routine they share:
    the unit-root test (its three values), the partial autocorrelation (up to its largest
    lag) and the autocorrelations behind the four aggregates (one run per lag setting)."""
    adf = [c for c, (m, fn, s) in enumerate(calculators)
           if m in _ADF_ELEMENTS and not s and fn is getattr(functions, m)]
    pacf = [c for c, (m, fn, s) in enumerate(calculators)
            if m == "partial_auto_correlation" and fn is functions.partial_auto_correlation
            and set(s) <= {"lag"} and isinstance(s.get("lag"), numbers.Integral)
            and s["lag"] >= 0]
    acf = defaultdict(list)
    for c, (m, fn, s) in enumerate(calculators):
        if m in _AGG_ACF and fn is getattr(functions, m) and set(s) <= {"lag"}:
            lag = s.get("lag")
            if lag is None or (isinstance(lag, numbers.Integral) and lag >= 0):
                acf[lag].append(c)
    return adf, pacf, dict(acf)


def _calculate(calculators, series):
    """(series, calculators) float64 matrix of every calculator's value on every series.

    Series are taken a length at a time. The parameter-free calculators with a C++ kernel go
    to one batched kernel call; the calculators `_episode_blocks` plans go, on the series of
    the length that hold only finite values, to one call per feature (or a value the length
    decides); the statsmodels routines run once per series for the calculators that share
    them; whatever remains is the function called on the series."""
    out = np.empty((len(series), len(calculators)))
    if not series or not calculators:
        return out
    kernel = _kernel_calculators(calculators)
    adf, pacf, acf = _shared_steps(calculators)
    shared = set(kernel) | set(adf) | set(pacf) | {c for group in acf.values() for c in group}
    blocked = [c for c in range(len(calculators)) if c not in shared
               and _episode_blocks.covers(calculators[c][0], calculators[c][1])]
    rest = [c for c in range(len(calculators)) if c not in shared and c not in blocked]

    by_length = defaultdict(list)
    for s, values in enumerate(series):
        by_length[values.size].append(s)
    plan = None
    if kernel:
        from quilta_ts_libs.vorn.transformers.preprocessing._window_feature_engine import (
            _FeaturePlan,
        )

        plan = _FeaturePlan([calculators[c][0] for c in kernel], None)
    with _progress(len(series)) as bar:
        for length, members in by_length.items():
            matrix = np.stack([series[s] for s in members]) if length else None
            if plan is not None:
                tensor = np.ascontiguousarray(matrix[:, :, np.newaxis]) if length else \
                    np.empty((len(members), 0, 1))
                values, widths = plan.compute(tensor)
                for f, c in enumerate(kernel):
                    if widths[f, 0] != 1:
                        raise ValueError(
                            "feature function %r gives no single number" % calculators[c][0])
                out[np.asarray(members)[:, None], np.asarray(kernel)[None, :]] = values
            # Per series: the calculators left to the function, for the series outside the
            # block (missing or infinite values) all planned ones too.
            road = {s: rest for s in members}
            if blocked:
                finite = np.isfinite(matrix).all(axis=1) if length else \
                    np.zeros(len(members), bool)
                steps = [_episode_blocks.plan(*calculators[c][:2], calculators[c][2], length)
                         for c in blocked] if finite.any() else []
                planned = [c for c, step in zip(blocked, steps) if step is not None]
                unplanned = [c for c, step in zip(blocked, steps) if step is None]
                if planned:
                    rows = np.asarray(members)[finite]
                    values, failed = _episode_blocks.compute(
                        np.ascontiguousarray(matrix[finite]),
                        [step for step in steps if step is not None])
                    ok = sorted(set(range(len(planned))) - set(failed))
                    out[rows[:, None], np.asarray(planned)[ok][None, :]] = values[:, ok]
                    unplanned += [planned[p] for p in failed]
                for s, inside in zip(members, finite):
                    road[s] = rest + (unplanned if inside else blocked)
            for s in members:
                values = series[s]
                if adf:
                    result = _dynamics_features._adf_result(values, True)
                    for c in adf:
                        method = calculators[c][0]
                        out[s, c] = np.nan if result is None else _single_number(
                            method, result[_ADF_ELEMENTS[method]])
                if pacf:
                    _partial_autocorrelations(calculators, pacf, values, out[s])
                for lag, group in acf.items():
                    coefficients = _dynamics_features._agg_auto_correlations(values, lag, True)
                    for c in group:
                        method = calculators[c][0]
                        out[s, c] = np.nan if coefficients is None else _single_number(
                            method, _quiet_aggregate(_AGG_ACF[method], coefficients))
                for c in road[s]:
                    out[s, c] = _value(calculators[c], values)
                bar.update(1)
    return out


def _partial_autocorrelations(calculators, positions, values, row):
    """The partial autocorrelation calculators at their lags, from one run of the routine up
    to the largest lag where the routine takes it (the coefficient at a lag does not depend on
    how many lags the recursion goes on to); per lag otherwise."""
    x = functions.remove_nan_single_dimensional_array(
        functions.check_single_dimensional_array(values))
    n = x.size
    lags = [calculators[c][2]["lag"] for c in positions]
    usable = [lag for lag in lags if 1 <= lag < n]
    top = max(usable, default=0)
    coefficients = None
    if top and top < n // 2:
        coefficients = _dynamics_features.quiet(
            lambda: functions.pacf(x, method="ld", nlags=top))()
    for c, lag in zip(positions, lags):
        if coefficients is not None and 1 <= lag <= top:
            row[c] = float(coefficients[lag])
        else:
            row[c] = _value(calculators[c], values)
