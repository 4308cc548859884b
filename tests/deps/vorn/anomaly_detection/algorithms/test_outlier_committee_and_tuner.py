"""The outlier committee and the local-outlier-factor tuner."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import LocalOutlierFactor

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_tuner import DensityTuner
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import (
    OutlierCommittee,
)


def planted(n=1000, outliers=10, seed=0):
    """Gaussian rows with `outliers` isolated rows far out in random directions (the first)."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    angle = rng.uniform(0, 2 * np.pi, outliers)
    radius = rng.uniform(8, 15, outliers)
    X[:outliers] = np.c_[radius * np.cos(angle), radius * np.sin(angle)]
    return X


# --- Committee ------------------------------------------------------------------------------


@pytest.mark.parametrize("predict_only, width", [(False, 2 + 7), (True, 2 + 3)])
def test_committee_on_1e3_rows(predict_only, width):
    X = planted()
    before = X.copy()
    committee = OutlierCommittee(predict_only=predict_only)
    assert committee.fit(X, y=np.ones(len(X))) is committee
    assert committee.tree_.n_features_in_ == width and hasattr(committee, "mdl3_")
    scores = committee.anomaly_score(X)
    labels = committee.predict(X)
    np.testing.assert_array_equal(committee.decision_function(X), scores)
    assert set(np.unique(labels)) <= {-1, 1} and labels.dtype.kind == "i"
    np.testing.assert_array_equal(labels == -1, scores > 0)
    np.testing.assert_array_equal(committee._internal_score(X, mode="score"), scores)
    assert (labels[:10] == -1).all() and np.mean(labels[10:] == -1) < 0.2
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(OutlierCommittee(predict_only=predict_only)
                                  .fit(pd.DataFrame(X)).anomaly_score(pd.DataFrame(X)), scores)
    assert OutlierCommittee().random_state == 42


def test_committee_refit_and_failures():
    X = planted()
    committee = OutlierCommittee(random_state=3).fit(X[:500])
    first = committee.mdl1_
    committee.fit(X[500:])
    assert committee.mdl1_ is not first
    np.testing.assert_array_equal(committee.anomaly_score(X),
                                  OutlierCommittee(random_state=3).fit(X[500:]).anomaly_score(X))
    with pytest.raises(AttributeError):
        OutlierCommittee().anomaly_score(X)
    with pytest.raises(ValueError):
        OutlierCommittee().fit(X[:10])
    committee.predict_only = True
    with pytest.raises(ValueError):
        committee.predict(X)


# --- Tuner ----------------------------------------------------------------------------------


def test_tuner_finds_planted_share(capsys):
    X = planted(n=2000, outliers=20)
    tuner = DensityTuner(neighbors=[5, 10, 20], contaminations=[0.005, 0.01, 0.05])
    assert tuner.fit(X) is tuner
    assert capsys.readouterr().out.split() == ["10", "20", "100"]
    best = tuner.best_estimator_
    assert best.get_params()["contamination"] == 0.01
    assert best is not tuner.base_estimator and not hasattr(best, "negative_outlier_factor_")
    scores = tuner.fit_predict_score(X)
    assert set(np.argsort(scores)[:20]) == set(range(20))


def test_tuner_grid_sizes_and_refit(capsys):
    X = planted(n=2000, outliers=20)
    with pytest.raises(Exception, match="There are no enough samples for cv"):
        DensityTuner().fit(X[:1999])
    assert capsys.readouterr().out.split() == ["1"]
    tuner = DensityTuner(ExtendedLocalOutlierFactor(normalize_score=True))
    with pytest.raises(NotFittedError):
        tuner.fit_predict_score(X)
    tuner.fit(X)
    assert capsys.readouterr().out.split() == ["2", "20"]
    raw = tuner.fit_predict_score(X)
    assert raw.max() < 0  # raw negated factors, not the logistic-normalised ones
    # Every fit searches again, on the data and grids given.
    tuner.set_params(contaminations=[0.05])
    tuner.fit(X)
    assert capsys.readouterr().out.split() == ["100"]
    assert tuner.best_estimator_.get_params()["contamination"] == 0.05


class NoGrid(BaseEstimator):
    """A detector without neighbour or contamination parameters: every copy is the same."""

    def fit_predict(self, X):
        self.negative_outlier_factor_ = -np.linspace(1.0, 2.0, len(X))
        return np.ones(len(X))


def test_tuner_ties_go_to_later_entries():
    X = planted(n=400)
    tuner = DensityTuner(NoGrid(), neighbors=[5, 7], contaminations=[0.05, 0.1]).fit(X)
    assert isinstance(tuner.best_estimator_, NoGrid)
    tuner = DensityTuner(LocalOutlierFactor(), neighbors=[7, 7], contaminations=[0.05, 0.05])
    tuner.fit(X)
    assert tuner.best_estimator_.get_params()["n_neighbors"] == 7
