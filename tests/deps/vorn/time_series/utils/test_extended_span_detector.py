"""The span detector that refits on the training series plus the new rows when it scores."""

import numpy as np
import pytest
from sklearn.covariance import MinCovDet

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import ExtendedSpanDetector

L = 5


def _series(n=240, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    x = np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=n)
    x[200] += 6.0
    return x.reshape(-1, 1)


def _steps():
    return [
        ("Flatten", Flatten()),
        ("MinCovDet", DetectorAdapter(base_learner=MinCovDet(random_state=0), predict_function="mahalanobis", score_sign=1)),
    ]


def _detector(**kw):
    return ExtendedSpanDetector(_steps(), lookback_win=L, target_columns=[0], feature_columns=[0], **kw)


def _reference(train, X):
    """A plain span detector fitted on the joined series: the scores of X's rows."""
    ref = SpanDetector(_steps(), lookback_win=L, target_columns=[0], feature_columns=[0])
    ref.fit(np.concatenate([train, X]))
    return ref.training_error_[len(train):], ref.training_error_[: len(train)]


def test_fit_only_prepares_and_keeps_the_training_series():
    X = _series()
    det = _detector()
    assert det.fit(X, y=np.arange(len(X))) is det
    assert det.trainX_ is X and not hasattr(det, "training_error_")
    assert det.steps[0][1].lookback_win == L
    assert not hasattr(det.steps[1][1].base_learner, "location_")


@pytest.mark.parametrize("rows", [slice(180, 240), slice(200, 201), slice(0, 0)])
@pytest.mark.parametrize("prediction_type", ["training", "recent", "no-such-type"])
def test_scores_equal_a_fresh_fit_on_training_plus_new_rows(rows, prediction_type):
    series = _series()
    train, X = series[:180], series[rows]
    det = _detector().fit(train)
    got = det.anomaly_score(X, prediction_type=prediction_type)
    want, train_scores = _reference(train, X)
    assert got.shape == (len(X), 1)
    np.testing.assert_allclose(got, want, equal_nan=True)
    np.testing.assert_allclose(det.training_error_, train_scores, equal_nan=True)


def test_repeated_calls_start_again_from_the_training_series():
    series = _series()
    det = _detector().fit(series[:180])
    first = det.anomaly_score(series[180:])
    other = det.anomaly_score(series[100:140] * 2.0)
    np.testing.assert_allclose(other, _reference(series[:180], series[100:140] * 2.0)[0], equal_nan=True)
    np.testing.assert_allclose(det.anomaly_score(series[180:]), first, equal_nan=True)
    assert det.trainX_.shape == (180, 1)
    # The spike at row 200 is the highest new score.
    assert np.nanargmax(first[:, 0]) in range(20, 20 + L)


def test_short_training_series_leaves_leading_nan_rows():
    series = _series()
    det = _detector().fit(series[:2])
    got = det.anomaly_score(series[2:40])
    assert got.shape == (38, 1) and np.isnan(got[: L - 2 - 1]).all() and np.isfinite(got[L:]).all()


def test_failures():
    series = _series()
    with pytest.raises(AttributeError):
        _detector().anomaly_score(series)
    det = _detector().fit(series[:100])
    with pytest.raises(ValueError):
        det.anomaly_score(np.ones((10, 2)))
    assert not hasattr(det, "training_error_")
    bare = ExtendedSpanDetector([("Flatten", Flatten()), ("last", Flatten())], lookback_win=L)
    with pytest.raises(Exception, match="does not have decision_function"):
        bare.fit(series)
    assert not hasattr(bare, "trainX_")
    with pytest.raises(ValueError, match="threshold rules"):
        det.predict(series[100:120])


def test_threshold_rule_labels_work_after_fit_alone():
    series = _series()
    det = _detector(scoring_method="otsu_oneshot_label", scoring_threshold=10).fit(series[:180])
    labels = det.predict(series[180:], prediction_type="training")
    assert labels.shape == (60, 1) and set(np.unique(labels)) <= {-1, 1}
    assert labels[20, 0] == -1
