"""A small seasonal series with planted spikes and a level shift, and its row labels."""

import numpy as np
import pytest

N_TRAIN = 160
SPIKES = (190, 215)
SHIFT = 232


def seasonal_series(n=260, seed=0):
    """Period-24 sine with noise; spikes of +5 at `SPIKES`, a level shift of +3 from `SHIFT`.
    Labels: -1 at the spikes and the first rows of the shift, 1 elsewhere."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / 24) + 0.1 * rng.standard_normal(n)
    labels = np.ones(n, dtype=int)
    for s in SPIKES:
        x[s] += 5.0
        labels[s] = -1
    x[SHIFT:] += 3.0
    labels[SHIFT:SHIFT + 4] = -1
    return x.reshape(-1, 1), labels


@pytest.fixture(scope="session")
def planted():
    X, labels = seasonal_series()
    return X[:N_TRAIN], X[N_TRAIN:], labels[N_TRAIN:]
