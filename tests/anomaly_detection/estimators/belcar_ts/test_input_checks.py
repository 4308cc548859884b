"""The ready-made anomaly pipelines refuse what they cannot work on with a ValueError that
says what is wrong: new rows with other columns than the training series (every pipeline), and,
for the window pipelines, training series with NaN, infinity, no rows or too few rows and an
unknown scoring method."""

import importlib

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten, TSStandardScaler

PKG = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts."

# (module, class, keyword settings that keep the fit small)
PIPELINES = [
    # XGBoost takes every core by default: a least-squares regressor keeps the fit small (one
    # target column: two or more bring back the boosted steps)
    ("residual_detector._boosted_alarm", "BoostedAlarm",
     {"lookback_win": 5, "target_columns": [0], "steps": [
         ("ts", TSStandardScaler()), ("flatten", Flatten()), ("lr", LinearRegression())]}),
    ("residual_detector._bootstrap_alarm", "BootstrapAlarm", {"lookback_win": 5}),
    ("residual_detector._tree_vote_alarm", "TreeVoteAlarm", {"lookback_win": 5}),
    ("residual_detector._curve_deviation_predictor_ad", "CurveDeviationPredictorAD", {"lookback_win": 5}),
    ("residual_detector._mcurve_deviation_predictor_ad", "MCurveDeviationPredictorAD", {"lookback_win": 5}),
    ("span_detector._extended_span_outlier_trees", "ExtendedSpanOutlierTrees", {"lookback_win": 5}),
    ("span_detector._extended_span_outlier_trees", "DSExtendedSpanOutlierTrees", {"lookback_win": 5}),
    ("span_detector._broad_span_boundary", "BroadSpanBoundary", {"lookback_win": 5}),
    ("span_detector._span_sequence_trees", "WindowedTSIsolationForest", {"lookback_win": 5}),
    ("span_detector._window_estimators", "SpanNeighborDensity", {"lookback_win": 5}),
    ("span_detector._window_estimators", "SpanSubspaceFit", {"lookback_win": 5}),
    ("span_detector._window_estimators", "SpanProximity", {"lookback_win": 5}),
    ("span_detector._window_estimators", "SpanOutlierTrees", {"lookback_win": 5}),
    ("coupling_detector._univariate_sparse_link_alarm", "UnivariateSparseLinkAlarm", {"lookback_win": 5}),
]
WINDOW_PIPELINES = [row for row in PIPELINES if row[0].startswith("span_detector")]


def build(module, name, settings, **more):
    cls = getattr(importlib.import_module(PKG + module), name)
    return cls(**{**settings, **more})


def series(n=80, d=2, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([np.sin(2 * np.pi * t / 12 + k) + 0.1 * rng.standard_normal(n)
                            for k in range(d)])


@pytest.fixture(scope="module", params=PIPELINES, ids=[row[1] for row in PIPELINES])
def fitted(request):
    module, name, settings = request.param
    return name, build(module, name, settings).fit(series())


@pytest.mark.parametrize("method", ["predict", "anomaly_score"])
def test_new_rows_with_other_columns_are_refused_naming_both_shapes(fitted, method):
    name, pipeline = fitted
    message = (r"X has shape \(20, 1\), but %s was fitted on a series of shape \(80, 2\)"
               % name)
    with pytest.raises(ValueError, match=message):
        getattr(pipeline, method)(series(20, 1, seed=1))


def _with(value, row=7, column=1):
    X = series()
    X[row, column] = value
    return X


@pytest.mark.parametrize("X, message", [
    (_with(np.nan), r"X holds NaN or infinity in 1 row\(s\) \(the first at row 7\)"),
    (_with(np.inf, row=3), r"X holds NaN or infinity in 1 row\(s\) \(the first at row 3\)"),
    (series()[:0], r"X has shape \(0, 2\): a window pipeline needs training rows"),
    (series()[:4], r"^QUILTATSLIBS0029E: The lookback window 5 plus the prediction window \d, .* "
                   r"than the 4 rows given\.$"),
], ids=["NaN", "infinity", "no rows", "too few rows"])
@pytest.mark.parametrize("module, name, settings", WINDOW_PIPELINES, ids=[r[1] for r in WINDOW_PIPELINES])
def test_window_pipelines_refuse_training_series_they_cannot_use(module, name, settings, X, message):
    with pytest.raises(ValueError, match=message):
        build(module, name, settings).fit(X)


@pytest.mark.parametrize("module, name, settings", WINDOW_PIPELINES, ids=[r[1] for r in WINDOW_PIPELINES])
def test_window_pipelines_refuse_an_unknown_scoring_method_at_fit(module, name, settings):
    with pytest.raises(ValueError, match=r"^scoring_method must be one of 'iid', .*got 'bogus'$"):
        build(module, name, settings, scoring_method="bogus").fit(series())
    # known names pass: the scoring schemes and every threshold rule
    for method in ("iid", "Chi-Square", "otsu_label", "std_oneshot_label"):
        build(module, name, settings, scoring_method=method).fit(series())


def test_the_shortest_training_series_is_one_window():
    from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._extended_span_outlier_trees import (  # noqa: E501
        ExtendedSpanOutlierTrees,
    )

    pipeline = ExtendedSpanOutlierTrees(lookback_win=5).fit(series()[:5])
    assert np.asarray(pipeline.anomaly_score(series(12, seed=2))).shape[0] == 12
    # and one training window is enough to score: the five windows that hold a planted spike
    # (rows 6 to 10) score above every window without it
    spiked = series(12, seed=2)
    spiked[6] += 50.0
    scores = np.asarray(pipeline.anomaly_score(spiked)).ravel()
    assert scores[6:11].min() > np.delete(scores, range(6, 11)).max()
