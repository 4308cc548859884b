"""Column counts and non-finite values of the augmentors and baseline models: each notes the
training column count; the zero-rule detector refuses another count naming both; the
augmentors and the baselines read their columns by position, so a wider table gives what the
training width gives, and the values they never read may be missing."""

import numpy as np
import pandas as pd
import pytest
from sklearn.utils import get_tags

from quilta_ts_libs.deps.vorn.time_series.augmentor._jitter import Jitter
from quilta_ts_libs.deps.vorn.time_series.augmentor._noise import Noise
from quilta_ts_libs.deps.vorn.time_series.augmentor._ramp_fault import RampFault
from quilta_ts_libs.deps.vorn.time_series.augmentor._spike_fault import ExtremeOutlier
from quilta_ts_libs.deps.vorn.time_series.augmentor._spread_fault import SpreadFault
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel
from quilta_ts_libs.deps.vorn.time_series.models.zero import ZeroModel
from quilta_ts_libs.deps.vorn.time_series.models.zero_r_anomaly_detector import ZeroRAnomalyDetector


def _series(columns=3, rows=40):
    rng = np.random.default_rng(2)
    return 100 + rng.normal(size=(rows, columns)).cumsum(axis=0)


AUGMENTORS = [
    Noise([0], [1]),
    Jitter([0], [1]),
    ExtremeOutlier([0], [1], random_state=3),
    RampFault([0], [1], random_state=3),
    SpreadFault([0], [1], random_state=3),
]


@pytest.mark.parametrize("augmentor", AUGMENTORS, ids=lambda a: type(a).__name__)
def test_augmentors_note_the_count_and_perturb_their_columns_of_any_table(augmentor):
    X = _series()
    out = augmentor.fit(X).transform(X)
    assert augmentor.n_features_in_ == 3
    # the chosen columns are positions: a wider table perturbs them alike, the rest stays
    wide = np.c_[X, X[:, :2] * 2]
    out_wide = augmentor.transform(wide)
    np.testing.assert_allclose(out_wide[:, :3], out)
    np.testing.assert_array_equal(out_wide[:, 2:], wide[:, 2:])
    # values pass through the arithmetic as they are
    assert get_tags(augmentor).input_tags.allow_nan
    holed = X.copy()
    holed[5, 2] = np.nan
    np.testing.assert_array_equal(augmentor.transform(holed)[:, 2], holed[:, 2])


@pytest.mark.parametrize("columns", [2, 5])
def test_zero_rule_detector_refuses_another_count_naming_both(columns):
    X = _series()
    detector = ZeroRAnomalyDetector().fit(pd.DataFrame(X))
    assert detector.n_features_in_ == 3
    for method in (detector.predict, detector.anomaly_score, detector.decision_function):
        with pytest.raises(ValueError, match=f"X has {columns} features, but ZeroRAnomalyDetector is expecting 3"):
            method(_series(columns))
    holed = X.copy()
    holed[0, 0], holed[1, 1] = np.nan, np.inf
    np.testing.assert_array_equal(detector.predict(holed), np.ones(40))
    np.testing.assert_array_equal(detector.anomaly_score(X), np.zeros(40))
    assert get_tags(detector).input_tags.allow_nan


def test_baselines_note_the_count_and_forecast_from_their_target_columns():
    X = _series()
    mean = MeanModel(target_columns=[0, 2], pred_win=2).fit(pd.DataFrame(X))
    zero = ZeroModel(target_columns=[1]).fit(X)
    arima = SARIMAModel().fit(X)
    assert mean.n_features_in_ == zero.n_features_in_ == arima.n_features_in_ == 3
    np.testing.assert_allclose(mean.predict(), [np.tile(X[:, [0, 2]].mean(axis=0), 2)])
    # the training rows' continuation is read through the target column alone
    np.testing.assert_allclose(arima.predict(_series(5)[-4:]), arima.predict(_series(5)[-4:, :1]))
    assert mean.predict(_series(5), prediction_type="training").shape == (40, 4)
    holed = X.copy()
    holed[3, 1] = np.nan
    np.testing.assert_array_equal(zero.fit(holed).predict(), [[0.0]])
