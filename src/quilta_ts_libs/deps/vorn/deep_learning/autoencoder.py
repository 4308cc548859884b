"""Window encoder-decoders for `EchoDetector`: networks trained to reproduce their input
windows. They are built at fit time from `input_dimension` (which the pipeline sets from its
windows), and `predict` returns the reconstruction with the shape of the input."""

import keras
import numpy as np
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.deep_learning._base import KerasNet, _shape

__all__ = ["DNNAutoEncoder", "Seq2SeqAutoEncoder", "CNNAutoEncoder",
           "DNNVariationalAutoEncoder"]


class _AutoEncoder(KerasNet):
    """Encoder-decoder base: the target is the input itself; the network outputs the window
    flattened and `predict` gives it back in the window's shape.

    Parameters
    ----------
    input_dimension : int or tuple
        Shape of one window: (columns,) or (rows, variables).
    code_size : int
        Width of the bottleneck.
    units, epochs, batch_size, learning_rate, verbose, random_state : as `KerasNet`.
    """

    def __init__(self, input_dimension=(1,), code_size=4, units=32, epochs=30, batch_size=32,
                 learning_rate=0.005, verbose=0, random_state=0, **kwargs):
        super().__init__(input_dimension=input_dimension, output_dimension=input_dimension,
                         units=units, epochs=epochs, batch_size=batch_size,
                         learning_rate=learning_rate, verbose=verbose,
                         random_state=random_state, **kwargs)
        self.code_size = code_size

    def _output_size(self):
        return int(np.prod(_shape(self.input_dimension)))

    def fit(self, X, y=None, val_data=None, **kwargs):
        """Fit to reproduce X (`y`, when given, is the same windows); `val_data` is validation
        windows."""
        X = np.asarray(X, dtype=np.float32)
        return super().fit(X, X if y is None else y, val_data=val_data, **kwargs)

    def _validation(self, val_data):
        v = np.asarray(val_data, dtype=np.float32)
        return v, v.reshape(len(v), -1)

    def predict(self, X, **kwargs):
        X = np.asarray(X, dtype=np.float32)
        check_is_fitted(self, "model_")
        # the batch size of inference changes nothing but speed
        out = np.asarray(keras.Model.predict(self.model_, X, verbose=0,
                                             batch_size=max(int(self.batch_size or 32), 4096)))
        return out.reshape(X.shape)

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
