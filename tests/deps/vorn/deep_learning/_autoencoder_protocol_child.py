"""Run by test_autoencoder_protocol.py in a child interpreter, so that loading TensorFlow stays
out of the test process. Clones, re-parameterises and trains (one epoch, a few windows) every
encoder-decoder and an EchoDetector under a grid search, and prints what it saw as JSON."""

import json
import os

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
from sklearn.base import clone  # noqa: E402
from sklearn.exceptions import NotFittedError  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402
from sklearn.utils.validation import check_is_fitted  # noqa: E402

from quilta_ts_libs.deps.vorn.deep_learning import autoencoder  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.utils.echodetector_pipeline_collection import (  # noqa: E402,E501
    get_echodetector_anomaly_estimator,
)

SMALL = dict(units=4, epochs=1, batch_size=8, input_dimension=(4,))


def windows(n=24, seed=0):
    rng = np.random.default_rng(seed)
    return np.sin(np.arange(n * 4, dtype=float).reshape(n, 4) / 3) + 0.1 * rng.standard_normal((n, 4))


def same(a, b):
    return sorted(a) == sorted(b) and all(repr(a[k]) == repr(b[k]) for k in a)


def refusal(call):
    try:
        call()
    except Exception as exc:  # reported to the test
        return [type(exc).__name__, str(exc)]
    return None


def network(name):
    cls = getattr(autoencoder, name)
    net = cls(code_size=3, **SMALL)
    copy = clone(net)
    report = {"clone_same_params": same(copy.get_params(), net.get_params()),
              "output_is_a_parameter": "output_dimension" in net.get_params()}
    try:
        check_is_fitted(net)
        report["unfitted_check"] = "passed"
    except NotFittedError:
        report["unfitted_check"] = "NotFittedError"
    before = net.get_params()
    net.fit(windows())
    report["fit_keeps_params"] = same(before, net.get_params())
    check_is_fitted(net)
    report["fitted_check"] = "passed"
    report["reconstruction_shape"] = list(net.predict(windows(5, 1)).shape)
    report["refused"] = {
        # 200 rows of 3 columns against the default window shape (1,), and against a fitted
        # network for windows of 4
        "fit": refusal(lambda: cls(units=4, epochs=1).fit(np.zeros((200, 3)))),
        "predict": refusal(lambda: net.predict(np.zeros((5, 3)))),
    }
    sizes = {}
    for code in (1, 3):
        sizes[code] = clone(net).set_params(code_size=code).fit(windows()).model_.count_params()
    report["weights_by_code_size"] = [sizes[1], sizes[3]]
    return report


def echo_grid():
    pipe = get_echodetector_anomaly_estimator(feature_columns=[0], lookback_win=4)
    pipe.steps[1][1].set_params(units=4, epochs=1, batch_size=8)
    copy = clone(pipe)
    series = np.sin(np.arange(40, dtype=float) / 3).reshape(-1, 1)

    def weights(est, X, y=None):
        return float(est.steps[-1][1].model_.count_params())

    search = GridSearchCV(pipe, {"model__code_size": [1, 3]}, cv=[(np.arange(30), np.arange(30, 40))],
                          scoring=weights, refit=False, error_score="raise").fit(series)
    return {"clone_steps": [name for name, _ in copy.steps],
            "scores": search.cv_results_["mean_test_score"].tolist(),
            "unchanged_code_size": pipe.steps[1][1].code_size}


out = {name: network(name) for name in autoencoder.__all__}
out["echo"] = echo_grid()
print(json.dumps(out))
