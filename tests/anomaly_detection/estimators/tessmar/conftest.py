import numpy as np
import pytest


def seasonal_series(n, period=24, seed=0, shift_at=None, shift=0.0, noise=0.5):
    """A daily-like seasonal series with Gaussian noise and an optional level shift."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 20 + 4 * np.sin(2 * np.pi * t / period) + 1.5 * np.cos(4 * np.pi * t / period) + rng.normal(0, noise, n)
    if shift_at is not None:
        y[shift_at:] += shift
    return y


def with_spikes(y, count, size, seed=1, margin=5):
    """``y`` with ``count`` spikes of +-``size`` at well separated positions, and their mask."""
    rng = np.random.default_rng(seed)
    y = y.copy()
    positions = np.sort(rng.choice(np.arange(margin, len(y) - margin, 10), size=count, replace=False))
    y[positions] += size * rng.choice([-1.0, 1.0], size=count)
    mask = np.zeros(len(y), dtype=bool)
    mask[positions] = True
    return y, mask


@pytest.fixture
def series():
    return seasonal_series, with_spikes
