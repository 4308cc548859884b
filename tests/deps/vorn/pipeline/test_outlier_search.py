"""Outlier search: construction, scoring set-up, both search modes end to end, validation table,
grading and text forms."""

import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.metrics import f1_score, roc_auc_score

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_grading import AnomalyScoreEvaluator
from quilta_ts_libs.deps.vorn.anomaly_detection.unsupervised_detector_grading import (
    unsupervised_anomaly_cross_val_score,
)
from quilta_ts_libs.deps.vorn.pipeline.execution_types import _spark_context
from quilta_ts_libs.deps.vorn.pipeline.model_search import NoCandidateFinishedError
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch, custom_loss_func
from quilta_ts_libs.deps.vorn.utils.chain_tools import check_custom_stage_random_state

import optional_stacks

F1_FLOOR = 0.8


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    train = pd.DataFrame(rng.normal(size=(300, 2)), columns=["a", "b"])
    valid = pd.DataFrame(rng.normal(size=(200, 2)), columns=["a", "b"])
    labels = np.zeros(200)
    planted = rng.choice(200, 10, replace=False)
    labels[planted] = 1
    valid.iloc[planted] = rng.normal(6, 0.5, size=(10, 2))
    return train, valid, labels, planted


def forest_stages():
    """The same forest with its scores the right way round (higher = more anomalous) and the
    wrong way round: a search must prefer the first."""
    return [[
        ("right", DetectorAdapter(IsolationForest(random_state=0),
                                  predict_function="decision_function", score_sign=-1)),
        ("wrong", DetectorAdapter(IsolationForest(random_state=0),
                                  predict_function="decision_function", score_sign=1)),
    ]]


def search_of(**settings):
    search = OutlierSearch(**settings)
    search.set_stages(forest_stages())
    return search


@pytest.fixture
def no_spark(monkeypatch):
    monkeypatch.setattr(_spark_context, "missing_spark_reason",
                        lambda: "PySpark is not installed; " + _spark_context.MISSING_SPARK)


# --- Construction and scoring set-up -------------------------------------------------------


def test_construction_and_scoring_states():
    search = OutlierSearch()
    assert search.cv is None and search.scoring is None and search.get_best_thresholds() is None
    assert search._OutlierSearch__anomaly_scorer_obj is None
    assert search.get_params() == {
        "anomaly_threshold_method": "default", "std_threshold": 2.0, "contamination": 0.05,
        "qfunction_threshold": 0.05, "medianabsolutedev_threshold": 2.5,
        "adaptivecontamination_threshold": 0.05}
    for blank in ((), (None,), ("",)):
        search.set_scoring(*blank)
        held = search._OutlierSearch__anomaly_scorer_obj
        assert isinstance(held, AnomalyScoreEvaluator) and callable(search.scoring)
        assert (held.scoring_method, held.scoring_metric, held.scoring_topk_param,
                held.score_validation) == ("average", "anomaly_f1", 5, 0.5)
    search.set_scoring("roc_auc")
    assert search.scoring == "roc_auc" and search._OutlierSearch__anomaly_scorer_obj is None
    search.set_scoring(scoring_metric="roc_auc")
    assert search._OutlierSearch__anomaly_scorer_obj.scoring_metric == "roc_auc"
    with pytest.raises(TypeError):
        OutlierSearch("default", 1, 2, 3, 4, 5, 6)
    text = str(OutlierSearch())
    assert text.startswith("OutlierSearch(Pipeline Id=")
    assert text.endswith(", Best Estimator=None, Best Score=None, Best Thresholds=None)")
    assert "outlier_search.OutlierSearch" in repr(search) and "_OutlierSearch__best_thresholds" in repr(search)


def test_custom_loss_func():
    labels = np.r_[np.zeros(20), np.ones(5)]
    assert custom_loss_func(labels, labels * 3.0) == pytest.approx(1.0)
    assert custom_loss_func(labels, -labels) < 0.5


# --- Validation table -------------------------------------------------------------------------


