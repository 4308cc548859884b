"""Threshold rules, threshold store, threshold learning and labelling of the outlier search."""

import numpy as np
import pandas as pd
import pytest
from scipy import special, stats

from quilta_ts_libs._native import anomaly as native
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import get_ad_threshold
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch

SEARCH = OutlierSearch()


# --- Independent references: the rules written out with numpy ---------------------------------


def grubbs_reference(y, alpha, max_outliers):
    y = list(np.asarray(y, dtype=float))
    for _ in range(max(0, max_outliers)):
        n = len(y)
        t = stats.t.ppf(1 - alpha / (2 * n), n - 2)
        critical = (n - 1) * np.sqrt(t * t) / (np.sqrt(n) * np.sqrt(n - 2 + t * t))
        arr = np.array(y)
        with np.errstate(invalid="ignore", divide="ignore"):
            d = np.abs(arr - arr.mean())
            g = d.max() / arr.std()
        if not g > critical:
            break
        del y[int(np.argmax(d))]
    best = y[0]
    for v in y[1:]:
        if v > best:
            best = v
    return best


def otsu_reference(x, bins):
    counts, edges = np.histogram(np.asarray(x, dtype=float).ravel(), bins=bins)
    mids = (edges[:-1] + edges[1:]) / 2.0
    w1 = np.cumsum(counts)
    w2 = np.cumsum(counts[::-1])[::-1]
    with np.errstate(invalid="ignore", divide="ignore"):
        m1 = np.cumsum(counts * mids) / w1
        m2 = (np.cumsum((counts * mids)[::-1]) / w2[::-1])[::-1]
    v = w1[:-1] * w2[1:] * (m1[:-1] - m2[1:]) ** 2
    return mids[np.argmax(v)]


# --- Rules ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rule, args, expected",
    [
        ("_std_threshold", ([1, 2, 3, np.nan],), 2 + np.sqrt(2 / 3)),
        ("_contamination_threshold", (np.r_[np.arange(101.0), np.nan, np.nan],), 95.0),
        ("_max_threshold", ([-10.0, -20.0],), -11.0),
        ("_medianabsolutedev_threshold", ([1, 2, 3, 4, 100],), 3 + 2.5 / 0.6745),
        ("_get_anomaly_threshold_based_on_grubbs", (np.r_[1:10, 100.0], 0.05, 1), 9.0),
        ("_get_anomaly_threshold_based_on_grubbs", (np.r_[1:10, 100.0], 0.05, 2), 9.0),
        ("_get_anomaly_threshold_based_on_grubbs", (np.r_[1:10, -100.0], 0.05, 1), 9.0),
        ("_get_anomaly_threshold_based_on_grubbs", (np.r_[1:10, 100.0], 0.05, 0), 100.0),
        ("_get_anomaly_threshold_based_on_grubbs", ([np.nan, 1.0, 2.0, 50.0], 0.05, 2), np.nan),
        ("_get_anomaly_threshold_based_on_grubbs", ([1.0, np.nan, 2.0, 50.0], 0.05, 2), 50.0),
        ("_adaptive_contamination_threshold", (np.r_[1:19, 1000.0],), 1000.0),
        ("_otsu_threshold", (np.r_[np.zeros(50), np.full(50, 10.0)],), 10 / 512),
        ("_otsu_threshold", (np.full(9, 4.0),), 4.0 - 0.5 + 1 / 512),
        ("_otsu_threshold", (np.full(9, 4.0), False, 10), 4.0 - 0.5 + 1 / 20),
        ("_qfunction_threshold", ([1.0, 2.0, 3.0, np.nan], 0.05), 2 + 1.6448536269514722 * np.sqrt(2 / 3)),
    ],
)
def test_rule_values(rule, args, expected):
    np.testing.assert_allclose(getattr(SEARCH, rule)(*args), expected, rtol=1e-12)


def test_grubbs_steps_and_critical_values():
    values = [SEARCH._calculate_critical_value(n, 0.05) for n in (3, 5, 10, 20, 100)]
    np.testing.assert_allclose(values, [1.154, 1.715, 2.290, 2.708, 3.384], atol=5e-4)
    for n in (3, 4, 10, 57, 1000, 10**6):
        for alpha in (0.001, 0.05, 0.3):
            assert native.grubbs_critical_value(n, alpha) == pytest.approx(
                SEARCH._calculate_critical_value(n, alpha), rel=1e-10)
    g, at = SEARCH._grubbs_stat(np.r_[1:10, 100.0])
    assert g == pytest.approx(2.989, abs=1e-3) and at == 9
    assert SEARCH._check_G_values(2.0, 2.0) is False


