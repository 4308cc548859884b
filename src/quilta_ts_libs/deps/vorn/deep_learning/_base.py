"""Common ground of the networks: a scikeras regressor built at fit time from its
`input_dimension` and `output_dimension`, seeded, compiled with the mean squared error."""

import numpy as np
from scikeras.wrappers import KerasRegressor


def _shape(dimension):
    if isinstance(dimension, (int, np.integer)):
        return (int(dimension),)
    shape = tuple(int(v) for v in dimension)
    if not shape or min(shape) < 1:
        raise ValueError("a network dimension must hold positive sizes, got %r" % (dimension,))
    return shape


class KerasNet(KerasRegressor):
    """Base of the networks. Subclasses give `_layers(keras, inputs)` returning the output
    tensor; the wrapper builds, compiles and seeds the model when it is fitted.

    Parameters
    ----------
    input_dimension : int or tuple
        Shape of one input sample: (columns,) for flat windows, (rows, variables) for tensors.
    output_dimension : int or tuple
        Shape of one output sample.
    units : int
        Width of the hidden layers.
    epochs, batch_size, learning_rate, verbose, random_state :
        Training settings; `random_state` seeds Keras, NumPy and Python before the model is
        built, so that a fit is repeatable.
    """

    def __init__(self, input_dimension=(1,), output_dimension=1, units=32, epochs=20,
                 batch_size=32, learning_rate=0.005, verbose=0, random_state=0, **kwargs):
        super().__init__(**kwargs)
        self.input_dimension = input_dimension
        self.output_dimension = output_dimension
        self.units = units
        self.epochs = epochs
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.verbose = verbose
        self.random_state = random_state

    def _keras_build_fn(self):
        import keras

        if self.random_state is not None:
            keras.utils.set_random_seed(int(self.random_state))
        inputs = keras.Input(shape=_shape(self.input_dimension))
        outputs = self._layers(keras, inputs)
        model = keras.Model(inputs, outputs, name=type(self).__name__)
        model.compile(loss="mse", optimizer=keras.optimizers.Adam(self.learning_rate))
        # The optimizer's slots are made now, from the built model's weights: made while the
        # first training step is traced, they would have that step traced a second time.
        model.optimizer.build(model.trainable_variables)
        return model

    def _output_size(self):
        return int(np.prod(_shape(self.output_dimension)))

    def _sequence(self, keras, inputs):
        """Inputs as (rows, variables): flat windows become one variable."""
        if len(inputs.shape) == 2:
            return keras.layers.Reshape((inputs.shape[1], 1))(inputs)
        return inputs

    def fit(self, X, y, val_data=None, **kwargs):
        """Fit on X and y. `val_data` is validation data handed to Keras: a pair (X, y), or
        for the encoder-decoders the validation windows alone."""
        y = np.asarray(y, dtype=np.float32)
        y2 = y.reshape(len(y), -1) if y.ndim > 2 else y
        if val_data is not None:
            kwargs["validation_data"] = self._validation(val_data)
        return super().fit(np.asarray(X, dtype=np.float32), y2, **kwargs)

    def _validation(self, val_data):
        if not (isinstance(val_data, tuple) and len(val_data) == 2):
            raise ValueError("val_data must be the pair (X, y)")
        vx, vy = (np.asarray(v, dtype=np.float32) for v in val_data)
        return vx, (vy.reshape(len(vy), -1) if vy.ndim > 2 else vy)

    def predict(self, X, **kwargs):
        out = np.asarray(super().predict(np.asarray(X, dtype=np.float32), **kwargs))
        shape = _shape(self.output_dimension)
        return out.reshape((len(out),) + shape) if len(shape) > 1 else out

    def score(self, X, y, sample_weight=None):
        """The coefficient of determination (R²) of the network's predictions of `X` against
        `y`, a target of any numeric dtype (float64 among them, as scikit-learn's searches hand
        it, although the network trains on float32), averaged over the outputs, samples of more
        than two dimensions flattened as fit flattens them."""
        y = np.asarray(y, dtype=np.float64)
        y = y.reshape(len(y), -1) if y.ndim > 2 else y
        if sample_weight is not None:
            X, y, sample_weight = self._validate_sample_weight(X=X, y=y, sample_weight=sample_weight)
        predicted = np.asarray(self.predict(X))
        predicted = predicted.reshape(len(predicted), -1) if predicted.ndim > 2 else predicted
        return float(self.scorer(y, predicted, sample_weight=sample_weight))

    def str(self):
        """Printable description: the class and its network settings."""
        return "%s(input_dimension=%r, output_dimension=%r, units=%r, epochs=%r)" % (
            type(self).__name__, self.input_dimension, self.output_dimension, self.units,
            self.epochs)
