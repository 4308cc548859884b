"""The reconstruction anomaly pipeline `EchoDetector` with the small dense autoencoder, beside
PyOD's `PCA` detector and a scikit-learn `MLPRegressor` autoencoder on the same windows.

A two-variable sine-plus-noise series with level shifts injected into its second half; the
models learn from the first half and score every window of the second. Each threshold is the
99th percentile of the model's training window scores; a window is truly anomalous when it
overlaps a shifted stretch. Prints fit and scoring time, F1, and the ratios to EchoDetector,
from one run.

    PYTHONPATH=src python bench/bench_echo_detector.py [--max-rows 100000]
"""

import argparse
import importlib.util
import os
import time
import warnings

import numpy as np
from sklearn.metrics import f1_score
from sklearn.neural_network import MLPRegressor

from quilta_ts_libs.deps.vorn.time_series.pipeline import EchoDetector
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten
from _quick import parse_args

LOOKBACK = 16


def make_series(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    x = np.column_stack([np.sin(t / 7), np.cos(t / 11)]) + 0.1 * rng.standard_normal((n, 2))
    truth = np.zeros(n, dtype=bool)
    half = n // 2
    for start in rng.choice(np.arange(half, n - 40), size=max(n // 2000, 2), replace=False):
        x[start:start + 20, rng.integers(2)] += rng.choice([-1.5, 1.5])
        truth[start:start + 20] = True
    return x, truth, half


def window_truth(truth):
    # window j covers rows j .. j + LOOKBACK - 1
    cover = np.convolve(truth.astype(int), np.ones(LOOKBACK, dtype=int), mode="valid")
    return cover > 0


def timed(fn, *args, **kwargs):
    start = time.perf_counter()
    out = fn(*args, **kwargs)
    return time.perf_counter() - start, out


def f1(scores, threshold, truth):
    return f1_score(truth, np.asarray(scores).ravel() > threshold)


def echo_run(train, test, truth):
    from quilta_ts_libs.deps.vorn.deep_learning.autoencoder import DNNAutoEncoder

    window = Flatten(feature_col_index=[0, 1], target_col_index=[0])
    det = EchoDetector([("window", window), ("model", DNNAutoEncoder(epochs=5, batch_size=128))],
                       lookback_win=LOOKBACK)
    t_fit, _ = timed(det.fit, train)
    threshold = np.nanpercentile(det.training_error_, 99)
    det.set_anomaly_scoring_params("iid", threshold)
    t_score, scores = timed(det.anomaly_score, test, prediction_type="batch")
    return t_fit, t_score, f1(scores, threshold, truth)


def windows_of(X):
    return Flatten(feature_col_index=[0, 1], target_col_index=[0], lookback_win=LOOKBACK,
                   pred_win=0).fit_transform(X)[0]


def pyod_pca_run(train, test, truth):
    from pyod.models.pca import PCA

    wtrain, wtest = windows_of(train), windows_of(test)
    model = PCA(n_components=4, random_state=0)
    t_fit, _ = timed(model.fit, wtrain)
    threshold = np.percentile(model.decision_scores_, 99)
    t_score, scores = timed(model.decision_function, wtest)
    return t_fit, t_score, f1(scores, threshold, truth)


def mlp_run(train, test, truth):
    wtrain, wtest = windows_of(train), windows_of(test)
    model = MLPRegressor(hidden_layer_sizes=(32, 4, 32), max_iter=20, batch_size=128,
                         random_state=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t_fit, _ = timed(model.fit, wtrain, wtrain)

    def score(w):
        return np.abs(w - model.predict(w)).mean(axis=1)

    threshold = np.percentile(score(wtrain), 99)
    t_score, scores = timed(score, wtest)
    return t_fit, t_score, f1(scores, threshold, truth)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-rows", type=int, default=100_000)
    args = parse_args(parser, max_rows=1000)
    if importlib.util.find_spec("tensorflow") is None or importlib.util.find_spec("scikeras") is None:
        print("skipped: TensorFlow and scikeras are not installed (pip install .[dl])")
        return
    os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
    runs = [("EchoDetector + DNNAutoEncoder", echo_run), ("PyOD PCA", pyod_pca_run),
            ("MLPRegressor autoencoder", mlp_run)]
    if importlib.util.find_spec("pyod") is None:
        runs = [r for r in runs if r[1] is not pyod_pca_run]
    for n in (10_000, 100_000):
        if n > args.max_rows:
            continue
        x, truth, half = make_series(n)
        train, test = x[:half], x[half:]
        wtruth = window_truth(truth[half:])
        print("%d rows (%d training, %d scored windows), lookback %d"
              % (n, half, wtruth.size, LOOKBACK), flush=True)
        results = [(name, *run(train, test, wtruth)) for name, run in runs]
        base_fit, base_score = results[0][1], results[0][2]
        for name, t_fit, t_score, score in results:
            print("  %-30s fit %7.2f s  score %6.3f s  F1 %.3f   fit x%5.2f  score x%6.2f"
                  % (name, t_fit, t_score, score, t_fit / base_fit, t_score / base_score),
                  flush=True)


if __name__ == "__main__":
    main()
