"""Forecaster sizing a scikeras network to the windows its steps make."""

import os

import numpy as np
import pytest

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
keras = pytest.importorskip("keras")
wrappers = pytest.importorskip("scikeras.wrappers")

from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import (  # noqa: E402
    Flatten,
    TimeTensorTransformer,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster  # noqa: E402
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl  # noqa: E402


class TinyNet(wrappers.KerasRegressor):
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


@pytest.mark.parametrize(
    "net, tensor, pushed_in, pushed_out, y_shape",
    [
        (TypedTinyNet((1, 1), output_type="flatten"), True, (24, 3), 8, (500, 8)),
        (TypedTinyNet((1, 1), output_type="structured"), True, (24, 3), (4, 2), (500, 4, 2)),
        (TinyNet((1, 1)), True, (24, 3), 8, (500, 4, 2)),
        (TinyNet((1,)), False, (72,), 8, (500, 8)),
    ],
    ids=["flatten", "structured", "no-output-type", "flat-windows"],
)
def test_network_is_sized_to_the_windows(net, tensor, pushed_in, pushed_out, y_shape):
    assert check_model_type_is_dl(net)
    if tensor:
        window = TimeTensorTransformer(feature_col_index=[0, 1, 2], target_col_index=[0, 1])
    else:
        window = Flatten()
    f = Forecaster([("window", window), ("net", net)], feature_columns=[0, 1, 2],
                   target_columns=[0, 1], lookback_win=24, pred_win=4,
                   store_lookback_history=True)
    f.fit(series(500 + 24 + 4 - 1))
    assert net.input_dimension == pushed_in and net.output_dimension == pushed_out
    assert net.seen_y_shape_ == y_shape
    assert f.predict().shape == (4, 2)


def test_unknown_output_type_is_refused_after_the_steps_are_fitted():
    net = TypedTinyNet((1,), output_type="sequence")
    f = Forecaster([("window", Flatten()), ("net", net)], feature_columns=[0],
                   target_columns=[0], lookback_win=5, pred_win=2)
    with pytest.raises(Exception, match="^Output Dimension is not set properly$"):
        f.fit(series(40))
    assert hasattr(f.named_steps["window"], "windows_") and net.input_dimension == (1,)
