"""get_X / get_TS / get_TS_old of the series imputers."""

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError  # noqa: F401

from quilta_ts_libs.vorn.imputers.interpolators import LinearImputer, PreMLImputer

SERIES = np.arange(20.0).reshape(10, 2) + np.array([0.0, 100.0])


def test_worked_example_10_by_2_with_window_3():
    imputer = PreMLImputer()
    M = imputer.get_X(SERIES, order=3)
    assert M.shape == (8, 6) and imputer.original_shape == (10, 2)
    np.testing.assert_array_equal(M[0], [0, 101, 2, 103, 4, 105])
    # step 5 stands in rows 5, 4, 3 at column blocks 0, 2, 4
    assert M[5, 0] == M[4, 2] == M[3, 4] == SERIES[5, 0]
    np.testing.assert_array_equal(imputer.get_TS(M), SERIES)
    np.testing.assert_array_equal(imputer.get_TS(M, order=7), SERIES)
    np.testing.assert_array_equal(imputer.get_TS_old(M), SERIES)


@pytest.mark.parametrize("order", [1, 10])
def test_window_one_and_full_length(order):
    imputer = LinearImputer()
    M = imputer.get_X(SERIES.astype(int), order=order)
    assert M.shape == (11 - order, 2 * order)
    back = imputer.get_TS(M)
    assert back.dtype == np.float64
    np.testing.assert_array_equal(back, SERIES)


def test_differing_copies_are_averaged_column_by_column():
    imputer = PreMLImputer()
    M = imputer.get_X(SERIES, order=3)
    M[5, 0], M[4, 2], M[3, 4] = 1.0, 3.0, 5.0  # the three copies of step 5, column 0
    back = imputer.get_TS(M)
    assert back[5, 0] == 3.0
    np.testing.assert_array_equal(np.delete(back, 5, axis=0), np.delete(SERIES, 5, axis=0))
    np.testing.assert_array_equal(back[:, 1], SERIES[:, 1])
    M[4, 2] = np.nan
    assert np.isnan(imputer.get_TS(M)[5, 0])
    assert imputer.get_TS_old(M)[5, 0] == 3.0


def test_prefill_with_the_selected_candidate_and_errors():
    gapped = SERIES.copy()
    gapped[4, 0] = np.nan
    imputer = PreMLImputer()
    with pytest.raises(Exception, match="QUILTATSLIBS0059E"):
        imputer.get_X(gapped, order=2, is_imputed=True)
    assert imputer.original_shape == (10, 2)
    imputer.transform(gapped)
    M = imputer.get_X(gapped, order=2, is_imputed=True)
    assert not np.isnan(M).any() and M[3, 2] == pytest.approx(8.0)
    assert imputer.get_X(SERIES[:2], order=3).shape == (0,)
    with pytest.raises(ValueError):
        imputer.get_X(SERIES, order=0)
    with pytest.raises(ValueError):
        imputer.get_X(np.array([[1.0, np.inf]]), order=1)
    with pytest.raises(AttributeError):
        PreMLImputer().get_TS(np.ones((3, 3)))
