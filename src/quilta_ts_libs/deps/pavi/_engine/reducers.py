"""The engine's reducer and transformer classes, reached by dotted path from ``packages``.

Each static factory returns an immutable engine object that names its method and arguments:

- ``Reducer``: ``reduce_values(ticks, values)`` gives one value of a series or segment,
  ``reduce_pair(ticks, x, other_ticks, y)`` one value of two (a binary reducer);
- ``Transform``: ``transform_values(ticks, values)`` gives ``(ticks, values, annotations)``,
  values as one array or an ordered dict of columns.

The computations are the C++ kernels of ``quilta_ts_libs._kernels.engine.reduce``; this module
only checks and converts the values (Null skipped, non-numeric values refused with
``TypeError``, two series paired by tick) and chooses the kernel. Engine objects have no
``__call__``: they are handed to the series' ``reduce`` / ``transform``.
"""

import enum
import itertools
import math
from collections import Counter

import numpy as np

from quilta_ts_libs._kernels.engine import reduce as _k

SEED = 42  # the engine's noise seed

_noise_counter = itertools.count()


# ----------------------------------------------------------------------------- value handling


# Numbers besides Python's int, float and bool.
_NUMBER_TYPES = (np.integer, np.floating, np.bool_)


def _is_number(v):
    return isinstance(v, (int, float, bool) + _NUMBER_TYPES)


def _numeric(ticks, values, method):
    """int64 ticks and float64 values with Null dropped; non-numeric values → TypeError."""
    ticks = np.asarray(ticks, dtype=np.int64)
    if isinstance(values, np.ndarray) and values.dtype.kind in "fiub":
        vals = np.ascontiguousarray(values, dtype=np.float64)
        if ticks.shape != vals.shape:
            raise ValueError(f"{method}: ticks and values differ in length")
        return np.ascontiguousarray(ticks), vals
    if not isinstance(values, (list, tuple)):
        values = list(values)
    if len(values) != ticks.shape[0]:
        raise ValueError(f"{method}: ticks and values differ in length")
    # One pass in C++: Null dropped, numbers converted, anything else refused.
    keep, vals = _k.numeric_values(values, _NUMBER_TYPES, method)
    return np.ascontiguousarray(ticks[keep]), vals


def _pair_by_tick(ticks, x, other_ticks, y, method):
    """The values of two numeric series at their common ticks (first with first on repeats)."""
    t1, v1 = _numeric(ticks, x, method)
    t2, v2 = _numeric(other_ticks, y, method)
    if t1.shape == t2.shape and np.array_equal(t1, t2):
        return t1, v1, v2
    # Equal ticks pair in order of appearance: the k-th observation at a tick on one side pairs
    # with the k-th at that tick on the other; surplus observations have no partner.
    key1 = _tick_occurrence_keys(t1)
    key2 = _tick_occurrence_keys(t2)
    _, a, b = np.intersect1d(key1, key2, assume_unique=True, return_indices=True)
    return t1[a], np.ascontiguousarray(v1[a]), np.ascontiguousarray(v2[b])


_KEY = np.dtype([("tick", np.int64), ("occurrence", np.int64)])


def _tick_occurrence_keys(t):
    """(tick, how many earlier observations share it) for ticks in ascending order."""
    if t.size > 1 and np.any(t[1:] < t[:-1]):
        raise ValueError("two-series reducers need ticks in ascending order")
    keys = np.empty(t.size, dtype=_KEY)
    keys["tick"] = t
    keys["occurrence"] = np.arange(t.size) - np.searchsorted(t, t, side="left")
    return keys


class _EngineFunction:
    """An immutable engine function object: its name, its arguments and the kernel call."""

    __slots__ = ("_name", "_args", "_fn")
    _kind = "engine functions"

    def __init__(self, name, args, fn):
        object.__setattr__(self, "_name", name)
        object.__setattr__(self, "_args", tuple(args))
        object.__setattr__(self, "_fn", fn)

    def __setattr__(self, name, value):
        raise AttributeError(f"{self._kind} are immutable")

    @property
    def name(self):
        return self._name

    @property
    def args(self):
        return self._args

    def __repr__(self):
        return f"{self._name}({', '.join(map(repr, self._args))})"


