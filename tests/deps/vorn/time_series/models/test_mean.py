import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel

X = np.c_[np.arange(10.0), np.linspace(1.0, 4.0, 10), np.r_[np.ones(5), 3 * np.ones(5)]]


def test_defaults_and_means_per_target():
    model = MeanModel().fit(X)
    assert isinstance(model, StateSpaceEstimator)
    assert model.get_params() == dict(time_column=[0], feature_columns=[0], target_columns=[0],
                                      pred_win=1)
    np.testing.assert_array_equal(model.predict(), [[4.5]])
    two = MeanModel(target_columns=[2, 1], pred_win=3).fit(pd.DataFrame(X))
    np.testing.assert_allclose(two.predict(), [[2.0, 2.5, 2.0, 2.5, 2.0, 2.5]])
    np.testing.assert_array_equal(two.predict(None, "anything"), two.predict())
    np.testing.assert_array_equal(two.predict("not looked at"), two.predict())
    with_nan = X.copy()
    with_nan[3, 1] = np.nan
    assert np.isnan(MeanModel(target_columns=[1, 2]).fit(with_nan).predict()).tolist() == \
        [[True, False]]


@pytest.mark.parametrize(
    "mode, rows, expected_rows",
    [("sliding", 10, 8), ("sliding", 3, 1), ("training", 10, 10), ("training", 0, 0)],
)
def test_row_counts_of_the_modes(mode, rows, expected_rows):
    model = MeanModel(target_columns=[1], pred_win=3).fit(X)
    out = model.predict(np.zeros((rows, 1)), mode)
    assert out.shape == (expected_rows, 3) and out.dtype == np.float64
    assert np.all(out == 2.5)
    np.testing.assert_array_equal(model.predict(pd.DataFrame(np.zeros((rows, 1))), mode), out)


@pytest.mark.parametrize(
    "mode, X_new, message",
    [("sliding", None, "X cannot be None for this option"),
     ("training", None, "X cannot be None for this option"),
     ("sliding", np.zeros((2, 1)), "X must be > pred_win for this option")],
)
def test_errors(mode, X_new, message):
    model = MeanModel(pred_win=3).fit(X)
    with pytest.raises(Exception, match=message):
        model.predict(X_new, mode)
    with pytest.raises(NotFittedError):
        MeanModel().predict()
