"""The outlier detectors of the algorithms package, checked as their callers build and read
them, and their kernels beside independent references."""

import pickle

import numpy as np
import pytest
from scipy.stats import spearmanr
from sklearn.base import clone
from sklearn.ensemble import IsolationForest, RandomForestClassifier
from sklearn.metrics import roc_auc_score
from sklearn.svm import OneClassSVM

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import _outlier_kernels as kernels
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.covariance_anomaly import CovarianceAnomaly
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.cusum import CUSUM
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_mincovdet import MinCovDet
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.hbos import HBOS
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.kde import KDE
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.mSSA import Mssa
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.oob import OOB
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_q import AnomalyPCA_Q
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.random_partition_forest import (
    RandomPartitionForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparse_structure_learning import (
    SparseStructureLearning,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.spad import SPAD
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.timeseries_isolation_forest import (
    TSIsolationForest,
)
from quilta_ts_libs.deps.vorn.time_series.models.zero_r_anomaly_detector import ZeroRAnomalyDetector


def planted(n=300, d=4, k=10, seed=0):
    """n x d correlated Gaussian rows (two latent factors plus noise) whose first k rows are
    replaced by points 6 units from the centre in random directions; returns (X, labels)."""
    rng = np.random.default_rng(seed)
    A = rng.normal(size=(2, d))
    X = rng.normal(size=(n, 2)) @ A + 0.15 * rng.normal(size=(n, d))
    u = rng.normal(size=(k, d))
    X[:k] = 6.0 * u / np.linalg.norm(u, axis=1, keepdims=True)
    y = np.zeros(n)
    y[:k] = 1
    return X, y


# (estimator as its callers build it, scoring method, sign, predict gives +1/-1 and flags the
# planted training rows; Mssa sets its cut on rows its subspace did not see, so its labels are
# checked on new rows in test_mssa.py)
DETECTORS = [
    (Mssa(), "anomaly_score", 1, False),
    (AnomalyPCA_T2(), "anomaly_score", 1, True),
    (AnomalyPCA_Q(), "anomaly_score", 1, True),
    (AnomalyPCA(), "decision_function", 1, True),
    (AnomalyPCA(random_state=42, anomaly_score_option="reconstruction", n_components=0.9), "decision_function", 1, True),
    (AnomalyRobustPCA(), "anomaly_score", 1, True),
    (MinCovDet(random_state=42), "mahalanobis", 1, True),
    (KDE(), "decision_function", 1, True),
    (HBOS(), "decision_function", 1, True),
    (SPAD(), "decision_function", -1, True),
    (ExtendedSPAD(), "decision_function", -1, True),
    (GMMOutlier(random_state=42, method="quantile"), "decision_function", 1, True),
    (BayesianGMMOutlier(random_state=42, method="quantile"), "decision_function", 1, True),
    (CovarianceAnomaly(), "decision_function", 1, True),
    (OOB(), "decision_function", 1, True),
    (RandomPartitionForest(random_state=0), "anomaly_score", 1, True),
    (ExtendedIsolationForest(), "anomaly_score", 1, True),
    (TSIsolationForest(random_state=42, n_extra_estimators=200, fit_mode="offline"), "decision_function", -1, True),
    (NSA(scale=True, sample_ratio=25.0, sample_delta=0.05, base_model=RandomForestClassifier(random_state=2)),
     "anomaly_score", 1, False),
    (SampleSVDD(), "anomaly_score", -1, True),
    (SparseStructureLearning(), "decision_function", 1, True),
]


def _id(v):
    return type(v).__name__ if hasattr(v, "get_params") else str(v)


@pytest.mark.parametrize("est,method,sign,flags", DETECTORS, ids=_id)
def test_detector_ranks_planted_outliers_and_round_trips(est, method, sign, flags):
    X, y = planted()
    fitted = clone(est).fit(X)
    assert fitted is not est and not hasattr(est, "n_features_in_")
    # Callers build some detectors unseeded; the repeatability checks seed them.
    if est.get_params().get("random_state", 0) is None:
        est = clone(est).set_params(random_state=0)
        fitted = clone(est).fit(X)
    scores = getattr(fitted, method)(X)
    assert scores.shape == (len(X),) and np.all(np.isfinite(scores))
    assert roc_auc_score(y, sign * scores) >= 0.9
    if flags:
        labels = fitted.predict(X)
        assert set(np.unique(labels)) <= {-1, 1} and (labels[y == 1] == -1).mean() >= 0.5
    # Seeded or deterministic: a second fit repeats the scores; a pickle scores the same.
    np.testing.assert_array_equal(getattr(clone(est).fit(X), method)(X), scores)
    np.testing.assert_array_equal(getattr(pickle.loads(pickle.dumps(fitted)), method)(X), scores)
    # Fitted state holds no reference to the caller's array.
    X[:] = 0.0
    np.testing.assert_array_equal(getattr(fitted, method)(planted()[0]), scores)
    with pytest.raises(ValueError):
        getattr(fitted, method)(X[:, :3])


def test_cusum_rises_after_a_level_shift_and_matches_the_recursion():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 2))
    X[250:, 1] += 3.0
    y = (np.arange(300) >= 250).astype(float)
    det = CUSUM().fit(X)
    scores = det.predict(X)
    assert roc_auc_score(y, scores) >= 0.9
    # The recursion written out, with the robust level and spread.
    med = np.median(X, axis=0)
    mad = 1.4826 * np.median(np.abs(X - med), axis=0)
    up = down = np.zeros(2)
    ref = []
    for row in (X - med) / mad:
        up = np.maximum(0.0, up + row - 0.5)
        down = np.maximum(0.0, down - row - 0.5)
        ref.append(np.maximum(up, down).max())
    np.testing.assert_allclose(scores, ref, rtol=1e-12)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(det)).predict(X), scores)


