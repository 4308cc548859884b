"""The scale-free low-variance selector against scikit-learn's variance threshold."""

import numpy as np
import pytest
from sklearn.feature_selection import VarianceThreshold
from sklearn.preprocessing import MinMaxScaler

from quilta_ts_libs.deps.vorn.feature_selection.variance_based_feature_selection import (
    LowVarianceFeatureElimination,
)


@pytest.mark.parametrize("threshold", [0.0, 0.01, 0.05])
def test_support_equals_variance_threshold_on_range_scaled_columns(threshold):
    rng = np.random.RandomState(0)
    X = np.column_stack([
        rng.normal(size=50) * 1e6,              # wide, kept whatever its unit
        np.r_[np.zeros(49), 1.0] * 1e-3,        # one spike: small spread beside its range
        np.full(50, 3.0),                       # constant
        rng.uniform(size=50),
        np.r_[np.zeros(45), np.ones(5)],        # rare flag
    ])
    selector = LowVarianceFeatureElimination(threshold=threshold).fit(X)
    reference = VarianceThreshold(threshold).fit(MinMaxScaler().fit_transform(X))
    np.testing.assert_array_equal(selector.get_support(), reference.get_support())
    np.testing.assert_allclose(selector.variances_, reference.variances_, atol=1e-12)
    np.testing.assert_array_equal(selector.transform(X), X[:, reference.get_support()])


def test_keeps_the_widest_feature_when_none_passes_and_refuses_bad_thresholds():
    X = np.column_stack([np.r_[np.zeros(99), 1.0], np.full(100, 2.0), np.r_[np.zeros(98), 1, 1]])
    selector = LowVarianceFeatureElimination(threshold=0.5).fit(X)
    assert selector.get_support().tolist() == [False, False, True]
    for bad in (-0.1, np.nan):
        with pytest.raises(ValueError):
            LowVarianceFeatureElimination(threshold=bad).fit(X)