class Reducer(_EngineFunction):
    """An engine reducer; ``arity`` 1 reduces one series, 2 a pair."""

    __slots__ = ("_arity", "_native_kernel")
    _kind = "engine reducers"

    def __init__(self, name, args, fn, arity=1, native_kernel=None):
        super().__init__(name, args, fn)
        object.__setattr__(self, "_arity", arity)
        object.__setattr__(self, "_native_kernel", native_kernel)

    @property
    def arity(self):
        return self._arity

    @property
    def native_kernel(self):
        """The name of the engine kernel that computes this reducer on numbers alone (the
        streaming segments reduce with it in C++), or None."""
        return self._native_kernel

    def reduce_values(self, ticks, values):
        if self._arity != 1:
            raise ValueError(f"{self._name}: a binary reducer needs two series")
        return self._fn(ticks, values)

    def reduce_pair(self, ticks, values, other_ticks, other_values):
        if self._arity != 2:
            raise ValueError(f"{self._name}: a unary reducer takes one series")
        return self._fn(ticks, values, other_ticks, other_values)


class Transform(_EngineFunction):
    """An engine transform of one series."""

    __slots__ = ()
    _kind = "engine transforms"

    def transform_values(self, ticks, values):
        """``(ticks, values, annotations)`` of the transformed series."""
        return self._fn(ticks, values)


def _unary(name, kernel, args=(), empty=None, native_kernel=None):
    """A reducer of the numeric values; `empty` overrides the result for no values;
    `native_kernel` names the engine kernel that gives the same result on numbers."""

    def fn(ticks, values):
        _, x = _numeric(ticks, values, name)
        if x.size == 0 and empty is not None:
            return empty()
        return kernel(x)

    return Reducer(name, args, fn, native_kernel=native_kernel)


def _unary_ticks(name, kernel, args=()):
    def fn(ticks, values):
        t, x = _numeric(ticks, values, name)
        return kernel(t, x)

    return Reducer(name, args, fn)


def _binary(name, kernel, args=(), paired=True):
    def fn(ticks, values, other_ticks, other_values):
        if paired:
            _, x, y = _pair_by_tick(ticks, values, other_ticks, other_values, name)
        else:
            _, x = _numeric(ticks, values, name)
            _, y = _numeric(other_ticks, other_values, name)
        return kernel(x, y)

    return Reducer(name, args, fn, arity=2)


def _array(a):
    a = np.asarray(a)
    a.setflags(write=False)
    return a


# ----------------------------------------------------------------------------- reducers


