"""Attention maps of a keyed multi-series: over the time steps of each series, over the time
steps of all series together, and over the series themselves.

Keras is imported when a network is built, not when this module is loaded.
"""

import json

import numpy as np
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.pavi.data_structures.ml.data_preparation import TrainingExamples
from quilta_ts_libs.deps.pavi.ml.dl.config import Config

_DEFAULT_CONFIG = """
{
    "layers": [
        {"type": "LSTM", "units": 128},
        {"type": "LSTM", "units": 240},
        {"type": "LSTM", "units": 128}
    ],
    "attention_units": 20,
    "prediction_type": "attention"
}
"""


def _keras():
    try:
        import keras
    except ImportError as exc:  # depends on the installation
        raise ImportError(
            "MTSAttention needs Keras on TensorFlow: install the 'dl' extra (pip install 'quilta_ts_libs[dl]')"
        ) from exc
    return keras


def _keys(mts):
    """The keys of a multi-series, whether `keys` is a sequence or a method giving one."""
    keys = mts.keys
    return list(keys() if callable(keys) else keys)


def _training_settings(n, batch_size, epochs):
    """The batch size (about a tenth of the `n` examples, at least 1) and the epochs (5) used
    when not given."""
    if batch_size is None:
        batch_size = max(1, int(n / 10))
    if epochs is None:
        epochs = 5
    return batch_size, epochs


def _usable(example, timesteps):
    return len(example[1]) == 1 and len(example[2]) == timesteps


def _univariate_arrays(feat, label):
    """(x, y): one variable's windows and labels standardised with the mean and deviation of
    all its window values; x is n x T x 1, y n x 1 x 1."""
    scaler = StandardScaler()
    n, timesteps = feat.shape
    x = scaler.fit_transform(feat.reshape(-1, 1)).reshape(n, timesteps, 1)
    y = scaler.transform(label.reshape(-1, 1)).reshape(n, 1, 1)
    return x, y


def _temporal_arrays(features, labels):
    """(x, y) from blocks of K x n x T windows and K x n x 1 labels: the variable becomes the
    last axis (x n x T x K, y n x 1 x K), each variable standardised with the mean and
    deviation of its window values."""
    num_features, n, timesteps = features.shape
    features = features.transpose(1, 2, 0)
    labels = labels.transpose(1, 2, 0)
    scaler = StandardScaler()
    x = scaler.fit_transform(features.reshape(-1, num_features)).reshape(n, timesteps, num_features)
    y = scaler.transform(labels.reshape(-1, num_features)).reshape(n, 1, num_features)
    return x, y


