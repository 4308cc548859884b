"""The lag-window builder and the row scalers note the width of their training data as
n_features_in_; their results depend on the data they are given, not on statistics of the
training columns, so another width is still windowed and scaled correctly. Only the cached
training window refuses a series of another width."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.sklearn.cached_lag_builders import SmallDataWindowTransformer
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import LocalScaler, LocalScalerMTS

RNG = np.random.default_rng(5)
X3 = RNG.normal(size=(12, 3)) * 4.0 + 10.0


def _lags(X, length):
    frame = pd.DataFrame(X)
    return pd.concat([frame.shift(i) for i in range(length - 1, 0, -1)] + [frame], axis=1).values


def _row_scaled(X, width):
    blocks = X.reshape(X.shape[0], -1, width)
    mean, std = blocks.mean(axis=2, keepdims=True), blocks.std(axis=2, keepdims=True)
    return ((blocks - mean) / std).reshape(X.shape[0], -1)


# name, factory, output for new data, training width, widths of new data, independent reference
CASES = [
    ("SmallDataWindowTransformer", lambda: SmallDataWindowTransformer(lookback_window=3),
     lambda est, X: est.transform(X), 3, (1, 5), lambda X: _lags(X, 3)),
    ("LocalScaler", lambda: LocalScaler(),
     lambda est, X: est.fit(X).transform(X)[0], 3, (2, 5), lambda X: _row_scaled(X, X.shape[1])),
    # one row scaler per block of two columns; fewer blocks than at fit are scaled as well
    ("LocalScalerMTS", lambda: LocalScalerMTS(lookback_window=2),
     lambda est, X: est.transform(X)[0], 6, (2, 4), lambda X: _row_scaled(X, 2)),
]


@pytest.mark.parametrize("name, make, apply, width, widths, reference", CASES,
                         ids=[c[0] for c in CASES])
def test_the_width_is_noted_and_results_follow_the_data_given(name, make, apply, width, widths,
                                                              reference):
    est = make()
    assert not hasattr(est, "n_features_in_")
    est.fit(RNG.normal(size=(12, width)))
    assert est.n_features_in_ == width
    assert not hasattr(clone(est), "n_features_in_")
    for other in widths:
        X = RNG.normal(size=(12, other)) * 2.0 + 5.0
        np.testing.assert_allclose(apply(est, X), reference(X), rtol=1e-12, atol=1e-12)
    est.fit(pd.DataFrame(RNG.normal(size=(12, 2 * width))))
    assert est.n_features_in_ == 2 * width


def test_the_cached_training_window_refuses_another_width():
    est = SmallDataWindowTransformer(lookback_window=3, cache_last_window_trainset=True).fit(X3)
    assert est.n_features_in_ == 3
    for width in (2, 5):
        with pytest.raises(ValueError, match="3 columns"):
            est.transform(RNG.normal(size=(4, width)))
    new = RNG.normal(size=(4, 3))
    np.testing.assert_allclose(est.transform(new), _lags(np.vstack([X3[-3:], new]), 3)[-4:])
