"""Calculator parameter settings of the feature functions for episode feature extraction.

`ComprehensiveFCParameters()` names every feature calculator of `functions` in their fixed
order, each with None (no parameters beyond the series) or the list of its parameter settings.
"""

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions

# Functions of `functions` that are not feature calculators: the input helpers, the pass-through
# transform and the helper of the band statistics.
_NOT_CALCULATORS = frozenset({
    "check_single_dimensional_array", "remove_nan_single_dimensional_array",
    "remove_zero_single_dimensional_array", "identity", "calculate_band_statistics_for_band",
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
    "quantize": [{"quantiles": q} for q in (10, 50)],
    "box_cox": [{"i_lambda": lam} for lam in (0, 0.5, 1)],
    "lumpiness": _WIDTHS,
    "stability": _WIDTHS,
    "moments": [{"mom": m} for m in (1, 2, 3, 4)],
    "mean_outlier_test": [{"per": p} for p in (2, 5)],
    "std_outlier_test": [{"per": p} for p in (2, 5)],
    "piecewise_aggregate_mean": [{"n_segments": n} for n in (3, 5)],
    "piecewise_aggregate_median": [{"n_segments": n} for n in (3, 5)],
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
    "get_symbolicaggregation": [{"n_bins": b} for b in (3, 5)],
}


class ComprehensiveFCParameters(dict):
    """Every feature calculator of `functions`, in their fixed order, mapped to None or to the
    list of its parameter settings (each a mapping from parameter name to value). Each call
    builds a new mapping with new lists."""

    def __init__(self):
        super().__init__()
        for name in functions._FUNCTION_ORDER:
            if name.startswith("_") or name in _NOT_CALCULATORS:
                continue
            settings = _SETTINGS.get(name)
            self[name] = [dict(s) for s in settings] if settings is not None else None
