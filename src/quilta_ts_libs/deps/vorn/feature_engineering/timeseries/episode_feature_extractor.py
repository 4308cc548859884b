"""Episode feature extraction with the feature functions.

`ComprehensiveFCParameters()` names every feature calculator of `functions` that gives one
number per series, in their fixed order, each with None (no parameters beyond the series) or the
list of its parameter settings. The functions that return arrays (value transforms, spectra,
segment means and the like) are left out: their length follows the series, so they make no
feature column of an episode table.
`TSFreshFeatureExtractor` turns a table of episodes (an id column and a column whose cells hold
each episode's data) into one row of calculated features per episode.
"""

import numbers

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions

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
    """

    extracted_features_columns = None

    def __init__(self, episode_id="episode_id", episode_data_column="episode_data",
                 fc_params=None, time_column=None):
        self.episode_id = episode_id
        self.episode_data_column = episode_data_column
        self.fc_params = fc_params
        self.time_column = time_column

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

    def _extract(self, X):
        if not isinstance(X, pd.DataFrame):
            raise TypeError("the episodes must be a DataFrame with the columns %r and %r"
                            % (self.episode_id, self.episode_data_column))
        calculators = self._calculators()
        rows = []
        for data in X[self.episode_data_column]:
            frame = self._episode_frame(data)
            row = {}
            for series in frame.columns:
                values = frame[series].to_numpy(dtype=np.float64)
                for method, fn, setting in calculators:
                    value = fn(values, **setting)
                    if np.ndim(value) != 0 or not isinstance(np.asarray(value).item(),
                                                             numbers.Number):
                        raise ValueError("feature function %r gives no single number" % method)
                    row[_feature_name(series, method, setting)] = float(value)
            rows.append(row)
        table = pd.DataFrame(rows, index=X.index)
        if not rows:
            table = pd.DataFrame(index=X.index, columns=list(self.extracted_features_columns or []),
                                 dtype=np.float64)
        self.extracted_features_columns = list(table.columns)
        return table

    def fit(self, X, y=None):
        """Learn the feature columns of the episodes `X`; returns the extractor."""
        self._extract(X)
        return self

    def fit_transform(self, X, y=None, **fit_params):
        """The features of the episodes `X`, whose columns become the fitted columns."""
        return self._extract(X)

    def transform(self, X):
        """One row of features per episode of `X`, as a DataFrame."""
        return self._extract(X)
