"""Run by test_recurrent_network.py in a child interpreter, so that loading TensorFlow stays out
of the test process. Builds, trains, saves and loads small recurrent networks and prints what
the tests check as one JSON line."""

import json
import os
import sys
import tempfile

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import keras  # noqa: E402
import numpy as np  # noqa: E402

from quilta_ts_libs.deps.pavi.ml.dl.config import Config  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.dl.recurrent_network import RecurrentNetwork  # noqa: E402


def config(prediction_type, layers=({"type": "LSTM", "units": 4},), **sizes):
    c = Config()
    c.from_json_dict({"layers": list(layers), "prediction_type": prediction_type, **sizes})
    return c


def describe(network, x):
    model = network.get_model()
    shape = model.compute_output_shape(x.shape)
    layers = []
    for layer in model.layers:
        inner = getattr(layer, "forward_layer", layer)
        layers.append({
            "class": type(layer).__name__,
            "units": getattr(inner, "units", None),
            "return_sequences": getattr(inner, "return_sequences", None),
            "dropout": getattr(inner, "dropout", None),
            "recurrent_dropout": getattr(inner, "recurrent_dropout", None),
            "activation": getattr(getattr(layer, "activation", None), "__name__", None),
        })
    return {"layers": layers, "output": list(shape), "loss": model.loss, "metrics": metrics(model)}


def metrics(model):
    return model.get_compile_config().get("metrics") or []


def heads(report):
    x = np.random.default_rng(0).normal(size=(5, 6, 3)).astype("float32")
    cases = {
        "value": config("value", num_features=3, prediction_length=2),
        "distribution": config("distribution", num_features=6, distribution_buckets=10),
        "ad": config("ad", num_features=6),
        "classification": config("classification", num_classes=4),
        "two_layers": config("value", layers=[{"type": "LSTM", "units": 5},
                                              {"type": "LSTM", "units": 3, "recurrent_dropout": 0.2}]),
        "bidirectional": config("value", layers=[{"type": "BidirectionalLSTM", "units": 3},
                                                 {"type": "BidirectionalLSTM", "units": 2}]),
    }
    report["heads"] = {name: describe(RecurrentNetwork(c), x) for name, c in cases.items()}
    refused = {}
    for name, c in {"Value": config("Value"), "attention": config("attention"),
                    "no_layers": config("value", layers=[]), "GRU": config("value", layers=[{"type": "GRU", "units": 2}])}.items():
        try:
            RecurrentNetwork(c)
            refused[name] = None
        except Exception as exc:  # the kind of error is what the test checks
            refused[name] = type(exc).__name__
    report["refused"] = refused


def evaluate_and_save(report):
    rng = np.random.default_rng(1)
    x = rng.normal(size=(8, 5, 2)).astype("float32")
    value = RecurrentNetwork(config("value", num_features=2))
    y = rng.normal(size=(8, 1, 2)).astype("float32")
    value.train(x, y, batch_size=4, epochs=1, shuffle=False)
    classes = RecurrentNetwork(config("classification", num_classes=3))
    labels = keras.utils.to_categorical(rng.integers(0, 3, size=8), 3)
    report["eval"] = {"value": np.ndim(value.eval(x, y, batch_size=4)),
                      "classification": len(classes.eval(x, labels, batch_size=4))}
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "network.keras")
        value.save(path)
        loaded = RecurrentNetwork.load(path)
        report["loaded"] = {"type": type(loaded).__name__,
                            "max_difference": float(np.max(np.abs(loaded.predict(x, verbose=0) - value.predict(x))))}
        try:
            value.save(os.path.join(tmp, "network"))
            report["bare_path"] = None
        except ValueError:
            report["bare_path"] = "ValueError"


def forecast_quality(report):
    """A noisy sine: the recursive 12-step forecast of a trained forecaster beats the last value
    repeated."""
    import quilta_ts_libs.deps.pavi as pavi
    from quilta_ts_libs.deps.pavi.functions import interpolators
    from quilta_ts_libs.deps.pavi.ml.dl.RecurrentForecaster import RecurrentForecaster

    keras.utils.set_random_seed(3)
    rng = np.random.default_rng(3)
    period, n, horizon = 24, 1500, 12
    t = np.arange(n + horizon)
    x = np.sin(2 * np.pi * t / period) + 0.05 * rng.normal(size=t.size)
    train, future = x[:n], x[n:]
    forecaster = RecurrentForecaster(1, 1, interpolators.linear(), 24,
                                     config("value", layers=[{"type": "LSTM", "units": 16}]))
    forecaster.fit(pavi.time_series(train))
    forecast = forecaster.predict(pavi.time_series(train), horizon)
    values = np.array([o.value[0] for o in forecast])
    report["quality"] = {
        "ticks": [o.time_tick for o in forecast][:3],
        "mae": float(np.mean(np.abs(values - future))),
        "naive_mae": float(np.mean(np.abs(train[-1] - future))),
    }


if __name__ == "__main__":
    report = {}
    for part in sys.argv[1:] or ["heads", "evaluate_and_save", "forecast_quality"]:
        globals()[part](report)
    print(json.dumps(report))
