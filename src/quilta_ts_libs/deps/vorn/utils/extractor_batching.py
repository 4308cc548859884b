"""A collection of utilities for working with the tsfresh package."""

import functools
import importlib
import inspect
import logging
import os
import tempfile
import time

import pandas as pd

import quilta_ts_libs.deps.vorn as vorn
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions

extractors_list = inspect.getmembers(functions, inspect.isfunction)

AVOID_FUNC = [
    "set_property",
    "_fft_aggregated",
    "_tmp_acf",
    "_time_delay_embed",
    "_revese_time_delay_embed",
    "_multivariate_time_delay_embed",
    "_multivariate_reverse_time_delay_embed",
    "_estimate_friedrich_coefficients",
    "_get_length_sequences_where",
    "_into_subchunks",
    "_roll",
]

FEATURE_CALC_MAPPER = {name: fn for name, fn in extractors_list if name not in AVOID_FUNC}

EXPENSIVE_FEATURES = ["augmented_dickey_fuller", "partial_autocorrelation"]
ENTROPY_FEATUES = ["approximate_entropy", "sample_entropy", "binned_entropy"]
CWT_FEATURES = ["cwt_coefficients", "number_cwt_peaks"]
QUANTILE_FEATURES = ["quantile", "index_mass_quantile", "change_quantiles"]
FFT_FEATURES = ["fft_coefficient", "fft_aggregated"]
STATISTICAL_FEATURES = [
    "variance_larger_than_standard_deviation", "lempel_ziv_complexity", "count_below_mean",
    "last_location_of_maximum", "first_location_of_maximum", "last_location_of_minimum",
    "first_location_of_minimum", "percentage_of_reoccurring_datapoints_to_all_datapoints",
    "count_above_mean", "percentage_of_reoccurring_values_to_all_values",
    "sum_of_reoccurring_data_points", "has_duplicate_min", "has_duplicate", "maximum",
    "minimum", "max_langevin_fixed_point", "sum_of_reoccurring_values",
    "longest_strike_above_mean", "ratio_value_number_to_time_series_length",
    "absolute_sum_of_changes", "sum_values", "has_duplicate_max", "mean_change",
    "mean_second_derivative_central", "mean_abs_change", "mean", "length",
    "standard_deviation", "variance", "skewness", "kurtosis", "median",
    "longest_strike_below_mean", "cid_ce", "spkt_welch_density", "range_count",
    "agg_autocorrelation", "time_reversal_asymmetry_statistic", "c3", "value_count",
    "number_crossing_m", "friedrich_coefficients", "linear_trend", "number_peaks",
    "ar_coefficient", "autocorrelation", "energy_ratio_by_chunks", "ratio_beyond_r_sigma",
    "large_standard_deviation", "symmetry_looking", "abs_energy", "agg_linear_trend",
]

LOGGER = logging.getLogger(__name__)

_PROVIDER = "quilta_ts_libs.deps.vorn.feature_engineering.timeseries.episode_feature_extractor"


def get_feature_calc_mapper():
    """Every name bound in `functions`, in ascending order, mapped to the second line of its
    object's documentation text ("" without a line break, and for an object that has none)."""
    mapper = {}
    for name in dir(functions):
        doc = getattr(functions, name).__doc__ or ""
        lines = doc.split("\n")
        mapper[name] = lines[1] if len(lines) > 1 else ""
    return mapper


def generate_param_grid(feature_set):
    """The entries of the comprehensive calculator settings whose name is in `feature_set`, in
    the comprehensive settings' order, each with the settings' own value."""
    # Loading the provider makes the attribute path below reachable whoever loaded it first.
    importlib.import_module(_PROVIDER)
    settings = vorn.feature_engineering.timeseries.episode_feature_extractor \
        .ComprehensiveFCParameters()
    grid = {}
    for key in settings.keys():
        if key in feature_set:
            grid[key] = settings[key]
    return grid


def breakdown_tsfresh_params(fc_params):
    """Single-setting pieces of calculator settings: {name: [setting]} for each setting of a list
    value, in list order, and {name: value} for any other value; calculators in key order."""
    pieces = []
    for name in fc_params.keys():
        value = fc_params[name]
        if isinstance(value, list):
            for setting in value:
                pieces.append({name: [setting]})
        else:
            pieces.append({name: value})
    return pieces


def split_params_and_execute(func):
    """Decorator of an extractor's extraction method (the extractor comes first; the method takes
    the calculator settings as its keyword `fc_params` and returns a feature table).

    Without the extractor's `intermediate_feature_extraction` the method runs once with the
    extractor's `fc_params`. With it, the method runs once per piece of those settings; the
    pieces' tables are joined column-wise and, after every piece, the features so far and a
    timing table ("param", "time" in seconds or -1 for a failed piece, "num_features_added")
    replace the files `result_file_name` and `time_file_name`. A failing piece is recorded and
    skipped; the result is the joined table (None when there is no piece, or no piece
    succeeded)."""

    def save_intermediate_results_csv(result, path):
        # Written beside the target and renamed over it: a reader never sees half a file. A
        # device, FIFO or socket at the path is refused rather than replaced.
        atomic_paths.check_replaceable(path)
        directory = os.path.dirname(os.path.abspath(path))
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=".", suffix=".csv.tmp")
        try:
            with os.fdopen(fd, "w", newline="") as handle:
                result.to_csv(handle)
            os.replace(tmp, path)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise

    @functools.wraps(func)
    def wrapper_split_params_and_execute(*args, **kwargs):
        extractor = args[0]
        if not extractor.intermediate_feature_extraction:
            kwargs.pop("fc_params")
            return func(*args, fc_params=extractor.fc_params, **kwargs)
        pieces = breakdown_tsfresh_params(extractor.fc_params)
        if pieces:
            kwargs.pop("fc_params")
        accumulated = None
        rows = []
        for piece in pieces:
            try:
                start = time.time()
                table = func(*args, fc_params=piece, **kwargs)
                elapsed = time.time() - start
                count = table.shape[1]
            except Exception as error:
                LOGGER.warning("feature extraction of %r failed and is skipped: %s", piece, error)
                table, elapsed, count = None, -1, 0
            rows.append({"param": piece, "time": elapsed, "num_features_added": count})
            if table is not None:
                accumulated = table if accumulated is None else pd.concat([accumulated, table],
                                                                          axis=1)
            # A failed first piece leaves no table yet: the feature file waits for the first
            # success, while the timing table records every piece.
            if accumulated is not None:
                save_intermediate_results_csv(accumulated, extractor.result_file_name)
            save_intermediate_results_csv(
                pd.DataFrame(rows, columns=["param", "time", "num_features_added"]),
                extractor.time_file_name)
        return accumulated

    return wrapper_split_params_and_execute
