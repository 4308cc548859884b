"""Negative-sample anomaly detector with a neural network as the classifier.

As `NSA`: the training rows are whitened (optionally), synthetic rows are drawn uniformly in
their widened bounding box (``sample_ratio`` per training row, ``sample_delta`` widening), and a
classifier learns to tell the data (label 1) from the synthetic rows (label 0). Here the
classifier is a Keras multilayer perceptron: ``n_hidden_layers`` dense ReLU layers of
``layer_width`` units, each followed by dropout at rate ``dropout``, and a sigmoid output,
trained with binary cross-entropy and Adam. Keras (the ``dl`` extra) is imported inside `fit`
only; the trained weights are kept as arrays and scoring is a NumPy forward pass, so a fitted
detector scores and pickles without TensorFlow.

``anomaly_score`` is the network's probability that a row is real data: **larger for normal
rows**, small where the data is sparse.
"""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils import check_array, check_random_state
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import (
    _whitening,
    negative_samples,
)
from quilta_ts_libs.utils.column_checks import check_n_features

__all__ = ["NeuralNetworkNSA"]


def _import_keras():
    try:
        import keras
    except ImportError as exc:  # pragma: no cover - depends on the installation
        raise ImportError(
            "NeuralNetworkNSA needs Keras and TensorFlow: install the 'dl' extra "
            "(pip install 'quilta_ts_libs[dl]')"
        ) from exc
    return keras


class NeuralNetworkNSA(BaseEstimator):
    """Negative-sample detector with a Keras network; ``anomaly_score`` (the probability that
    the row is real data) is **larger for normal rows**; ``predict`` gives -1 for rows whose
    probability is below the cut ``threshold_`` (outliers) and +1 for the others.

    Parameters
    ----------
    scale : bool, default True
        Whiten the rows (centre, rotate onto the principal axes, unit variances) first.
    sample_ratio : float, default 1.0
        Synthetic rows per training row.
    sample_delta : float, default 0.05
        Widening of the bounding box on each side, as a share of each column's range.
    batch_size : int, default 32
    epochs : int, default 10
    dropout : float, default 0.2
        Dropout rate after each hidden layer (the share of units dropped while training).
    layer_width : int, default 64
    n_hidden_layers : int, default 2
    learning_rate : float, default 0.001
    contamination : float, default 0.1
        Share of the training rows below the cut ``threshold_`` of `predict`.
    random_state : int or None, default None
        Seeds the synthetic rows and Keras.

    Attributes
    ----------
    weights_ : list of (ndarray, ndarray)
        Kernel and bias of each dense layer.
    center_, whitening_ : the whitening (None without ``scale``).
    threshold_ : float
    """

    def __init__(self, scale=True, sample_ratio=1.0, sample_delta=0.05, batch_size=32, epochs=10, dropout=0.2,
                 layer_width=64, n_hidden_layers=2, learning_rate=0.001, contamination=0.1, random_state=None):
        self.scale = scale
        self.sample_ratio = sample_ratio
        self.sample_delta = sample_delta
        self.batch_size = batch_size
        self.epochs = epochs
        self.dropout = dropout
        self.layer_width = layer_width
        self.n_hidden_layers = n_hidden_layers
        self.learning_rate = learning_rate
        self.contamination = contamination
        self.random_state = random_state

    def _project(self, X):
        return X if self.whitening_ is None else (X - self.center_) @ self.whitening_

    def fit(self, X, y=None):
        """Draws the synthetic rows and trains the network; y is ignored. Returns self."""
        X = check_array(X, dtype=np.float64)
        if not 0.0 <= float(self.dropout) < 1.0:
            raise ValueError(f"dropout must lie in [0, 1), got {self.dropout!r}")
        if not 0.0 < float(self.contamination) <= 0.5:
            raise ValueError(f"contamination must lie in (0, 0.5], got {self.contamination!r}")
        rng = check_random_state(self.random_state)
        if self.scale:
            self.center_, self.whitening_ = _whitening(X)
        else:
            self.center_, self.whitening_ = None, None
        Z = self._project(X)
        synthetic = negative_samples(Z, self.sample_ratio, self.sample_delta, rng)
        data = np.vstack([Z, synthetic]).astype(np.float32)
        labels = np.r_[np.ones(len(Z)), np.zeros(len(synthetic))].astype(np.float32)
        order = rng.permutation(len(data))
        keras = _import_keras()
        keras.utils.set_random_seed(int(rng.randint(np.iinfo(np.int32).max)))
        inputs = keras.Input(shape=(Z.shape[1],))
        h = inputs
        for _ in range(int(self.n_hidden_layers)):
            h = keras.layers.Dense(int(self.layer_width), activation="relu")(h)
            h = keras.layers.Dropout(float(self.dropout))(h)
        outputs = keras.layers.Dense(1, activation="sigmoid")(h)
        model = keras.Model(inputs, outputs)
        model.compile(loss="binary_crossentropy", optimizer=keras.optimizers.Adam(float(self.learning_rate)))
        model.fit(data[order], labels[order], batch_size=int(self.batch_size), epochs=int(self.epochs),
                  verbose=0, shuffle=False)
        dense = [layer for layer in model.layers if isinstance(layer, keras.layers.Dense)]
        self.weights_ = [tuple(np.asarray(w, dtype=np.float64) for w in layer.get_weights()) for layer in dense]
        self.n_features_in_ = X.shape[1]
        self.threshold_ = float(np.quantile(self._proba(Z), float(self.contamination)))
        return self

    def _proba(self, Z):
        h = Z
        for W, b in self.weights_[:-1]:
            h = np.maximum(h @ W + b, 0.0)
        W, b = self.weights_[-1]
        logit = (h @ W + b)[:, 0]
        return 1.0 / (1.0 + np.exp(-logit))

    def anomaly_score(self, X):
        """Probability that each row of X is real data: larger for normal rows."""
        check_is_fitted(self, "weights_")
        X = check_array(X, dtype=np.float64, ensure_min_samples=0)
        check_n_features(self, X)
        if X.shape[0] == 0:
            return np.empty(0)
        return self._proba(self._project(X))

    def decision_function(self, X):
        """``anomaly_score - threshold_``: larger for normal rows, negative for outliers."""
        return self.anomaly_score(X) - self.threshold_

    def predict(self, X):
        """-1 for rows below the cut (outliers), +1 otherwise."""
        return np.where(self.decision_function(X) < 0, -1, 1).astype(np.int64)
