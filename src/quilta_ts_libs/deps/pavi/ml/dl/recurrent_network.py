"""A stack of LSTM layers and a prediction head built from a layer configuration (Keras)."""


def _keras():
    try:
        import keras
    except ImportError as exc:  # depends on the installation
        raise ImportError(
            "the recurrent networks need Keras on TensorFlow: install the 'dl' extra "
            "(pip install 'quilta_ts_libs[dl]')"
        ) from exc
    return keras


class RecurrentNetwork:
    """A compiled Keras ``Sequential`` network: one recurrent layer per layer of the
    configuration, then the head of its prediction type.

    ====================  =====================================================  ======================
    prediction type       head                                                   loss (metrics)
    ====================  =====================================================  ======================
    "ad"                  Dense(2, sigmoid)                                      binary cross-entropy
                                                                                 (accuracy)
    "classification"      Dense(num_classes, softmax)                            categorical
                                                                                 cross-entropy
                                                                                 (accuracy)
    "value"               Dense(num_features * prediction_length, linear),       mean squared error
                          Reshape((prediction_length, num_features))
    "distribution"        Dense(num_features * distribution_buckets *            categorical
                          prediction_length), Reshape((prediction_length,        cross-entropy
                          num_features, distribution_buckets)), softmax
    ====================  =====================================================  ======================

    Every network is compiled with the "adam" optimizer. No input shape is declared: the
    network takes it from the first array it sees (samples, time steps, variables).

    Parameters
    ----------
    config : Config
        The layer configuration; read while building, not kept.

    Raises
    ------
    ValueError
        An unknown prediction type.
    IndexError
        A configuration without layers.
    """

    def __init__(self, config):
        self.model = RecurrentNetwork.__build_model__(config)

    @staticmethod
    def __build_model__(config):
        """The compiled network for `config`."""
        keras = _keras()
        model = keras.Sequential()
        for layer in config.layers[:-1]:
            model.add(RecurrentNetwork.__get_layer__(layer))
        model.add(RecurrentNetwork.__get_layer__(config.layers[-1], True))
        layers = keras.layers
        if config.prediction_type == "ad":
            model.add(layers.Dense(2, activation="sigmoid"))
            model.compile(optimizer="adam", loss="binary_crossentropy", metrics=["accuracy"])
        elif config.prediction_type == "classification":
            model.add(layers.Dense(config.num_classes, activation="softmax"))
            model.compile(optimizer="adam", loss="categorical_crossentropy", metrics=["accuracy"])
        elif config.prediction_type == "value":
            model.add(layers.Dense(config.num_features * config.prediction_length, activation="linear"))
            model.add(layers.Reshape((config.prediction_length, config.num_features)))
            model.compile(optimizer="adam", loss="mse")
        elif config.prediction_type == "distribution":
            model.add(layers.Dense(config.num_features * config.distribution_buckets * config.prediction_length))
            model.add(layers.Reshape((config.prediction_length, config.num_features, config.distribution_buckets)))
            model.add(layers.Activation("softmax"))
            model.compile(optimizer="adam", loss="categorical_crossentropy")
        else:
            raise ValueError(
                f"unknown prediction type {config.prediction_type!r}: expected 'ad', 'classification', "
                "'value' or 'distribution'"
            )
        return model

    @staticmethod
    def __get_layer__(layer, last=False):
        """The recurrent layer for `layer` ("LSTM" or "BidirectionalLSTM"; None for another
        type): it returns whole sequences unless it is the `last` one."""
        layers = _keras().layers
        dropout = 0.0 if layer.dropout is None else layer.dropout
        recurrent_dropout = 0.0 if layer.recurrent_dropout is None else layer.recurrent_dropout

        def lstm():
            if last:
                return layers.LSTM(layer.units, dropout=dropout, recurrent_dropout=recurrent_dropout)
            return layers.LSTM(layer.units, return_sequences=True, dropout=dropout,
                               recurrent_dropout=recurrent_dropout)

        if layer.type == "LSTM":
            return lstm()
        if layer.type == "BidirectionalLSTM":
            return layers.Bidirectional(lstm())
        return None

    def train(self, x, y, batch_size, epochs, shuffle=True):
        """Train on inputs `x` and targets `y` (``fit`` of the network, continuing from the
        current weights)."""
        self.model.fit(x, y, batch_size=batch_size, epochs=epochs, shuffle=shuffle)

    def predict(self, x):
        """The network's output for `x`: samples first, then the head's output shape."""
        return self.model.predict(x, verbose=0)

    def eval(self, x, y, batch_size):
        """The loss of the network on (`x`, `y`), with the accuracy for the "ad" and
        "classification" heads (a list [loss, accuracy])."""
        return self.model.evaluate(x, y, batch_size=batch_size, verbose=0)

    def save(self, path):
        """Save the whole network at `path` (Keras's format: the path ends in ".keras" or
        ".h5", else ``ValueError``)."""
        self.model.save(path)

    @staticmethod
    def load(path):
        """The Keras network saved at `path` (not a ``RecurrentNetwork``)."""
        return _keras().models.load_model(path)

    def get_model(self):
        """The Keras network."""
        return self.model