def test_zero_rule_baseline_flags_nothing():
    # The baseline ranks nothing (ROC AUC 0.5 by design): every row normal, every score equal.
    X, _ = planted()
    det = ZeroRAnomalyDetector().fit(X)
    np.testing.assert_array_equal(det.predict(X), np.ones(len(X)))
    np.testing.assert_array_equal(det.anomaly_score(X), np.zeros(len(X)))


def test_hbos_matches_pyod(reference_peer):
    pyod_hbos = reference_peer("pyod.models.hbos")
    X, _ = planted(n=500, d=5, seed=3)
    test = np.vstack([X[:50] * 1.3, X.min(axis=0) - 0.01, X.max(axis=0) + 100.0])
    ours = HBOS(n_bins=10, alpha=0.1, tol=0.5).fit(X)
    ref = pyod_hbos.HBOS(n_bins=10, alpha=0.1, tol=0.5).fit(X)
    np.testing.assert_allclose(ours.anomaly_score(X), ref.decision_function(X), rtol=1e-10)
    np.testing.assert_allclose(ours.anomaly_score(test), ref.decision_function(test), rtol=1e-10)


def test_spad_bins_match_numpy_histograms():
    X, _ = planted(n=200, d=3, seed=4)
    det = SPAD().fit(X)
    b = int(np.ceil(np.log2(200))) + 1
    ref = np.zeros(len(X))
    for j in range(3):
        counts, edges = np.histogram(X[:, j], bins=b)
        np.testing.assert_array_equal(det.edges_[j], edges)
        idx = np.clip(np.digitize(X[:, j], edges) - 1, 0, b - 1)
        ref += np.log((counts[idx] + 1.0) / (200 + b))
    np.testing.assert_allclose(det.log_probability(X), ref, rtol=1e-12)
    # A value far outside the training range counts as an empty bin in every column.
    far = det.log_probability(np.full((1, 3), 1e6))
    np.testing.assert_allclose(far, 3 * np.log(1.0 / (200 + b)))


def test_ts_isolation_forest_agrees_with_sklearn_and_grows_online():
    X, y = planted(n=1000, d=4, seed=5)
    ours = TSIsolationForest(random_state=3).fit(X)
    ref = IsolationForest(random_state=3).fit(X)
    assert np.corrcoef(ours.decision_function(X), ref.decision_function(X))[0, 1] > 0.95
    assert np.mean(ours.predict(X) == ref.predict(X)) > 0.95
    online = TSIsolationForest(random_state=3, fit_mode="online", n_estimators=20, n_extra_estimators=5)
    online.fit(X[:500])
    first = online.decision_function(X)
    online.fit(X[500:700])
    assert online.n_batches_ == 2 and [len(f[5]) for f in online.forests_] == [20, 5]
    assert not np.array_equal(online.decision_function(X), first)
    # Offline, a second fit replaces the forest.
    offline = TSIsolationForest(random_state=3, n_estimators=20).fit(X[:500]).fit(X[500:700])
    assert offline.n_batches_ == 1 and offline.forests_[0][6] == 200


