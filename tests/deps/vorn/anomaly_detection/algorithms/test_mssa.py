"""Mssa's cut: set so that about the contamination share of new rows of the training process
is flagged, while planted spikes in new rows are."""

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.mSSA import Mssa


def seasonal(n, seed, d=2, period=24, noise=0.2):
    """d phase-shifted sine series of one period with Gaussian noise, all starting at t = 0."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack(
        [np.sin(2 * np.pi * t / period + k) + noise * rng.standard_normal(n) for k in range(d)]
    )


# (rows, series, period, noise)
PROCESSES = [(1000, 2, 24, 0.2), (800, 3, 50, 0.5), (600, 1, 24, 0.2)]


@pytest.mark.parametrize("contamination", [0.05, 0.1, 0.2])
@pytest.mark.parametrize("n,d,period,noise", PROCESSES)
def test_new_rows_of_the_training_process_are_flagged_at_about_the_contamination_share(
        n, d, period, noise, contamination):
    model = Mssa(contamination=contamination).fit(seasonal(n, 1, d, period, noise))
    fresh = seasonal(n, 2, d, period, noise)
    share = float(np.mean(model.predict(fresh) == -1))
    assert 0.5 * contamination <= share <= 1.5 * contamination
    # the cut agrees with the scores on which predict works
    scores = model.anomaly_score(fresh)
    np.testing.assert_array_equal(model.predict(fresh) == -1, scores > model.threshold_)


@pytest.mark.parametrize("n,d,period,noise", PROCESSES)
def test_spikes_in_new_rows_are_flagged(n, d, period, noise):
    model = Mssa().fit(seasonal(n, 1, d, period, noise))
    fresh = seasonal(n, 3, d, period, noise)
    spikes = np.arange(15, n, n // 8)
    fresh[spikes, 0] += 12 * noise
    labels = model.predict(fresh)
    assert np.all(labels[spikes] == -1)


def test_the_cut_is_above_the_training_rows_own_errors_and_a_single_segment_keeps_them():
    X = seasonal(600, 1)
    model = Mssa().fit(X)
    in_sample = np.quantile(model.anomaly_score(X), 0.9)
    # the subspace absorbs part of the noise of its own rows: their errors are smaller
    assert model.threshold_ > 1.5 * in_sample
    # one segment (window = all rows) leaves no rows to hold out
    whole = Mssa(window=100).fit(X[:100])
    np.testing.assert_allclose(whole.threshold_, np.quantile(whole.anomaly_score(X[:100]), 0.9))