class MathReducers:
    """Numeric reducers of one series and statistics of two."""

    @staticmethod
    def sum():
        return _unary("MathReducers.sum", _k.sum, empty=lambda: 0.0, native_kernel="sum")

    @staticmethod
    def average():
        return _unary("MathReducers.average", _k.mean, native_kernel="mean")

    @staticmethod
    def standardDeviation():  # noqa: N802
        return _unary("MathReducers.standardDeviation", _k.standard_deviation, native_kernel="standard_deviation")

    @staticmethod
    def skewness():
        return _unary("MathReducers.skewness", _k.skewness, native_kernel="skewness")

    @staticmethod
    def kurtosis():
        return _unary("MathReducers.kurtosis", _k.kurtosis, native_kernel="kurtosis")

    @staticmethod
    def median():
        return _unary("MathReducers.median", _k.median, native_kernel="median")

    @staticmethod
    def percentile(quantile):
        q = float(quantile)
        return _unary("MathReducers.percentile", lambda x: _k.percentile(x, q), (quantile,))

    @staticmethod
    def describeNumeric():  # noqa: N802
        # The engine's numeric statistics record (the one ValueSummary wraps).
        from quilta_ts_libs._kernels import engine as _engine

        return _unary("MathReducers.describeNumeric", _engine.NumStats)

    @staticmethod
    def entropy():
        return _unary("MathReducers.entropy", _k.entropy)

    @staticmethod
    def fft():
        return _unary("MathReducers.fft", lambda x: _array(_k.fft(x)))

    @staticmethod
    def integral():
        return _unary_ticks("MathReducers.integral", _k.integral)

    @staticmethod
    def absEnergy():  # noqa: N802
        return _unary("MathReducers.absEnergy", _k.abs_energy)

    @staticmethod
    def absSumOfChanges():  # noqa: N802
        return _unary("MathReducers.absSumOfChanges", _k.abs_sum_of_changes)

    @staticmethod
    def c3(lag):
        return _unary("MathReducers.c3", lambda x: _k.c3(x, int(lag)), (lag,))

    @staticmethod
    def energyRatio(sum_squares):  # noqa: N802
        s = float(sum_squares)
        return _unary("MathReducers.energyRatio", lambda x: _k.energy_ratio(x, s), (sum_squares,))

    @staticmethod
    def histogram(min, max, num_divisions, normalize):  # noqa: A002
        lo, hi, k, norm = float(min), float(max), int(num_divisions), bool(normalize)
        return _unary(
            "MathReducers.histogram",
            lambda x: _array(_k.histogram(x, lo, hi, k, norm)),
            (min, max, num_divisions, normalize),
        )

    @staticmethod
    def cdf(min_value, max_value, num_divisions):
        lo, hi, k = float(min_value), float(max_value), int(num_divisions)
        return _unary(
            "MathReducers.cdf", lambda x: _array(_k.cdf(x, lo, hi, k)), (min_value, max_value, num_divisions)
        )

    @staticmethod
    def regression(approximate_intercept):
        flag = bool(approximate_intercept)
        return _unary_ticks(
            "MathReducers.regression", lambda t, x: _k.regression(t, x, flag), (approximate_intercept,)
        )

    @staticmethod
    def correlation():
        return _binary("MathReducers.correlation", _k.correlation)

    @staticmethod
    def convolve():
        return _binary("MathReducers.convolve", lambda x, y: _array(_k.convolve(x, y)), paired=False)

    @staticmethod
    def distanceVariance():  # noqa: N802
        return _unary("MathReducers.distanceVariance", _k.distance_variance)

    @staticmethod
    def distanceCovariance():  # noqa: N802
        return _binary("MathReducers.distanceCovariance", _k.distance_covariance)

    @staticmethod
    def distanceCorrelation():  # noqa: N802
        return _binary("MathReducers.distanceCorrelation", _k.distance_correlation)

    @staticmethod
    def mutualInformation():  # noqa: N802
        return _binary("MathReducers.mutualInformation", _k.mutual_information)


def _null_if_empty(kernel):
    def fn(x):
        return None if x.size == 0 else kernel(x)

    return fn


class HostMathReducers:
    """Reducers whose results come back as host values: extremes (Null when empty) and arrays."""

    @staticmethod
    def min():
        return _unary("HostMathReducers.min", _null_if_empty(_k.min))

    @staticmethod
    def max():
        return _unary("HostMathReducers.max", _null_if_empty(_k.max))

    @staticmethod
    def autoCorrelation():  # noqa: N802
        return _unary("HostMathReducers.autoCorrelation", lambda x: _array(_k.auto_correlation(x)))

    @staticmethod
    def crossCorrelation():  # noqa: N802
        return _binary(
            "HostMathReducers.crossCorrelation", lambda x, y: _array(_k.cross_correlation(x, y)), paired=False
        )


