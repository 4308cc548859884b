"""Window encoder-decoders for `EchoDetector`: networks trained to reproduce their input
windows. They are built at fit time from `input_dimension` (which the pipeline sets from its
windows), and `predict` returns the reconstruction with the shape of the input."""

import warnings

import keras
import numpy as np
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.deep_learning._base import KerasNet, _shape

__all__ = ["DNNAutoEncoder", "Seq2SeqAutoEncoder", "CNNAutoEncoder",
           "DNNVariationalAutoEncoder"]


class _AutoEncoder(KerasNet):
    """Encoder-decoder base: the target is the input itself; the network outputs the window
    flattened and `predict` gives it back in the window's shape.

    The windows are standardised before they reach the network: every window position (each
    entry of the window's shape) has the mean and standard deviation of the training windows
    at that position taken away and divided out, and `predict` turns the reconstruction back
    into the units of its input. A network with a fixed learning rate and small initial weights
    cannot learn windows of a large level (a series around 50 with an amplitude of 10) in a
    few epochs; standardised windows train in the same epochs whatever the series' units.

    Parameters
    ----------
    input_dimension : int or tuple
        Shape of one window: (columns,) or (rows, variables).
    code_size : int
        Width of the bottleneck.
    units, epochs, batch_size, learning_rate, verbose, random_state : as `KerasNet`.

    Attributes
    ----------
    window_mean_, window_scale_ : ndarray, shaped like one window
        Mean and standard deviation of the training windows per position (NaN ignored; a
        position without spread has the scale 1).
    """

    def __init__(self, input_dimension=(1,), code_size=4, units=32, epochs=30, batch_size=32,
                 learning_rate=0.005, verbose=0, random_state=0, **kwargs):
        # The output is the input window: an output dimension given (as objects restored
        # from older versions report one among their parameters) is not a second setting.
        kwargs.pop("output_dimension", None)
        super().__init__(input_dimension=input_dimension, output_dimension=input_dimension,
                         units=units, epochs=epochs, batch_size=batch_size,
                         learning_rate=learning_rate, verbose=verbose,
                         random_state=random_state, **kwargs)
        self.code_size = code_size

    @property
    def output_dimension(self):
        """The shape of one output sample: that of the input window. Not a parameter of its
        own, so that `get_params` and `clone` see only `input_dimension`."""
        return self.input_dimension

    @output_dimension.setter
    def output_dimension(self, value):
        # Set by the base constructor from input_dimension; the getter follows input_dimension.
        pass

    def set_params(self, **params):
        """Set parameters as `KerasNet` does; an `output_dimension` given (as a pipeline
        sizing its last step may give one) is dropped, the output following the input."""
        params.pop("output_dimension", None)
        return super().set_params(**params)

    def _output_size(self):
        return int(np.prod(_shape(self.input_dimension)))

    def _check_windows(self, X, method):
        """Refuses windows of another shape than `input_dimension` with a ValueError saying
        which setting fits them (Keras would fail later with a broadcast error)."""
        expected = _shape(self.input_dimension)
        window = tuple(int(v) for v in X.shape[1:])
        if window == expected:
            return
        if window:
            fix = ("set input_dimension=%r, the shape of one window (EchoDetector sets it from "
                   "its window step)" % (window,))
        else:
            fix = "give X as rows of windows, of shape (n_windows,) + %r" % (expected,)
        raise ValueError(
            "%s.%s: X of shape %s holds windows of shape %s, but input_dimension=%r builds a "
            "network for windows of shape %s; %s"
            % (type(self).__name__, method, X.shape, window, self.input_dimension, expected, fix))

    def _standardise(self, X):
        X = np.asarray(X, dtype=np.float64)
        mean = getattr(self, "window_mean_", None)
        if mean is None:  # fitted before the windows were standardised
            return X.astype(np.float32)
        return ((X - mean) / self.window_scale_).astype(np.float32)

    def fit(self, X, y=None, val_data=None, **kwargs):
        """Fit to reproduce X.

        Parameters
        ----------
        X : array-like of shape (n_windows, ...) matching `input_dimension`
            Training windows, in the series' units.
        y : array-like, optional
            The same windows (the pipeline passes them again); X is used when left out.
        val_data : array-like, optional
            Validation windows, in the series' units.

        Returns
        -------
        The fitted network.

        Raises
        ------
        ValueError
            When the shape of one window (X.shape[1:]) is not `input_dimension`, before any
            network is built.
        """
        X = np.asarray(X, dtype=np.float64)
        self._check_windows(X, "fit")
        with warnings.catch_warnings():
            # an all-NaN position has no statistics; it keeps the mean 0 and the scale 1
            warnings.simplefilter("ignore", category=RuntimeWarning)
            mean = np.nanmean(X, axis=0)
            scale = np.nanstd(X, axis=0)
        self.window_mean_ = np.where(np.isfinite(mean), mean, 0.0)
        self.window_scale_ = np.where(np.isfinite(scale) & (scale > 0), scale, 1.0)
        Z = self._standardise(X)
        target = Z if y is None else self._standardise(y)
        return super().fit(Z, target, val_data=val_data, **kwargs)

    def _validation(self, val_data):
        v = self._standardise(val_data)
        return v, v.reshape(len(v), -1)

    def predict(self, X, **kwargs):
        """Reconstruction of the windows X, in their shape and units."""
        X = np.asarray(X, dtype=np.float64)
        check_is_fitted(self, "model_")
        self._check_windows(X, "predict")
        # the batch size of inference changes nothing but speed
        out = np.asarray(keras.Model.predict(self.model_, self._standardise(X), verbose=0,
                                             batch_size=max(int(self.batch_size or 32), 4096)))
        out = out.reshape(X.shape).astype(np.float64)
        if getattr(self, "window_mean_", None) is None:
            return out
        return out * self.window_scale_ + self.window_mean_

    def str(self):
        return "%s(input_dimension=%r, code_size=%r, units=%r, epochs=%r)" % (
            type(self).__name__, self.input_dimension, self.code_size, self.units, self.epochs)


