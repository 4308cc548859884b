"""Layer configuration of the recurrent networks, read from JSON."""

import json


class Layer:
    """One recurrent layer of a configuration.

    Built from one object of the "layers" array: "type" ("LSTM" or "BidirectionalLSTM") and
    "units" are required (``KeyError`` when absent); "dropout" and "recurrent_dropout" are
    optional fractions, None when absent or null.
    """

    def __init__(self, layer_dict):
        self.type = layer_dict["type"]
        self.units = layer_dict["units"]
        self.dropout = None
        self.recurrent_dropout = None
        if "dropout" in layer_dict:
            self.dropout = layer_dict["dropout"]
        if "recurrent_dropout" in layer_dict:
            self.recurrent_dropout = layer_dict["recurrent_dropout"]

    def __str__(self):
        return self.type + " " + str(self.units)


class Config:
    """A recurrent network described before it exists: its layers, its prediction type and
    the sizes of its output.

    The JSON form is one object, for example::

        {
            "layers": [
                {"type": "LSTM", "units": 100},
                {"type": "LSTM", "units": 80},
                {"type": "LSTM", "units": 70}
            ],
            "prediction_type": "distribution",
            "num_features": 6,
            "distribution_buckets": 10,
            "num_classes": 10
        }

    A layer type is either "LSTM" or "BidirectionalLSTM" (with optional "dropout" and
    "recurrent_dropout" fractions). The prediction type is one of "value", "distribution",
    "ad" and "classification"; "distribution_buckets" is used with "distribution" (10 when
    absent) and "num_classes" with "classification". "num_features" (1) is the number of
    variables per time step and "prediction_length" (1) the number of steps predicted.

    Only the presence of "layers", "prediction_type" and each layer's "type" and "units" is
    checked (``KeyError``); values are stored as the JSON reader gives them, and an unknown
    type is refused only when a network is built. Every other key stays in `configs`.
    """

    def __init__(self):
        self.configs = {}
        self.layers = []
        self.prediction_type = "value"
        self.num_features = 1
        self.distribution_buckets = None
        self.num_classes = None
        self.prediction_length = 1

    def from_json(self, json_path):
        """Fill the configuration from the JSON file at `json_path` (read as text)."""
        with open(json_path) as f:
            configs = json.load(f)
        self.from_json_dict(configs)

    def from_json_dict(self, json_dict):
        """Fill the configuration from a parsed JSON object (kept as `configs`, not copied).

        Optional keys that are absent leave their attributes as they were; `layers` changes
        only when every layer object is complete.
        """
        self.configs = json_dict
        layers = [Layer(layer) for layer in self.configs["layers"]]
        self.layers = layers
        self.prediction_type = self.configs["prediction_type"]
        if "num_features" in self.configs:
            self.num_features = self.configs["num_features"]
        if "distribution_buckets" in self.configs:
            self.distribution_buckets = self.configs["distribution_buckets"]
        elif self.prediction_type == "distribution":
            self.distribution_buckets = 10
        if "num_classes" in self.configs:
            self.num_classes = self.configs["num_classes"]
        if "prediction_length" in self.configs:
            self.prediction_length = self.configs["prediction_length"]
