"""Run by test_network_scores.py in a child interpreter, so that loading TensorFlow stays out of
the test process. Trains every regressor network on a few tiny windows for one epoch, scores it
on targets of several dtypes and searches over one with the search's default scoring; prints
what it saw as JSON."""

import json
import os
import sys
import warnings

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
from sklearn.metrics import r2_score  # noqa: E402

from quilta_ts_libs.deps.vorn.deep_learning import regressor  # noqa: E402
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch  # noqa: E402

ROWS, LAGS = 48, 6
FLAT = ("DNNRegressor", "DeepDNNRegressor")


def windows(seed, outputs):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(ROWS, LAGS))
    y = X[:, :outputs] @ rng.normal(size=(outputs, outputs)) + 0.1 * rng.normal(size=(ROWS, outputs))
    return X, (y[:, 0] if outputs == 1 else y)


def network(name, outputs, seed):
    flat = name in FLAT
    net = getattr(regressor, name)(input_dimension=(LAGS,) if flat else (LAGS, 1), output_dimension=outputs,
                                   units=4, epochs=1, batch_size=16, verbose=0, random_state=seed)
    return net, (lambda X: X if flat else X.reshape(len(X), LAGS, 1))


def scores(name, seed):
    """For one and two outputs: the score of targets in float64, float32, int64 and as a list,
    beside scikit-learn's R² of the network's predictions (with and without sample weights)."""
    report = {}
    for outputs in (1, 2):
        X, y = windows(seed, outputs)
        net, shaped = network(name, outputs, seed)
        net.fit(shaped(X), y)
        predicted = np.asarray(net.predict(shaped(X)), dtype=np.float64).reshape(np.shape(y))
        weights = np.random.default_rng(seed + 1).uniform(0.5, 2.0, size=ROWS)
        got = {}
        for kind, target in [("float64", y), ("float32", y.astype(np.float32)),
                             ("int64", np.round(10 * y).astype(np.int64)), ("list", y.tolist())]:
            reference = np.asarray(target, dtype=np.float64)
            got[kind] = [net.score(shaped(X), target), r2_score(reference, predicted)]
        got["weighted"] = [net.score(shaped(X), y, sample_weight=weights),
                           r2_score(y, predicted, sample_weight=weights)]
        report[str(outputs)] = got
    return report


def search(seed):
    """A search over one network (and a ridge) on its default scoring: every candidate's score."""
    from sklearn.linear_model import Ridge

    X, y = windows(seed, 1)
    net, _ = network("DNNRegressor", 1, seed)
    model = ModelSearch()
    model.set_stages([[("net", net), ("ridge", Ridge())]])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.execute(X, y, exectype="single_node_complete_search", n_jobs=1)
    return {"scores": [None if s is None else float(s) for s in model.best_scores],
            "paths": len(model.best_scores)}


if __name__ == "__main__":
    report = {"scores": {name: scores(name, k) for k, name in enumerate(regressor.__all__)}, "search": search(5)}
    sys.stdout.write("\n" + json.dumps(report) + "\n")
