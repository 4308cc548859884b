"""The alert-search kernels against numpy: MMD from full Gram matrices, nearest positions from
argmin(|t - x|)."""

import numpy as np
import pytest

from quilta_ts_libs._kernels import search
from quilta_ts_libs._platform.mmd import rbf_mmd


def gram(a, b, gamma):
    d2 = ((a[:, None, :] - b[None, :, :]) ** 2).sum(-1)
    return np.exp(-gamma * d2)


def mmd_reference(X, Y, gammas):
    out = np.empty((len(gammas), len(X), len(Y)))
    for g, gamma in enumerate(gammas):
        for i, x in enumerate(X):
            for j, y in enumerate(Y):
                out[g, i, j] = gram(x, x, gamma).mean() + gram(y, y, gamma).mean() - 2 * gram(x, y, gamma).mean()
    return out


@pytest.mark.parametrize("n_jobs", [1, 3, 1000])
def test_rbf_mmd_matches_full_gram_matrices(n_jobs):
    rng = np.random.default_rng(5)
    # Sets of different sizes, one of a single row and one of more rows than a block.
    X = [rng.normal(size=(n, 4)) for n in (1, 3, 70)]
    Y = [rng.normal(size=(n, 4)) + 0.5 for n in (2, 9)] + [X[1].copy()]
    gammas = [0.0, 0.1, 0.5, 2.0]
    got, x_self = rbf_mmd(X, Y, gammas, squared=True, n_jobs=n_jobs, ret_X_diag=True)
    ref = mmd_reference(X, Y, gammas)
    assert got.shape == (4, 3, 3)
    np.testing.assert_allclose(got, ref, rtol=0, atol=1e-10)
    np.testing.assert_allclose(x_self, [[gram(x, x, g).mean() for x in X] for g in gammas], atol=1e-12)
    assert (got >= 0).all() and got[:, 1, 2] == pytest.approx(0, abs=1e-12)  # identical sets
    np.testing.assert_allclose(rbf_mmd(X, Y, [0.5], squared=False)[0], np.sqrt(np.maximum(ref[2], 0)), atol=1e-7)


@pytest.mark.parametrize("X, Y, gammas, error", [
    ([np.ones((2, 3))], [np.ones((2, 4))], [0.1], ValueError),  # widths differ
    ([np.ones((0, 3))], [np.ones((2, 3))], [0.1], ValueError),  # empty set
    ([np.ones((2, 3))], [np.ones((2, 3))], [-1.0], ValueError),  # negative gamma
    ([np.array([[np.nan, 1.0]])], [np.ones((2, 2))], [0.1], ValueError),
    ([np.ones(3)], [np.ones((2, 3))], [0.1], ValueError),  # not a matrix
])
def test_rbf_mmd_refusals(X, Y, gammas, error):
    with pytest.raises(error):
        rbf_mmd(X, Y, gammas)


@pytest.mark.parametrize("ascending", [True, False])
def test_nearest_positions_match_numpy_argmin(ascending):
    rng = np.random.default_rng(11)
    for _ in range(30):
        t = rng.integers(0, 40, size=rng.integers(1, 25)).astype(float)  # many duplicates
        if ascending:
            t = np.sort(t)
        xs = np.concatenate([rng.uniform(-5, 45, 20), t[:3], t[:3] + 0.5])  # exact hits and midpoints
        expected = [int(np.argmin(np.abs(t - x))) for x in xs]
        assert search.is_ascending(t) == (ascending or bool(np.all(np.diff(t) >= 0)))
        assert search.nearest_positions(t, xs).tolist() == expected


def test_nearest_positions_refusals():
    with pytest.raises(ValueError):
        search.nearest_positions([], [1.0])
    with pytest.raises(ValueError):
        search.nearest_positions([1.0, np.nan], [1.0])