class StatReducers:
    """Hypothesis tests: augmented Dickey-Fuller and Granger causality."""

    @staticmethod
    def adf(*args):
        if len(args) == 1:
            (threshold,) = args
            lag = None
        elif len(args) == 2:
            lag, threshold = args
            lag = int(lag)
        else:
            raise TypeError(f"adf: takes (p_value) or (lag, p_value), got {len(args)} arguments")
        level = float(threshold)
        return _unary("StatReducers.adf", lambda x: _k.adf(x, lag, level), args)

    @staticmethod
    def granger(lag):
        k = int(lag)
        # The calling series is the effect, the other series the candidate cause.
        return _binary("StatReducers.granger", lambda x, y: _k.granger(x, y, k), (lag,))


# ----------------------------------------------------------------------------- distances


def _distance_fn(calculator):
    function = getattr(calculator, "function", calculator)
    if not callable(function):
        raise TypeError(f"expected a distance calculator, got {type(calculator).__name__}")
    return function


def _values_list(ticks, values):
    return np.asarray(ticks, dtype=np.int64).tolist(), list(values)


class DistanceReducers:
    """Distances between two series."""

    @staticmethod
    def _warped(name, calculator, band, constraint=0.0, offset=0.0, args=()):
        from quilta_ts_libs._kernels import engine as _engine

        function = _distance_fn(calculator)
        c, o = float(constraint), float(offset)

        def fn(ticks, values, other_ticks, other_values):
            t1, v1 = _values_list(ticks, values)
            t2, v2 = _values_list(other_ticks, other_values)

            def cost(i, j):
                return function(_engine.Observation(t1[i], v1[i]), _engine.Observation(t2[j], v2[j]))

            return _k.warp_distance(len(v1), len(v2), cost, band, c, o)

        return Reducer(name, (calculator, *args), fn, arity=2)

    @staticmethod
    def nonConstraintDtw(calculator):  # noqa: N802
        return DistanceReducers._warped("DistanceReducers.nonConstraintDtw", calculator, "full")

    @staticmethod
    def sakoeChibaDtw(calculator, constraint):  # noqa: N802
        return DistanceReducers._warped(
            "DistanceReducers.sakoeChibaDtw", calculator, "sakoe_chiba", constraint, 0.0, (constraint,)
        )

    @staticmethod
    def itakuraParallelogramDtw(calculator, constraint, center_offset_percentage):  # noqa: N802
        return DistanceReducers._warped(
            "DistanceReducers.itakuraParallelogramDtw",
            calculator,
            "itakura",
            constraint,
            center_offset_percentage,
            (constraint, center_offset_percentage),
        )

    @staticmethod
    def nonTimewarpedDtw(calculator):  # noqa: N802
        function = _distance_fn(calculator)

        def fn(ticks, values, other_ticks, other_values):
            v1, v2 = list(values), list(other_values)
            return _k.non_timewarped_distance(len(v1), len(v2), lambda i, j: function(v1[i], v2[j]))

        return Reducer("DistanceReducers.nonTimewarpedDtw", (calculator,), fn, arity=2)

    @staticmethod
    def dl(matcher=None):
        match = None if matcher is None else _distance_fn(matcher)

        def fn(ticks, values, other_ticks, other_values):
            v1, v2 = list(values), list(other_values)
            if match is None:
                return _k.osa_distance(len(v1), len(v2), lambda i, j: v1[i] == v2[j])
            return _k.osa_distance(len(v1), len(v2), lambda i, j: match(v1[i], v2[j]))

        return Reducer("DistanceReducers.dl", () if matcher is None else (matcher,), fn, arity=2)

    @staticmethod
    def jaroWinkler():  # noqa: N802
        def fn(ticks, values, other_ticks, other_values):
            v1, v2 = list(values), list(other_values)
            return _k.jaro_winkler_distance(len(v1), len(v2), lambda i, j: v1[i] == v2[j])

        return Reducer("DistanceReducers.jaroWinkler", (), fn, arity=2)

    @staticmethod
    def sbd():
        return _binary("DistanceReducers.sbd", _k.sbd, paired=False)


