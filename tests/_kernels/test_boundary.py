"""The conversion rules at the boundary to the C++ kernels, and the callers that follow them."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs import _native
from quilta_ts_libs._kernels import anomaly, engine, features, impute, stats, window
from quilta_ts_libs._kernels._arrays import float_array, float_matrix, float_vector

DOMAINS = [
    (window, _native.window),
    (features, _native.features),
    (impute, _native.impute),
    (stats, _native.stats),
    (anomaly, _native.anomaly),
    (engine, _native.engine),
]

REFUSED = {
    "text": np.array(["1.5", "2"]),
    "bytes": np.array([b"1", b"2"]),
    "complex": np.array([1 + 2j, 3 + 0j]),
    "dates": np.array(["2020-01-01", "2020-01-02"], dtype="M8[D]"),
    "durations": np.array([1, 2], dtype="m8[s]"),
}


@pytest.mark.parametrize(
    "values, expected",
    [
        ([1, 2, 3], [1.0, 2.0, 3.0]),
        (np.array([True, False]), [1.0, 0.0]),
        (np.array([3, 4], dtype=np.uint8), [3.0, 4.0]),
        (np.array([0.5, 1.5], dtype=np.float32), [0.5, 1.5]),
        (np.array([1, 2.5, None], dtype=object), [1.0, 2.5, np.nan]),
        (pd.Series([4, np.nan]), [4.0, np.nan]),
        (np.array([[1.0, 2.0], [3.0, 4.0]])[:, 0], [1.0, 3.0]),
        (7, [7.0]),
    ],
)
def test_real_values_become_contiguous_float64(values, expected):
    out = float_vector(values)
    assert out.dtype == np.float64 and out.flags.c_contiguous and out.ndim == 1
    np.testing.assert_array_equal(out, np.array(expected, dtype=np.float64))


def test_contiguous_float64_passes_without_a_copy():
    x = np.arange(6.0).reshape(2, 3)
    assert float_array(x) is x
    assert float_matrix(x) is x
    assert np.shares_memory(float_vector(x), x)


@pytest.mark.parametrize("kind", sorted(REFUSED))
def test_values_that_are_not_real_numbers_are_refused(kind):
    for convert in (float_array, float_vector, float_matrix):
        with pytest.raises(TypeError, match="expected real numbers"):
            convert(REFUSED[kind].reshape(-1, 1) if convert is float_matrix else REFUSED[kind])


@pytest.mark.parametrize(
    "values, column, shape, error",
    [
        (np.ones((2, 3)), False, (2, 3), None),
        (np.ones(4), True, (4, 1), None),
        (np.ones(4), False, None, "Y must be a two-dimensional array, got 1 dimension"),
        (np.ones((2, 2, 2)), True, None, "Y must be a one- or two-dimensional array, got 3"),
        (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), False, (2, 2), None),
    ],
)
def test_matrix_shapes(values, column, shape, error):
    if error:
        with pytest.raises(ValueError, match=error):
            float_matrix(values, "Y", column=column)
    else:
        out = float_matrix(values, "Y", column=column)
        assert out.shape == shape and out.flags.c_contiguous and out.dtype == np.float64


@pytest.mark.parametrize("face, native", DOMAINS, ids=lambda d: getattr(d, "__name__", ""))
def test_each_domain_module_is_the_face_of_its_native_submodule(face, native):
    public = [n for n in dir(native) if not n.startswith("_")]
    assert public and all(getattr(face, n) is getattr(native, n) for n in public)
    assert face.float_vector is float_vector and face.float_matrix is float_matrix
    with pytest.raises(AttributeError):
        face.no_such_kernel


def test_the_engine_face_carries_its_reducers_and_forecasting_models():
    assert engine.reduce is _native.engine_reduce
    assert engine.forecast is _native.engine_forecast
    assert features.paired is _native.paired


def _text_callers():
    from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import get_ad_threshold
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
    from quilta_ts_libs.deps.vorn.time_series.utils.anomaly import chi_square_score
    from quilta_ts_libs.deps.vorn.time_series.utils.cycle_finder import periodogram
    from quilta_ts_libs.sklearn._lag_blocks import lead_block
    from quilta_ts_libs.vorn.imputers._lag_windows import lag_window_matrix

    text = np.array(["1", "2", "3", "4", "5", "6", "7", "8"])
    return {
        "feature": lambda: functions.mean(text),
        "threshold": lambda: get_ad_threshold(text),
        "chi-square score": lambda: chi_square_score(text, 3, 2.0),
        "periodogram": lambda: periodogram(text),
        "lead block": lambda: lead_block(text, 1),
        "lag windows": lambda: lag_window_matrix(text.reshape(-1, 1), 2),
    }


@pytest.mark.parametrize("caller", sorted(_text_callers()))
def test_callers_refuse_text_alike(caller):
    # Parsing "1" as 1.0 in some callers and refusing it in others was the old disagreement.
    with pytest.raises(TypeError):
        _text_callers()[caller]()


@pytest.mark.parametrize(
    "values, dtype, expected",
    [
        ([1.5, 2.0], np.float64, [1.5, 2.0]),
        (pd.Series([1, 2]), np.int64, [1, 2]),
        (np.array([1, 2**63 + 1], dtype=np.uint64), np.float64, [1.0, float(2**63 + 1)]),
        (np.array([True, False]), np.bool_, [True, False]),
        (["a", "b"], None, ["a", "b"]),
    ],
)
def test_engine_columns(values, dtype, expected):
    column = engine.host_column(values)
    if dtype is None:
        assert column == expected
    else:
        assert column.dtype == dtype and column.flags.c_contiguous
        np.testing.assert_array_equal(column, expected)


def test_keyed_collections_keep_large_unsigned_values():
    from quilta_ts_libs.deps.pavi._engine.keyed import collection

    big = np.array([2**63 + 1], dtype=np.uint64)
    assert collection(np.array([0]), big).getValue(0) == float(2**63 + 1)


def test_the_kernel_modules_and_the_engine_load_without_pandas():
    # Loading pandas costs most of a second; the engine facade and the boundary must not need it.
    import subprocess
    import sys

    code = (
        "import sys, quilta_ts_libs._kernels.engine, quilta_ts_libs._kernels.features, "
        "quilta_ts_libs.deps.pavi; print('pandas' in sys.modules)"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "False"
