"""Window geometry, copies per window, missing rows and parameters of the rolling refit
detector."""

import logging

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.utils.cores import usable_cpu_count
from quilta_ts_libs.deps.vorn.anomaly_detection.rolling_refit_detector import (
    RollingRefitDetector,
)


class MeanOfTraining(BaseEstimator):
    """Scores every test row with the mean of the training rows' first column."""

    def fit(self, X, y=None):
        self.mean_ = np.asarray(X)[:, 0].mean()
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class OnlyScores(BaseEstimator):
    def fit(self, X, y=None):
        self.n_ = len(X)
        return self

    def decision_function(self, X):
        if (np.asarray(X) < 0).any():
            raise ValueError("refused")
        return np.full(len(X), float(self.n_))


def expected_means(series, T=100, B=7, S=30, jump=1):
    """Reference: the mean of each window's training span, one per start below N - W."""
    W = T + B + S
    return [series[s:s + T].mean() for s in range(0, len(series) - W, jump)]


@pytest.mark.parametrize(
    "rows, jump, nan_prefix, total",
    [(138, 1, 137, 138), (137, 1, 137, 137), (100, 1, 137, 137), (200, 3, 46, 67), (300, 1, 137, 300)],
)
def test_geometry(rows, jump, nan_prefix, total):
    series = np.arange(float(rows))
    result = RollingRefitDetector(MeanOfTraining(), jump=jump, n_jobs=2).predict(series)
    assert len(result) == total
    assert np.isnan(result[:nan_prefix]).all()
    np.testing.assert_allclose(result[nan_prefix:], expected_means(series, jump=jump))


@pytest.mark.slow
def test_default_forest_per_detector_and_window_copies():
    first, second = RollingRefitDetector(), RollingRefitDetector()
    assert first.base_learner is not second.base_learner
    assert isinstance(first.base_learner, IsolationForest)
    rng = np.random.default_rng(0)
    series = rng.normal(size=(180, 2))
    # a small forest: the check is that threaded windows score exactly as serial ones do
    pipeline = Pipeline([("scale", StandardScaler()), ("forest", IsolationForest(n_estimators=10, random_state=0))])
    detector = RollingRefitDetector(pipeline, prediction_score=False, n_jobs=4)
    parallel = detector.predict(series)
    serial = RollingRefitDetector(pipeline, prediction_score=False, n_jobs=1).predict(series)
    np.testing.assert_array_equal(parallel, serial)
    assert not hasattr(pipeline.named_steps["scale"], "mean_")  # nested steps never fitted
    assert detector.DataP is None  # the caller's series is not kept


def test_missing_rows_fit_once_and_failures(caplog):
    series = np.arange(160.0)
    series[:91] = np.nan  # window s keeps s + 9 complete training rows
    result = RollingRefitDetector(MeanOfTraining(), n_jobs=2).predict(series)
    assert result[137] is None and not np.isnan(result[138])
    assert result[138:] == [pytest.approx(np.nanmean(series[s:s + 100])) for s in range(1, 23)]
    one_column = RollingRefitDetector(MeanOfTraining(), n_jobs=2).predict(series.reshape(-1, 1))
    assert one_column[138:] == result[138:]
    detector = RollingRefitDetector(MeanOfTraining(), fit_once=True, n_jobs=2)
    assert detector.predict(np.arange(140.0))[137:] == [None] * 3  # never fitted
    assert detector.fit(np.arange(140.0).reshape(-1, 1)) is detector
    assert detector.predict(np.arange(140.0))[137:] == [pytest.approx(69.5)] * 3
    series = np.r_[np.ones(137), -np.ones(10)]
    with caplog.at_level(logging.WARNING):
        result = RollingRefitDetector(OnlyScores(), prediction_score=False, test_window_size=30,
                                      n_jobs=2).predict(series)
    assert result[137] == 100.0 and result[138:] == [None] * 9
    assert "gave no score (ValueError: refused)" in caplog.text
    with pytest.raises(Exception, match="Base learner does not have predict method"):
        RollingRefitDetector(OnlyScores()).predict(series)
    with pytest.raises(Exception, match="does not have required function for anomaly score"):
        RollingRefitDetector(StandardScaler(), prediction_score=False).predict(series)
    with pytest.raises(RuntimeError, match="You must have provided base learner for prediction!"):
        RollingRefitDetector(None).predict(series)
    with pytest.raises(RuntimeError, match="You must have model for training!"):
        RollingRefitDetector(None).fit(series)
    with pytest.raises(ValueError):
        RollingRefitDetector(MeanOfTraining(), jump=0).predict(series)


def test_parameters():
    detector = RollingRefitDetector(n_jobs=-5)
    assert detector.n_jobs == usable_cpu_count() == detector.get_params()["n_jobs"]
    detector.set_params(train_window_size=50, base_learner__n_estimators=7)
    assert detector.train_window_size == 100 and detector.base_learner.n_estimators == 7
    pipeline = Pipeline([("forest", IsolationForest())])
    RollingRefitDetector(pipeline).set_params(base_learner__forest__n_estimators=3)
    assert pipeline.named_steps["forest"].n_estimators == 3