# ----------------------------------------------------------------------------- general


class GeneralReducers:
    """Counting reducers over values of any kind (Null skipped)."""

    @staticmethod
    def count():
        return Reducer("GeneralReducers.count", (), lambda ticks, values: sum(v is not None for v in values))

    @staticmethod
    def countByValue():  # noqa: N802
        def fn(ticks, values):
            present = [v for v in values if v is not None]
            if all(_is_number(v) and not isinstance(v, (bool, np.bool_)) for v in present):
                return _k.count_by_value(np.asarray(present, dtype=np.float64))
            return dict(Counter(present))

        return Reducer("GeneralReducers.countByValue", (), fn)


class DuplicateReducers:
    @staticmethod
    def hasDuplicate(duplicate_value=None):  # noqa: N802
        def fn(ticks, values):
            present = [v for v in values if v is not None]
            if all(_is_number(v) for v in present) and (duplicate_value is None or _is_number(duplicate_value)):
                x = np.asarray(present, dtype=np.float64)
                return _k.has_duplicate(x, None if duplicate_value is None else float(duplicate_value))
            if duplicate_value is None:
                counts = Counter(present)
                return any(c >= 2 for c in counts.values())
            return sum(v == duplicate_value for v in present) >= 2

        return Reducer("DuplicateReducers.hasDuplicate", (duplicate_value,), fn)


# ----------------------------------------------------------------------------- transformers


class Peaks(enum.Enum):
    """What the moving-average peak marking keeps."""

    PEAK = "PEAK"
    TROUGH = "TROUGH"
    PEAK_AND_TROUGH = "PEAK_AND_TROUGH"


def _value_transform(name, kernel, args=()):
    def fn(ticks, values):
        t, x = _numeric(ticks, values, name)
        return t, kernel(t, x), {}

    return Transform(name, args, fn)


