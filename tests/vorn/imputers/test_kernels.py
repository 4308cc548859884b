"""The C++ interpolation and lag-window kernels against pandas / scipy and numpy references."""

import warnings

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

from quilta_ts_libs import _native
from quilta_ts_libs.vorn.imputers._interpolation import interpolate_table

METHODS = [
    ("linear", {}),
    ("polynomial", {"order": 1}),
    ("polynomial", {"order": 2}),
    ("polynomial", {"order": 3}),
    ("polynomial", {"order": 4}),
    ("polynomial", {"order": 5}),
    ("quadratic", {}),
    ("cubic", {}),
    ("akima", {}),
    ("barycentric", {}),
]


def _pandas(table, method, kwargs):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return table.interpolate(method=method, **kwargs).to_numpy(), None
    except ValueError as error:
        return None, error


def _gapped_tables(seed, count):
    rng = np.random.default_rng(seed)
    for trial in range(count):
        rows = int(rng.integers(2, 60))
        values = rng.normal(1000.0, 50.0, (rows, 4))
        values[rng.random(values.shape) < rng.uniform(0.05, 0.8)] = np.nan
        index = np.arange(rows) if trial % 2 else np.cumsum(rng.uniform(0.2, 3.0, rows))
        yield pd.DataFrame(values, index=index)


@pytest.mark.parametrize("method,kwargs", METHODS)
def test_kernels_equal_pandas_on_random_gapped_columns(method, kwargs):
    compared = 0
    for table in _gapped_tables(7, 120):
        if method == "barycentric" and table.notna().sum().max() > 10:
            continue  # the single polynomial through many points is ill-conditioned in any form
        want, want_error = _pandas(table, method, kwargs)
        try:
            got, got_error = interpolate_table(table, method, **kwargs).to_numpy(), None
        except ValueError as error:
            got, got_error = None, error
        assert (want_error is None) == (got_error is None), (want_error, got_error)
        if want is None:
            continue
        np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
        np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9 * 1000.0)
        compared += 1
    assert compared > 20


@pytest.mark.parametrize("method,kwargs", [m for m in METHODS if m[0] != "barycentric"])
def test_kernels_equal_pandas_on_long_columns(method, kwargs):
    rng = np.random.default_rng(3)
    t = np.arange(5000.0)
    values = np.c_[1000 + 30 * np.sin(t / 40), 500 + 0.01 * t + rng.normal(0, 1, t.size)]
    values[rng.random(values.shape) < 0.2] = np.nan
    table = pd.DataFrame(values)
    want, _ = _pandas(table, method, kwargs)
    got = interpolate_table(table, method, **kwargs).to_numpy()
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-6)


@pytest.mark.parametrize(
    "method,kwargs,column,want",
    [
        ("linear", {}, [np.nan, 1, np.nan, 3, np.nan], [np.nan, 1, 2, 3, 3]),
        ("cubic", {}, [np.nan, 0, 1, np.nan, 9, 16, np.nan], [np.nan, 0, 1, 4, 9, 16, np.nan]),
        ("akima", {}, [2, np.nan, 6, 8, np.nan], [2, 4, 6, 8, np.nan]),
        ("barycentric", {}, [0, 1, np.nan, 9, np.nan], [0, 1, 4, 9, 16]),
        ("polynomial", {"order": 2}, [0, np.nan, 4, 9, 16], [0, 1, 4, 9, 16]),
    ],
)
def test_worked_examples(method, kwargs, column, want):
    got = interpolate_table(pd.DataFrame({"a": column}), method, **kwargs)["a"].to_numpy()
    np.testing.assert_allclose(got, want, atol=1e-9)


@pytest.mark.parametrize(
    "method,kwargs,column",
    [
        ("cubic", {}, [np.nan, 1, np.nan, 2, 3]),
        ("polynomial", {"order": 5}, [1, 2, 3, np.nan, 5, 6]),
        ("akima", {}, [np.nan, 1, np.nan]),
        ("polynomial", {}, [1, np.nan, 3]),
        ("no-such-method", {}, [1, np.nan, 3]),
    ],
)
def test_too_few_known_values_and_bad_methods_raise_value_error(method, kwargs, column):
    with pytest.raises(ValueError):
        interpolate_table(pd.DataFrame({"a": column}), method, **kwargs)


