"""Run by test_network_detectors.py in a child interpreter, so that TensorFlow stays out of the
test process: trains the two network detectors as the outlier stage plan builds them on a
planted-outlier set and prints what it saw as JSON."""

import json
import os
import pickle
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
from sklearn.base import clone  # noqa: E402
from sklearn.metrics import roc_auc_score  # noqa: E402

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.neural_network_nsa import (  # noqa: E402
    NeuralNetworkNSA,
)
from quilta_ts_libs.deps.vorn.deep_learning.anomaly_detector import DNNAutoEncoder  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from test_outlier_detectors import planted  # noqa: E402

# 150 rows (10 of them planted): both detectors rank the planted rows first on every seed
# tried, with AUCs of 0.98 or more against the 0.9 the test asks for.
X, y = planted(n=150)
report = {}
for name, est, method, sign in [
    ("neuralnetworknsa", NeuralNetworkNSA(scale=True, sample_ratio=25.0, sample_delta=0.05, batch_size=10, epochs=1,
                                          dropout=0.85, layer_width=150, n_hidden_layers=2, random_state=0),
     "anomaly_score", -1),
    ("DNNAutoEncoder", DNNAutoEncoder(random_state=42), "predict", 1),
]:
    fitted = clone(est).fit(X)
    scores = getattr(fitted, method)(X)
    again = getattr(clone(est).fit(X), method)(X)
    report[name] = {
        "auc": float(roc_auc_score(y, sign * scores)),
        "finite": bool(np.all(np.isfinite(scores))),
        "pickled_same": bool(np.array_equal(getattr(pickle.loads(pickle.dumps(fitted)), method)(X), scores)),
        "repeatable": bool(np.allclose(again, scores, rtol=1e-5, atol=1e-7)),
        "labels": sorted(set(np.unique(fitted.predict(X)).tolist())) if name == "neuralnetworknsa" else None,
    }
print(json.dumps(report))
