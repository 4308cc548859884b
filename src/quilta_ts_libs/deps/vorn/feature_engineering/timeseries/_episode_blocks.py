"""Calculators computed over a block of series of one length, for the episode extractor.

A block is a (series, length) matrix of finite values. For a calculator of `functions` at one
setting, `plan` says how the extractor gets its column for a block of a given length without
calling the function once per series:

- `Kernel(name, params)`: the C++ feature `name` of ``_kernels.features.batch_setting_features``
  at the parameters `params`, which are the very values the function hands its own kernel;
- `Constant(value)`: the value the function gives every series of that length (a guard of
  the function that depends on the length only, such as too few values for a window);
- `Block(compute)`: `compute(block)` gives the column with one library call on the whole
  block (the spectral and singular-value entropies: scipy's periodogram and Welch spectrum
  and numpy's SVD take stacked series; the equal-width histogram edges of numpy) and one C++
  call over the rows;
- None: the function is called per series (a setting its guards treat apart, or a calculator
  that is not listed here).

A plan holds only for the functions this module was written against: the calculator must be
the function object of `functions` bound under that name. The values equal those of calling
the function on each series (the same kernels, parameters and guards); a block step that
fails hands its columns back to the per-series road, which gives the function's own value or
error.
"""

import inspect
import numbers
import operator
from typing import Callable, NamedTuple

import numpy as np

from quilta_ts_libs._kernels import features as _kernels
from quilta_ts_libs.utils.quiet import quiet

from . import functions


class Kernel(NamedTuple):
    name: str
    params: tuple


class Constant(NamedTuple):
    value: float


class Block(NamedTuple):
    compute: Callable


_NAN = float("nan")
_NO_PARAMS = np.empty((1, 0))


