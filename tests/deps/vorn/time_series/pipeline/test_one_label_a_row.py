"""Every anomaly pipeline gives one score and one label a row it is asked about, the label
standing beside the score of the same row: -1 exactly where that score passes its threshold.

A window scores the row it ends at; rows that no window ends at score NaN (label 1)."""

import contextlib
import io

import numpy as np
import pytest
from sklearn.covariance import MinCovDet
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import (
    EchoDetector,
    EnsembleDetector,
    ResidualDetector,
    SpanDetector,
)
from quilta_ts_libs.deps.vorn.time_series.utils.couplingdetector_pipeline_collection import (
    get_couplingdetector_anomaly_estimator,
)
from quilta_ts_libs.deps.vorn.time_series.utils.spandetector_pipeline_collection import (
    get_spandetector_anomaly_estimator,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten as WindowFlatten
from reconstruction_models import PCAEcho

L = 5
N_TRAIN, N_NEW, SPIKE = 80, 40, 20
SCHEMES = ["Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window"]
THRESHOLDS = {"iid": 1.0, "Chi-Square": 3, "Q-Score": 1e-3, "Sliding-Window": 3,
              "Adaptive-Sliding-Window": 3, "Contextual-Anomaly": 3}


def series(seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(N_TRAIN + N_NEW)
    x = np.column_stack([np.sin(t / 3) + 0.05 * rng.normal(size=t.size),
                         np.cos(t / 3) + 0.05 * rng.normal(size=t.size)])
    x[N_TRAIN + SPIKE] += [4.0, -4.0]
    return x[:N_TRAIN], x[N_TRAIN:]


def _mincovdet():
    return DetectorAdapter(base_learner=MinCovDet(random_state=0), predict_function="mahalanobis",
                           score_sign=1)


def _residual(window=L):
    return ResidualDetector([("Flatten", Flatten()), ("model", LinearRegression())],
                            feature_columns=[0, 1], target_columns=[0], lookback_win=window)


def build(name, method):
    common = dict(scoring_method=method, scoring_threshold=THRESHOLDS.get(method, 0.5),
                  observation_window=8)
    if name == "span, Flatten at its own horizon":
        # the windowing step keeps its default horizon of one row: the pipeline windows with none
        return SpanDetector([("Flatten", Flatten()), ("m", _mincovdet())], feature_columns=[0, 1],
                            target_columns=[0, 1], lookback_win=L, **common)
    if name == "span, ready-made with a stationarizer":
        return get_spandetector_anomaly_estimator("MinCovDet", lookback_win=L, target_columns=[0],
                                                  **common)
    if name == "echo, window tensor":
        return EchoDetector([("flatten", WindowFlatten(feature_col_index=[0, 1], target_col_index=[0, 1])),
                             ("model", PCAEcho(2))], lookback_win=L, **common)
    if name == "echo, Flatten":
        return EchoDetector([("flatten", Flatten()), ("model", PCAEcho(2))], feature_columns=[0, 1],
                            target_columns=[0, 1], lookback_win=L, **common)
    if name == "residual":
        detector = _residual()
        detector.set_params(**common)
        return detector
    if name == "ensemble":
        return EnsembleDetector([_residual(), _residual(L + 2)], **common)
    if name == "coupling":
        return get_couplingdetector_anomaly_estimator(
            feature_columns=[0, 1], anomaly_estimator="Covariance", lookback_win=L,
            target_columns=[0, 1], **common)
    raise AssertionError(name)


PIPELINES = ["span, Flatten at its own horizon", "span, ready-made with a stationarizer",
             "echo, window tensor", "echo, Flatten", "residual", "ensemble", "coupling"]
RULES = {"span, Flatten at its own horizon": "otsu_label", "residual": "std_label",
         "ensemble": "std_label", "coupling": "std_label"}


def methods_of(name):
    methods = ["iid"] + SCHEMES
    if name != "coupling":  # its model scores each variable: no stretches of one score
        methods.append("Contextual-Anomaly")
    if name in RULES:
        methods.append(RULES[name])
    return methods


CASES = [(name, method) for name in PIPELINES for method in methods_of(name)]


def quiet(call, *args, **kwargs):
    # the window pipeline writes the window length when it puts its history in front
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args, **kwargs)


def rows(values):
    values = np.asarray(values, dtype=float)
    return values.reshape(values.shape[0], -1) if values.ndim else values.reshape(1, 1)


@pytest.mark.parametrize("name, method", CASES, ids=["%s-%s" % case for case in CASES])
def test_one_label_and_one_score_a_row(name, method):
    train, new = series()
    detector = quiet(build(name, method).fit, train)
    residual_family = name in ("residual", "ensemble")
    rule = "_label" in method
    # "training" and "batch" without new rows score the training rows (the only way of the
    # forecast-residual pipelines)
    calls = [("sliding", new), ("batch", new), ("training", new), ("recent", new),
             ("batch", None), ("training", None)]
    for kind, X in calls:
        if rule and kind != "sliding":
            continue  # threshold rules label new rows, and "recent" takes one row only
        if residual_family and kind in ("batch", "training") and X is not None:
            continue
        n = 1 if kind == "recent" else (N_TRAIN if X is None else N_NEW)
        labels = rows(quiet(detector.predict, X, prediction_type=kind))
        assert labels.shape[0] == n, (kind, labels.shape)
        if rule:
            scores = rows(quiet(detector.anomaly_score, X, prediction_type=kind))
            assert scores.shape[0] == n
            continue
        scores, thresholds = quiet(detector.anomaly_score, X, return_threshold=True,
                                   prediction_type=kind)
        scores = rows(scores)
        assert scores.shape[0] == n, (kind, scores.shape)
        if method == "Contextual-Anomaly":
            thresholds = np.zeros_like(scores)
        elif method == "iid" and name.startswith(("span", "coupling")):
            # the last step labels the rows itself; a row without a window has no label
            if name.startswith("span"):
                assert np.array_equal(np.isnan(labels), np.isnan(scores)), kind
            continue
        elif method == "iid":
            thresholds = np.full_like(scores, THRESHOLDS["iid"])
        assert np.isin(labels[~np.isnan(labels)], (-1, 1)).all()
        thresholds = np.asarray(thresholds, dtype=float).reshape(scores.shape)
        expected = np.where(scores > thresholds, -1.0, 1.0)
        np.testing.assert_array_equal(labels.reshape(expected.shape), expected, err_msg=kind)
    if method == "iid":
        # the planted spike: the largest new score stands at a row whose window holds it
        scores = rows(quiet(detector.anomaly_score, new, prediction_type="sliding"))
        top = int(np.nanargmax(np.max(np.nan_to_num(scores, nan=-np.inf), axis=1)))
        assert SPIKE <= top < SPIKE + L + 2, top


@pytest.mark.parametrize("name", ["span, Flatten at its own horizon", "echo, window tensor",
                                  "coupling"])
def test_the_newest_row_is_labelled_as_in_the_sliding_labels(name):
    train, new = series(1)
    for method in ("iid", "Q-Score"):
        detector = quiet(build(name, method).fit, train)
        recent = rows(quiet(detector.anomaly_score, new, prediction_type="recent"))
        sliding = rows(quiet(detector.anomaly_score, new, prediction_type="sliding"))
        np.testing.assert_allclose(recent[-1], sliding[-1], err_msg=method)
        np.testing.assert_array_equal(
            rows(quiet(detector.predict, new, prediction_type="recent"))[-1],
            rows(quiet(detector.predict, new, prediction_type="sliding"))[-1], err_msg=method)
