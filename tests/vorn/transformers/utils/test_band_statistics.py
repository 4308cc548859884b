import math
import warnings
from collections import Counter

import numpy as np
import pytest
import pywt

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
from quilta_ts_libs.vorn.transformers.utils import band_statistics as bs

nan = np.nan


def reference(band):
    """The twelve statistics written out with numpy, scipy's definition of entropy and Counter."""
    n = band.size
    p = np.array([c / n for c in Counter(band.tolist()).values()])
    p = p / p.sum()
    mean = np.nanmean(band)
    return [
        -np.sum(p * np.log(p)),
        int(np.count_nonzero(np.diff(band > 0))),
        int(np.count_nonzero(np.diff(band > mean))),
        *np.nanpercentile(band, [5, 25, 75, 95, 50]),
        mean,
        np.nanstd(band),
        np.nanvar(band),
        np.nanmean(np.sqrt(band**2)),
    ]


def close(got, want):
    np.testing.assert_allclose(
        np.asarray(got, float), np.asarray(want, float), rtol=1e-12, atol=1e-12, equal_nan=True
    )


@pytest.mark.parametrize(
    "band,want",
    [
        ([1.0, -1.0, 1.0, -1.0], [math.log(2), 3, 3, -1, -1, 1, 1, 0, 0, 1, 1, 1]),
        ([1.0, 0.0, 1.0], None),
        ([-3.0, 4.0], None),
        ([2.5], [0, 0, 0, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 0, 0, 2.5]),
    ],
)
def test_statistics_of_one_band(band, want):
    band = np.array(band)
    got = bs.calculate_band_statistics_for_band(band)
    assert len(got) == 12 and type(got[1]) is int and type(got[2]) is int
    close(got, reference(band) if want is None else want)


def test_named_band_values():
    assert bs.calculate_band_statistics_for_band(np.array([1.0, 0.0, 1.0]))[1] == 2
    assert bs.calculate_band_statistics_for_band(np.array([-3.0, 4.0]))[11] == 3.5


def test_nan_entries_count_for_entropy_and_crossings_only():
    band = np.array([nan, 2.0, nan, -1.0, 2.0])
    got = bs.calculate_band_statistics_for_band(band)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        close(got, reference(band))
    all_nan = bs.calculate_band_statistics_for_band(np.array([nan, nan, nan]))
    assert all_nan[0] == pytest.approx(math.log(3)) and all_nan[1:3] == [0, 0]
    assert np.isnan(all_nan[3:]).all()


def test_a_plain_list_is_not_a_band():
    with pytest.raises(TypeError):
        bs.calculate_band_statistics_for_band([1.0, 2.0])


@pytest.mark.parametrize(
    "n,levels,lengths", [(1, 0, [1]), (2, 1, [1, 1]), (7, 2, [2, 2, 4]), (8, 3, [1, 1, 2, 4])]
)
def test_band_layout_follows_the_length(n, levels, lengths):
    x = np.random.default_rng(n).normal(size=n)
    assert [b.size for b in pywt.wavedec(x, "haar")] == lengths
    got = bs.get_Haar_Wavelet(x)
    assert len(got) == 12 * (levels + 1)
    close(got, [v for b in pywt.wavedec(x, "haar") for v in reference(b)])


def test_constant_series_of_power_of_two_length():
    got = bs.get_Haar_Wavelet(np.full(8, 3.0))
    close(got[3], 3.0 * 2**1.5)
    close(got[12:], np.zeros(36))


def test_integer_input_and_nan_spreading():
    close(bs.get_Haar_Wavelet(np.arange(16)), bs.get_Haar_Wavelet(np.arange(16.0)))
    x = np.arange(8.0)
    x[5] = nan
    got = bs.get_Haar_Wavelet(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        close(got, [v for b in pywt.wavedec(x, "haar") for v in reference(b)])
    assert np.isnan(got[3])  # the approximation of the deepest level holds the NaN


def test_one_kernel_serves_both_modules():
    x = np.random.default_rng(5).normal(size=50)
    assert bs.get_Haar_Wavelet(x) == functions.get_Haar_Wavelet(x)
    band = np.random.default_rng(6).normal(size=9)
    assert bs.calculate_band_statistics_for_band(
        band
    ) == functions.calculate_band_statistics_for_band(band)


def test_empty_series_has_no_bands():
    assert bs.get_Haar_Wavelet(np.array([])) == []