class MathTransformers:
    """Value transforms of one numeric series."""

    @staticmethod
    def zscore(*args):
        if len(args) not in (0, 2):
            raise TypeError("zscore: takes no arguments or (mean, sd)")
        if args:
            mean, sd = float(args[0]), float(args[1])
            return _value_transform("MathTransformers.zscore", lambda t, x: _k.zscore(x, mean, sd)[0], args)
        return _value_transform("MathTransformers.zscore", lambda t, x: _k.zscore(x)[0])

    @staticmethod
    def zscoreWithAnnotation():  # noqa: N802
        def fn(ticks, values):
            t, x = _numeric(ticks, values, "MathTransformers.zscoreWithAnnotation")
            z, mean, sd = _k.zscore(x)
            return t, z, {"mean": mean, "sd": sd}

        return Transform("MathTransformers.zscoreWithAnnotation", (), fn)

    @staticmethod
    def minMaxScaler(a, b):  # noqa: N802
        fa, fb = float(a), float(b)
        return _value_transform("MathTransformers.minMaxScaler", lambda t, x: _k.min_max_scaler(x, fa, fb), (a, b))

    @staticmethod
    def minMaxScalerWithAnnotation():  # noqa: N802
        def fn(ticks, values):
            t, x = _numeric(ticks, values, "MathTransformers.minMaxScalerWithAnnotation")
            lo = None if x.size == 0 else _k.min(x)
            hi = None if x.size == 0 else _k.max(x)
            return t, _k.min_max_scaler(x, 0.0, 1.0), {"min": lo, "max": hi}

        return Transform("MathTransformers.minMaxScalerWithAnnotation", (), fn)

    @staticmethod
    def difference():
        def fn(ticks, values):
            t, x = _numeric(ticks, values, "MathTransformers.difference")
            return t[1:], _k.difference(x), {}

        return Transform("MathTransformers.difference", (), fn)

    @staticmethod
    def ema(smoothing_constant):
        c = float(smoothing_constant)
        return _value_transform("MathTransformers.ema", lambda t, x: _k.ema(x, c), (smoothing_constant,))

    @staticmethod
    def paa(m):
        k = int(m)

        def fn(ticks, values):
            t, x = _numeric(ticks, values, "MathTransformers.paa")
            starts, means = _k.paa(x, k)
            return t[starts], means, {}

        return Transform("MathTransformers.paa", (m,), fn)

    @staticmethod
    def sax(min_value, max_value, num_bins):
        lo, hi, k = float(min_value), float(max_value), int(num_bins)
        return _value_transform(
            "MathTransformers.sax", lambda t, x: _k.sax(x, lo, hi, k), (min_value, max_value, num_bins)
        )

    @staticmethod
    def discreteCosine():  # noqa: N802
        return _value_transform("MathTransformers.discreteCosine", lambda t, x: _k.discrete_cosine(x))

    @staticmethod
    def fitRegression(periodicity):  # noqa: N802
        p = float(periodicity)
        return _value_transform(
            "MathTransformers.fitRegression", lambda t, x: _k.fit_regression(t, x, p), (periodicity,)
        )

    @staticmethod
    def awgn(mean=math.nan, sd=math.nan):
        # Each transform draws from its own stream: reapplying it reproduces its noise.
        counter = next(_noise_counter)
        m, s = float(mean), float(sd)
        args = () if math.isnan(m) and math.isnan(s) else (mean, sd)
        return _value_transform("MathTransformers.awgn", lambda t, x: _k.awgn(x, m, s, SEED, counter), args)

    @staticmethod
    def mwgn(sd=math.nan):
        counter = next(_noise_counter)
        s = float(sd)
        args = () if math.isnan(s) else (sd,)
        return _value_transform("MathTransformers.mwgn", lambda t, x: _k.mwgn(x, s, SEED, counter), args)

    @staticmethod
    def movingAvgPeakTrough(window, threshold, influence, peaks):  # noqa: N802
        if not isinstance(peaks, Peaks):
            raise TypeError(f"movingAvgPeakTrough: peaks must be a Peaks constant, got {type(peaks).__name__}")
        w, th, inf = int(window), float(threshold), float(influence)
        return _value_transform(
            "MathTransformers.movingAvgPeakTrough",
            lambda t, x: _k.moving_avg_peak_trough(x, w, th, inf, peaks.value),
            (window, threshold, influence, peaks),
        )


def _detect_anomalies(name, model, confidence, update_model, info):
    from quilta_ts_libs._kernels.engine import forecast as _fc

    if not isinstance(model, _fc.OnlinePredictor):
        raise TypeError(f"{name}: expected an engine forecasting model, got {type(model).__name__}")
    conf, update = float(confidence), bool(update_model)
    if not 0.0 < conf < 1.0:
        raise ValueError(f"{name}: the confidence must lie strictly between 0 and 1, got {confidence!r}")

    def fn(ticks, values):
        t, x = _numeric(ticks, values, name)
        keep, lower, upper, expected, error = _fc.detect_anomalies(model, t, x, conf, update)
        if not info:
            return t[keep], x[keep], {}
        columns = {"value": x[keep], "lower_bound": lower, "upper_bound": upper, "expected": expected, "error": error}
        return t[keep], columns, {}

    return Transform(name, (model, confidence, update_model), fn)


def _math_detect_anomalies(model, confidence, update_model=False):
    """Keeps the observations outside ``model``'s interval at ``confidence``; with
    ``update_model`` the model learns every observation after judging it."""
    return _detect_anomalies("MathTransformers.detectAnomalies", model, confidence, update_model, False)


def _math_detect_anomalies_with_info(model, confidence, update_model=False):
    """``detectAnomalies`` whose values are columns: the value, the interval's bounds, the
    forecast ("expected") and the model's expected error at each kept time."""
    return _detect_anomalies("MathTransformers.detectAnomaliesWithInfo", model, confidence, update_model, True)


MathTransformers.detectAnomalies = staticmethod(_math_detect_anomalies)
MathTransformers.detectAnomaliesWithInfo = staticmethod(_math_detect_anomalies_with_info)


