"""Autoencoder outlier detector: rows scored by how badly a dense autoencoder rebuilds them.

The network is the dense encoder-decoder `DNNAutoEncoder` of
`quilta_ts_libs.deps.vorn.deep_learning.autoencoder`, which standardises the columns and
returns reconstructions in the input's units. This detector fits it to the training rows and
scores a row by the mean over its columns of the squared reconstruction error in the
standardised units. Keras (the ``dl`` extra) is imported inside `fit`, so this module loads
without it.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array
from sklearn.utils.validation import check_is_fitted

__all__ = ["DNNAutoEncoder"]


class DNNAutoEncoder(BaseEstimator):
    """Dense autoencoder detector; ``predict`` (like ``anomaly_score``) returns each row's mean
    squared reconstruction error, **higher for outliers**.

    Parameters
    ----------
    code_size : int, default 2
        Width of the bottleneck.
    units : int, default 32
        Width of the hidden layers.
    epochs : int, default 30
    batch_size : int, default 32
    learning_rate : float, default 0.005
    random_state : int or None, default None
        Seeds Keras before the network is built.

    Attributes
    ----------
    autoencoder_ : the fitted encoder-decoder.
    n_features_in_ : int
    """

    def __init__(self, code_size=2, units=32, epochs=30, batch_size=32, learning_rate=0.005, random_state=None):
        self.code_size = code_size
        self.units = units
        self.epochs = epochs
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.random_state = random_state

    def fit(self, X, y=None):
        """Trains the autoencoder to rebuild the rows of X; y is ignored. Returns self."""
        X = check_array(X, dtype=np.float64)
        try:
            from quilta_ts_libs.deps.vorn.deep_learning.autoencoder import DNNAutoEncoder as _Net
        except ImportError as exc:  # pragma: no cover - depends on the installation
            raise ImportError(
                "DNNAutoEncoder needs Keras and TensorFlow: install the 'dl' extra "
                "(pip install 'quilta_ts_libs[dl]')"
            ) from exc
        net = _Net(input_dimension=(X.shape[1],), code_size=int(self.code_size), units=int(self.units),
                   epochs=int(self.epochs), batch_size=int(self.batch_size),
                   learning_rate=float(self.learning_rate), random_state=self.random_state)
        self.autoencoder_ = net.fit(X)
        self.n_features_in_ = X.shape[1]
        return self

    def predict(self, X):
        """Mean squared reconstruction error of each row of X (standardised units): higher for
        outliers."""
        check_is_fitted(self, "autoencoder_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        if X.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {X.shape[1]} columns; the autoencoder was fitted on {self.n_features_in_}")
        if X.shape[0] == 0:
            return np.empty(0)
        R = np.asarray(self.autoencoder_.predict(X), dtype=np.float64).reshape(X.shape)
        return np.mean(((X - R) / self.autoencoder_.window_scale_) ** 2, axis=1)

    anomaly_score = predict
