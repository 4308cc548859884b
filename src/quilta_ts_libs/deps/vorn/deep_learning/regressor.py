"""Forecasting regressors: dense, recurrent, convolutional and dilated causal convolutional
networks taking `input_dimension`, `output_dimension` and `verbose`, for use as the last step of
a `Forecaster`, which sizes them to its windows."""

from quilta_ts_libs.deps.vorn.deep_learning._base import KerasNet

__all__ = [
    "DNNRegressor", "DeepDNNRegressor", "SimpleLSTMRegressor", "DeepLSTMRegressor",
    "SimpleCNNRegressor", "DeepCNNRegressor", "WaveNetRegressor", "SeriesNetRegressor",
]


class DNNRegressor(KerasNet):
    """One hidden dense layer on the flattened window."""

    depth = 1

    def _layers(self, keras, inputs):
        x = keras.layers.Flatten()(inputs)
        for _ in range(self.depth):
            x = keras.layers.Dense(self.units, activation="relu")(x)
        return keras.layers.Dense(self._output_size())(x)


class DeepDNNRegressor(DNNRegressor):
    """Three hidden dense layers on the flattened window."""

    depth = 3


class SimpleLSTMRegressor(KerasNet):
    """One LSTM layer over the rows of the window."""

    depth = 1

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        for i in range(self.depth):
            x = keras.layers.LSTM(self.units, return_sequences=i < self.depth - 1)(x)
        return keras.layers.Dense(self._output_size())(x)


class DeepLSTMRegressor(SimpleLSTMRegressor):
    """Two stacked LSTM layers."""

    depth = 2


class SimpleCNNRegressor(KerasNet):
    """One 1-D convolution over the rows of the window, then a dense output."""

    depth = 1

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        kernel = min(3, int(x.shape[1]))
        for _ in range(self.depth):
            x = keras.layers.Conv1D(self.units, kernel, padding="same", activation="relu")(x)
        x = keras.layers.Flatten()(x)
        return keras.layers.Dense(self._output_size())(x)


class DeepCNNRegressor(SimpleCNNRegressor):
    """Two stacked 1-D convolutions."""

    depth = 2


class WaveNetRegressor(KerasNet):
    """Dilated causal convolutions (dilation 1, 2, 4, 8) with gated activations and residual
    connections; the last row's features give the forecast."""

    dilations = (1, 2, 4, 8)

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        x = keras.layers.Conv1D(self.units, 1, padding="causal")(x)
        for rate in self.dilations:
            tanh = keras.layers.Conv1D(self.units, 2, dilation_rate=rate, padding="causal",
                                       activation="tanh")(x)
            gate = keras.layers.Conv1D(self.units, 2, dilation_rate=rate, padding="causal",
                                       activation="sigmoid")(x)
            gated = keras.layers.Multiply()([tanh, gate])
            x = keras.layers.Add()([x, keras.layers.Conv1D(self.units, 1)(gated)])
        last = keras.layers.Cropping1D((int(x.shape[1]) - 1, 0))(x)
        return keras.layers.Dense(self._output_size())(keras.layers.Flatten()(last))


class SeriesNetRegressor(KerasNet):
    """Dilated causal convolution blocks whose skip outputs are summed, then a dense output
    from the whole sequence."""

    dilations = (1, 2, 4, 8)

    def _layers(self, keras, inputs):
        x = self._sequence(keras, inputs)
        skips = []
        for rate in self.dilations:
            h = keras.layers.Conv1D(self.units, 2, dilation_rate=rate, padding="causal",
                                    activation="relu")(x)
            skips.append(keras.layers.Conv1D(self.units, 1)(h))
            x = h
        x = keras.layers.Activation("relu")(keras.layers.Add()(skips))
        x = keras.layers.Conv1D(1, 1)(x)
        x = keras.layers.Flatten()(x)
        return keras.layers.Dense(self._output_size())(x)
