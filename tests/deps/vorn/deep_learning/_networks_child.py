"""Run by test_networks.py in a child interpreter, so that loading TensorFlow stays out of the
test process. Trains every encoder-decoder (through the builder and EchoDetector) and every
regressor (through Forecaster) on series it makes, and prints what it saw as JSON."""

import json
import os
import pickle
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402

from quilta_ts_libs.deps.vorn.deep_learning import regressor  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.utils.echodetector_pipeline_collection import (  # noqa: E402,E501
    ECHO_MODELS,
    get_echodetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.utils.model_inspection import check_model_type_is_dl  # noqa: E402
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import (  # noqa: E402
    Flatten,
    TimeTensorTransformer,
)


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    return np.column_stack([np.sin(t / 5), np.cos(t / 8)]) + 0.05 * rng.standard_normal((n, 2))


# The recurrent encoder-decoder scores the shifted windows at well over the tests' ratio after
# 10 epochs; the others train 25.
ECHO_EPOCHS = {"Seq2seq_AutoEncoder": 10}
LARGE_LEVEL_EPOCHS = 20
FORECAST_EPOCHS = 8


def echo(name, seed=0, epochs=None):
    full = series(360, seed)
    full[320:335] += 2.0  # level shift in the scored part
    pipe = get_echodetector_anomaly_estimator(feature_columns=[0, 1], anomaly_estimator=name,
                                              lookback_win=8, scoring_threshold=0.5)
    model = pipe.steps[1][1]
    model.set_params(epochs=epochs or ECHO_EPOCHS.get(name, 25), random_state=seed)
    # 39 validation rows give 32 windows of 8, one full batch: Keras traces its validation
    # step for one batch shape only
    pipe.fit(full[:240], val_data=full[201:240])
    new = full[240:]
    scores = pipe.anomaly_score(new, prediction_type="batch").ravel()
    # the score of row r is its window's, rows r - 7 .. r of new (the first 7 rows have none);
    # rows 80..94 are shifted
    ends = np.arange(len(scores))
    shifted = (ends >= 80) & (ends - 7 <= 94)
    again = pickle.loads(pickle.dumps(pipe))
    return {
        "steps": len(pipe.steps),
        "str": model.str(),
        "is_dl": check_model_type_is_dl(model),
        "input": list(np.atleast_1d(model.input_dimension).tolist()),
        "val_loss": "val_loss" in model.history_,
        "ratio": float(np.nanmean(scores[shifted]) / np.nanmean(scores[~shifted])),
        "pickled_same": bool(np.array_equal(
            again.anomaly_score(new, prediction_type="batch"),
            pipe.anomaly_score(new, prediction_type="batch"), equal_nan=True)),
    }


LARGE_LEVEL_MODELS = ("DNN_AutoEncoder", "CNN_AutoEncoder", "DNN_VariationalAutoEncoder")


def echo_large_level(name, seed=0, epochs=None):
    """A seasonal series far from zero (level 50, amplitude 10, noise sd 0.5) with one spike
    of 10 in the scored part: the reconstruction error of training windows, and the spike's
    windows against the clean windows."""
    rng = np.random.default_rng(seed)
    t = np.arange(400, dtype=float)
    y = 50 + 10 * np.sin(2 * np.pi * t / 24) + 0.5 * rng.standard_normal(400)
    y[330] += 10.0
    pipe = get_echodetector_anomaly_estimator(feature_columns=[0], anomaly_estimator=name,
                                              lookback_win=12)
    pipe.steps[1][1].set_params(epochs=epochs or LARGE_LEVEL_EPOCHS, random_state=seed)
    pipe.fit(y[1:300].reshape(-1, 1))  # 288 windows of 12: nine full batches of 32
    scores = pipe.anomaly_score(y[300:].reshape(-1, 1), prediction_type="batch").ravel()
    # the score of row r of the new part is its window's, rows r - 11 .. r (the first 11 rows
    # have none)
    ends = np.arange(len(scores)) + 300
    spiked = (ends >= 330) & (ends - 11 <= 330)
    clean = ~spiked & ~np.isnan(scores)
    return {
        "train_median": float(np.nanmedian(pipe.training_error_)),
        "spike_min": float(scores[spiked].min()),
        "clean_p95": float(np.percentile(scores[clean], 95)),
        "spiked_windows": int(spiked.sum()),
    }


def forecast(name, seed=0, epochs=None):
    cls = getattr(regressor, name)
    flat = name in ("DNNRegressor", "DeepDNNRegressor")
    net = cls(input_dimension=(1,) if flat else (1, 1), output_dimension=1, verbose=0,
              random_state=seed)
    net.set_params(epochs=epochs or FORECAST_EPOCHS)
    window = (Flatten if flat else TimeTensorTransformer)(feature_col_index=[0, 1],
                                                         target_col_index=[0])
    f = Forecaster([("window", window), ("net", net)], feature_columns=[0, 1],
                   target_columns=[0], lookback_win=10, pred_win=1,
                   store_lookback_history=True)
    X = series(298, seed)  # 288 windows of 10 and the value after: nine full batches of 32
    f.fit(X)
    windows, target = window.transform(X)[:2]
    fitted = np.asarray(net.predict(windows)).ravel()
    target = np.asarray(target).ravel()
    err = float(np.sqrt(np.mean((fitted - target) ** 2)))
    again = pickle.loads(pickle.dumps(f))
    return {
        "input": list(np.atleast_1d(net.input_dimension).tolist()),
        "forecast_shape": list(np.shape(f.predict())),
        "rmse_over_std": err / float(np.std(target)),
        "pickled_same": bool(np.array_equal(again.predict(), f.predict())),
        "str": net.str(),
    }


def covariate(seed=0, n=96):
    from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
        Covariate_predictor,
    )

    rng = np.random.default_rng(seed)
    a = rng.normal(size=(n, 1))
    X = np.hstack([a, 2 * a])
    model = Covariate_predictor(target_columns=[0, 1]).fit(X)  # three full batches of 32
    broken = X.copy()
    broken[:, 1] = -2 * broken[:, 0]
    return {"regressors": sorted({type(m).__name__ for m, _ in model.graph.values()}),
            "ratio": float(np.median(model.predict(broken)) / np.median(model.predict(X)))}


if __name__ == "__main__":
    report = {"covariate": covariate(), "echo": {name: echo(name) for name in ECHO_MODELS},
              "echo_large_level": {name: echo_large_level(name) for name in LARGE_LEVEL_MODELS},
              "forecast": {name: forecast(name) for name in regressor.__all__}}
    sys.stdout.write("\n" + json.dumps(report) + "\n")
