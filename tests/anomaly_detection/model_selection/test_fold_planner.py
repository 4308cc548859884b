"""Synthetic-anomaly fold planning: the parameter table, the dispatch table, data checks, the
plan log and the recommendation modes."""

import logging

import numpy as np
import pytest

from quilta_ts_libs.anomaly_detection.estimators.constants import ANOMALY, SYNTHESIZED_ANOMALY
from quilta_ts_libs.anomaly_detection.model_selection import fold_planner
from quilta_ts_libs.anomaly_detection.model_selection.fold_planner import (
    get_anomaly_parameters,
    get_cv_based_on_type,
    recommend_cv,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import (
    LevelShiftOutlier,
    LocalizedExtremeOutlier,
    RampFault,
    SpreadFault,
)

LOGGER = "quilta_ts_libs.anomaly_detection.model_selection.fold_planner"


def pair(holdout_rows, train_rows=20, columns=2):
    rng = np.random.RandomState(holdout_rows)
    return rng.normal(size=(train_rows, columns)), rng.normal(size=(holdout_rows, columns))


def test_parameter_table_is_a_new_mapping_on_every_call():
    table = get_anomaly_parameters()
    assert table == {
        "Extreme": {"anomaly_factor": [2, 4, 5]},
        "LocalizedExtreme": {"anomaly_factor": [2, 3]},
        "LevelShift": {"anomaly_factor": [2, 3]},
        "Deviation": {"anomaly_factor": [2, 3]},
        "Jitter": {"outlier_factor": [2, 3], "n_consecutive": [0.07, 0.09, 0.1]},
        "Trend": {"anomaly_factor": [2, 3], "n_consecutive": [0.07, 0.1, 0.11]},
        "Variance": {"n_consecutive": [0.07, 0.1, 0.11]},
        "FlatLine": {"n_consecutive": [0.07, 0.09, 0.1]},
    }
    assert list(table["Jitter"]) == ["outlier_factor", "n_consecutive"]
    table["Trend"]["n_consecutive"][2] = 0.5
    assert get_anomaly_parameters()["Trend"]["n_consecutive"][2] == 0.11
    with pytest.raises(TypeError):
        get_anomaly_parameters(1)


@pytest.mark.parametrize(
    "fold_type, anomaly_type, rows, cls, extra",
    [
        ("Point", "LocalizedExtreme", 10, LocalizedExtremeOutlier, {"anomaly_factor": 2}),
        ("Segment", "LevelShift", 10, LevelShiftOutlier, {"anomaly_factor": 2}),
        ("Segment", "Variance", 10, SpreadFault, {"n_consecutive": 2}),
        ("Segment", "Variance", 50, SpreadFault, {"n_consecutive": 6}),
        ("Segment", "Variance", 100, SpreadFault, {"n_consecutive": 11}),
        ("Segment", "Trend", 10, RampFault, {"anomaly_factor": 2, "n_consecutive": 2}),
        ("Segment", "Trend", 50, RampFault, {"anomaly_factor": 2, "n_consecutive": 6}),
        ("Segment", "Trend", 100, RampFault, {"anomaly_factor": 2, "n_consecutive": 11}),
    ],
)
def test_dispatch_table(fold_type, anomaly_type, rows, cls, extra):
    generator = get_cv_based_on_type(
        pair(rows), fold_type, anomaly_type, n_iteration=3, random_state=7, columns_to_ignore=[0], anomaly_size=0.05
    )
    assert type(generator) is cls
    expected = {"n_iteration": 3, "random_state": 7, "columns_to_ignore": [0], "anomaly_size": 0.05, **extra}
    assert {key: generator.get_params()[key] for key in expected} == expected
    if "n_consecutive" in extra:
        assert type(generator.n_consecutive) is int


def test_default_pair_has_a_generator():
    # ("Point", "Extreme") has none; the point default is the localized spike.
    assert type(get_cv_based_on_type(pair(10))) is LocalizedExtremeOutlier


@pytest.mark.parametrize(
    "fold_type, anomaly_type",
    [
        ("Point", "Extreme"),
        ("Point", "Deviation"),
        ("Point", "LevelShift"),
        ("Segment", "LocalizedExtreme"),
        ("Segment", "Jitter"),
        ("Segment", "FlatLine"),
        ("Segment", "Extreme"),
        ("segment", "Trend"),
    ],
)
def test_pairs_without_a_generator_are_refused(fold_type, anomaly_type):
    with pytest.raises(ValueError) as refused:
        get_cv_based_on_type(pair(10), fold_type=fold_type, anomaly_type=anomaly_type)
    assert str(refused.value) == "Unsupported cross-validation type " + fold_type + " " + anomaly_type


@pytest.mark.parametrize(
    "data, message",
    [
        ((np.zeros((5, 1)),) * 3, "Data is expected to be a tuple of length two, containing train and test data."),
        ([np.zeros((5, 1))], "Data is expected to be a tuple of length two, containing train and test data."),
        (pair(9), "To generate anomalous for validation, the holdout data size : (9) should be more than 9 data points."),
        (pair(0), "To generate anomalous for validation, the holdout data size : (0) should be more than 9 data points."),
    ],
)
def test_data_that_no_generator_can_use_is_refused(data, message):
    with pytest.raises(ValueError) as refused:
        get_cv_based_on_type(data, "Segment", "Trend")
    assert str(refused.value) == message


PERFORM = "== Perform 5 times of Point cross validation for anomaly type: Extreme "


@pytest.mark.parametrize(
    "rows, lines",
    [(10, [PERFORM, "\tIgnoring these columns None"]), (9, [PERFORM])],
)
def test_verbose_plan_is_logged_before_the_checks_fail(caplog, rows, lines):
    caplog.set_level(logging.INFO, logger=LOGGER)
    with pytest.raises(ValueError):
        get_cv_based_on_type(pair(rows), "Point", "Extreme", verbose=True)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [(LOGGER, logging.INFO, m) for m in lines]


def test_recommended_generators_follow_the_synthesized_kinds():
    generators = recommend_cv(pair(50), n_iteration=3, random_state=7)
    supported = {("Point", "LocalizedExtreme"), ("Segment", "LevelShift"), ("Segment", "Variance"), ("Segment", "Trend")}
    kinds = [(k["pattern"], k["type"]) for k in SYNTHESIZED_ANOMALY if (k["pattern"], k["type"]) in supported]
    classes = {
        ("Point", "LocalizedExtreme"): LocalizedExtremeOutlier,
        ("Segment", "LevelShift"): LevelShiftOutlier,
        ("Segment", "Variance"): SpreadFault,
        ("Segment", "Trend"): RampFault,
    }
    assert [type(g) for g in generators] == [classes[kind] for kind in kinds]
    assert all((g.n_iteration, g.random_state) == (3, 7) for g in generators)


def test_recommended_generators_inject_into_the_holdout():
    train, holdout = pair(60, columns=3)
    for generator in recommend_cv((train, holdout), random_state=0, columns_to_ignore=[0], anomaly_size=0.1):
        folds = list(generator.split((train, holdout)))
        assert len(folds) == 5
        for X_train, injected, labels in folds:
            assert X_train is train
            changed = np.any(injected != holdout, axis=1)
            assert np.any(changed) and not np.any(changed & (labels != ANOMALY))
            np.testing.assert_array_equal(injected[:, 0], holdout[:, 0])


@pytest.mark.parametrize("data", [(np.zeros((20, 1)),) * 3, pair(5)])
@pytest.mark.parametrize("mode", ["default", "empirical"])
def test_recommend_cv_refuses_data_that_no_generator_can_use(data, mode):
    # An empty list would read as "nothing to validate" instead of the caller's mistake.
    with pytest.raises(ValueError):
        recommend_cv(data, mode=mode)


@pytest.mark.parametrize("mode, logged", [("default", 2), ("empirical", 0)])
def test_recommend_cv_logs_the_plan_in_default_mode_only(caplog, mode, logged):
    caplog.set_level(logging.INFO, logger=LOGGER)
    recommend_cv(pair(10), mode=mode, verbose=True)
    assert len(caplog.records) == logged * len(SYNTHESIZED_ANOMALY)


def test_recommend_cv_modes(monkeypatch):
    # An unknown mode fails before the synthesized kinds are read.
    monkeypatch.setattr(fold_planner, "SYNTHESIZED_ANOMALY", None)
    with pytest.raises(ValueError, match="^Unknown mode: fast$"):
        recommend_cv(pair(10), mode="fast")
    with pytest.raises(NotImplementedError, match="^The `intelligent` recommendation mode is not yet implemented.$"):
        recommend_cv(pair(10), mode="intelligent")


def test_recommend_cv_refuses_the_keywords_it_sets_itself():
    with pytest.raises(TypeError):
        recommend_cv(pair(10), fold_type="Point")
    with pytest.raises(TypeError):
        recommend_cv(pair(10), n_neighbours=3)