def test_validation_table_and_marker():
    assert OutlierSearch._get_anomaly_db_label(3, 2) == [-1.0, -1.0, -1.0, 1.0, 1.0]
    assert OutlierSearch._get_anomaly_db_label(0, 2) == [1.0, 1.0]
    train = pd.DataFrame({"a": [1.0, 2, 3, 4], "b": [5.0, 6, 7, 8]})
    valid = pd.DataFrame({"a": [9.0, 10], "b": [11.0, 12]})
    search = OutlierSearch()
    table = search._get_anomaly_db(train, valid, [0, 1], None)
    assert list(table.columns) == ["a", "b", "vorn_anomaly_label"]
    assert table["vorn_anomaly_label"].tolist() == [0, 0, 0, 0, 0, 1]
    assert list(table.index) == [0, 1, 2, 3, 0, 1] and search.label_column == "vorn_anomaly_label"
    search = OutlierSearch()
    table = search._get_anomaly_db(train, valid, [0, 1], "a")
    assert list(table.columns) == ["b", "a"] and table["a"].tolist() == [0, 0, 0, 0, 0, 1]
    assert search.label_column is None
    with pytest.raises(ValueError, match="greater than one; got 1 class"):
        search._get_anomaly_db(train, valid, [1, 1], None)


@pytest.mark.parametrize(
    "validy, message",
    [(None, "positive and negative classes"), ([1, 1, 1], "positive and negative classes"),
     ([1, 2, 1], "must have 0 and 1 class labels")],
)
def test_validation_label_refusals(data, validy, message):
    train, valid, _, _ = data
    search = search_of()
    search.set_best_thresholds(np.array([1.0]))
    with pytest.raises(Exception, match=message):
        search.execute(train, valid.iloc[:3], validy, random_state=1)
    assert search.execution_model == "semi-supervised" and search.get_best_thresholds() is None


# --- Both modes end to end --------------------------------------------------------------------


def test_labelled_search_flags_planted_anomalies(data, caplog):
    train, valid, labels, _ = data
    search = search_of()
    with pytest.warns(UserWarning, match="random_state argument not set, setting it to 42."):
        with caplog.at_level(logging.INFO):
            assert search.execute(train, valid, labels, n_jobs=2) is search
    assert "Running semi-supervised Anomaly Model" in caplog.text
    assert search.best_estimator.steps[0][0] == "right" and search.best_score == 1.0
    assert [list(test) for _, test in search.cv] == [list(range(300, 500))]
    flags = search.predict(valid)[:, 0] == -1
    assert f1_score(labels, flags) >= F1_FLOOR
    assert search.score(valid, labels) == pytest.approx(1.0)
    # A second labelled call reuses the stored split: on a shorter table no candidate can be
    # scored, and the search says so instead of returning nothing.
    with pytest.raises(NoCandidateFinishedError, match=r"IndexError: 2\. First failure"):
        search.execute(train, valid.iloc[:100], np.r_[np.zeros(99), 1.0], random_state=3,
                       n_jobs=2)
    assert [list(test) for _, test in search.cv] == [list(range(300, 500))]


def area_under_roc(estimator, X, y):
    return roc_auc_score(y, estimator.predict(X)[:, 0])


def test_labelled_search_without_evaluator_warns(data, caplog):
    train, valid, labels, _ = data
    search = search_of()
    search.set_scoring(area_under_roc)
    with caplog.at_level(logging.WARNING):
        search.execute(train, valid, labels, random_state=0, n_jobs=2)
    assert "Please set threshold using set_best_thresholds()" in caplog.text
    assert search.get_best_thresholds() is None and search.best_estimator.steps[0][0] == "right"


def test_label_free_search_refuses_other_back_ends(data, caplog):
    train = data[0]
    search = search_of()
    with caplog.at_level(logging.INFO):
        with pytest.raises(ValueError, match="not supported for bayesian_search; the label-free "
                                             "search runs with exectype 'single_node_complete"):
            search.execute(train, None, None, exectype="bayesian_search", random_state=0)
    assert "Running Unsupervised Anomaly Model" in caplog.text
    assert search.execution_model == "un-supervised"


def _label_free(data, exectype="spark_node_complete_search", **settings):
    train, valid, labels, planted = data
    search = search_of(anomaly_threshold_method="default", std_threshold=3.0, **settings)
    rows = pd.concat([train, valid.iloc[planted]])
    options = {} if exectype is None else {"exectype": exectype}  # None: the default
    # no time limits: the two candidates bound the work, and both are scored on any machine
    options.update(max_eval_time_minute=-1, total_execution_time=-1)
    assert search.execute(rows, None, None, random_state=0, n_jobs=2, **options) is search
    return search