def _real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _whole(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def _flag(value):
    return isinstance(value, (bool, np.bool_)) or _whole(value)


def _entropy_rows(weights):
    """Shannon entropy in bits of every row of `weights`, by the C++ kernel the functions
    call."""
    weights = np.ascontiguousarray(weights, dtype=np.float64)
    return _kernels.batch_setting_features(weights, "shannon_entropy_bits", _NO_PARAMS)[:, 0]


def _constant_rows(block):
    return (block == block[:, :1]).all(axis=1)


# --------------------------------------------------------------------- the planners
# Each takes the function's arguments (defaults applied) and the length n >= 1 of the block's
# series, and mirrors the function's own steps for a series of n finite values.


def _no_params(name, shortest=1):
    def planner(a, n):
        return Kernel(name, ()) if n >= shortest else Constant(_NAN)
    return planner


def _count(a, n):
    return Constant(float(n))


def _quantile(a, n):
    q = a["q"]
    if _real(q) and 0.0 <= q <= 1.0:
        return Kernel("quantile", (float(q),))
    return None


def _one_real(name, key):
    def planner(a, n):
        return Kernel(name, (float(a[key]),)) if _real(a[key]) else None
    return planner


def _outlier_segment_count(a, n):
    k = a["consecutive"]
    if not _whole(k) or k < 1:
        return None
    return Constant(0.0) if n < k else Kernel("outlier_segment_count", (float(k),))


def _tiled(name):
    def planner(a, n):
        width = a["width"]
        if not _whole(width):
            return None
        if n < 2 * width or width <= 0:
            return Constant(0.0)
        return Kernel(name, (float(width),))
    return planner


def _histogram_mode(a, n):
    bins = a["num_bins"]
    if isinstance(bins, str):
        return Kernel("histogram_mode_auto", ()) if bins == "auto" else None
    if _whole(bins) and bins >= 1:
        return Block(lambda block: _histogram_mode_bins(block, int(bins)))
    return None


def _histogram_mode_bins(block, bins):
    """The mode over `bins` equal-width bins per series, the edges as
    `numpy.histogram_bin_edges` builds them (the range, widened by a half on each side for a
    single value, split by `numpy.linspace`), all series at once."""
    first, last = block.min(axis=1), block.max(axis=1)
    single = first == last
    first, last = np.where(single, first - 0.5, first), np.where(single, last + 0.5, last)
    edges = np.ascontiguousarray(np.linspace(first, last, bins + 1, axis=1))
    return _kernels.batch_histogram_mode(block, edges)


def _moments(a, n):
    mom = a["mom"]
    return Kernel("moments", (float(mom),)) if _whole(mom) and mom >= 0 else None


def _outlier_test(name):
    def planner(a, n):
        per = a["per"]
        return Kernel(name, (float(per), float(100 - per))) if _real(per) else None
    return planner


def _p_left(a, n):
    th = a["th"]
    return Kernel("p_left", (float(1 - th),)) if _real(th) else None


def _trimmed_mean(a, n):
    share = a["n"]
    return Kernel("trimmed_mean", (float(int(share * n)),)) if _real(share) else None


def _coefficient_variation(a, n):
    k = a["k"]
    if not _real(k):
        return None
    return Constant(_NAN) if k < 0 else Kernel("coefficient_variation", (float(k),))


def _approximate_entropy(a, n):
    m, r = a["m"], a["r"]
    if not _whole(m) or m < 1 or not _real(r):
        return None
    return Constant(_NAN) if n <= m else Kernel("approximate_entropy", (float(m), float(r)))


def _auto_correlation(a, n):
    lag = a["lag"]
    if lag is None:
        lag = int(n * 0.5)
    if not _whole(lag) or lag < 0:
        return None
    return Kernel("auto_correlation", (float(lag),))


def _lag_product(name):
    def planner(a, n):
        lag = a["lag"]
        lag = int(n * 0.5) if lag is None else lag
        if not _whole(lag):
            return None
        return Constant(0.0) if 2 * lag >= n else Kernel(name, (float(lag),))
    return planner


def _cid_ce(a, n):
    return Kernel("cid_ce", (1.0 if a["normalize"] else 0.0,))


def _energy_ratio_by_chunks(a, n):
    segments, focus = a["num_segments"], a["segment_focus"]
    if not (_whole(segments) and _whole(focus)):
        return None
    if focus >= segments or segments <= 0:
        return Constant(_NAN)
    focus = focus + segments if focus < 0 else focus
    if focus < 0:
        return None
    return Kernel("energy_ratio_by_chunks", (float(segments), float(focus)))


def _friedrich_coefficients(a, n):
    m, r, coeff = a["m"], a["r"], a["coeff"]
    if not (_whole(m) and _whole(r) and _whole(coeff)) or m < 1 or r < 1:
        return None
    if coeff < 0 or coeff > m:
        return Constant(_NAN)
    return Kernel("friedrich_coefficients", (float(m), float(r), float(coeff)))


def _max_langevin_fixed_point(a, n):
    m, r = a["m"], a["r"]
    if not (_whole(m) and _whole(r)) or m < 1 or r < 1:
        return None
    return Kernel("max_langevin_fixed_point", (float(m), float(r)))


def _perm_entropy(a, n):
    order, delay, normalize = a["order"], a["delay"], a["normalize"]
    if not (_whole(order) and _whole(delay)):
        return None
    return Kernel("perm_entropy", (float(order), float(delay), 1.0 if normalize else 0.0))


def _spectral_entropy(spectrum, fs, normalize, **options):
    """Block step of the spectral entropies: NaN for a constant series, otherwise the entropy
    of the series' spectrum (one call of the scipy routine on the stacked series)."""

    @quiet
    def compute(block):
        column = np.full(block.shape[0], _NAN)
        varied = ~_constant_rows(block)
        if varied.any():
            _, densities = spectrum(block[varied], fs, **options)
            entropy = _entropy_rows(densities)
            if normalize:
                entropy = entropy / np.log2(densities.shape[1])
            column[varied] = entropy
        return column

    return Block(compute)


def _fft_spectral_entropy(a, n):
    if not _real(a["fs"]):
        return None
    return _spectral_entropy(functions.periodogram, a["fs"], a["normalize"])


def _welch_spectral_entropy(a, n):
    nperseg = a["nperseg"]
    if not _real(a["fs"]) or not (nperseg is None or _whole(nperseg)):
        return None
    return _spectral_entropy(functions.welch, a["fs"], a["normalize"], nperseg=nperseg)


def _svd_entropy(a, n):
    order, delay, normalize = a["order"], a["delay"], a["normalize"]
    if not (_whole(order) and _whole(delay)) or order < 2 or delay < 1 or order * delay > n:
        return None
    rows = n - (order - 1) * delay
    positions = np.arange(rows)[:, None] + delay * np.arange(order)[None, :]

    @quiet
    def compute(block):
        singular_values = np.linalg.svd(block[:, positions], compute_uv=False)
        entropy = _entropy_rows(singular_values)
        return entropy / np.log2(order) if normalize else entropy

    return Block(compute)


_PLANNERS = {
    "mean": _no_params("mean"),
    "median": _no_params("median"),
    "std": _no_params("std"),
    "skew": _no_params("skew"),
    "count": _count,
    "absoluate_sum_of_changes": _no_params("absoluate_sum_of_changes", shortest=2),
    "absoluate_sum_of_change": _no_params("absoluate_sum_of_changes", shortest=2),
    "mean_second_derivative_central": _no_params("mean_second_derivative_central"),
    "quantile": _quantile,
    "ratio_beyond_r_sigma": _one_real("ratio_beyond_r_sigma", "r"),
    "large_standard_deviation": _one_real("large_standard_deviation", "r"),
    "outlier_segment_count": _outlier_segment_count,
    "lumpiness": _tiled("lumpiness"),
    "stability": _tiled("stability"),
    "histogram_mode": _histogram_mode,
    "moments": _moments,
    "mean_outlier_test": _outlier_test("mean_outlier_test"),
    "std_outlier_test": _outlier_test("std_outlier_test"),
    "p_left": _p_left,
    "trimmed_mean": _trimmed_mean,
    "proportion_within_std_mean": _one_real("proportion_within_std_mean", "p"),
    "proportion_within_std_median": _one_real("proportion_within_std_median", "p"),
    "coefficient_variation": _coefficient_variation,
    "approximate_entropy": _approximate_entropy,
    "auto_correlation": _auto_correlation,
    "time_reversal_asymmetry_statistic": _lag_product("time_reversal_asymmetry_statistic"),
    "c3": _lag_product("c3"),
    "cid_ce": _cid_ce,
    "symmetry_looking": _one_real("symmetry_looking", "r"),
    "energy_ratio_by_chunks": _energy_ratio_by_chunks,
    "index_mass_quantile": _one_real("index_mass_quantile", "q"),
    "friedrich_coefficients": _friedrich_coefficients,
    "max_langevin_fixed_point": _max_langevin_fixed_point,
    "perm_entropy": _perm_entropy,
    "fft_spectral_entropy": _fft_spectral_entropy,
    "welch_spectral_entropy": _welch_spectral_entropy,
    "svd_entropy": _svd_entropy,
}

# The functions the planners mirror, with their signatures, taken when this module loads.
_FUNCTIONS = {name: getattr(functions, name) for name in _PLANNERS}
_SIGNATURES = {name: inspect.signature(fn) for name, fn in _FUNCTIONS.items()}


def covers(method, fn):
    """Whether `plan` knows the calculator `method` computed by `fn`."""
    return _FUNCTIONS.get(method) is fn


def plan(method, fn, setting, n):
    """How to compute `fn` (the function of `functions` named `method`) at `setting` on a
    block of series of n >= 1 finite values: a Kernel, a Constant, a Block, or None for the
    per-series road."""
    if not covers(method, fn) or "ignore_nan" in setting:
        return None
    try:
        bound = _SIGNATURES[method].bind(np.empty(0), **setting)
    except TypeError:
        return None
    bound.apply_defaults()
    arguments = dict(bound.arguments)
    arguments.pop("x", None)
    try:
        return _PLANNERS[method](arguments, n)
    except (TypeError, ValueError, OverflowError):
        return None


def compute(block, plans):
    """(series, plans) values of the planned calculators on `block`, and the positions of the
    plans whose block step failed (their columns are left unset for the per-series road).
    Kernel plans of one feature share one C++ call."""
    out = np.empty((block.shape[0], len(plans)))
    failed = []
    by_kernel = {}
    for p, step in enumerate(plans):
        if isinstance(step, Constant):
            out[:, p] = step.value
        elif isinstance(step, Kernel):
            by_kernel.setdefault(step.name, []).append(p)
        else:
            try:
                out[:, p] = step.compute(block)
            except Exception:
                failed.append(p)
    for name, positions in by_kernel.items():
        settings = np.array([plans[p].params for p in positions], dtype=np.float64)
        settings = np.ascontiguousarray(settings.reshape(len(positions), -1))
        try:
            out[:, positions] = _kernels.batch_setting_features(block, name, settings)
        except Exception:
            failed.extend(positions)
    return out, sorted(failed)
