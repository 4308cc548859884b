"""Run by test_forecaster_deep_learning.py in a child interpreter, so that loading TensorFlow
stays out of the test process. Fits Forecasters with a tiny scikeras network and prints, as
JSON, what each case pushed into the network and what reached its `fit`."""

import json
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import keras  # noqa: E402
import numpy as np  # noqa: E402
from scikeras.wrappers import KerasRegressor  # noqa: E402

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import (  # noqa: E402
    Flatten,
    TimeTensorTransformer,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster  # noqa: E402
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl  # noqa: E402


class TinyNet(KerasRegressor):
    """One dense layer from the flattened input to as many outputs as the output dimension
    holds; structured targets are fitted in their flattened form."""

    def __init__(self, input_dimension=(1,), output_dimension=1, epochs=1, verbose=0, **kwargs):
        super().__init__(epochs=epochs, verbose=verbose, **kwargs)
        self.input_dimension = input_dimension
        self.output_dimension = output_dimension

    def _keras_build_fn(self):
        out = self.output_dimension
        shape = tuple(out) if isinstance(out, tuple) else (int(out),)
        model = keras.Sequential([
            keras.Input(shape=tuple(self.input_dimension)),
            keras.layers.Flatten(),
            keras.layers.Dense(int(np.prod(shape))),
        ])
        model.compile(loss="mse", optimizer="adam")
        return model

    def fit(self, X, y, **kwargs):
        self.seen_y_shape_ = np.shape(y)
        return super().fit(X, np.reshape(y, (len(y), -1)), **kwargs)


class TypedTinyNet(TinyNet):
    def __init__(self, input_dimension=(1,), output_dimension=1, output_type="flatten", epochs=1,
                 verbose=0, **kwargs):
        super().__init__(input_dimension=input_dimension, output_dimension=output_dimension,
                         epochs=epochs, verbose=verbose, **kwargs)
        self.output_type = output_type


def series(n):
    t = np.arange(n, dtype=np.float64)
    return np.column_stack([np.sin(t / 4), np.cos(t / 7), 0.01 * t])


def sized(net, tensor):
    if tensor:
        window = TimeTensorTransformer(feature_col_index=[0, 1, 2], target_col_index=[0, 1])
    else:
        window = Flatten()
    f = Forecaster([("window", window), ("net", net)], feature_columns=[0, 1, 2],
                   target_columns=[0, 1], lookback_win=24, pred_win=4,
                   store_lookback_history=True)
    f.fit(series(500 + 24 + 4 - 1))
    return {"is_dl": check_model_type_is_dl(net), "input": list(net.input_dimension),
            "output": net.output_dimension, "y_shape": list(net.seen_y_shape_),
            "forecast_shape": list(f.predict().shape)}


def refused():
    net = TypedTinyNet((1,), output_type="sequence")
    f = Forecaster([("window", Flatten()), ("net", net)], feature_columns=[0],
                   target_columns=[0], lookback_win=5, pred_win=2)
    try:
        f.fit(series(40))
    except Exception as error:  # noqa: BLE001  (the message is what is checked)
        fitted = hasattr(f.named_steps["window"], "windows_")
        return {"message": str(error), "window_fitted": fitted, "input": list(net.input_dimension)}
    return {"message": None}


def main():
    results = {
        "flatten": sized(TypedTinyNet((1, 1), output_type="flatten"), True),
        "structured": sized(TypedTinyNet((1, 1), output_type="structured"), True),
        "no-output-type": sized(TinyNet((1, 1)), True),
        "flat-windows": sized(TinyNet((1,)), False),
        "refused": refused(),
    }
    json.dump(results, sys.stdout, default=lambda v: list(v) if isinstance(v, tuple) else v)


if __name__ == "__main__":
    main()
