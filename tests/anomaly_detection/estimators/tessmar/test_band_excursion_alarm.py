import inspect
import pickle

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
    ticks = np.arange(120, 156)
    np.testing.assert_allclose(learning.model[0].bounds_at_many(ticks, 0.95),
                               direct.model[0].bounds_at_many(ticks, 0.95), rtol=1e-12)
    # both judge the first new value against the same interval
    np.testing.assert_allclose(learning.anomaly_score(new)[0], direct.anomaly_score(new)[0], rtol=1e-12)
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


def _long_stretch(seed=0):
    """500 training rows and 1000 new rows of one seasonal process, 20 new rows spiked by
    ten noise deviations up or down; returns (train, new, spike rows)."""
    rng = np.random.default_rng(seed)
    t = np.arange(1500)
    x = (10.0 + np.sin(2 * np.pi * t / 24) + 0.1 * rng.standard_normal(1500)).reshape(-1, 1)
    train, new = x[:500], x[500:].copy()
    spikes = np.sort(rng.choice(1000, 20, replace=False))
    new[spikes, 0] += rng.choice([-1.0, 1.0], 20)
    return train, new, spikes


@pytest.mark.parametrize("algorithm", ["hw", "arima", "bats"])
def test_spikes_in_a_long_new_stretch_are_flagged_one_step_ahead(algorithm):
    from scipy.stats import norm
    from sklearn.metrics import roc_auc_score

    train, new, spikes = _long_stretch()
    truth = np.zeros(len(new))
    truth[spikes] = 1
    detector = PointwiseBoundedAnomalyDetector(algorithm=algorithm).fit(train)
    state = detector.model[0].bounds_at_many(np.arange(500, 510), 0.95)
    labels = detector.predict(new).ravel()
    assert np.all(labels[spikes] == -1)
    # normal values leave a 95 % interval about 5 % of the time
    assert np.mean(labels[truth == 0] == -1) < 0.1
    scores = detector.decision_function(new)
    assert roc_auc_score(truth, scores) > 0.99
    # the scores are the distances from the intervals' centres in forecast standard errors
    bounds = detector.anomaly_score(new)[:, 0, :]
    centre, half = bounds.mean(axis=1), (bounds[:, 1] - bounds[:, 0]) / 2
    np.testing.assert_allclose(scores, np.abs(new[:, 0] - centre) / (half / norm.ppf(0.975)), rtol=1e-9)
    # a value is flagged exactly when it leaves the interval it was judged against
    outside = (new[:, 0] < bounds[:, 0]) | (new[:, 0] > bounds[:, 1])
    np.testing.assert_array_equal(labels == -1, outside)
    # judging changes nothing: same answers again, trained model as fit left it
    np.testing.assert_array_equal(detector.predict(new).ravel(), labels)
    np.testing.assert_allclose(detector.model[0].bounds_at_many(np.arange(500, 510), 0.95), state)


def test_each_new_value_is_judged_by_the_model_that_learnt_the_values_before_it():
    train, new, spikes = _long_stretch()
    detector = PointwiseBoundedAnomalyDetector(algorithm="hw").fit(train)
    bounds = detector.anomaly_score(new[:30])[:, 0, :]
    model = pickle.loads(pickle.dumps(detector.model[0]))
    for i in range(30):
        np.testing.assert_allclose(model.bounds_at(500 + i, 0.95), bounds[i], rtol=1e-12)
        # a value judged anomalous is not learnt
        outside = not bounds[i, 0] <= new[i, 0] <= bounds[i, 1]
        model.update_model(500 + i, np.nan if outside else float(new[i, 0]))