def test_tables_outside_the_kernels_go_to_pandas():
    # Unordered index, infinities, other methods: pandas' own result.
    cases = [
        (pd.DataFrame({"a": [1.0, np.nan, 4.0, 5.0]}, index=[3, 1, 2, 0]), "cubic", {}),
        (pd.DataFrame({"a": [1.0, np.nan, np.inf, 5.0, 6.0]}), "linear", {}),
        (pd.DataFrame({"a": [1.0, np.nan, 4.0, 5.0]}), "pchip", {}),
        (pd.DataFrame({"a": [1.0, np.nan, 4.0, 5.0, 7.0]}), "linear", {"limit_direction": "both"}),
    ]
    for table, method, kwargs in cases:
        want, want_error = _pandas(table, method, kwargs)
        if want_error is not None:
            with pytest.raises(type(want_error)):
                interpolate_table(table, method, **kwargs)
        else:
            np.testing.assert_array_equal(interpolate_table(table, method, **kwargs).to_numpy(), want)


def test_interpolate_columns_binding_copies_nothing_silently():
    values = np.array([[1.0], [np.nan], [3.0]])
    with pytest.raises(TypeError):
        _native.impute.interpolate_columns(np.arange(3.0), values.astype(np.float32), "linear", 0)
    out = _native.impute.interpolate_columns(np.arange(3.0), values, "linear", 0)
    assert np.isnan(values[1, 0]) and out[1, 0] == 2.0
    with pytest.raises(ValueError, match="unknown interpolation curve"):
        _native.impute.interpolate_columns(np.arange(3.0), values, "quintic", 0)


def _mean_of_copies(M, rows, cols):
    w = M.shape[1] // cols
    out = np.full((rows, cols), np.nan)
    for t in range(rows):
        copies = [M[r, (t - r) * cols:(t - r + 1) * cols] for r in range(max(0, t - w + 1), min(t, rows - w) + 1)]
        out[t] = np.mean(copies, axis=0)
    return out


def _nanmean_scratch(M, cols):
    N, K = M.shape
    scratch = np.full((N, (N - 1) * cols + K), np.nan)
    for i in range(N):
        scratch[i, i * cols:i * cols + K] = M[i]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(scratch, axis=0).reshape(-1, cols)


@pytest.mark.parametrize("rows,cols,order", [(10, 2, 3), (7, 1, 1), (5, 3, 5), (40, 4, 6)])
def test_lag_window_kernels_equal_numpy_references(rows, cols, order):
    rng = np.random.default_rng(rows * cols + order)
    series = rng.normal(100, 5, (rows, cols))
    M = _native.window.lag_window_matrix(series, order)
    want = sliding_window_view(series, (order, cols)).reshape(rows - order + 1, order * cols)
    np.testing.assert_array_equal(M, want)
    np.testing.assert_allclose(_native.window.lag_windows_mean(M, rows, cols), series, rtol=1e-14)
    changed = M + rng.normal(0, 1, M.shape)
    changed[rng.random(M.shape) < 0.2] = np.nan
    np.testing.assert_allclose(
        _native.window.lag_windows_mean(changed, rows, cols), _mean_of_copies(changed, rows, cols), rtol=1e-13
    )
    np.testing.assert_allclose(
        _native.window.lag_windows_nanmean(changed, cols), _nanmean_scratch(changed, cols), rtol=1e-13
    )


def test_lag_window_kernel_errors():
    series = np.zeros((4, 2))
    assert _native.window.lag_window_matrix(series, 5).shape == (0,)
    with pytest.raises(ValueError, match="at least 1"):
        _native.window.lag_window_matrix(series, 0)
    with pytest.raises(IndexError):
        _native.window.lag_windows_mean(np.zeros((2, 4)), 4, 2)
    with pytest.raises(ValueError, match="reshape"):
        _native.window.lag_windows_nanmean(np.zeros((3, 3)), 2)
    with pytest.raises(TypeError):
        _native.window.lag_window_matrix(series.astype(np.float32), 2)
