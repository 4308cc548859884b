"""Layer configuration read from JSON objects and files."""

import json

import pytest

from quilta_ts_libs.deps.pavi.ml.dl.config import Config, Layer

LAYERS = [{"type": "LSTM", "units": 100}, {"type": "BidirectionalLSTM", "units": 80, "dropout": 0.1}]


def _config(**top):
    config = Config()
    config.from_json_dict({"layers": LAYERS, **top})
    return config


@pytest.mark.parametrize(
    "top, expected",
    [
        ({"prediction_type": "value"}, (1, 1, None, None)),
        ({"prediction_type": "distribution"}, (1, 1, None, 10)),
        # Only the exact spelling gets the default bucket count.
        ({"prediction_type": "Distribution"}, (1, 1, None, None)),
        ({"prediction_type": "value", "distribution_buckets": 7}, (1, 1, None, 7)),
        ({"prediction_type": "distribution", "num_classes": 4, "num_features": 6, "prediction_length": 3},
         (6, 3, 4, 10)),
        ({"prediction_type": "attention"}, (1, 1, None, None)),
    ],
)
def test_optional_keys_and_their_defaults(top, expected):
    config = _config(**top)
    got = (config.num_features, config.prediction_length, config.num_classes, config.distribution_buckets)
    assert got == expected
    assert config.prediction_type == top["prediction_type"]


def test_layers_keep_their_order_and_optional_fractions():
    raw = {"layers": LAYERS + [{"type": "LSTM", "units": 5, "dropout": None, "recurrent_dropout": 0.2}],
           "prediction_type": "value", "attention_units": 20}
    config = Config()
    config.from_json_dict(raw)
    assert config.configs is raw  # kept, not copied: further keys are read there
    assert [(l.type, l.units, l.dropout, l.recurrent_dropout) for l in config.layers] == [
        ("LSTM", 100, None, None), ("BidirectionalLSTM", 80, 0.1, None), ("LSTM", 5, None, 0.2)]
    assert [str(l) for l in config.layers] == ["LSTM 100", "BidirectionalLSTM 80", "LSTM 5"]
    empty = Config()
    empty.from_json_dict({"layers": [], "prediction_type": "value"})
    assert empty.layers == []


def test_second_object_replaces_the_required_keys_and_keeps_the_sizes():
    config = _config(prediction_type="classification", num_features=3, num_classes=5, prediction_length=2,
                     distribution_buckets=4)
    config.from_json_dict({"layers": [{"type": "LSTM", "units": 7}], "prediction_type": "value"})
    assert [str(l) for l in config.layers] == ["LSTM 7"]
    assert (config.prediction_type, config.num_features, config.num_classes, config.prediction_length,
            config.distribution_buckets) == ("value", 3, 5, 2, 4)
    config.from_json_dict({"layers": [], "prediction_type": "distribution", "distribution_buckets": None})
    assert config.distribution_buckets is None  # a given null is kept
    config.from_json_dict({"layers": [], "prediction_type": "distribution"})
    assert config.distribution_buckets == 10


@pytest.mark.parametrize(
    "raw, missing, layers_kept",
    [
        ({"prediction_type": "value"}, "layers", True),
        # The layers are complete: they are taken before the prediction type is looked up.
        ({"layers": [{"type": "LSTM", "units": 3}]}, "prediction_type", False),
        ({"layers": [{"type": "LSTM", "units": 3}, {"type": "LSTM"}], "prediction_type": "value"}, "units", True),
        ({"layers": [{"units": 3}], "prediction_type": "value"}, "type", True),
    ],
)
def test_missing_required_key_fails_and_keeps_incomplete_layers_out(raw, missing, layers_kept):
    config = _config(prediction_type="value")
    before = config.layers
    with pytest.raises(KeyError, match=missing):
        config.from_json_dict(raw)
    assert (config.layers is before) == layers_kept
    assert config.prediction_type == "value"
    assert config.configs is raw  # replaced first


def test_from_json_reads_a_file_and_leaves_the_config_on_bad_text(tmp_path):
    path = tmp_path / "layers.json"
    path.write_text(json.dumps({"layers": LAYERS, "prediction_type": "ad", "num_features": 2}))
    config = Config()
    config.from_json(str(path))
    assert (len(config.layers), config.prediction_type, config.num_features) == (2, "ad", 2)
    bad = tmp_path / "bad.json"
    bad.write_text("{not json")
    fresh = Config()
    with pytest.raises(json.JSONDecodeError):
        fresh.from_json(str(bad))
    assert (fresh.configs, fresh.layers) == ({}, [])
    with pytest.raises(FileNotFoundError):
        fresh.from_json(str(tmp_path / "absent.json"))
    assert Layer({"type": "LSTM", "units": 3}).dropout is None
