import numpy as np
import pytest


@pytest.fixture
def hidden_series():
    """A smooth two-column series far from 0, the same with a tenth of its cells hidden, and the mask."""
    rng = np.random.default_rng(11)
    t = np.arange(240.0)
    truth = np.c_[500 + 40 * np.sin(2 * np.pi * t / 48), 300 + 0.5 * t + 20 * np.cos(2 * np.pi * t / 30)]
    mask = rng.random(truth.shape) < 0.1
    mask[0] = False
    gapped = truth.copy()
    gapped[mask] = np.nan
    return truth, gapped, mask
