"""Repeated validation on synthetic-anomaly folds, end to end: generators of `recommend_cv`,
scorers of `get_scorer_` and the anomaly cross-validation, checked fold by fold against
scikit-learn's metrics."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.metrics import f1_score, roc_auc_score

from quilta_ts_libs.anomaly_detection.model_selection import fold_results
from quilta_ts_libs.anomaly_detection.model_selection.fold_planner import recommend_cv
from quilta_ts_libs.anomaly_detection.model_selection.fold_results import synthetic_repeated_validation
from quilta_ts_libs.anomaly_detection.model_selection.scorer_setup import get_scorer_
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import ClosestPointAnomalyModel

A = -1


def test_generators_and_scorers_run_in_the_anomaly_cross_validation(anomaly_metrics):
    rng = np.random.RandomState(11)
    train, holdout = rng.normal(size=(60, 2)), rng.normal(size=(40, 2))
    detector = ClosestPointAnomalyModel(n_neighbors=5, anomaly_threshold=1.5)
    scoring = {"f1": get_scorer_("f1"), "auc": get_scorer_("roc_auc")}
    generators = recommend_cv((train, holdout), n_iteration=2, random_state=3, anomaly_size=0.1)
    assert len(generators) == 4
    for cv in generators:
        result = synthetic_repeated_validation(detector, (train, holdout), scoring, cv)
        folds = list(cv.split((train, holdout)))
        assert len(result["predictions"]) == len(folds) == 2
        for i, (X_train, injected, labels) in enumerate(folds):
            fitted = clone(detector).fit(X_train)
            predicted = fitted.predict(injected)
            np.testing.assert_array_equal(result["predictions"][i], predicted)
            assert result["test_f1"][i] == pytest.approx(f1_score(labels, predicted, pos_label=A), rel=1e-12)
            auc = roc_auc_score(labels == A, fitted.decision_function(injected))
            assert result["test_auc"][i] == pytest.approx(auc, rel=1e-12)


def test_four_arguments_leave_the_defaults(monkeypatch):
    calls = []
    monkeypatch.setattr(fold_results, "cross_validate_anomaly", lambda **kwargs: calls.append(kwargs) or "result")
    assert synthetic_repeated_validation("est", "X", "f1", "cv") == "result"
    assert calls == [
        {"estimator": "est", "X": "X", "scoring": "f1", "cv": "cv", "n_jobs": None, "return_prediction": True}
    ]
