import logging
import os
import pickle
import shutil
import sys
import threading
import time
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import KFold, cross_val_score
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)
from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor
from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search
from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch
from quilta_ts_libs.vorn.joint_optimizers.utils import numeric_stage_plan

import optional_stacks

SEARCH_LOGGER = "quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search"


class Broken(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        raise RuntimeError("broken on purpose")


def small_plan():
    return [
        [("skipscaling", Bypass()), ("minmaxscaler", MinMaxScaler())],
        [("linearregression", LinearRegression()), ("ridge", Ridge()),
         ("kneighborsregressor", KNeighborsRegressor())],
    ]


def linear_data(n=48, noise=0.05, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 3))
    return X, X @ [1.5, -2.0, 0.5] + 1.0 + noise * rng.normal(size=n)


def make_search(stages=None, **kwargs):
    # The budget (minutes) is far beyond what these small searches need, so that they explore
    # every candidate however busy the machine is; budget tests pass their own.
    settings = dict(execution_platform="single_node_random_search", cv=3,
                    num_options_per_pipeline_for_random_search=3, total_execution_time=60)
    settings.update(kwargs)
    return LeaderSearch(stages=small_plan() if stages is None else stages, **settings)


@pytest.fixture(scope="module")
def searched():
    X, y = linear_data()
    return make_search().search(X, y), X, y


def is_fitted(estimator):
    return any(k.endswith("_") and not k.startswith("_") for k in vars(estimator))


def test_constructor_defaults_and_params():
    search = LeaderSearch()
    expected = dict(level="Early", save_prefix="leader_search_output_",
                    execution_platform="spark_node_random_search", cv=5, scoring=None, stages=None,
                    execution_time_per_pipeline=2, num_options_per_pipeline_for_random_search=10,
                    num_option_per_pipeline_for_intelligent_search=30, total_execution_time=10,
                    param_grid=None, execution_round=1, best_estimator_so_far=None)
    assert search.get_params(deep=False) == expected
    assert search.bayesian_paramgrid is None and search.zindel_paramgrid is None
    assert search.voting_ensemble_estimator is None and search.stacked_ensemble_estimator is None
    assert search._initialize_default_stages() is None
    assert LeaderSearch(execution_platform="spark").execution_platform == "spark"
    assert LeaderSearch(execution_platform=None).execution_platform is None
    with pytest.raises(TypeError):
        LeaderSearch(bayesian_paramgrid={})
    with pytest.raises(TypeError):
        LeaderSearch(*range(13))
    plan = small_plan()
    assert LeaderSearch(stages=plan)._initialize_default_stages() is plan


def test_search_scores_distinct_pipelines_by_cross_validation(searched):
    search, X, y = searched
    explored = search.explored_estimator
    assert len(explored) == len(search.explored_score) == search.number_of_combinations
    texts = {search._get_sklearn_str_repr(p) for p in explored}
    assert len(texts) == len(explored) > 6  # all six paths, plus random options
    paths = {tuple(name for name, _ in p.steps) for p in explored}
    assert len(paths) == 6
    folds = list(KFold(3).split(X))
    for pipeline, score in list(zip(explored, search.explored_score))[:4]:
        expected = cross_val_score(clone(pipeline), X, y, cv=folds,
                                   scoring="neg_mean_squared_error").mean()
        assert score == pytest.approx(expected, rel=1e-9)
    best = int(np.nanargmax(search.explored_score))
    assert search.best_score_so_far == max(search.explored_score)
    assert search._get_sklearn_str_repr(search.best_estimator_so_far) == \
        search._get_sklearn_str_repr(explored[best])
    assert search.best_path_info["steps"][-1] in ("linearregression", "ridge")
    assert not any(is_fitted(p[-1]) for p in explored)

    leaders = search.get_leaders(4)
    scores = [cross_val_score(clone(p), X, y, cv=folds, scoring="neg_mean_squared_error").mean()
              for p in leaders]
    assert len(leaders) == 4 and scores == sorted(scores, reverse=True)
    assert scores[0] == pytest.approx(search.best_score_so_far)
    assert len({search._get_sklearn_str_repr(p) for p in leaders}) == 4
    assert not {id(p) for p in leaders} & {id(p) for p in explored}
    assert len(search.get_leaders(100)) == len(texts)


