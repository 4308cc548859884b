"""Run by test_event_focus.py in a child interpreter, so that loading TensorFlow stays out of the
test process. Checks the attention layers' weights, builds event-sequence networks and trains
one on sequences whose label says whether a marker event occurs; prints one JSON line."""

import json
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import keras  # noqa: E402
import numpy as np  # noqa: E402

from quilta_ts_libs.deps.pavi.ml.dl.attention import BiLSTMAttention, LSTMAttention  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.dl.config import Config  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.dl.event_focus import EventFocus  # noqa: E402


def config(layers, **extra):
    c = Config()
    c.from_json_dict({"layers": layers, "prediction_type": "value", **extra})
    return c


def weights(report):
    keras.utils.set_random_seed(0)
    rng = np.random.default_rng(0)
    lengths = np.array([200, 1, 37, 0])
    x = rng.normal(size=(4, 200, 8)).astype("float32")
    mask = np.arange(200)[None, :] < lengths[:, None]
    out = {}
    for name, layer in (("lstm", LSTMAttention(units=5)), ("bilstm", BiLSTMAttention(return_attention=True))):
        context, w = layer(x, mask=mask)
        if name == "lstm":
            # Peaked scores: one step of the first row stands out and the scoring vector is
            # large, so that step takes nearly all the weight of its 200.
            peaked = x.copy()
            peaked[0, 5, :] = 10.0
            layer.set_weights([np.full((8, 5), 0.1, "float32"), np.zeros(5, "float32"), np.full(5, 100.0, "float32")])
            context, w = layer(peaked, mask=mask)
        w = np.asarray(w)
        out[name] = {
            "shapes": [list(np.shape(context)), list(w.shape)],
            "dtype": str(w.dtype),
            "padding_zero": bool(np.all(w[~mask] == 0)),
            "events_positive": bool(np.all(w[mask] > 0)),
            "sums": np.round(w.sum(axis=1), 5).tolist(),
            "peak": float(w[0].max()),
            "config": sorted(layer.get_config()),
        }
    report["weights"] = out


def networks(report):
    built = {}
    for name, c in {
        "default": config([{"type": "LSTM", "units": 3}], attention_units=0),
        "bilstm": config([{"type": "BidirectionalLSTM", "units": 2}, {"type": "BidirectionalLSTM", "units": 2}],
                         embedding_output_dim=6),
        "empty": config([], attention_units=4),
    }.items():
        model = EventFocus.__build_model__(c, 10, 7)
        layers = model.layers
        built[name] = {"classes": [type(l).__name__ for l in layers],
                       "embedding": layers[1].output_dim,
                       "attention": type(layers[-3]).__name__}
    try:
        EventFocus.__build_model__(config([{"type": "lstm", "units": 3}]), 10, 7)
        built["lower_case"] = None
    except TypeError:
        built["lower_case"] = "TypeError"
    import tensorflow as tf

    focus = EventFocus()
    padded = keras.utils.pad_sequences([[1, 2, 3], [4, 1], [2]], padding="post")
    dataset = tf.data.Dataset.from_tensor_slices((padded, np.array([0, 1, 0]))).batch(2)
    first = focus.fit(config([], attention_units=2), dataset, 3, 5, epochs=3)
    second = focus.fit(config([], attention_units=2), dataset, 3, 5)
    built["fit"] = {"returns_model": second is focus.model and first is not second,
                    "epochs": [len(first.history.epoch), len(second.history.epoch)],
                    "max_sequence_len": focus.max_sequence_len}
    report["networks"] = built


def learning(report, seed=5, epochs=6):
    """Label 1 when the marker event occurs: the marker should be among the most attended."""
    keras.utils.set_random_seed(seed)
    rng = np.random.default_rng(seed)
    events = [f"e{i}" for i in range(12)]
    sequences, labels = [], []
    for i in range(300):
        seq = list(rng.choice(events, size=rng.integers(6, 16)))
        label = i % 2
        if label:
            seq[rng.integers(len(seq))] = "marker"
        sequences.append(seq)
        labels.append(label)
    focus = EventFocus()
    # Attention straight over the event vectors: the context must carry the marker's vector.
    c = config([], attention_units=16, embedding_output_dim=16)
    predictions, res = focus.get_predictions_with_highest_attention_states(c, sequences, labels, 3,
                                                                           batch_size=16, epochs=epochs)
    positives = [r for r, label in zip(res, labels) if label]
    accuracy = float(np.mean(np.argmax(predictions, axis=1) == np.array(labels)))
    # The single-batch readout of the same network gives event numbers.
    idx, _ = EventFocus.__get_sequence_index__(sequences)
    padded = keras.utils.pad_sequences([[idx[e] for e in s] for s in sequences[:4]], padding="post")
    single_pred, single_res = focus.get_prediction_with_highest_attention_states(padded, 3)
    report["learning"] = {
        "marker_in_top3": float(np.mean(["marker" in r for r in positives])),
        "accuracy": accuracy,
        "entries": len(res),
        "sizes": sorted({len(r) for r in res}),
        "decoded": all(isinstance(e, str) for r in res for e in r),
        "single": [list(np.shape(single_pred)), [[type(e).__name__ for e in r] for r in single_res][:1],
                   [sorted(r) for r in single_res] == [sorted(idx[e] for e in r) for r in res[:4]]],
    }


def multivariate(report):
    """Attention maps of a two-series multi-series with small networks."""
    import quilta_ts_libs.deps.pavi as pavi
    from quilta_ts_libs.deps.pavi.ml.dl.multivariate_focus import MTSAttention

    keras.utils.set_random_seed(2)
    t = np.arange(40)
    mts = pavi.multi_time_series({
        "a": pavi.observations(t, np.sin(t / 3.0)).to_time_series(),
        "b": pavi.observations(t, np.cos(t / 5.0)).to_time_series(),
    })
    small = config([{"type": "LSTM", "units": 4}], attention_units=3)
    focus = MTSAttention(mts, 5, 1, small)
    univariate = focus.get_univariate_attention(batch_size=8, epochs=1)
    temporal = focus.get_mts_temporal_attention(epochs=1)
    spatial = focus.get_mts_spatial_attention(epochs=1)
    keras_input = keras.Input(shape=(5, 2))
    three = config([{"type": "LSTM", "units": 4}] * 3, attention_units=3)
    model = keras.Model(keras_input, MTSAttention.__build_model_layers__(three, keras_input, 3, 2))
    default = MTSAttention(mts, 5, 1)
    report["multivariate"] = {
        "univariate": [list(np.shape(m)) for m in univariate],
        "temporal": list(np.shape(temporal)),
        "spatial": list(np.shape(spatial)),
        "row_sums": float(np.max(np.abs(np.sum(temporal, axis=1) - 1))),
        "layers": [type(l).__name__ for l in model.layers],
        "output": list(model.output.shape),
        "sub_model_layers": len(model.layers[:-3]),
        "sub_model_rows": list(np.shape(focus.get_attention_map(model, np.zeros((6, 5, 2), "float32")))),
        "default_attention": type(
            keras.Model(keras_input, MTSAttention.__build_model_layers__(default.config, keras_input, 1, 2))
            .layers[-4]).__name__,
        "bilstm": type(keras.Model(keras_input, MTSAttention.__build_model_layers__(
            config([]), keras_input, 1, 2)).layers[-4]).__name__,
    }


if __name__ == "__main__":
    report = {}
    for part in sys.argv[1:] or ["weights", "networks", "learning", "multivariate"]:
        globals()[part](report)
    print(json.dumps(report))
