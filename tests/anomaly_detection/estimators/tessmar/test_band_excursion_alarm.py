import inspect

import numpy as np
import pytest

from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
from quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm import PointwiseBoundedAnomalyDetector
from quilta_ts_libs.anomaly_detection.estimators.tessmar.interval_breach_detector import (
    PointwiseBoundedForecastingDetector,
)
from quilta_ts_libs.deps.pavi.sklearn_wrappers.ad import band_excursion_alarm

PARAMETERS = dict(confidence_interval=0.95, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1,
                  log_transform=False, lookback_win=1, target_column_indices=-1, feature_column_indices=-1,
                  error_history_length=2, use_full_error_history=False, error_horizon_length=2,
                  max_anomaly_count=-1, update_with_anomaly=True, run_mode=RUNMODE_TEST)


def _series(n=156, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return (10.0 + np.sin(2 * np.pi * t / period) + 0.05 * rng.standard_normal(n)).reshape(-1, 1)


def test_parameters_and_second_path():
    signature = inspect.signature(PointwiseBoundedAnomalyDetector)
    assert list(signature.parameters)[:14] == list(PARAMETERS)
    assert {k: p.default for k, p in signature.parameters.items() if k in PARAMETERS} == PARAMETERS
    params = PointwiseBoundedAnomalyDetector(extra_option=3).get_params()
    assert {k: params[k] for k in PARAMETERS} == PARAMETERS
    assert band_excursion_alarm.PointwiseBoundedAnomalyDetector is PointwiseBoundedAnomalyDetector
    with pytest.raises(TypeError):
        PointwiseBoundedAnomalyDetector(0.9, confidence_interval=0.95)


@pytest.mark.parametrize("algorithm", ["hw", "bats"])
def test_training_through_the_updatable_detector(algorithm):
    series = _series()
    train, new = series[:120].copy(), series[120:].copy()
    train[90] += 5.0
    new[7] += 5.0
    learning = PointwiseBoundedAnomalyDetector(algorithm=algorithm).fit(train)
    # learning every training value, the spike included, leaves the model as training it
    # directly does
    direct = PointwiseBoundedForecastingDetector(algorithm=algorithm).fit(train)
    np.testing.assert_allclose(learning.anomaly_score(new), direct.anomaly_score(new), rtol=1e-12)
    np.testing.assert_array_equal(learning.predict(new), direct.predict(new))
    # values judged anomalous reach the model as missing: the training spike does not widen
    # the forecast interval
    skipping = PointwiseBoundedAnomalyDetector(algorithm=algorithm, update_with_anomaly=False).fit(train)
    width = np.diff(learning.anomaly_score(new), axis=-1).mean()
    narrow = np.diff(skipping.anomaly_score(new), axis=-1).mean()
    assert narrow < 0.5 * width
    assert np.flatnonzero(skipping.predict(new).ravel() == -1).tolist()[:1] == [7]


def test_a_single_time_column_position_is_taken_as_a_list():
    series = _series()
    ticks = (np.arange(len(series)) * 86400 + 1_600_000_000).astype(float)
    table = np.column_stack([ticks, series[:, 0]])
    as_position = PointwiseBoundedAnomalyDetector(ts_icol_loc=0).fit(table[:120])
    as_list = PointwiseBoundedAnomalyDetector(ts_icol_loc=[0]).fit(table[:120])
    assert as_position.ts_icol_loc == 0
    np.testing.assert_array_equal(as_position.predict(table[120:]), as_list.predict(table[120:]))
