"""The detector adapter: call forms, incomplete rows, sign, log-likelihood, parameters, grading."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.base import clone, is_classifier
from sklearn.covariance import EmpiricalCovariance
from sklearn.ensemble import IsolationForest

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter


class Recorder:
    """A learner that records its calls; its scores are the row sums (two columns when asked)."""

    def __init__(self, columns=1):
        self.columns = columns
        self.calls = []

    def fit(self, X, y=None, sample_weight=None):
        self.calls.append(("fit", X, y))
        return self

    def score_rows(self, X):
        self.calls.append(("score_rows", np.array(X)))
        s = np.asarray(X).sum(axis=1)
        return np.c_[s, -s] if self.columns == 2 else s

    def with_labels(self, X, y):
        self.calls.append(("with_labels", np.array(X), y))
        return np.asarray(X).sum(axis=1)

    def odd(self, data):
        return np.zeros(len(data))

    def obs(self, observations):
        return np.asarray(observations)[:, 0]

    def set_params(self, **params):
        self.calls.append(("set_params", params))
        return self

    def get_params(self, deep=True):
        return {"columns": self.columns}


X5 = np.array([[1.0, 2.0], [np.nan, 1.0], [3.0, 4.0], [5.0, np.nan], [0.5, 0.5]])


@pytest.mark.parametrize(
    "predict_function, columns, expected",
    [
        ("score_rows", 1, [3.0, np.nan, 7.0, np.nan, 1.0]),
        ("score_rows", 2, [3.0, np.nan, 7.0, np.nan, 1.0]),
        ("obs", 1, [1.0, np.nan, 3.0, np.nan, 0.5]),
        ("odd", 1, [np.nan] * 5),
        ("missing", 1, [np.nan] * 5),
    ],
)
def test_incomplete_rows_and_call_forms(predict_function, columns, expected):
    learner = Recorder(columns)
    adapter = DetectorAdapter(learner, predict_function=predict_function, score_sign=-1)
    scores = adapter.decision_function(X5)
    np.testing.assert_array_equal(scores, -np.array(expected))
    if predict_function == "score_rows":
        np.testing.assert_array_equal(learner.calls[-1][1], X5[[0, 2, 4]])


def test_labels_reach_the_learner_and_table_positions():
    learner = Recorder()
    adapter = DetectorAdapter(learner, predict_function="with_labels", score_sign=1)
    y = np.arange(5)
    table = pd.DataFrame(X5, index=pd.date_range("2020", periods=5)[::-1])
    np.testing.assert_array_equal(adapter.anomaly_score(table, y), [3.0, np.nan, 7.0, np.nan, 1.0])
    assert learner.calls[-1][2] is y
    assert np.isnan(adapter.anomaly_score(np.full((2, 2), np.nan))).all()
    assert adapter.anomaly_score(np.empty((0, 2))).shape == (0,)
    assert len(learner.calls) == 1


def test_fit_call_forms():
    learner = Recorder()
    adapter = DetectorAdapter(learner)
    y = np.ones(5)
    assert adapter.fit(X5, y) is adapter and learner.calls[-1][2] is y
    np.testing.assert_array_equal(adapter.location_, np.mean(X5, axis=0))
    adapter = DetectorAdapter(learner, fit_function="odd")
    with pytest.raises(Exception, match="Fit error: check the method name of fit"):
        adapter.fit(X5)
    assert hasattr(adapter, "location_")
    with pytest.raises(RuntimeError, match="You must have model for training!"):
        DetectorAdapter(None).fit(X5)
    with pytest.raises(RuntimeError, match="You must have trained base learner for prediction!"):
        DetectorAdapter(None).predict(X5)


def test_default_forest_sign_and_own_learner():
    rng = np.random.default_rng(0)
    X = np.r_[rng.normal(size=(200, 2)), [[8.0, 8.0]]]
    first, second = DetectorAdapter(), DetectorAdapter()
    assert first.base_learner is not second.base_learner and is_classifier(first)
    first.set_params(base_learner__random_state=0)
    first.fit(X)
    labels = first.base_learner.predict(X)
    out = first.predict(X.tolist())
    assert out.shape == (201, 1)
    np.testing.assert_array_equal(out[:, 0], -labels)
    np.testing.assert_array_equal(first.predict(X), out)
    assert out[-1, 0] == 1.0
    assert not hasattr(second.base_learner, "estimators_")
    same = DetectorAdapter(first.base_learner, score_sign=1)
    np.testing.assert_array_equal(same.predict(X)[:, 0], labels)
    copy = clone(first)
    assert copy.base_learner is not first.base_learner


def test_set_params_forwarding():
    adapter = DetectorAdapter(IsolationForest())
    assert adapter.set_params(base_learner__n_estimators=50, score_sign=1) is adapter
    assert adapter.base_learner.n_estimators == 50 and adapter.score_sign == -1
    learner = Recorder()
    DetectorAdapter(learner).set_params(base_learner__a__base_learner__b=1, other=2)
    DetectorAdapter(learner).set_params()
    assert learner.calls == [("set_params", {"a__": 1}), ("set_params", {})]
    assert "base_learner__n_estimators" in adapter.get_params(deep=True)


@pytest.mark.parametrize("d", [1, 3, 400])
def test_log_likelihood_matches_scipy(d):
    rng = np.random.default_rng(d)
    X = rng.normal(size=(600, d)) * 0.1  # det(cov) underflows for d = 400
    adapter = DetectorAdapter(EmpiricalCovariance(), predict_function="vorn_log_liklihood",
                              score_sign=1).fit(X)
    cov = adapter.base_learner.covariance_
    expected = stats.multivariate_normal(mean=X.mean(0), cov=cov).logpdf(X[:5])
    np.testing.assert_allclose(adapter.anomaly_score(X[:5]), np.atleast_1d(expected), rtol=1e-8)
    with pytest.raises(AttributeError, match=r"base_learner\. {34}Try some other"):
        DetectorAdapter(Recorder(), predict_function="vorn_log_liklihood").anomaly_score(X[:2])


def test_grading_and_training_error():
    scores = np.r_[np.zeros(20), np.ones(5)].reshape(-1, 1)
    labels = np.r_[np.zeros(20), np.ones(5)]
    adapter = DetectorAdapter(Recorder())
    with pytest.raises(Exception, match="You need to call set_scoring"):
        adapter._score(scores, labels)
    adapter.set_scoring()
    assert adapter._score(scores, labels) == pytest.approx(1.0)
    assert adapter.get_best_score() == pytest.approx(1.0) and adapter.best_thresholds is not None
    adapter.set_scoring(scoring_metric="roc_auc")
    with pytest.raises(Exception, match="Not Applicable for roc_auc."):
        adapter._score(scores, labels)
    assert adapter.best_score == pytest.approx(1.0) and adapter.best_thresholds is None
    assert adapter.get_training_error() is None and DetectorAdapter(None).get_training_error() is None
    learner = Recorder()
    learner.get_training_error = lambda: 0.25
    assert DetectorAdapter(learner).get_training_error() == 0.25
