"""Conformal calibration of anomaly scores."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone

from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import (
    QuantileCalibration2Prob,
    VanillaAnomalyScore2Prob,
    conformal_percentile,
    get_ad_threshold,
)

FIVE = np.array([10.0, 20.0, 30.0, 40.0, 50.0])


@pytest.mark.parametrize("percentile, expected", [(100, 50), (75, 50), (50, 40), (25, 30), (0, 10)])
def test_conformal_percentile(percentile, expected):
    assert conformal_percentile(FIVE, percentile) == expected


def test_quantile_ladder_and_lookup():
    cal = QuantileCalibration2Prob(outlier_levels=[0, 0.25, 0.5, 0.75, 1]).fit(FIVE)
    assert cal.quantile_list_ == [50, 50, 40, 30, 10]
    assert cal.alpha_list_ == [0, 0.25, 0.5, 0.75, 1]
    np.testing.assert_array_equal(cal.transform([60, 50, 45, 35, 40, 20, 10, 5]),
                                  [0, 0.5, 0.5, 0.75, 0.75, 1, 1, 1])


def test_ladder_equals_levelwise_percentiles_and_the_scan_rule():
    rng = np.random.default_rng(2)
    healthy = rng.gamma(2.0, size=500)
    cal = QuantileCalibration2Prob().fit(healthy)
    assert len(cal.quantile_list_) == 121
    levelwise = [conformal_percentile(healthy, 100 * (1 - a)) for a in cal.alpha_list_]
    np.testing.assert_array_equal(cal.quantile_list_, levelwise)
    scores = np.concatenate([rng.gamma(2.0, size=300), [np.nan, -1, 1e9]])
    q, a = np.array(cal.quantile_list_), np.array(cal.alpha_list_)
    expected = []
    for x in scores:
        flags = x > q
        flags[-1] = True
        expected.append(a[flags].min())
    np.testing.assert_array_equal(cal.transform(scores), expected)
    # levels in no particular order take the scan
    shuffled = QuantileCalibration2Prob(outlier_levels=[0.5, 0.0, 1.0, 0.25]).fit(FIVE)
    q, a = np.array(shuffled.quantile_list_), np.array(shuffled.alpha_list_)
    for x in [5.0, 35.0, 45.0, 60.0]:
        flags = x > q
        flags[-1] = True
        assert shuffled.transform([x])[0] == a[flags].min()


@pytest.mark.parametrize("n", [1, 2, 7, 500])
def test_one_sort_equals_numpys_higher_quantiles(n):
    from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import _higher_quantiles

    rng = np.random.default_rng(n)
    scores = rng.integers(0, 5, n).astype(float) + rng.random(n) * (n % 2)
    levels = np.concatenate([np.linspace(0, 1, 301), rng.random(50)])
    np.testing.assert_array_equal(_higher_quantiles(scores, levels),
                                  np.quantile(scores, levels, method="higher"))
    with_nan = np.append(scores, np.nan)
    assert np.isnan(_higher_quantiles(with_nan, [0.5])).all()
    with pytest.raises(ValueError):
        _higher_quantiles(scores, [-0.1])


def test_default_levels_are_shared_multiples_of_a_120th():
    a, b = QuantileCalibration2Prob(), QuantileCalibration2Prob()
    assert a.outlier_levels is b.outlier_levels and len(a.outlier_levels) == 121
    out = a.fit(FIVE).transform([5.0, 25.0, 55.0])
    np.testing.assert_allclose(out * 120, np.round(out * 120))
    np.testing.assert_array_equal(clone(a).outlier_levels, a.outlier_levels)
    assert repr(a) == "QuantileCalibration2Prob()"
    assert repr(QuantileCalibration2Prob([0, 1])) == "QuantileCalibration2Prob(outlier_levels=[0, 1])"


@pytest.mark.parametrize("prob, expected", [(0.99, 50), (0.2, 40), (0.5, 50)])
def test_ad_threshold(prob, expected):
    assert get_ad_threshold(FIVE, prob=prob) == expected


def test_ad_threshold_of_equal_scores_and_errors():
    assert get_ad_threshold(np.full(5, 7.0)) == 7.0
    with pytest.raises(ValueError):
        get_ad_threshold(np.array([]))
    with pytest.raises(AttributeError):
        QuantileCalibration2Prob().transform([1.0])
    with pytest.raises(ValueError):
        QuantileCalibration2Prob(outlier_levels=[]).fit(FIVE).transform([1.0])


@pytest.mark.parametrize("conformal, expected", [(True, [0, 0.4, 0.8]), (False, [0, 0.5, 1])])
def test_vanilla_probabilities(conformal, expected):
    healthy = np.array([1.0, 2.0, 3.0, 4.0])
    cal = VanillaAnomalyScore2Prob(conformal=conformal).fit(healthy)
    assert cal.s_healthy_ is healthy
    np.testing.assert_allclose(cal.transform([0, 2, 5]), expected)
    np.testing.assert_allclose(pickle.loads(pickle.dumps(cal)).transform([0, 2, 5]), expected)