def test_parameter_grid_limits_the_options():
    X, y = linear_data(30)
    search = make_search(param_grid={"ridge__alpha": [0.25, 4.0]}).search(X, y)
    alphas = {p.named_steps["ridge"].alpha for p in search.explored_estimator if "ridge" in p.named_steps}
    assert alphas == {1.0, 0.25, 4.0}
    knn = {p.named_steps["kneighborsregressor"].n_neighbors
           for p in search.explored_estimator if "kneighborsregressor" in p.named_steps}
    assert knn == {5}


class _BudgetAfterEvaluations:
    """Stands in for the search's `time` module: its wall clock keeps to the real one until
    `count` evaluations of candidates have ended, then jumps far past any budget. Each
    evaluation is recorded as started before (False) or after (True) that moment."""

    JUMP = 10 * 24 * 3600.0

    def __init__(self, count, evaluate):
        self.count = count
        self._evaluate = evaluate
        self._lock = threading.Lock()
        self.ended = 0
        self.started_late = []

    def __getattr__(self, name):
        return getattr(time, name)

    def spent(self):
        with self._lock:
            return self.ended >= self.count

    def time(self):
        return time.time() + (self.JUMP if self.spent() else 0.0)

    def evaluate(self, *args, **kwargs):
        late = self.spent()
        try:
            return self._evaluate(*args, **kwargs)
        finally:
            with self._lock:
                self.started_late.append(late)
                self.ended += 1


def test_short_budget_on_a_large_plan_stops_early_with_a_score(monkeypatch):
    # The search's clock spends the budget once three candidates have been evaluated: the
    # outcome is the same however fast the machine is.
    rng = np.random.RandomState(0)
    X = rng.normal(size=(60, 4))
    y = X @ [1.0, -1.0, 0.5, 2.0] + 0.1 * rng.normal(size=60)
    stages = numeric_stage_plan.get_tiny_dag()
    # The plan's tree ensembles grow a few trees each: the budget logic under test counts
    # candidates, not how long each one takes to fit.
    for stage in stages:
        for _, estimator in stage:
            estimator.set_params(**{key: 5 for key in estimator.get_params(deep=True)
                                    if key.split("__")[-1] == "n_estimators"})
    n_paths = int(np.prod([len(stage) for stage in stages]))
    clock = _BudgetAfterEvaluations(3, random_pipeline_search.evaluate_candidate)
    monkeypatch.setattr(random_pipeline_search, "time", clock)
    monkeypatch.setattr(random_pipeline_search, "evaluate_candidate", clock.evaluate)
    search = make_search(stages=stages, cv=5, num_options_per_pipeline_for_random_search=10,
                         total_execution_time=60)
    search.search(X, y)
    scores = np.asarray(search.explored_score)
    workers = random_pipeline_search.LocalBackend().parallelism
    # no candidate is handed out once the budget is spent: those that start later were handed
    # out just before, one per worker at most, and stop before their first fold
    assert len(search.explored_estimator) == len(scores) == len(clock.started_late)
    assert clock.started_late[:3] == [False] * 3 and sum(clock.started_late) <= workers
    assert 3 <= len(scores) <= 3 + workers and len(scores) < n_paths
    assert np.isfinite(scores).sum() >= 1
    assert search.best_score_so_far == np.nanmax(scores)
    assert search.best_estimator_so_far is not None
    # the plan's own thread settings are kept on what the search records
    assert all(p.steps[-1][1].n_jobs is None for p in search.explored_estimator
               if p.steps[-1][0] == "xgbregressor")


def test_spent_budget_scores_exactly_one_candidate():
    X, y = linear_data(30)
    search = make_search(total_execution_time=0).search(X, y)
    assert len(search.explored_estimator) == 1 and np.isfinite(search.explored_score[0])
    assert search.best_score_so_far == search.explored_score[0]
    # a failing candidate does not end the search empty: the next one is scored
    stages = [[("broken", Broken()), ("broken2", Broken()),
               ("linearregression", LinearRegression())]]
    search = make_search(stages=stages, num_options_per_pipeline_for_random_search=1,
                         total_execution_time=0).search(X, y)
    scores = search.explored_score
    assert np.isfinite(scores[-1]) and all(np.isnan(s) for s in scores[:-1])
    assert isinstance(search.best_estimator_so_far[-1], LinearRegression)


