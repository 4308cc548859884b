"""The ready-made pipeline bases: steps cloned at fit (the given ones stay unfitted and unshared),
parameters kept as given, None columns and windows resolved from the data, and the scoring front
(one label and score per row, larger scores for anomalous rows)."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LinearRegression

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts._pipeline_base import row_max
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector._sparse_link_alarm import (
    DEFAULT_WINDOW,
    SparseLinkAlarm,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._base import (
    Base as ResidualBase,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import (
    Base as SpanBase,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.span_detector._base import ExtendedBase
from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection import (
    DetectorAdapter,
    GaussianGraphicalModel,
    GraphQUIC,
)
from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten, TSStandardScaler


def forest_steps():
    forest = IsolationForest(n_estimators=25, random_state=0)
    return [("flatten", Flatten()),
            ("forest", DetectorAdapter(base_learner=forest, predict_function="decision_function",
                                       score_sign=-1))]


def graph_steps(**flatten):
    model = GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True)
    return [("flatten", Flatten(**flatten)),
            ("ggm", DetectorAdapter(base_learner=model, predict_function="predict", score_sign=1))]


def regression_steps():
    return [("ts", TSStandardScaler()), ("flatten", Flatten()), ("lr", LinearRegression())]


BASES = {
    "residual": lambda steps=None, **kw: ResidualBase(steps or regression_steps(), lookback_win=24, **kw),
    "span": lambda steps=None, **kw: SpanBase(steps or forest_steps(), lookback_win=8, **kw),
    "extended": lambda steps=None, **kw: ExtendedBase(steps or forest_steps(), lookback_win=8, **kw),
    "coupling": lambda steps=None, **kw: SparseLinkAlarm(steps or graph_steps(), lookback_win=6, **kw),
}


@pytest.mark.parametrize("kind", sorted(BASES))
def test_fit_leaves_given_steps_and_parameters_alone(kind, planted):
    train, test, _ = planted
    shared = BASES[kind]().steps
    first, second = BASES[kind](shared), BASES[kind](shared)
    before, untouched = first.get_params(deep=False), pickle.dumps(shared)
    first.fit(train)
    assert first.get_params(deep=False) == before and first.steps is shared
    assert pickle.dumps(shared) == untouched
    # the second instance, handed the same step objects, fits and scores on its own
    second.fit(train[: len(train) - 24])
    np.testing.assert_array_equal(first.predict(test), clone(first).fit(train).predict(test))


@pytest.mark.parametrize("kind", sorted(BASES))
def test_one_label_and_score_per_row_higher_near_spikes(kind, planted):
    train, test, labels = planted
    detector = BASES[kind]().fit(train)
    predicted = np.asarray(detector.predict(test)).ravel()
    scores = detector.decision_function(test)
    assert predicted.shape == scores.shape == (len(test),)
    assert set(np.unique(predicted)) <= {-1.0, 1.0}
    # a spike reaches the score while it is inside the window (the graphical model scores
    # through the window's oldest value); quiet rows before the first spike score lower
    spikes = np.flatnonzero(labels == -1)[:2]
    quiet = np.nanmax(scores[: spikes[0] - 5])
    assert all(np.nanmax(scores[s:s + 8]) > quiet for s in spikes)


@pytest.mark.parametrize("kind", sorted(BASES))
def test_further_base_settings_survive_clone_and_pickle(kind):
    detector = BASES[kind](scoring_noise_adjustment=0.5, scoring_threshold=3)
    twin = clone(detector)
    assert twin.scoring_noise_adjustment == 0.5 and twin.scoring_threshold == 3
    assert pickle.loads(pickle.dumps(detector)).get_params(deep=False).keys() == detector.get_params(deep=False).keys()


def test_none_columns_are_resolved_from_the_series_without_changing_parameters(planted):
    train, _, _ = planted
    wide = np.hstack([train, 0.5 * train])
    residual = ResidualBase(regression_steps(), lookback_win=4).fit(wide)
    assert residual.feature_columns is None and residual.target_columns is None
    assert (residual.pipeline_.feature_columns, residual.pipeline_.target_columns) == ([0], [0])
    span = SpanBase(forest_steps(), lookback_win=4).fit(wide)
    assert span.pipeline_.steps[0][1].get_params()["feature_columns"] == [0, 1]
    assert span.pipeline_.steps[0][1].get_params()["pred_win"] == 0


@pytest.mark.parametrize("flatten, expected", [({}, DEFAULT_WINDOW), ({"lookback_win": 5}, 5)])
def test_sparse_link_alarm_without_a_window(flatten, expected, planted):
    train, test, _ = planted
    detector = SparseLinkAlarm(graph_steps(**flatten)).fit(train)
    assert detector.lookback_win is None
    assert detector.pipeline_.lookback_win == expected
    assert detector.pipeline_.steps[0][1].get_params()["lookback_win"] == expected
    assert detector.predict(test).shape[0] == len(test)


def test_refitting_base_keeps_no_thresholds(planted):
    train, test, _ = planted
    detector = ExtendedBase(forest_steps(), lookback_win=8).fit(train)
    with pytest.raises(ValueError, match="no score thresholds"):
        detector.anomaly_score(test, return_threshold=True)


def test_scoring_parameters_reach_the_fitted_pipeline(planted):
    train, _, _ = planted
    detector = SpanBase(forest_steps(), lookback_win=8).fit(train)
    detector.set_anomaly_scoring_params("std_label", 4)
    assert (detector.pipeline_.scoring_method, detector.pipeline_.scoring_threshold) == ("std_label", 4)
    residual = ResidualBase(regression_steps(), lookback_win=4).fit(train)
    residual.set_anomaly_scoring_params(5, "max_label", 1)
    assert residual.pipeline_.observation_window == 5


def test_empty_steps_are_refused(planted):
    with pytest.raises(ValueError, match="non-empty list"):
        SpanBase(None).fit(planted[0])


def test_row_max_ignores_missing_scores():
    got = row_max(np.array([[0.1, 0.5], [np.nan, 0.2], [np.nan, np.nan]]))
    np.testing.assert_array_equal(got, [0.5, 0.2, np.nan])


def test_adapter_block_scores_as_the_negated_forest_decision(planted):
    train, _, _ = planted
    rows = np.lib.stride_tricks.sliding_window_view(train.ravel(), 4)
    forest = IsolationForest(n_estimators=10, random_state=0)
    block = DetectorAdapter(base_learner=clone(forest), predict_function="decision_function").fit(rows)
    reference = forest.fit(rows).decision_function(rows)
    with_gap = rows.copy()
    with_gap[3, 1] = np.nan
    np.testing.assert_allclose(block.anomaly_score(rows), -reference)
    np.testing.assert_allclose(block.decision_function(rows), -reference)
    assert np.isnan(block.anomaly_score(with_gap)[3])