@pytest.mark.parametrize("seed", range(6))
def test_native_rules_match_numpy_transcriptions(seed):
    rng = np.random.default_rng(seed)
    y = np.round(rng.standard_normal(300) * 3) / 2  # ties everywhere
    y[rng.integers(0, 300, 8)] = rng.choice([-30.0, 25.0, 40.0], 8)
    for k in (1, 3, 15):
        assert SEARCH._get_anomaly_threshold_based_on_grubbs(y, 0.05, k) == grubbs_reference(y, 0.05, k)
    with_nan = y.copy()
    with_nan[5] = np.nan
    assert SEARCH._get_anomaly_threshold_based_on_grubbs(with_nan, 0.05, 4) == grubbs_reference(with_nan, 0.05, 4)
    for bins in (2, 7, 256):
        assert SEARCH._otsu_threshold(y.reshape(-1, 3), bins_num=bins) == otsu_reference(y, bins)
    z = rng.exponential(size=1000)
    assert SEARCH._otsu_threshold(z) == otsu_reference(z, 256)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: SEARCH._otsu_threshold([1.0, np.nan]), ValueError),
        (lambda: SEARCH._otsu_threshold([1.0, 2.0], bins_num=1), ValueError),
        (lambda: SEARCH._adaptive_contamination_threshold([]), ValueError),
        (lambda: SEARCH._get_anomaly_threshold_based_on_grubbs(np.ones((5, 2)), 0.05, 1), ValueError),
        (lambda: SEARCH._kmean_threshold(np.arange(5.0)), ValueError),
    ],
)
def test_rule_failures(call, error):
    with pytest.raises(error):
        call()


def test_empty_and_kmeans_rules():
    for rule in ("_std_threshold", "_qfunction_threshold", "_medianabsolutedev_threshold",
                 "_contamination_threshold"):
        assert np.isnan(getattr(SEARCH, rule)(np.array([np.nan, np.nan])))
    x = np.r_[np.zeros(10), np.full(10, 5.0)].reshape(-1, 1)
    labels = SEARCH._kmean_threshold(x)
    assert len(set(labels[:10])) == 1 and len(set(labels[10:])) == 1 and labels[0] != labels[-1]
    scores = np.linspace(0, 1, 101)
    assert SEARCH._conformal_anomaly_threshold(scores, 0.9) == get_ad_threshold(scores, prob=0.9)


# --- Store ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, accepted",
    [
        (np.array([1, 2.5, True], dtype=object), True),
        (np.array([1.0, np.nan]), True),
        (np.array([3]), True),
        ([1.0], False),
        (np.array([]), False),
        (np.ones((2, 1)), False),
        (np.array(["a"]), False),
        (np.float64(1.0), False),
        (np.array(1.0), False),
        (np.array([1 + 2j]), False),
    ],
)
def test_set_best_thresholds(value, accepted):
    search = OutlierSearch()
    assert search.get_best_thresholds() is None
    kept = np.array([7.0])
    search.set_best_thresholds(kept)
    if accepted:
        search.set_best_thresholds(value)
        assert search.get_best_thresholds() is value
    else:
        with pytest.raises(TypeError, match="best_threshold should be None or numpy.ndarray"):
            search.set_best_thresholds(value)
        assert search.get_best_thresholds() is kept
    search.set_best_thresholds(None)
    assert search.get_best_thresholds() is None


# --- Learning -------------------------------------------------------------------------------


class FixedScores:
    """A fitted pipeline stand-in whose scores are given; counts its refits."""

    def __init__(self, scores):
        self.scores = scores
        self.fits = 0

    def fit(self, X, y=None):
        self.fits += 1
        return self

    def predict(self, X):
        return self.scores


def learned(scores, **settings):
    search = OutlierSearch(**settings)
    search.set_best_estimator(FixedScores(scores))
    search._generate_anomaly_threshold_for_unsupervised_modeling(None)
    return search


RNG = np.random.default_rng(1)
ONE = RNG.normal(size=200)
THREE = RNG.normal(size=(200, 3)) * [1.0, 2.0, 5.0] + [0.0, 1.0, -3.0]


@pytest.mark.parametrize("scores", [ONE, THREE], ids=["one column", "three columns"])
@pytest.mark.parametrize(
    "method, reference",
    [
        ("default", lambda s: s.mean(0) + 2.0 * s.std(0)),
        ("std", lambda s: s.mean(0) + 2.0 * s.std(0)),
        ("qfunction", lambda s: s.mean(0) + stats.norm.isf(0.05) * s.std(0)),
        ("medianabsolutedev",
         lambda s: np.median(s, 0) + 2.5 * stats.median_abs_deviation(s, axis=0) / 0.6745),
        ("contamination", lambda s: [np.percentile(s, 95)]),
        ("adaptivecontamination", lambda s: [grubbs_reference(s.ravel(), 0.05, int(s.size * 0.05))]),
        ("otsu", lambda s: [otsu_reference(s, 256)]),
    ],
)
def test_learning_methods(scores, method, reference):
    two_d = scores.reshape(len(scores), -1)
    search = learned(scores, anomaly_threshold_method=method)
    np.testing.assert_allclose(search.get_best_thresholds(), np.atleast_1d(reference(two_d)),
                               rtol=1e-10)
    assert search.best_estimator.fits == 1
    if method in ("default", "std", "qfunction"):
        np.testing.assert_allclose(search.train_mean, two_d.mean(0))
        np.testing.assert_allclose(search.train_std, two_d.std(0))