@pytest.mark.parametrize("exectype", [None, "single_node", "single_node_random_search"])
def test_label_free_search_runs_in_this_process(data, exectype, recwarn):
    _, valid, labels, _ = data
    search = _label_free(data, exectype)
    assert not [w for w in recwarn if "spark" in str(w.message).lower()]
    assert search.scoring == "em_score"
    assert search.best_estimator.steps[0][0] == "right"
    assert f1_score(labels, search.predict(valid)[:, 0] == -1) >= F1_FLOOR


def test_label_free_search_flags_planted_anomalies(data, no_spark):
    _, valid, labels, _ = data
    with pytest.warns(RuntimeWarning, match="extra 'spark'"):
        search = _label_free(data)
    assert search.scoring == "em_score"
    assert search._cross_val_score is unsupervised_anomaly_cross_val_score
    # The criteria read larger outputs as more normal: the search must turn the scores round.
    assert search.best_estimator.steps[0][0] == "right"
    assert search.get_best_thresholds().shape == (1,)
    assert f1_score(labels, search.predict(valid)[:, 0] == -1) >= F1_FLOOR
    with pytest.raises(Exception, match="scoring should be string : "):
        search.score(valid, labels)
    search.set_scoring("accuracy")
    truth = np.where(labels == 1, -1, 1)
    assert search.score(valid, truth) == pytest.approx(np.mean(search.predict(valid)[:, 0] == truth))


@pytest.mark.slow
def test_label_free_search_on_local_spark(data):
    optional_stacks.need_spark()
    from pyspark import SparkContext

    running_before = SparkContext._active_spark_context is not None
    search = _label_free(data)
    assert search.best_estimator.steps[0][0] == "right"
    # the search stops the Spark it started, and leaves one that ran before it running
    assert (SparkContext._active_spark_context is not None) == running_before


def test_score_before_any_search():
    with pytest.raises(AttributeError):
        OutlierSearch().score(None, None)


def test_stage_seed_check():
    stages = [[("seeded", IsolationForest(random_state=0)), ("free", IsolationForest())],
              [("wrapped", DetectorAdapter(IsolationForest()))]]
    assert check_custom_stage_random_state(stages) == [
        "free__random_state", "wrapped__base_learner__random_state"]
    with pytest.raises(TypeError):
        check_custom_stage_random_state("not stages")


@pytest.mark.parametrize("running_before, fails", [(False, False), (True, False), (False, True)])
def test_spark_search_stops_only_the_context_it_started(data, monkeypatch, running_before, fails):
    # The Spark search path with its context faked and its candidates run in this process:
    # a context the search starts is stopped when it ends (however it ends); one running
    # before it is the caller's and keeps running.
    pyspark = pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.vorn.pipeline import model_search
    from quilta_ts_libs.deps.vorn.pipeline.execution_types import vorn_spark_search

    class FakeContext:
        stops = 0

        def stop(self):
            self.stops += 1
            pyspark.SparkContext._active_spark_context = None

    context = FakeContext()
    monkeypatch.setattr(pyspark.SparkContext, "_active_spark_context", context if running_before else None,
                        raising=False)
    monkeypatch.setattr(SparkSession, "_instantiatedSession", None, raising=False)

    def started(evn_config, with_conf):
        pyspark.SparkContext._active_spark_context = context
        return context

    monkeypatch.setattr(model_search, "_spark_context", started)
    monkeypatch.setattr(vorn_spark_search, "_backend", lambda sc, mode: None)
    if fails:
        def broken(*args, **kwargs):
            raise RuntimeError("the cluster went away")

        monkeypatch.setattr(vorn_spark_search, "search_paths", broken)
        with pytest.raises(RuntimeError, match="the cluster went away"):
            _label_free(data)
    else:
        assert _label_free(data).best_estimator.steps[0][0] == "right"
    assert context.stops == (0 if running_before else 1)
    assert (pyspark.SparkContext._active_spark_context is context) == running_before
