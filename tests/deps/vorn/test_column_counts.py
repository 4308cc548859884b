"""Column counts of the vorn detectors and steps: each records `n_features_in_` at fit, and those
that apply per-column state refuse rows of another column count, naming both counts; the steps
that take any layout by nature record the count and still take any."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import multivariate_normal
from sklearn.covariance import EmpiricalCovariance
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.covariance_anomaly import CovarianceAnomaly
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.cusum import CUSUM
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.lof_closest_point import (
    LOFClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.mSSA import Mssa
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import OutlierCommittee
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_q import AnomalyPCA_Q
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import (
    RandomPartitionForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparse_structure_learning import (
    SparseStructureLearning,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.squared_distance_test import HotellingT2
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.timeseries_isolation_forest import (
    TSIsolationForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import VanillaAnomalyScore2Prob
from quilta_ts_libs.deps.vorn.anomaly_detection.rolling_refit_detector import RollingRefitDetector
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass


def _rows(n=60, columns=3, seed=0):
    return np.random.default_rng(seed).normal(size=(n, columns))


def _target(X):
    return X @ np.arange(1.0, X.shape[1] + 1.0)


def _small_windows(fit_once):
    return RollingRefitDetector(IsolationForest(random_state=0), train_window_size=20,
                                buffer_window_size=2, test_window_size=5, jump=5, n_jobs=1,
                                fit_once=fit_once)


# (id, factory, method, whose error): "own" when the estimator names itself; otherwise the inner
# model whose own refusal reaches the caller unchanged.
REFUSING = [
    ("AnomalyPCA", AnomalyPCA, "predict", "own"),
    ("AnomalyPCA_Q", AnomalyPCA_Q, "anomaly_score", "own"),
    ("AnomalyPCA_T2", AnomalyPCA_T2, "decision_function", "own"),
    ("AnomalyRobustPCA", AnomalyRobustPCA, "predict", "own"),
    ("CovarianceAnomaly", CovarianceAnomaly, "predict", "own"),
    ("HBOS", HBOS, "predict", "own"),
    ("KDE", KDE, "score_samples", "own"),
    ("Mssa", Mssa, "reconstruct", "own"),
    ("RandomPartitionForest", RandomPartitionForest, "predict", "own"),
    ("SPAD", SPAD, "log_probability", "own"),
    ("ExtendedSPAD", ExtendedSPAD, "predict", "own"),
    ("SparseStructureLearning", SparseStructureLearning, "predict", "own"),
    ("CUSUM", CUSUM, "statistics", "own"),
    ("ExtendedIsolationForest", lambda: ExtendedIsolationForest(random_state=0), "predict", "own"),
    ("SampleSVDD", SampleSVDD, "decision_function", "own"),
    ("TSIsolationForest", lambda: TSIsolationForest(random_state=0), "predict", "own"),
    ("NSA", lambda: NSA(random_state=0), "anomaly_score", "own"),
    ("GraphQUIC", GraphQUIC, "mahalanobis", "own"),
    ("GraphPgscps", GraphPgscps, "mahalanobis", "own"),
    ("GaussianGraphicalModel windows", GaussianGraphicalModel, "predict", "own"),
    ("GaussianGraphicalModel rows", lambda: GaussianGraphicalModel(sliding_window_size=0),
     "predict", "own"),
    ("DetectorAdapter log-likelihood",
     lambda: DetectorAdapter(EmpiricalCovariance(), predict_function="vorn_log_liklihood"),
     "anomaly_score", "own"),
    ("ModelbasedFeatureGenerator", lambda: ModelbasedFeatureGenerator(LinearRegression()),
     "transform", "own"),
    ("RollingRefitDetector fit once", lambda: _small_windows(True), "predict", "own"),
    ("ClosestPointAnomalyModel", ClosestPointAnomalyModel, "predict", "NearestNeighbors"),
    ("LOFClosestPointAnomalyModel", LOFClosestPointAnomalyModel, "predict", "LocalOutlierFactor"),
    ("OutlierCommittee", OutlierCommittee, "anomaly_score", "IsolationForest"),
    ("DetectorAdapter forest", DetectorAdapter, "decision_function", "IsolationForest"),
]


def _fitted(factory, X):
    est = factory()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return est.fit(X, _target(X)) if isinstance(est, ModelbasedFeatureGenerator) else est.fit(X)


@pytest.mark.parametrize("name, factory, method, owner", REFUSING, ids=[r[0] for r in REFUSING])
def test_another_column_count_is_refused_naming_both_counts(name, factory, method, owner):
    X = _rows()
    est = _fitted(factory, X)
    assert est.n_features_in_ == 3
    owner = type(est).__name__ if owner == "own" else owner
    for columns in (2, 5):
        message = "X has %d features, but %s is expecting 3 features as input" % (columns, owner)
        with pytest.raises(ValueError, match=re.escape(message)):
            getattr(est, method)(_rows(60, columns, seed=1))
    # Three columns still answer, and a table answers as its array of values.
    new = _rows(60, 3, seed=1)
    answer = np.asarray(getattr(est, method)(new), dtype=float)
    assert np.isfinite(answer).any()
    table = pd.DataFrame(new, columns=["a", "b", "c"])
    np.testing.assert_array_equal(np.asarray(getattr(est, method)(table), dtype=float), answer)


def test_the_three_column_answers_match_independent_references():
    X, new = _rows(), _rows(60, 3, seed=1)
    for solver in (GraphQUIC(), GraphPgscps()):
        solver.fit(X)
        centred = new - solver.location_
        expected = np.einsum("ij,jk,ik->i", centred, solver.precision_, centred)
        np.testing.assert_allclose(solver.mahalanobis(new), expected, rtol=1e-10)
    # The adapter's log-likelihood under the empirical covariance is scipy's Gaussian density.
    adapter = DetectorAdapter(EmpiricalCovariance(), predict_function="vorn_log_liklihood",
                              score_sign=1).fit(X)
    reference = multivariate_normal(X.mean(axis=0), np.cov(X.T, bias=True)).logpdf(new)
    np.testing.assert_allclose(adapter.anomaly_score(new), reference, rtol=1e-10)
    # The generator appends the predictions of its regressor to the input columns.
    generator = ModelbasedFeatureGenerator(LinearRegression()).fit(X, _target(X))
    expected = np.hstack([new, LinearRegression().fit(X, _target(X)).predict(new)[:, None]])
    np.testing.assert_allclose(generator.transform(new), expected, rtol=1e-12)


def test_hotelling_records_the_count_and_keeps_its_own_refusal():
    est = HotellingT2().fit(_rows())
    assert est.n_features_in_ == est.train_num_col == 3
    with pytest.raises(Exception, match="^Column does not match$"):
        est.predict(_rows(10, 5))


def test_a_single_series_given_one_dimensional_is_one_column():
    series = np.sin(np.arange(120) / 4.0) + np.random.default_rng(3).normal(0, 0.1, 120)
    est = _small_windows(True).fit(series.reshape(-1, 1))
    assert est.n_features_in_ == 1
    # Fitted on the column, the detector scores the same series given one-dimensional.
    flat = est.predict(series)
    assert flat == est.predict(series.reshape(-1, 1))
    assert all(np.isfinite(v) for v in flat[10:])
    with pytest.raises(ValueError, match=re.escape(
            "X has 2 features, but RollingRefitDetector is expecting 1 features as input")):
        est.predict(np.column_stack([series, series]))


def test_steps_that_take_any_layout_record_the_count_and_still_take_any():
    X, wide = _rows(), _rows(60, 5, seed=1)
    # Every window refits its own learner: the columns of fit do not matter.
    windows = _small_windows(False).fit(X)
    assert windows.n_features_in_ == 3
    assert windows.predict(wide) == _small_windows(False).predict(wide)
    # The pass-through hands any input on untouched, NaN and infinity included.
    step = Bypass().fit(X)
    assert step.n_features_in_ == 3
    wide[0, 0], wide[1, 1] = np.nan, np.inf
    assert step.transform(wide) is wide
    # The calibrator reads its scores element by element.
    calibrator = VanillaAnomalyScore2Prob().fit(np.array([1.0, 2.0, 3.0, 4.0]))
    assert calibrator.n_features_in_ == 1
    np.testing.assert_allclose(calibrator.transform(np.array([[0.0, 2.0], [5.0, 1.0]])),
                               [0.0, 0.4, 0.8, 0.2])