@pytest.mark.parametrize(
    "budget, stopped",
    [(dict(deadline=0.0), True),
     (dict(deadline=0.0, must_finish=True), False),
     (dict(limit=0.0), True),
     (dict(limit=0.0, must_finish=True), True),
     (dict(limit=0.0, deadline=0.0, must_finish=True), False),
     (dict(limit=1e6, deadline=1e6), False)],
)
def test_candidate_stops_between_folds_when_its_budget_is_spent(budget, stopped):
    # A positive deadline is taken as seconds from now, read when the case runs: a wall-clock
    # deadline fixed at collection would expire on a slow run of the whole suite.
    if budget.get("deadline", 0.0) > 0.0:
        budget = dict(budget, deadline=time.time() + budget["deadline"])
    X, y = linear_data(30)
    pipeline = Pipeline([("minmaxscaler", MinMaxScaler()), ("ridge", Ridge())])
    splits = list(KFold(3).split(X))
    score, _, error = random_pipeline_search.evaluate_candidate(
        pipeline, X, y, splits, random_pipeline_search.make_scorer_of(None), **budget)
    if stopped:
        assert np.isnan(score) and error.startswith("stopped after")
    else:
        expected = cross_val_score(pipeline, X, y, cv=splits, scoring="neg_mean_squared_error")
        assert error is None and score == pytest.approx(expected.mean(), rel=1e-12)


def test_thread_counts_of_steps_are_capped():
    from sklearn.multioutput import MultiOutputRegressor
    from xgboost import XGBRegressor

    pipeline = Pipeline([
        ("kneighborsregressor", KNeighborsRegressor(n_jobs=2)),
        ("moxgb", MultiOutputRegressor(XGBRegressor(n_jobs=None), n_jobs=-1)),
    ])
    random_pipeline_search.limit_threads(pipeline, 1)
    params = pipeline.get_params()
    assert [params[k] for k in ("kneighborsregressor__n_jobs", "moxgb__n_jobs",
                                "moxgb__estimator__n_jobs")] == [1, 1, 1]
    random_pipeline_search.limit_threads(pipeline.set_params(kneighborsregressor__n_jobs=3), 4)
    assert pipeline.get_params()["kneighborsregressor__n_jobs"] == 3


def test_failing_candidates_are_recorded_and_skipped():
    X, y = linear_data(30)
    stages = [[("broken", Broken()), ("linearregression", LinearRegression())]]
    search = make_search(stages=stages).search(X, y)
    assert np.isnan(search.explored_score[[type(p[-1]) for p in search.explored_estimator].index(Broken)])
    assert isinstance(search.best_estimator_so_far[-1], LinearRegression)
    assert len(search.get_leaders(5)) == 2  # the two options of the linear regression

    hopeless = make_search(stages=[[("broken", Broken())]])
    with pytest.raises(Exception, match="QUILTATSLIBS0016E"):
        hopeless.fit(X, y)
    with pytest.raises(Exception, match="QUILTATSLIBS0016E"):
        hopeless.get_leaders(1)


def test_search_in_threads_leaves_the_warning_filters_as_found():
    X, y = linear_data(40)
    before = list(warnings.filters)
    for seed in range(3):
        make_search(num_options_per_pipeline_for_random_search=4).search(X, y + seed)
    assert warnings.filters == before
    with pytest.warns(UserWarning, match="still shown"):
        warnings.warn("still shown", UserWarning)


def test_fit_searches_once_then_refits_the_best(searched):
    _, X, y = searched
    search = make_search(num_options_per_pipeline_for_random_search=1)
    assert search.predict(X) is None
    assert search.fit(X, y) is search
    n_explored = len(search.explored_estimator)
    np.testing.assert_allclose(search.predict(X), y, atol=0.2)
    search.fit(X[:30], y[:30])
    assert len(search.explored_estimator) == n_explored
    with pytest.raises(Exception, match="QUILTATSLIBS0017E"):
        search.predict_proba(X)


def test_handed_in_best_estimator_is_fitted_without_search():
    X, y = linear_data(30)
    given = LinearRegression()
    search = LeaderSearch(best_estimator_so_far=given)
    assert search.fit(X, y) is search and search.explored_estimator == []
    np.testing.assert_allclose(search.predict(X), given.predict(X))
    assert search.get_params(deep=False)["best_estimator_so_far"] is given
    copy = clone(search)
    assert copy.best_estimator_so_far is not given and not is_fitted(copy.best_estimator_so_far)


@pytest.mark.parametrize(
    "operation, code",
    [("predict_voting_ensemble", "QUILTATSLIBS0015E"),
     ("predict_voting_ensemble_interval", "QUILTATSLIBS0015E"),
     ("predict_stacked_ensemble", "QUILTATSLIBS0014E"),
     ("predict_stacked_ensemble_interval", "QUILTATSLIBS0014E")],
)
def test_ensembles_not_fitted(operation, code):
    with pytest.raises(NotFittedError, match=code):
        getattr(LeaderSearch(), operation)(np.zeros((2, 3)))