class DNNAutoEncoder(_AutoEncoder):
    """Dense encoder-decoder on the flattened window."""

    def _layers(self, keras, inputs):
        x = keras.layers.Flatten()(inputs)
        x = keras.layers.Dense(self.units, activation="relu")(x)
        x = keras.layers.Dense(self.code_size, activation="relu")(x)
        x = keras.layers.Dense(self.units, activation="relu")(x)
        return keras.layers.Dense(self._output_size())(x)


class Seq2SeqAutoEncoder(_AutoEncoder):
    """LSTM encoder to a code vector, repeated over the rows and decoded by an LSTM."""

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        rows, variables = int(x.shape[1]), int(x.shape[2])
        code = keras.layers.LSTM(self.code_size)(x)
        x = keras.layers.RepeatVector(rows)(code)
        x = keras.layers.LSTM(self.units, return_sequences=True)(x)
        x = keras.layers.TimeDistributed(keras.layers.Dense(variables))(x)
        return keras.layers.Flatten()(x)


class CNNAutoEncoder(_AutoEncoder):
    """1-D convolutions that halve the rows down to `code_size` channels, and transposed
    convolutions back to the rows and variables of the window."""

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        rows, variables = int(x.shape[1]), int(x.shape[2])
        kernel = min(3, rows)
        x = keras.layers.Conv1D(self.units, kernel, strides=2, padding="same",
                                activation="relu")(x)
        x = keras.layers.Conv1D(self.code_size, kernel, padding="same", activation="relu")(x)
        x = keras.layers.Conv1DTranspose(self.units, kernel, strides=2, padding="same",
                                         activation="relu")(x)
        extra = int(x.shape[1]) - rows
        if extra:
            x = keras.layers.Cropping1D((0, extra))(x)
        x = keras.layers.Conv1D(variables, kernel, padding="same")(x)
        return keras.layers.Flatten()(x)


@keras.saving.register_keras_serializable(package="quilta_ts_libs")
class GaussianCode(keras.layers.Layer):
    """Variational code: draws z = mean + exp(log_var / 2) * noise while training (the mean
    otherwise) and adds the KL divergence from the standard normal to the model's loss."""

    def __init__(self, kl_weight=1.0, seed=0, **kwargs):
        super().__init__(**kwargs)
        self.kl_weight = kl_weight
        self.seed = seed
        self.noise = keras.random.SeedGenerator(seed)

    def call(self, inputs, training=None):
        mean, log_var = inputs
        kl = -0.5 * keras.ops.mean(
            keras.ops.sum(1.0 + log_var - keras.ops.square(mean) - keras.ops.exp(log_var),
                          axis=-1))
        self.add_loss(self.kl_weight * kl)
        if not training:
            return mean
        eps = keras.random.normal(keras.ops.shape(mean), seed=self.noise)
        return mean + keras.ops.exp(0.5 * log_var) * eps

    def get_config(self):
        config = super().get_config()
        config.update({"kl_weight": self.kl_weight, "seed": self.seed})
        return config


class DNNVariationalAutoEncoder(_AutoEncoder):
    """Dense variational encoder-decoder; its loss is the reconstruction error plus
    `kl_weight` times the KL term of the code. `predict` decodes the code's mean."""

    def __init__(self, input_dimension=(1,), code_size=4, units=32, kl_weight=0.01, epochs=30,
                 batch_size=32, learning_rate=0.005, verbose=0, random_state=0, **kwargs):
        super().__init__(input_dimension=input_dimension, code_size=code_size, units=units,
                         epochs=epochs, batch_size=batch_size, learning_rate=learning_rate,
                         verbose=verbose, random_state=random_state, **kwargs)
        self.kl_weight = kl_weight

    def _layers(self, keras, inputs):
        x = keras.layers.Flatten()(inputs)
        x = keras.layers.Dense(self.units, activation="relu")(x)
        mean = keras.layers.Dense(self.code_size)(x)
        log_var = keras.layers.Dense(self.code_size)(x)
        seed = 0 if self.random_state is None else int(self.random_state)
        z = GaussianCode(kl_weight=self.kl_weight, seed=seed)([mean, log_var])
        x = keras.layers.Dense(self.units, activation="relu")(z)
        return keras.layers.Dense(self._output_size())(x)
