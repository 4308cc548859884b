import numpy as np
import pytest
import scipy.fft
import scipy.signal
import scipy.stats

from quilta_ts_libs import _native


def table_row(x, names):
    """The feature row of one window holding the single column x."""
    tensor = np.ascontiguousarray(x, dtype=np.float64).reshape(1, -1, 1)
    matrix, _ = _native.features.batch_feature_matrix(tensor, names, [None] * len(names), [], [])
    return matrix[0]


# Smooth lengths, primes (65521 the largest below 2^16) and a smooth length times a large prime.
@pytest.mark.parametrize("n", [1, 2, 97, 1021, 2 * 1009, 65521, 65536])
def test_feature_table_spectra_match_numpy(n):
    x = np.random.default_rng(n).normal(0.5, 2.0, n)
    spectrum = np.fft.rfft(x)
    k = spectrum.size
    row = table_row(x, ["fft_coefficient_real", "fft_coefficient_abs"])
    tol = 1e-10 * np.abs(spectrum).max()
    np.testing.assert_allclose(row[:k], spectrum.real, rtol=0, atol=tol)
    np.testing.assert_allclose(row[k:], np.abs(spectrum), rtol=0, atol=tol)


@pytest.mark.parametrize("n", [1021, 65521, 65536])
def test_feature_table_spectral_entropies_match_scipy(n):
    x = np.random.default_rng(n).normal(size=n)
    got = table_row(x, ["fft_spectral_entropy", "welch_spectral_entropy"])
    periodogram = scipy.signal.periodogram(x, 2.0)[1]
    welch = scipy.signal.welch(x, fs=1.0)[1]
    want = [scipy.stats.entropy(periodogram, base=2), scipy.stats.entropy(welch, base=2)]
    np.testing.assert_allclose(got, want, rtol=1e-10)


# Short series are summed directly, longer ones go through the Fourier transform.
@pytest.mark.parametrize("n", [1, 97, 128, 129, 1021, 4099])
def test_feature_table_cosine_transform_matches_scipy(n):
    x = np.random.default_rng(n).normal(0.5, 2.0, n)
    want = scipy.fft.dct(x, type=2)
    got = table_row(x, ["discrete_cosine"])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-10 * np.abs(want).max())