def test_voting_and_stacked_ensembles(searched):
    search, X, y = searched
    search = pickle.loads(pickle.dumps(search))  # a private copy of the searched state
    X_new, _ = linear_data(12, seed=5)
    direct = LinearRegression().fit(X, y).predict(X_new)

    assert search.fit_voting_ensemble(X, y, 3, n_estimators=6) is search
    with pytest.raises(NotFittedError, match="QUILTATSLIBS0014E"):
        search.predict_stacked_ensemble(X_new)
    voting = search.voting_ensemble_estimator
    assert isinstance(voting, PredictiveUncertaintyEstimator) and len(voting.base_model) == 3
    np.testing.assert_allclose(search.predict_voting_ensemble(X_new), direct, atol=0.15)

    assert search.fit_stacked_ensemble(X, y, 2, 6, "mean") is search
    stacked = search.stacked_ensemble_estimator
    assert len(stacked.base_model) == 1 and len(stacked.base_model[0].steps) == 1
    stack = stacked.base_model[0][0]
    assert isinstance(stack, StackRegressor) and len(stack.base_models) == 2
    np.testing.assert_allclose(search.predict_stacked_ensemble(X_new), direct, atol=0.15)
    assert search.voting_ensemble_estimator is voting

    for predict, interval in [
        (search.predict_voting_ensemble, search.predict_voting_ensemble_interval),
        (search.predict_stacked_ensemble, search.predict_stacked_ensemble_interval),
    ]:
        point = predict(X_new)
        narrow, wide = interval(X_new, 50), interval(X_new)
        assert wide.shape == (12, 2)
        assert np.all(wide[:, 0] <= narrow[:, 0] + 1e-12) and np.all(narrow[:, 1] <= wide[:, 1] + 1e-12)
        assert np.all(wide[:, 0] <= point + 1e-12) and np.all(point <= wide[:, 1] + 1e-12)

    restored = pickle.loads(pickle.dumps(search))
    np.testing.assert_array_equal(restored.predict_stacked_ensemble_interval(X_new),
                                  search.predict_stacked_ensemble_interval(X_new))
    fresh = clone(search)
    assert fresh.voting_ensemble_estimator is None and fresh.explored_estimator == []


def test_interval_percentile_is_passed_through(searched, monkeypatch):
    search = LeaderSearch()
    calls = []

    class Recorder:
        def predict_interval(self, X, percentile):
            calls.append(percentile)

    search.voting_ensemble_estimator = search.stacked_ensemble_estimator = Recorder()
    search.predict_voting_ensemble_interval(None)
    search.predict_stacked_ensemble_interval(None, 37.5)
    assert calls == [95, 37.5]


def test_nothing_fitted_is_shared_between_ensembles(searched):
    search, X, y = searched
    first, second = pickle.loads(pickle.dumps(search)), clone(search)
    default_meta = LeaderSearch.fit_stacked_ensemble.__defaults__[-1]
    first.fit_stacked_ensemble(X, y, 2, 2)
    second.fit_stacked_ensemble(X, y, 2, 2)
    stacks = [s.stacked_ensemble_estimator.base_model[0][0] for s in (first, second)]
    assert stacks[0].meta_model is stacks[1].meta_model is default_meta
    assert not is_fitted(default_meta)
    first.fit_voting_ensemble(X, y, 2, 2)

    fitted = []
    for ensemble in (first.voting_ensemble_estimator, first.stacked_ensemble_estimator,
                     second.stacked_ensemble_estimator):
        for bag in ensemble.bagging_models:
            for member in bag.estimators_:
                fitted.append(member)
                inner = member[0] if isinstance(member[0], StackRegressor) else None
                if inner is not None:
                    fitted.extend(inner.base_models_ + [inner.meta_model_])
                fitted.extend(step for _, step in member.steps)
    assert len({id(o) for o in fitted}) == len(fitted)
    leaders = first.voting_ensemble_estimator.base_model + stacks[0].base_models
    assert not any(is_fitted(step) for leader in leaders for _, step in leader.steps)
    assert not any(is_fitted(e) for stage in first.stages for _, e in stage)


