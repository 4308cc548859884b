"""Catalogue of the engine's reducers.

A reducer turns a series, or one segment of a series, into a single value. Handed to
``reduce`` of a series that is not segmented it yields that value; handed to ``transform`` of
a segment series (``series.to_segments(segmenter).transform(reducers.average())``, on a stored
series or a keyed multi-series) it yields a series holding, for each segment, the reducer's
value for that segment; a keyed multi-series' ``reduce`` gives one value per key. Unary reducers take one
series, binary reducers (correlations, two-series statistics, distances) two.

Every function is a factory: it fetches the engine context on each call, walks from
``packages.time_series`` to one engine reducer class and returns what that class's factory
method gives, unchanged. What the engine computes:

- ``standard_deviation`` is the population standard deviation, ``skewness`` and ``kurtosis``
  the biased moments (excess kurtosis), ``percentile`` takes its quantile in percent (0 to
  100, numpy's linear rule), ``entropy`` is the binned entropy over 10 equal bins (natural
  log), ``integral`` the trapezoidal integral over the time ticks, ``fft`` the magnitudes of
  the real FFT, ``auto_correlation`` the autocorrelation at every lag;
- an empty series gives NaN (``sum`` and ``count`` 0, ``min`` and ``max`` Null), Null values
  are skipped and NaN propagates;
- ``adf``'s ``p_value`` is a threshold on the test statistic, not a probability: the series
  counts as stationary when the statistic lies below it (-3.45 by default, about the 1 %
  critical value); the result carries the statistic, MacKinnon's p-value and critical values;
- ``manhattan`` compares positions one to one and refuses series of unequal length.
"""

from quilta_ts_libs.deps.pavi._engine.context import _get_context
from quilta_ts_libs.deps.pavi.data_structures import Observation


def _distance_adapter(func, tsc):
    """The callback of the warped distances: engine observations to host records, then func."""

    def j_func(o1, o2):
        first = Observation(tsc, o1.getTimeTick(), o1.getValue())
        second = Observation(tsc, o2.getTimeTick(), o2.getValue())
        return func(first, second)

    return j_func


def sum():  # noqa: A001
    """Unary reducer: the sum of the values (0 for an empty series)."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.sum()


def average():
    """Unary reducer: the mean of the values."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.average()


def correlation():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.correlation()


def cross_correlation():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.HostMathReducers.crossCorrelation()


def auto_correlation():
    """Unary reducer: the autocorrelation of the values at every lag."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.HostMathReducers.autoCorrelation()


def convolve():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.convolve()


def fft():
    """Unary reducer: the magnitudes of the real FFT of the values."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.fft()


def standard_deviation():
    """Unary reducer: the population standard deviation of the values."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.standardDeviation()


def skewness():
    """Unary reducer: the biased sample skewness of the values."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.skewness()


def kurtosis():
    """Unary reducer: the biased excess kurtosis of the values."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.kurtosis()


def min():  # noqa: A001
    """Unary reducer: the smallest value (Null for an empty series)."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.HostMathReducers.min()


def max():  # noqa: A001
    """Unary reducer: the largest value (Null for an empty series)."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.HostMathReducers.max()


def percentile(quantile):
    """Unary reducer: the `quantile` percentile of the values (numpy's linear rule).

    Parameters
    ----------
    quantile : float
        In percent, 0 to 100.
    """
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.percentile(quantile)


def describe():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.describeNumeric()


def adf(lag=None, p_value=-3.45):
    """Augmented Dickey-Fuller test; ``p_value`` is the statistic threshold of stationarity.

    Parameters
    ----------
    lag : int or None
        Number of lagged differences in the test regression; None takes the integer
        cube root of (observations - 1).
    p_value : float, default -3.45
        The series counts as stationary when the test statistic lies below this value.
    """
    tsc = _get_context()
    if lag is None:
        return tsc.packages.time_series.transforms.reducers.stats.StatReducers.adf(p_value)
    return tsc.packages.time_series.transforms.reducers.stats.StatReducers.adf(lag, p_value)


def granger(lag):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.stats.StatReducers.granger(lag)


def dl(func=None):
    tsc = _get_context()
    if func is None:
        return tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.dl()
    matcher = tsc.java_bridge.java_implementations.IMatcher(func)
    return tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.dl(matcher)


def jaro_winkler():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.jaroWinkler()


def sbd():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.sbd()


def dtw(func):
    tsc = _get_context()
    j_func = _distance_adapter(func, tsc)
    method = tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.nonConstraintDtw
    calculator = tsc.java_bridge.java_implementations.IObjectDistanceCalculator(j_func)
    return method(calculator)


def sakoe_chiba_dtw(func, constraint):
    tsc = _get_context()
    j_func = _distance_adapter(func, tsc)
    method = tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.sakoeChibaDtw
    calculator = tsc.java_bridge.java_implementations.IObjectDistanceCalculator(j_func)
    return method(calculator, constraint)


def itakura_parralelogram_dtw(func, constraint, center_offset_percentage):
    tsc = _get_context()
    j_func = _distance_adapter(func, tsc)
    method = tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.itakuraParallelogramDtw
    calculator = tsc.java_bridge.java_implementations.IObjectDistanceCalculator(j_func)
    return method(calculator, constraint, center_offset_percentage)


def manhattan(func):
    tsc = _get_context()
    method = tsc.packages.time_series.transforms.reducers.distance.DistanceReducers.nonTimewarpedDtw
    calculator = tsc.java_bridge.java_implementations.IObjectDistanceCalculator(func)
    return method(calculator)


def entropy():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.entropy()


def distance_variance():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.distanceVariance()


def distance_covariance():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.distanceCovariance()


def distance_correlation():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.distanceCorrelation()


def mutual_information():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.mutualInformation()


def histogram(min, max, num_divisions, normalize=False):  # noqa: A002
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.histogram(
        min, max, num_divisions, normalize
    )


def count_by_value():
    tsc = _get_context()
    return tsc.packages.time_series.core.core_transforms.general.GeneralReducers.countByValue()


def median():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.median()


def integral():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.integral()


def cdf(min_value, max_value, num_divisions):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.cdf(min_value, max_value, num_divisions)


def abs_energy():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.absEnergy()


def abs_sum_of_changes():
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.absSumOfChanges()


def c3(lag):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.c3(lag)


def energy_ratio(sum_squares):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.energyRatio(sum_squares)


def regression(approximate_intercept=True):
    tsc = _get_context()
    return tsc.packages.time_series.transforms.reducers.math.MathReducers.regression(approximate_intercept)


def has_duplicate(duplicate_value=None):
    tsc = _get_context()
    return tsc.packages.time_series.core.core_transforms.duplicate.DuplicateReducers.hasDuplicate(duplicate_value)


def count():
    tsc = _get_context()
    return tsc.packages.time_series.core.core_transforms.general.GeneralReducers.count()
