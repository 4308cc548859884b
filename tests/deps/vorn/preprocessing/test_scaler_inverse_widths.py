"""The public inverse of the two target scalers, by width. TSStandardScaler.inverse_transform takes
one column per entry of clm_index_, in that order, and refuses any other width; TSMinMaxScaler's
reads its columns as blocks of the target columns, one block per predicted step, at any width."""

import numpy as np
import pytest
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.preprocessing.transformer import TSMinMaxScaler, TSStandardScaler

X = np.random.default_rng(21).normal([10.0, 100.0, -5.0], [1.0, 8.0, 3.0], size=(50, 3))


def _fitted(cls):
    return cls(feature_columns=[0, 1], target_columns=[0]).fit(X)


@pytest.mark.parametrize("cls", [TSStandardScaler, TSMinMaxScaler])
def test_round_trip_gives_back_the_values(cls):
    scaler = _fitted(cls)
    scaled = scaler.transform(X.copy())
    # the standard scaler maps back its selected columns, the min-max scaler its targets
    columns = scaler.clm_index_ if cls is TSStandardScaler else scaler.target_columns
    np.testing.assert_allclose(scaler.inverse_transform(scaled[:, columns]), X[:, columns], rtol=1e-12)


def test_standard_scaler_inverse_takes_the_width_of_clm_index_only():
    scaler = _fitted(TSStandardScaler)
    assert scaler.clm_index_ == [0, 1]
    Z = np.random.default_rng(22).normal(size=(4, 3))
    # width 2: each column with the statistics of its entry of clm_index_ (scikit-learn's own)
    np.testing.assert_allclose(scaler.inverse_transform(Z[:, :2]),
                               StandardScaler().fit(X[:, [0, 1]]).inverse_transform(Z[:, :2]), rtol=1e-12)
    for width in (1, 3):
        with pytest.raises(ValueError, match=r"X has %d columns(.|\n)*clm_index_=\[0, 1\] \(2\)" % width):
            scaler.inverse_transform(Z[:, :width])


@pytest.mark.parametrize("width", [1, 2, 3])
def test_min_max_scaler_inverse_repeats_the_target_over_steps(width):
    scaler = _fitted(TSMinMaxScaler)
    Z = np.random.default_rng(23).random((4, width))
    high, spread = X[:, 0].max(), X[:, 0].max() - X[:, 0].min()
    np.testing.assert_allclose(scaler.inverse_transform(Z), high - Z * spread, rtol=1e-12)