def test_default_plan_for_one_and_several_targets():
    X, y = linear_data(30)
    # budgets (minutes) far beyond the work, so that every path of the plan is tried
    budget = dict(total_execution_time=60, execution_time_per_pipeline=60)
    one = LeaderSearch(execution_platform="single_node_random_search", cv=2,
                       num_options_per_pipeline_for_random_search=1, **budget).search(X, y)
    assert {p.steps[-1][0] for p in one.explored_estimator} == {
        "linearregression", "gradientboostingregressor", "kneighborsregressor", "sgdregressor",
        "xgbregressor"}
    Y = np.c_[y, 2 * y]
    several = LeaderSearch(execution_platform="single_node_random_search", cv=2,
                           num_options_per_pipeline_for_random_search=1, **budget).search(X, Y)
    assert {p.steps[-1][0] for p in several.explored_estimator} == {
        "linearregression", "kneighborsregressor", "extratreesregressor"}
    assert several.fit_voting_ensemble(X, Y, 2, 3).predict_voting_ensemble(X).shape == (30, 2)
    assert several.predict_voting_ensemble_interval(X).shape == (2, 30, 2)


@pytest.mark.parametrize("missing", ["pyspark", "java"])
def test_spark_platform_falls_back_in_process_with_a_warning(monkeypatch, caplog, missing):
    if missing == "pyspark":
        monkeypatch.setitem(sys.modules, "pyspark.sql", None)
    else:
        pyspark_sql = optional_stacks.need("test", "pyspark.sql")
        monkeypatch.setattr(pyspark_sql.SparkSession, "getActiveSession", classmethod(lambda cls: None))
        monkeypatch.setattr(random_pipeline_search, "_java_available", lambda: False)
    X, y = linear_data(24)
    with caplog.at_level(logging.WARNING, logger=SEARCH_LOGGER):
        search = make_search(execution_platform="spark",
                             num_options_per_pipeline_for_random_search=1).search(X, y)
    assert len(search.explored_estimator) == 6
    assert search.best_path_info["platform"] == "single_node_random_search"
    text = " ".join(r.getMessage() for r in caplog.records if r.name == SEARCH_LOGGER)
    assert ("PySpark" if missing == "pyspark" else "Java") in text


def _require_spark():
    """Skip without PySpark or Java, except on CI, whose set-up installs both."""
    optional_stacks.need_spark()


@pytest.mark.slow
def test_search_on_a_local_spark_master(caplog, monkeypatch):
    _require_spark()
    from pyspark.sql import SparkSession

    X, y = linear_data(30)
    local = make_search(num_options_per_pipeline_for_random_search=1).search(X, y)
    seen = []
    close = random_pipeline_search.SparkBackend.close

    def recording_close(backend):
        context = backend.context
        seen.append((context.master, context.pythonExec, backend.owns_session))
        close(backend)

    monkeypatch.setattr(random_pipeline_search.SparkBackend, "close", recording_close)
    interpreters = ("PYSPARK_PYTHON", "PYSPARK_DRIVER_PYTHON")
    environment = [os.environ.get(name) for name in interpreters]

    def spark_search():
        with caplog.at_level(logging.WARNING, logger=SEARCH_LOGGER):
            search = make_search(execution_platform="spark_node_random_search",
                                 num_options_per_pipeline_for_random_search=1).search(X, y)
        assert not [r for r in caplog.records if r.name == SEARCH_LOGGER]
        assert search.best_path_info["platform"] == "spark_node_random_search"
        np.testing.assert_allclose(search.explored_score, local.explored_score, rtol=1e-9)

    caller = SparkSession.getActiveSession()
    if caller is None:
        # the search starts its own session on a local master, runs its workers on this
        # interpreter without touching the environment, and stops the session when done
        spark_search()
        assert len(seen) == 1
        master, worker_python, owned = seen[0]
        assert master.startswith("local") and worker_python == sys.executable and owned
        assert SparkSession.getActiveSession() is None
        assert [os.environ.get(name) for name in interpreters] == environment
        # a session of the caller's own is used and left running
        monkeypatch.setenv("PYSPARK_PYTHON", sys.executable)
        caller = SparkSession.builder.master("local[2]").config("spark.ui.enabled", "false") \
            .getOrCreate()
        try:
            spark_search()
            assert seen[-1] == ("local[2]", sys.executable, False)
            assert SparkSession.getActiveSession() is caller
            assert caller.sparkContext.parallelize([1, 2]).count() == 2
        finally:
            caller.stop()
    else:  # a session left by an earlier test: used, not stopped
        spark_search()
        assert seen[-1][2] is False and SparkSession.getActiveSession() is not None