class HostMathTransformers:
    @staticmethod
    def decompose(samples_per_season, multiplicative):
        p, mult = int(samples_per_season), bool(multiplicative)

        def fn(ticks, values):
            t, x = _numeric(ticks, values, "HostMathTransformers.decompose")
            trend, seasonal, resid = _k.decompose(x, p, mult)
            return t, {"residual": resid, "trend": trend, "seasonal": seasonal}, {}

        return Transform("HostMathTransformers.decompose", (samples_per_season, multiplicative), fn)


class StatTransformers:
    @staticmethod
    def ljungBox(window, step, num_lags, period):  # noqa: N802
        args = (window, step, num_lags, period)
        w, s, k, p = (int(a) for a in args)

        def fn(ticks, values):
            t, x = _numeric(ticks, values, "StatTransformers.ljungBox")
            starts, stat, pval = _k.ljung_box_windows(x, w, s, k, p)
            return t[starts], {"statistic": stat, "p_value": pval}, {}

        return Transform("StatTransformers.ljungBox", args, fn)


class DuplicateTransformers:
    @staticmethod
    def removeConsecutiveDuplicateValues():  # noqa: N802
        def fn(ticks, values):
            t = np.asarray(ticks, dtype=np.int64)
            vals = list(values)
            if all(_is_number(v) for v in vals):
                keep = _k.remove_consecutive_duplicate_values(np.asarray(vals, dtype=np.float64))
            else:
                keep = [i for i in range(len(vals)) if i == 0 or not vals[i] == vals[i - 1]]
            return t[keep], [vals[i] for i in keep], {}

        return Transform("DuplicateTransformers.removeConsecutiveDuplicateValues", (), fn)

    @staticmethod
    def combineDuplicateTimeTicks(strategy):  # noqa: N802
        function = getattr(strategy, "function", None)
        if function is None:
            raise TypeError(
                "combineDuplicateTimeTicks: expected a unary map function, got " + type(strategy).__name__
            )

        def fn(ticks, values):
            t = np.ascontiguousarray(ticks, dtype=np.int64)
            vals = list(values)
            starts, ends = _k.repeated_tick_runs(t)
            keep_t, keep_v, pos = [], [], 0
            # Only ticks with two or more observations reach the strategy.
            for s, e in zip(starts.tolist(), ends.tolist()):
                keep_t.extend(t[pos:s].tolist())
                keep_v.extend(vals[pos:s])
                keep_t.append(int(t[s]))
                keep_v.append(function(vals[s:e]))
                pos = e
            keep_t.extend(t[pos:].tolist())
            keep_v.extend(vals[pos:])
            return np.asarray(keep_t, dtype=np.int64), keep_v, {}

        return Transform("DuplicateTransformers.combineDuplicateTimeTicks", (strategy,), fn)


class Double:
    """The engine's double constants."""

    NaN = math.nan


TABLE = {
    "time_series.transforms.reducers.math.MathReducers": MathReducers,
    "time_series.transforms.reducers.math.HostMathReducers": HostMathReducers,
    "time_series.transforms.reducers.stats.StatReducers": StatReducers,
    "time_series.transforms.reducers.distance.DistanceReducers": DistanceReducers,
    "time_series.core.core_transforms.general.GeneralReducers": GeneralReducers,
    "time_series.core.core_transforms.duplicate.DuplicateReducers": DuplicateReducers,
    "time_series.core.core_transforms.duplicate.DuplicateTransformers": DuplicateTransformers,
    "time_series.transforms.transformers.math.MathTransformers": MathTransformers,
    "time_series.transforms.transformers.math.HostMathTransformers": HostMathTransformers,
    "time_series.transforms.transformers.math.utils.Peaks": Peaks,
    "time_series.transforms.transformers.stats.StatTransformers": StatTransformers,
    "java.lang.Double": Double,
}
