"""Catalogue of the engine's transforms: given a series, a transform gives a new series.

Every function is a factory: it fetches the engine context on each call, walks from
``packages.time_series`` to one engine transformer class and returns what that class's factory
method gives, unchanged; the caller applies it with ``transform`` of an engine-backed series.
What the engine computes:

- ``z_score`` uses the series' mean and population standard deviation unless both are given;
- ``min_max_scaler(a, b)`` maps the series' minimum to ``a`` and its maximum to ``b``. Without
  bounds the engine receives (1, 0): the minimum goes to 1 and the maximum to 0, a reversed
  scaling;
- ``difference`` drops the first observation; ``ema`` starts at the first value;
  ``paa`` averages buckets of positions floor(j n / m) to floor((j + 1) n / m);
  ``sax`` gives the index of each value's bin, values outside the range going to the first or
  last bin; ``fit_regression`` fits a line plus one sine and cosine of the given period by
  least squares; ``decompose`` is the moving-average decomposition into residual, trend and
  seasonal columns;
- ``awgn`` and ``mwgn`` draw their noise from the engine's seeded generator: each transform
  has its own stream, so applying the same transform again reproduces its noise; a missing
  mean or standard deviation is the series' own (population) one;
- ``ljung_box`` gives the statistic and p-value of each full window of ``window`` values,
  windows starting every ``step`` values, over the lags ``period``, 2 ``period``, ...,
  ``num_lags`` ``period``.
"""

from quilta_ts_libs.deps.pavi._engine.context import _get_context


def z_score(mean=None, sd=None):
    tsc = _get_context()
    if mean is None and sd is None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.zscore()
    if mean is not None and sd is not None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.zscore(mean, sd)
    from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage

    raise TSErrorWithMessage("mean and sd must either both be none or both be specified")


def z_score_with_annotation():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.zscoreWithAnnotation()


def difference():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.difference()


def detect_anomalies(forecasting_model, confidence, update_model=False, info=False):
    tsc = _get_context()
    transformers = tsc.packages.time_series.transforms.transformers.math.MathTransformers
    factory = transformers.detectAnomaliesWithInfo if info else transformers.detectAnomalies
    return factory(forecasting_model._j_fm, confidence, update_model)


def awgn(mean=None, sd=None):
    tsc = _get_context()
    if mean is None and sd is None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.awgn()
    if sd is None:
        nan = tsc.packages.java.lang.Double.NaN
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.awgn(mean, nan)
    if mean is None:
        nan = tsc.packages.java.lang.Double.NaN
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.awgn(nan, sd)
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.awgn(mean, sd)


def mwgn(mean=None):
    """Multiplicative noise; ``mean`` is the noise's standard deviation."""
    tsc = _get_context()
    if mean is None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.mwgn()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.mwgn(mean)


def ljung_box(window, step, num_lags, period):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.stats.StatTransformers.ljungBox(
        window, step, num_lags, period
    )


def remove_consecutive_duplicate_values():
    tsc = _get_context()
    return tsc.packages.time_series.core.core_transforms.duplicate.DuplicateTransformers.removeConsecutiveDuplicateValues()


def combine_duplicate_time_ticks(combine_strategy):
    tsc = _get_context()
    if hasattr(combine_strategy, "__call__"):  # noqa: B004  (the test is for the attribute)
        method = tsc.packages.time_series.core.core_transforms.duplicate.DuplicateTransformers.combineDuplicateTimeTicks
        wrapper = tsc.java_bridge.java_implementations.UnaryMapFunction(combine_strategy)
        return method(wrapper)
    return tsc.packages.time_series.core.core_transforms.duplicate.DuplicateTransformers.combineDuplicateTimeTicks(
        combine_strategy
    )


def paa(m):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.paa(m)


def sax(min_value, max_value, num_bins):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.sax(min_value, max_value, num_bins)


def ema(smoothing_constant):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.ema(smoothing_constant)


def decompose(samples_per_season, multiplicative):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.HostMathTransformers.decompose(
        samples_per_season, multiplicative
    )


def discrete_cosine():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.discreteCosine()


def fit_regression(periodicity):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.fitRegression(periodicity)


def min_max_scaler(min_value=None, max_value=None):
    """Min to ``min_value``, max to ``max_value``; without bounds the engine gets (1, 0)."""
    tsc = _get_context()
    if min_value is None and max_value is None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.minMaxScaler(1, 0)
    if min_value is not None and max_value is not None:
        return tsc.packages.time_series.transforms.transformers.math.MathTransformers.minMaxScaler(
            min_value, max_value
        )
    from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage

    raise TSErrorWithMessage("min_value and max_value must either both be none or both be specified")


def min_max_scaler_with_annotation():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.minMaxScalerWithAnnotation()


def moving_avg_peak_trough(window, threshold, influence, peaks="PEAK_AND_TROUGH"):
    tsc = _get_context()
    word = peaks.lower()
    peak_kinds = tsc.packages.time_series.transforms.transformers.math.utils.Peaks
    if word == "peak":
        kind = peak_kinds.PEAK
    elif word == "trough":
        kind = peak_kinds.TROUGH
    else:
        kind = peak_kinds.PEAK_AND_TROUGH
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.movingAvgPeakTrough(
        window, threshold, influence, kind
    )
