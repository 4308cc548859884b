"""Multivariate attention maps: configuration, the regrouping of prepared windows and the arrays
the networks train on here; the networks themselves in the attention child interpreter."""

import importlib

import numpy as np
import pytest

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs.deps.pavi.ml.dl.config import Config

pytestmark = pytest.mark.slow

module = importlib.import_module("quilta_ts_libs.deps.pavi.ml.dl.multivariate_focus")
MTSAttention = module.MTSAttention


def _mts(**series):
    return pavi.multi_time_series({
        key: pavi.observations(np.arange(len(v)), np.asarray(v, dtype=np.float64)).to_time_series()
        for key, v in series.items()})


def _with_examples(examples, timesteps):
    """An object whose prepared windows are `examples` (the engine's preparation bypassed)."""
    focus = MTSAttention.__new__(MTSAttention)
    focus.prepared_features, focus.timesteps = examples, timesteps
    return focus


def test_default_configuration_is_new_each_time():
    mts = _mts(a=np.arange(10.0))
    first, second = MTSAttention(mts, 3, 1), MTSAttention(mts, 3, 1)
    assert [(l.type, l.units) for l in first.config.layers] == [("LSTM", 128), ("LSTM", 240), ("LSTM", 128)]
    assert (first.config.configs["attention_units"], first.config.configs["prediction_type"]) == (20, "attention")
    assert first.config is not second.config
    given = Config()
    assert MTSAttention(mts, 3, 1, given).config is given


@pytest.mark.parametrize("timesteps, rate, expected", [(1, 3, (0, 3, (1, 3), (0, 0))), (4, 5, (15, 5, (16, 20), (0, 15)))])
def test_window_deltas(monkeypatch, timesteps, rate, expected):
    seen = []
    monkeypatch.setattr(module.TrainingExamples, "prepare_predictions",
                        staticmethod(lambda **kwargs: seen.append(kwargs) or []))
    mts = _mts(a=[1.0])
    MTSAttention(mts, timesteps, rate)
    got = seen[0]
    assert got["data_time_series"] is mts
    assert (got["left_delta"], got["right_delta"], got["label_range"], got["feature_range"]) == expected


def test_prepared_windows_of_the_engine():
    focus = MTSAttention(_mts(a=np.arange(6.0), b=10 + np.arange(6.0)), 3, 1)
    features, labels = focus.__flatten_mts__()
    np.testing.assert_array_equal(features[1], [[10, 11, 12], [11, 12, 13], [12, 13, 14]])
    np.testing.assert_array_equal(labels[0][:, 0], [3, 4, 5])
    assert features.dtype == np.float32 and features.shape == (2, 3, 3) and labels.shape == (2, 3, 1)


def test_flatten_groups_interleaved_keys_and_drops_unusable_windows():
    examples = [
        ("A", [1.0], [1.0, 2.0]), ("B", [5.0], [5.0, 6.0]),
        ("A", [2.0, 3.0], [9.0, 9.0]),  # two labels
        ("B", [7.0], [6.0]),  # short window
        ("A", [3.0], [2.0, 3.0]), ("B", [8.0], [6.0, 7.0]),
    ]
    features, labels = _with_examples(examples, 2).__flatten_mts__()
    np.testing.assert_array_equal(features, [[[1, 2], [2, 3]], [[5, 6], [6, 7]]])
    np.testing.assert_array_equal(labels[:, :, 0], [[1, 3], [5, 8]])
    empty_features, empty_labels = _with_examples([], 2).__flatten_mts__()
    assert empty_features.size == 0 and empty_labels.size == 0
    with pytest.raises(ValueError, match="'A': 2, 'B': 1"):
        _with_examples(examples[:2] + examples[4:5], 2).__flatten_mts__()


def test_training_arrays_and_settings():
    rng = np.random.default_rng(0)
    features = rng.normal(size=(2, 3, 4)).astype(np.float32)  # K = 2, n = 3, T = 4
    labels = np.stack([np.full((3, 1), features[0].mean()), np.full((3, 1), features[1].mean())])
    x, y = module._temporal_arrays(features, labels)
    assert x.shape == (3, 4, 2) and y.shape == (3, 1, 2) and x.transpose(0, 2, 1).shape == (3, 2, 4)
    for k in range(2):
        block = features[k]
        np.testing.assert_allclose(x[:, :, k], (block - block.mean()) / block.std(), rtol=1e-5, atol=1e-6)
    np.testing.assert_allclose(y, 0.0, atol=1e-6)  # a label at its variable's mean
    ux, uy = module._univariate_arrays(features[0], labels[0])
    assert ux.shape == (3, 4, 1) and uy.shape == (3, 1, 1)
    assert module._training_settings(25, None, None) == (2, 5)
    assert module._training_settings(9, None, None) == (1, 5)
    assert module._training_settings(100, 7, 2) == (7, 2)
    assert MTSAttention(pavi.multi_time_series({}), 3, 1).get_univariate_attention() == []


def test_attention_maps(attention_report):
    got = attention_report["multivariate"]
    # 40 values, windows of 5 and the value after: 35 per series; weights over the steps.
    assert got["univariate"] == [[35, 5], [35, 5]]
    assert (got["temporal"], got["spatial"]) == ([35, 5], [35, 2])
    assert got["row_sums"] < 1e-5
    assert got["layers"] == ["InputLayer", "LSTM", "LSTM", "LSTM", "LSTMAttention", "Dropout", "Dense", "Reshape"]
    assert got["output"] == [None, 3, 2]
    assert got["sub_model_layers"] == 5  # input, three recurrent layers, attention
    assert got["sub_model_rows"] == [6, 5]
    assert (got["default_attention"], got["bilstm"]) == ("LSTMAttention", "BiLSTMAttention")
