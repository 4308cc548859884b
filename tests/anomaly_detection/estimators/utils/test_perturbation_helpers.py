"""Perturbed copies: one jitter, noise and ramp copy per repetition, seeds and order checked
against the augmentors built directly."""

import numpy as np
import pytest

from quilta_ts_libs.anomaly_detection.estimators.utils import perturbation_helpers
from quilta_ts_libs.anomaly_detection.estimators.utils.perturbation_helpers import get_perturbed_data
from quilta_ts_libs.deps.vorn.time_series.augmentor import Jitter, Noise, RampFault


@pytest.fixture
def series():
    t = np.arange(60, dtype=np.float64)
    return np.column_stack([np.sin(t / 5.0), 0.1 * t, np.cos(t / 3.0)])


@pytest.mark.parametrize("repeatations, random_state", [(1, 5), (2, 10)])
def test_copies_come_in_augmentor_order_with_one_seed_per_repetition(series, repeatations, random_state):
    original = series.copy()
    copies = get_perturbed_data(series, [0], [2], repeatations, random_state)
    expected = []
    for seed in range(random_state, random_state + repeatations):
        kwargs = {"feature_columns": [0], "target_columns": [2]}
        expected += [
            Jitter(**kwargs, random_state=seed).transform(series),
            Noise(**kwargs, seed=seed).transform(series),
            RampFault(**kwargs, random_state=seed).transform(series),
        ]
    assert len(copies) == 3 * repeatations
    for copy, reference in zip(copies, expected):
        np.testing.assert_array_equal(copy, reference)
        assert not np.array_equal(copy[:, [0, 2]], series[:, [0, 2]])
        np.testing.assert_array_equal(copy[:, 1], series[:, 1])
    np.testing.assert_array_equal(series, original)
    if repeatations == 2:
        # The second repetition draws anew.
        assert not np.array_equal(copies[0], copies[3]) and not np.array_equal(copies[1], copies[4])


@pytest.mark.parametrize("repeatations", [0, -1])
def test_no_repetition_builds_no_block(series, monkeypatch, repeatations):
    monkeypatch.setattr(perturbation_helpers, "_AUGMENTORS", None)
    assert get_perturbed_data(series, [0], [0], repeatations) == []


def test_a_seed_that_is_not_a_number_fails(series):
    with pytest.raises(TypeError, match="unsupported operand"):
        get_perturbed_data(series, [0], [0], random_state=None)