class MTSAttention:
    """Explains a keyed multi-series through the attention of recurrent networks trained to
    predict the value after each window.

    The constructor prepares the windows of `num_timesteps` values (every
    `mts_sampling_rate` ticks) and the value after each, once; every readout then trains new
    networks (recurrent layers of `config`, an attention layer, Dropout 0.5, Dense and Reshape)
    on the standardised windows and returns the attention weights they give those windows.

    Parameters
    ----------
    mts : MultiTimeSeries
        One series per key; each is one variable.
    num_timesteps : int
        Values per window (T).
    mts_sampling_rate : int
        Spacing of the window's values, in ticks.
    config : Config or None
        The layer configuration; None gives three LSTM layers of 128, 240 and 128 units and
        ``LSTMAttention`` of 20 units.
    """

    def __init__(self, mts, num_timesteps, mts_sampling_rate, config=None):
        self.mts = mts
        self.timesteps = num_timesteps
        self.sampling_rate = mts_sampling_rate
        r, t = self.sampling_rate, self.timesteps
        self.prepared_features = TrainingExamples.prepare_predictions(
            data_time_series=mts,
            left_delta=r * (t - 1),
            right_delta=r,
            label_range=(r * (t - 1) + 1, r * t),
            feature_range=(0, r * (t - 1)),
        )
        self.config = config if config is not None else MTSAttention.__get_default_config__()

    @staticmethod
    def __get_default_config__():
        """A new default configuration (three LSTM layers, attention units 20)."""
        config = Config()
        config.from_json_dict(json.loads(_DEFAULT_CONFIG))
        return config

    @staticmethod
    def __get_layer__(layer):
        """An LSTM returning whole sequences ("LSTM"), the same inside ``Bidirectional``
        ("BidirectionalLSTM"), or None for another type."""
        layers = _keras().layers
        if layer.type == "LSTM":
            return layers.LSTM(layer.units, return_sequences=True)
        if layer.type == "BidirectionalLSTM":
            return layers.Bidirectional(layers.LSTM(layer.units, return_sequences=True))
        return None

    @staticmethod
    def __build_model_layers__(config, input, pred_len, num_features):  # noqa: A002
        """The network's output tensor on `input`: the recurrent layers of `config`, the
        attention layer (``LSTMAttention`` of configs "attention_units" when that key is
        present, else ``BiLSTMAttention``), Dropout 0.5, Dense(`pred_len` x `num_features`,
        linear) and Reshape((`pred_len`, `num_features`))."""
        from quilta_ts_libs.deps.pavi.ml.dl.attention import BiLSTMAttention, LSTMAttention

        layers = _keras().layers
        x = input
        for entry in config.layers:
            recurrent = MTSAttention.__get_layer__(entry)
            if recurrent is None:
                raise TypeError(f"unknown recurrent layer type {entry.type!r}: expected 'LSTM' or "
                                "'BidirectionalLSTM'")
            x = recurrent(x)
        if "attention_units" in config.configs:
            attention = LSTMAttention(units=config.configs["attention_units"])
        else:
            attention = BiLSTMAttention(return_attention=True)
        x, _weights = attention(x)
        x = layers.Dropout(0.5)(x)
        x = layers.Dense(units=pred_len * num_features, activation="linear")(x)
        return layers.Reshape((pred_len, num_features))(x)

    def __flatten_mts__(self):
        """(features, labels): the usable windows grouped by key in order of first appearance,
        K x n x T and K x n x 1 float32 arrays.

        Raises
        ------
        ValueError
            Keys with unequal numbers of usable windows (they make no three-dimensional array).
        """
        by_key = {}
        for example in self.prepared_features:
            by_key.setdefault(example[0], []).append((example[1], example[2]))
        features, labels = [], []
        for pairs in by_key.values():
            kept = [(label, feature) for label, feature in pairs
                    if len(label) == 1 and len(feature) == self.timesteps]
            features.append(np.array([feature for _, feature in kept]).astype(np.float32).reshape(-1, self.timesteps))
            labels.append(np.array([label for label, _ in kept]).astype(np.float32).reshape(-1, 1))
        counts = {key: len(f) for key, f in zip(by_key, features)}
        if len(set(counts.values())) > 1:
            raise ValueError("the series have unequal numbers of usable windows, so they make no "
                             f"multivariate example: {counts}")
        return np.array(features), np.array(labels)

    def _train(self, x, y, pred_len, num_features, batch_size, epochs):
        keras = _keras()
        input = keras.Input(shape=x.shape[1:])  # noqa: A001
        out = MTSAttention.__build_model_layers__(self.config, input, pred_len, num_features)
        model = keras.Model(input, out)
        model.compile(optimizer="adam", loss="mse")
        model.fit(x, y, batch_size=batch_size, epochs=epochs, shuffle=True, verbose=0)
        return model

    def get_univariate_attention(self, batch_size=None, epochs=None):
        """
        :return: list of attentions for each of the values in the input timeseries

        One network per key of `mts`, trained to predict the key's next value from its own
        window; each map has one row per window and one weight per time step. Without
        `batch_size` about a tenth of that key's windows (at least one); without `epochs`, 5.
        """
        attentions = []
        for key in _keys(self.mts):
            kept = [e for e in self.prepared_features if e[0] == key and _usable(e, self.timesteps)]
            feat = np.array([e[2] for e in kept]).astype(np.float32).reshape(-1, self.timesteps)
            label = np.array([e[1] for e in kept]).astype(np.float32).reshape(-1, 1)
            batch, rounds = _training_settings(len(feat), batch_size, epochs)
            x, y = _univariate_arrays(feat, label)
            model = self._train(x, y, 1, 1, batch, rounds)
            attentions.append(self.get_attention_map(model, x))
        return attentions

    def get_mts_temporal_attention(self, batch_size=None, epochs=None):
        """The attention over the T time steps of one network that predicts every variable's
        next value from all of them: one row per window."""
        num_features = len(_keys(self.mts))
        x, y = _temporal_arrays(*self.__flatten_mts__())
        batch_size, epochs = _training_settings(len(x), batch_size, epochs)
        model = self._train(x, y, 1, num_features, batch_size, epochs)
        return self.get_attention_map(model, x)

    def get_mts_spatial_attention(self, batch_size=None, epochs=None):
        """The attention over the K variables (in the order of first appearance of their
        windows) of one network whose steps are the variables: one row per window."""
        num_features = len(_keys(self.mts))
        x, y = _temporal_arrays(*self.__flatten_mts__())
        batch_size, epochs = _training_settings(len(x), batch_size, epochs)
        x = x.transpose(0, 2, 1)
        model = self._train(x, y, 1, num_features, batch_size, epochs)
        return self.get_attention_map(model, x)

    def get_attention_map(self, model, input):  # noqa: A002
        """The attention weights that `model` (built by ``__build_model_layers__``) gives
        `input`: one row per input row."""
        keras = _keras()
        att_model_output = model.layers[:-3]
        att_model = keras.Model(model.inputs, att_model_output[-1].output)
        att_model.compile(optimizer=keras.optimizers.Adam(), loss="mse")
        return att_model.predict(input, verbose=0)[1]