def test_robust_pca_recovers_a_planted_low_rank_plus_sparse_split():
    rng = np.random.default_rng(6)
    L0 = rng.normal(size=(200, 2)) @ rng.normal(size=(2, 40))
    S0 = np.zeros_like(L0)
    mask = rng.random(L0.shape) < 0.05
    S0[mask] = rng.choice([-8.0, 8.0], size=mask.sum())
    L, S, iterations, converged = kernels.robust_pca(L0 + S0, -1.0, 1e-8, 1000)
    assert converged and iterations < 1000
    assert np.linalg.norm(L - L0) / np.linalg.norm(L0) < 1e-3
    assert np.linalg.norm(S - S0) / np.linalg.norm(S0) < 1e-3
    assert np.linalg.matrix_rank(L, tol=1e-6 * np.linalg.norm(L, 2)) == 2


def test_page_matrix_and_its_reconstruction_match_numpy():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(23, 3))
    P = kernels.page_matrix(X, 5)
    padded = np.vstack([X, np.zeros((2, 3))])
    ref = np.hstack([padded[:, j].reshape(5, 5).T for j in range(3)])
    np.testing.assert_array_equal(P, ref)
    # Projection onto the first k left singular vectors, unfolded back into series.
    basis = np.linalg.svd(ref)[0]
    U = basis[:, :2]
    R = U @ (U.T @ ref)
    ref_rows = np.column_stack([R[:, j * 5:(j + 1) * 5].T.ravel()[:23] for j in range(3)])
    np.testing.assert_allclose(kernels.page_reconstruct(X, basis, 2), ref_rows, atol=1e-12)
    np.testing.assert_allclose(kernels.page_reconstruct(X, basis, 5), X, atol=1e-12)


def test_sample_svdd_solves_the_dual_of_the_one_class_svm():
    # With the Gaussian kernel and one sample holding every row, SVDD is the one-class SVM
    # with nu = outlier_fraction: the same boundary, scores equal up to a positive factor.
    X, _ = planted(n=200, d=3, seed=8)
    svdd = SampleSVDD(outlier_fraction=0.1, gamma=0.2, sample_size=200).fit(X)
    ocsvm = OneClassSVM(nu=0.1, gamma=0.2, tol=1e-8).fit(X)
    ours, ref = svdd.decision_function(X), ocsvm.decision_function(X)
    ratio = ours / ref
    big = np.abs(ref) > 1e-2 * np.abs(ref).max()
    np.testing.assert_allclose(ratio[big], np.median(ratio[big]), rtol=1e-2)
    assert np.median(ratio[big]) > 0
    np.testing.assert_allclose(svdd.dual_coef_.sum(), 1.0)
    # Sampling 40 rows at a time ends in a description that ranks the rows as the full one.
    sampled = SampleSVDD(outlier_fraction=0.1, gamma=0.2, sample_size=40, random_state=0).fit(X)
    assert sampled.n_iter_ > 1 and spearmanr(sampled.decision_function(X), ours)[0] > 0.9


def test_nsa_fits_a_clone_of_its_base_model():
    X, y = planted()
    base = RandomForestClassifier(n_estimators=10, random_state=2)
    det = NSA(sample_ratio=2.0, base_model=base, random_state=0).fit(X)
    assert not hasattr(base, "classes_") and isinstance(det.classifier_, RandomForestClassifier)
    assert det.classifier_.n_estimators == 10
    assert roc_auc_score(y, det.anomaly_score(X)) >= 0.9


@pytest.mark.parametrize(
    "est",
    [AnomalyPCA_T2(), AnomalyPCA_Q(n_components=2), GMMOutlier(covariance_type="full", random_state=0),
     BayesianGMMOutlier(covariance_type="full", random_state=0), CovarianceAnomaly(), KDE(), HBOS(),
     SPAD(), SparseStructureLearning(), AnomalyRobustPCA()],
    ids=_id,
)
def test_degenerate_training_rows_give_finite_scores(est):
    rng = np.random.default_rng(9)
    constant = np.column_stack([rng.normal(size=(40, 3)), np.full(40, 2.0)])
    wide = rng.normal(size=(3, 6))
    for X in (constant, wide):
        if isinstance(est, (GMMOutlier, BayesianGMMOutlier)) and X is wide:
            X = rng.normal(size=(4, 6))
        scores = clone(est).fit(X).decision_function(X + 0.5)
        assert np.all(np.isfinite(scores))


@pytest.mark.parametrize(
    "X,match",
    [(np.random.default_rng(0).normal(size=(4, 6)), "more rows than columns"),
     (np.column_stack([np.random.default_rng(0).normal(size=(30, 2)), np.ones(30)]), "constant columns")],
)
def test_min_cov_det_refuses_degenerate_rows(X, match):
    with pytest.raises(ValueError, match=match):
        MinCovDet(random_state=0).fit(X)