def test_default_thresholds_flag_few_training_rows():
    for method in ("default", "qfunction", "medianabsolutedev", "contamination"):
        search = learned(ONE, anomaly_threshold_method=method)
        share = np.mean(ONE > search.get_best_thresholds()[0])
        assert share < 0.1, method


@pytest.mark.parametrize(
    "settings, scores, message",
    [
        ({"anomaly_threshold_method": "robustqfunction"}, ONE, "Wrong anomaly_threshold_method"),
        ({"anomaly_threshold_method": "Std"}, ONE, "Wrong anomaly_threshold_method"),
        ({"anomaly_threshold_method": "contamination", "contamination": 0}, ONE, "between 0. to 0.5"),
        ({"anomaly_threshold_method": "contamination", "contamination": 0.6}, ONE, "between 0. to 0.5"),
        ({"anomaly_threshold_method": "adaptivecontamination",
          "adaptivecontamination_threshold": 0.0}, ONE, "between 0. to 0.5"),
        ({"std_threshold": 0}, ONE, "std_threshold"),
    ],
)
def test_learning_refusals_before_refit(settings, scores, message):
    search = OutlierSearch(**settings)
    search.set_best_estimator(FixedScores(scores))
    with pytest.raises(Exception, match=message):
        search._generate_anomaly_threshold_for_unsupervised_modeling(None)
    assert search.best_estimator.fits == 0 and search.get_best_thresholds() is None


def test_statistics_edges():
    search = OutlierSearch()
    with pytest.raises(Exception, match="best_estimator not found"):
        search.generate_base_anomaly_score_statistics(None)
    for scores, message in [(np.array([-1, 1, 1, -1, 1, 1, 1.0]), "label not a real value"),
                            (np.arange(5.0).reshape(-1, 1), "requiered atleast 6 records")]:
        search.set_best_estimator(FixedScores(scores))
        with pytest.raises(Exception, match=message):
            search.generate_base_anomaly_score_statistics(None)
    search.set_best_estimator(FixedScores(np.arange(6.0)))
    assert search.generate_base_anomaly_score_statistics(None) == ([2.5], [np.arange(6.0).std()])
    nan_column = np.c_[np.arange(10.0), np.full(10, np.nan)]
    search = learned(nan_column)
    assert np.isnan(search.get_best_thresholds()[1]) and np.isfinite(search.get_best_thresholds()[0])
    search = learned(pd.DataFrame(THREE), anomaly_threshold_method="contamination", contamination=0.5)
    assert search.get_best_thresholds()[0] == pytest.approx(np.median(THREE))
    search = learned(ONE, anomaly_threshold_method="medianabsolutedev",
                     medianabsolutedev_threshold=-1)
    assert list(search.get_best_thresholds()) == [-1.0] and len(search.train_mad) == 1
    with pytest.raises(ValueError, match="qfunction_threshold"):
        learned(ONE, anomaly_threshold_method="qfunction", qfunction_threshold=0)


# --- Labels ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "scores, thresholds, expected",
    [
        (np.array([0.2, 0.9, 0.5]), [0.5], [[1], [-1], [1]]),
        (np.array([[5.0, 5.0], [0.0, 20.0]]), [1.0, 10.0], [[-1, 1], [1, -1]]),
        (np.array([[5.0, 5.0], [0.0, 20.0]]), [4.0], [[-1, -1], [1, -1]]),
        (pd.DataFrame({"a": [5.0, 0.0], "b": [5.0, 20.0]}), [1.0, 10.0], [[-1, 1], [1, -1]]),
    ],
)
def test_predict_labels(scores, thresholds, expected):
    search = OutlierSearch()
    search.set_best_estimator(FixedScores(scores))
    search.set_best_thresholds(np.array(thresholds))
    before = scores.copy()
    labels = search.predict(None, anything=1)
    assert labels.dtype.kind == "i"
    np.testing.assert_array_equal(labels, expected)
    pd.testing.assert_frame_equal(pd.DataFrame(scores), pd.DataFrame(before))  # scores untouched
    np.testing.assert_array_equal(search.predict_proba(None), before)


def test_predict_nan_mismatch_and_missing_state():
    search = OutlierSearch()
    with pytest.raises(Exception, match=r"Train the model first by calling execute/fit method\."):
        search.predict(None)
    with pytest.raises(Exception, match=r"Train the model first"):
        search.predict_proba(None)
    search.set_best_estimator(FixedScores(np.array([0.1, np.nan, 3.0])))
    with pytest.raises(Exception, match="No thresholds set."):
        search.predict(None)
    search.set_best_thresholds(np.array([1.0]))
    labels = search.predict(None)
    assert labels.dtype.kind == "f"
    np.testing.assert_array_equal(labels, [[1.0], [np.nan], [-1.0]])
    search.set_best_estimator(FixedScores(pd.DataFrame({"a": [1.0], "b": [2.0]})))
    with pytest.raises(ValueError):
        search.predict(None)
    search.set_best_estimator(FixedScores(np.ones((2, 3))))
    search.set_best_thresholds(np.array([1.0, 2.0]))
    with pytest.raises(ValueError):
        search.predict(None)
