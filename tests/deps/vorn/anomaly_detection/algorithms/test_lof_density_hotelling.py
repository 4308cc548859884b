import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import LocalOutlierFactor

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.density_score import (
    ExtendedLocalOutlierFactor,
    sig,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.lof_closest_point import (
    LOFClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.squared_distance_test import (
    HotellingT2,
)


@pytest.fixture
def rows():
    rng = np.random.default_rng(0)
    return rng.normal(size=(120, 3)), rng.normal(size=(15, 3))


# ---------------------------------------------------------------- LOF closest-point model
def test_lof_model_scores_and_unbiased_training_statistics(rows):
    train, test = rows
    model = LOFClosestPointAnomalyModel(n_neighbors=10)
    assert model.get_params() == {"n_neighbors": 10, "anomaly_threshold": 2.0}
    assert model.model.novelty is True
    with pytest.raises(NotFittedError):
        model.predict(test)
    model.fit(train)
    ref = LocalOutlierFactor(n_neighbors=10, novelty=True).fit(train)
    np.testing.assert_allclose(model.anomaly_score(test), -ref.decision_function(test))
    np.testing.assert_array_equal(model.decision_function(test), model.anomaly_score(test))
    # Training scores leave each row out of its own neighbourhood (the fit-time factors).
    loo = -(ref.negative_outlier_factor_ - ref.offset_)
    assert model.train_mean == pytest.approx(loo.mean())
    assert model.train_std == pytest.approx(loo.std())
    assert model.train_mean > np.mean(-ref.decision_function(train))
    # Both tails are anomalous, |z| equal to the threshold included.
    m, s = model.train_mean, model.train_std
    model.anomaly_score = lambda X: np.array([m, m + 2 * s, m - 2 * s, m - 1.5 * s])
    assert model.predict(test[:4]).tolist() == [1.0, -1.0, -1.0, 1.0]


def test_lof_model_refit_and_missing_model(rows):
    train, test = rows
    model = LOFClosestPointAnomalyModel(n_neighbors=5)
    inner = model.model
    model.fit(train).fit(train[:60] * 3)
    assert model.model is inner and model.model.n_samples_fit_ == 60
    model.set_params(n_neighbors=7)
    assert model.model.n_neighbors == 7
    model.model = None
    for call, message in [(model.fit, "You must have classifier for training!"),
                          (model.predict, "You must have trained model!"),
                          (model.anomaly_score, "You must have classifier.")]:
        with pytest.raises(RuntimeError, match=message):
            call(test)


# ---------------------------------------------------------------- extended LOF
def test_extended_lof_scores(rows):
    train, _ = rows
    assert sig(0) == 0.5 and sig(-1) == pytest.approx(1 / (1 + math.e))
    assert sig(np.array([-1000.0]))[0] == 0.0
    est = ExtendedLocalOutlierFactor(n_neighbors=10)
    out = est.fit_predict_score(train)
    assert out is est.negative_outlier_factor_
    np.testing.assert_allclose(
        out, LocalOutlierFactor(n_neighbors=10).fit(train).negative_outlier_factor_)
    est.set_params(normalize_score=True)
    np.testing.assert_allclose(est.fit_predict_score(train[:50]),
                               1 / (1 + np.exp(-est.negative_outlier_factor_)))
    assert est.n_samples_fit_ == 50
    with pytest.raises(TypeError):
        ExtendedLocalOutlierFactor(10, "auto")


# ---------------------------------------------------------------- Hotelling T²
def _t2_reference(a, b):
    """Two-sample Hotelling T² with the pooled covariance on N + M - 2 degrees of freedom."""
    n, m = len(a), len(b)
    pooled = ((n - 1) * np.atleast_2d(np.cov(a.T)) + (m - 1) * np.atleast_2d(np.cov(b.T))) / (
        n + m - 2)
    d = a.mean(0) - b.mean(0)
    return n * m / (n + m) * d @ np.linalg.solve(pooled, d)


def test_hotelling_equals_two_sample_formula(rows):
    train, test = rows
    test = test + 0.5
    det = HotellingT2().fit(pd.DataFrame(train))
    t2 = det.predict(pd.DataFrame(test))
    assert t2 == pytest.approx(_t2_reference(train, test), rel=1e-10)
    # The F transform of the statistic gives the textbook p-value (two-sample, p = 3).
    n, m, p = len(train), len(test), 3
    f = (n + m - p - 1) / (p * (n + m - 2)) * t2
    assert 0 < stats.f.sf(f, p, n + m - p - 1) < 0.05
    assert det.decision_function(test) == det.anomaly_score(test) == t2
    assert det.anomaly_score(train) == pytest.approx(0.0, abs=1e-20)
    holed = np.vstack([test, [np.nan, 0.0, 0.0]])
    assert det.anomaly_score(holed) == pytest.approx(t2)


def test_hotelling_edges(rows):
    train, test = rows
    with pytest.raises(Exception, match="You must call fit method"):
        HotellingT2().predict(test)
    with pytest.raises(Exception, match="Column does not match"):
        HotellingT2().decision_function(test)
    det = HotellingT2().fit(train)
    with pytest.raises(Exception, match="Column does not match"):
        det.anomaly_score(test[:, :2])
    with np.errstate(all="ignore"):
        assert math.isnan(det.anomaly_score(test[:1]))
    # One column works as a 1 x 1 covariance.
    one = HotellingT2().fit(train[:, :1])
    assert one.anomaly_score(test[:, :1] + 1) == pytest.approx(
        _t2_reference(train[:, :1], test[:, :1] + 1))
    zero = np.hstack([train, np.zeros((120, 1))])
    with pytest.raises(np.linalg.LinAlgError, match="singular"):
        HotellingT2().fit(zero).anomaly_score(np.hstack([test, np.zeros((15, 1))]))
