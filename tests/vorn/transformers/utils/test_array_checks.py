"""Checks of one-dimensional array arguments."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.vorn.transformers.utils.array_checks import (
    check_single_dimensional_array,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
)


@pytest.mark.parametrize(
    "x",
    [
        np.array([1.5, np.nan, 0.0]),
        np.array([3, 1, 2]),  # integer arrays are not converted
        np.array([], dtype=np.float64),
        np.array(7.0),  # zero-dimensional
        np.array([True, False]),
    ],
    ids=["float", "int", "empty", "0-d", "bool"],
)
def test_arrays_pass_as_the_same_object(x):
    out = check_single_dimensional_array(x)
    assert out is x
    assert out.dtype == x.dtype


def test_series_becomes_its_values_and_keyword_works():
    s = pd.Series([1.0, 2.0, 4.0], index=[10, 20, 30])
    out = check_single_dimensional_array(x=s)
    assert isinstance(out, np.ndarray) and out.ndim == 1
    np.testing.assert_array_equal(out, [1.0, 2.0, 4.0])


@pytest.mark.parametrize(
    "x, code",
    [
        ([1.0, 2.0], "QUILTATSLIBS0019E"),
        ((1.0, 2.0), "QUILTATSLIBS0019E"),
        ([[1.0], [2.0]], "QUILTATSLIBS0019E"),  # the kind test comes before the dimension test
        (3.0, "QUILTATSLIBS0019E"),
        (np.float64(3.0), "QUILTATSLIBS0019E"),
        (None, "QUILTATSLIBS0019E"),
        ("abc", "QUILTATSLIBS0019E"),
        (np.zeros((3, 1)), "QUILTATSLIBS0020E"),
        (pd.DataFrame({"a": [1.0, 2.0]}), "QUILTATSLIBS0020E"),  # not flattened
    ],
)
def test_rejections_carry_their_code(x, code):
    with pytest.raises(ValueError, match=code):
        check_single_dimensional_array(x)


def test_wrong_argument_count_is_a_type_error():
    with pytest.raises(TypeError):
        check_single_dimensional_array(np.zeros(2), np.zeros(2))


@pytest.mark.parametrize(
    "x, want",
    [
        ([1.0, np.nan, 2.0, np.nan], [1.0, 2.0]),
        ([np.nan, np.nan], []),
        ([0.0, -1.0], [0.0, -1.0]),
    ],
)
def test_remove_nan_keeps_order(x, want):
    x = np.array(x)
    out = remove_nan_single_dimensional_array(x=x)
    np.testing.assert_array_equal(out, want)
    assert out.dtype == x.dtype
    assert out is not x


def test_remove_nan_flattens_two_dimensional_input_in_row_major_order():
    out = remove_nan_single_dimensional_array(np.array([[1.0, np.nan], [3.0, 4.0]]))
    np.testing.assert_array_equal(out, [1.0, 3.0, 4.0])


def test_remove_zero_drops_both_zeros_and_keeps_nan():
    out = remove_zero_single_dimensional_array(np.array([0.0, -0.0, np.nan, 2.0]))
    np.testing.assert_array_equal(out, [np.nan, 2.0])
    ints = remove_zero_single_dimensional_array(np.array([0, 3, 0, -1]))
    np.testing.assert_array_equal(ints, [3, -1])
