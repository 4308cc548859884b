"""The extended isolation forest, the Gaussian-mixture detectors and the negative-sample detector."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score
from sklearn.mixture import GaussianMixture

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import (
    BayesianGMMOutlier,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA


def _blob(n=1000, d=4, seed=0):
    """A Gaussian blob whose first 5 % rows are moved far out; returns (X, labels)."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    k = n // 20
    X[:k] = rng.uniform(4.0, 6.0, size=(k, d)) * rng.choice([-1.0, 1.0], size=(k, d))
    y = np.zeros(n)
    y[:k] = 1
    return X, y


def _top(scores, frac=0.05):
    return set(np.argsort(-scores, kind="stable")[: int(len(scores) * frac)])


DETECTORS = [
    (ExtendedIsolationForest(random_state=0), "anomaly_score"),
    (ExtendedIsolationForest(extension_level=0, random_state=0), "anomaly_score"),
    (GMMOutlier(random_state=0), "decision_function"),
    (GMMOutlier(random_state=0, covariance_type="diag", method="stddev"), "decision_function"),
    (BayesianGMMOutlier(random_state=0), "decision_function"),
    (BayesianGMMOutlier(random_state=0, covariance_type="spherical", method="stddev"), "decision_function"),
    (NSA(scale=True, sample_ratio=0.4, sample_delta=0.05, random_state=0), "anomaly_score"),
    (NSA(scale=False, random_state=0), "anomaly_score"),
]


@pytest.mark.parametrize("est,method", DETECTORS, ids=lambda v: type(v).__name__ if not isinstance(v, str) else v)
def test_detectors_rank_far_points_first_and_pickle(est, method):
    X, y = _blob()
    fitted = clone(est).fit(X)
    scores = getattr(fitted, method)(X)
    assert scores.shape == (len(X),) and np.all(np.isfinite(scores))
    assert roc_auc_score(y, scores) >= 0.9
    # Seeded: a second fit gives the same scores; a pickled copy scores the same.
    np.testing.assert_array_equal(getattr(clone(est).fit(X), method)(X), scores)
    np.testing.assert_array_equal(getattr(pickle.loads(pickle.dumps(fitted)), method)(X), scores)
    assert getattr(fitted, method)(X[:0]).shape == (0,)
    with pytest.raises(ValueError):
        getattr(fitted, method)(X[:, :2])


def test_eif_axis_parallel_level_agrees_with_sklearn_isolation_forest():
    X, _ = _blob(n=2000, d=5, seed=1)
    ours = ExtendedIsolationForest(extension_level=0, random_state=3).fit(X).anomaly_score(X)
    ref = -IsolationForest(random_state=3).fit(X).score_samples(X)
    assert len(_top(ours) & _top(ref)) / len(_top(ref)) >= 0.8
    assert np.corrcoef(ours, ref)[0, 1] > 0.95


@pytest.mark.reference
def test_eif_full_extension_agrees_with_isotree_extended_mode(reference_peer):
    # isotree has no wheel: the test set-up does not build it, the benchmark set-up does,
    # and the quick benchmark checks the same agreement in CI.
    isotree = reference_peer("isotree")
    X, _ = _blob(n=2000, d=5, seed=2)
    ours = ExtendedIsolationForest(random_state=4).fit(X).anomaly_score(X)
    ref = isotree.IsolationForest(
        ndim=X.shape[1], sample_size=256, ntrees=100, ntry=1, missing_action="fail", random_seed=4, nthreads=1
    ).fit(X).predict(X)
    assert len(_top(ours) & _top(ref)) / len(_top(ref)) >= 0.8


def test_eif_scores_and_path_lengths_follow_the_definition():
    X, _ = _blob(n=300, d=3)
    eif = ExtendedIsolationForest(n_estimators=20, max_samples=64, random_state=0).fit(X)
    assert eif.sample_size_ == 64 and eif.extension_level_ == 2 and len(eif.roots_) == 20
    h = eif.path_length(X)
    # c(64) = 2 (ln 63 + Euler) - 2 * 63 / 64
    c = 2 * (np.log(63) + np.euler_gamma) - 2 * 63 / 64
    np.testing.assert_allclose(eif.anomaly_score(X), 2.0 ** (-h / c), rtol=1e-12)
    # Depth limit ceil(log2 64) = 6 plus at most c(64) at a leaf.
    assert np.all((h >= 0) & (h <= 6 + c))
    # Fewer rows than max_samples: every tree takes them all; equal rows are not split.
    small = ExtendedIsolationForest(random_state=0).fit(np.ones((5, 2)))
    assert small.sample_size_ == 5 and len(small.offsets_) == 100
    np.testing.assert_allclose(small.path_length(np.ones((1, 2))), [2 * (np.log(4) + np.euler_gamma) - 1.6])


@pytest.mark.parametrize(
    "params,X",
    [
        ({"extension_level": 3}, np.zeros((10, 3))),
        ({"extension_level": -1}, np.zeros((10, 3))),
        ({"n_estimators": 0}, np.zeros((10, 3))),
        ({"max_samples": 1.5}, np.zeros((10, 3))),
        ({}, np.array([[0.0, np.nan]])),
    ],
)
def test_eif_refuses_bad_settings_and_input(params, X):
    with pytest.raises(ValueError):
        ExtendedIsolationForest(**params).fit(X)


def test_eif_refuses_state_of_another_layout():
    eif = ExtendedIsolationForest(n_estimators=2, random_state=0).fit(np.eye(4))
    state = eif.__getstate__()
    state["_state_version"] = 99
    with pytest.raises(ValueError, match="layout version 99"):
        ExtendedIsolationForest().__setstate__(state)


@pytest.mark.parametrize("cls", [GMMOutlier, BayesianGMMOutlier])
@pytest.mark.parametrize("method", ["quantile", "stddev"])
def test_mixture_cut_is_set_on_training_log_likelihoods(cls, method):
    X, _ = _blob(n=400, d=2)
    det = cls(random_state=0, method=method, quantile=0.1, n_std=2.0).fit(X)
    ll = det.mixture_.score_samples(X)
    cut = np.quantile(ll, 0.1) if method == "quantile" else ll.mean() - 2.0 * ll.std()
    assert det.threshold_ == pytest.approx(cut)
    np.testing.assert_allclose(det.decision_function(X), cut - ll)
    if cls is GMMOutlier:
        ref = GaussianMixture(random_state=0).fit(X).score_samples(X)
        np.testing.assert_allclose(ll, ref)
    assert det.mixture_.covariance_type == "full"


@pytest.mark.parametrize(
    "est",
    [GMMOutlier(method="median"), BayesianGMMOutlier(covariance_type="Full"), NSA(sample_ratio=0), NSA(sample_delta=-1)],
)
def test_detectors_refuse_bad_settings(est):
    with pytest.raises(ValueError):
        est.fit(np.random.default_rng(0).normal(size=(50, 2)))


@pytest.mark.parametrize("scale", [False, True])
def test_nsa_draws_the_widened_box_and_constant_columns_work(scale):
    X = np.c_[np.linspace(0, 1, 200), np.full(200, 3.0)]
    det = NSA(scale=scale, sample_ratio=0.5, random_state=0).fit(X)
    assert det.classifier_.n_features_in_ == 2
    scores = det.anomaly_score(np.array([[0.5, 3.0], [5.0, 3.0], [0.5, 4.0]]))
    assert 0 <= scores[0] < scores[1] <= 1
    if scale:  # leaving the direction the training rows never moved in stands out too
        assert scores[0] < scores[2]


def _seasonal_windows(level, amplitude, period, width=12, n=600, jump=8.0, seed=0):
    """Sliding windows of a noisy seasonal series (noise sd 1) with three spikes of `jump` that
    stay inside the series' range (up from a trough, down from a crest, up at a zero crossing),
    and for each spike the mask of the windows holding it."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = level + amplitude * np.sin(2 * np.pi * t / period) + rng.normal(size=n)
    spikes = [150 + (3 * period) // 4, 300 + period // 4, 450]
    y[spikes] += [jump, -jump, jump]
    windows = np.lib.stride_tricks.sliding_window_view(y, width)
    starts = np.arange(len(windows))
    return windows, [(starts <= s) & (s < starts + width) for s in spikes]


@pytest.mark.parametrize(
    "level, amplitude, period",
    [(0.0, 10.0, 24), (50.0, 10.0, 24), (0.0, 10.0, 12), (100.0, 5.0, 36), (0.0, 3.0, 24)],
)
def test_nsa_with_the_table_settings_finds_spikes_in_seasonal_windows(level, amplitude, period):
    """The window estimator table's NSA settings on 12-wide windows: the windows holding a
    spike score above the clean windows' 95th percentile, though no spike leaves the range of
    its window position, so only the windows' shape gives it away."""
    windows, holds = _seasonal_windows(level, amplitude, period)
    scores = NSA(scale=True, sample_ratio=0.4, sample_delta=0.05, random_state=0).fit(
        windows).anomaly_score(windows)
    spiked = np.logical_or.reduce(holds)
    clean_p95 = np.percentile(scores[~spiked], 95)
    assert (scores[spiked] > clean_p95).mean() >= 0.9
    for hold in holds:
        assert np.median(scores[hold]) > clean_p95
    # fitted on clean windows only, new windows holding a spike stand out the same way
    clean = NSA(scale=True, sample_ratio=0.4, sample_delta=0.05, random_state=0).fit(
        windows[~spiked])
    assert (clean.anomaly_score(windows[spiked]) > np.percentile(
        clean.anomaly_score(windows[~spiked]), 95)).mean() >= 0.9
