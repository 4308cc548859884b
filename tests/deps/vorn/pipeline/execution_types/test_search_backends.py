"""End to end: every execution type runs a real search (or falls back with a warning) and
agrees with scikit-learn's own grid search on the same splits."""

import collections
import io
import os
import sys
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.datasets import make_regression
from sklearn.decomposition import PCA
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVR

from quilta_ts_libs.deps.vorn.pipeline import model_search as ms_module
from quilta_ts_libs.deps.vorn.pipeline.execution_types import (
    _path_search,
    _ray_protocol,
    _spark_context,
)
from quilta_ts_libs.deps.vorn.pipeline.model_search import (
    ModelSearch,
    NoCandidateFinishedError,
    SearchFailedError,
)
from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType

import optional_stacks

GRID = {"ridge__alpha": [0.01, 1.0, 100.0], "svr__C": [0.1, 10.0], "pca__n_components": [2, 3]}
CV = KFold(n_splits=4, shuffle=True, random_state=0)


@pytest.fixture(scope="module")
def data():
    return make_regression(n_samples=60, n_features=4, noise=10.0, random_state=1)


def _search(cv=CV):
    search = ModelSearch()
    search.set_stages([[StandardScaler(), PCA()], [Ridge(), SVR()]])
    search.set_cross_validation(cv)
    return search


def _grid(values=GRID):
    grid = OptionSpace()
    grid.set_param_grid(values)
    return grid


@pytest.fixture(scope="module")
def reference(data):
    """Per path: scikit-learn's GridSearchCV on the same folds."""
    X, y = data
    searches = []
    for first in (("standardscaler", StandardScaler()), ("pca", PCA())):
        for last in (("ridge", Ridge()), ("svr", SVR())):
            names = (first[0], last[0])
            grid = {k: v for k, v in GRID.items() if k.split("__")[0] in names}
            searches.append(GridSearchCV(Pipeline([first, last]), grid, cv=CV).fit(X, y))
    return searches


@pytest.fixture(scope="module")
def exhaustive(data):
    X, y = data
    search = _search()
    best = search.execute(X, y, param_grid=_grid(), n_jobs=2)
    return search, best


def test_exhaustive_matches_grid_search(data, reference, exhaustive):
    X, y = data
    search, (best, score) = exhaustive
    expected = [gs.best_score_ for gs in reference]
    np.testing.assert_allclose(search.best_scores, expected, rtol=0, atol=1e-12)
    stds = [gs.cv_results_["std_test_score"][gs.best_index_] for gs in reference]
    np.testing.assert_allclose(search.best_scores_std, stds, rtol=0, atol=1e-12)
    assert search.number_of_combinations == 3 + 2 + 6 + 4
    winner = reference[int(np.argmax(expected))]
    assert score == pytest.approx(winner.best_score_, abs=1e-12)
    assert best.get_params(deep=False)["steps"][0][0] == winner.best_estimator_.steps[0][0]
    for key, value in winner.best_params_.items():
        assert best.get_params()[key] == value
    np.testing.assert_allclose(search.predict(X[:5]), winner.predict(X[:5]), atol=1e-9)
    assert search.score(X, y) == pytest.approx(winner.score(X, y), abs=1e-12)


def test_seeded_random_search_repeats(data):
    X, y = data
    runs = []
    for _ in range(2):
        search = _search()
        search.execute(X, y, exectype="single_node_random_search", param_grid=_grid(),
                       num_option_per_pipeline=2, random_state=7, n_jobs=2)
        runs.append((search.best_scores, search.number_of_combinations,
                     [e.get_params()[k] for e, k in zip(search.best_estimators,
                      ["ridge__alpha", "svr__C", "ridge__alpha", "svr__C"])]))
    assert runs[0] == runs[1]
    assert runs[0][1] == 2 * 4


class _SlowRegressor(RegressorMixin, BaseEstimator):
    """A regressor whose every fit takes `seconds`."""

    def __init__(self, seconds=0.2):
        self.seconds = seconds

    def fit(self, X, y):
        time.sleep(self.seconds)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class _ClockedRegressor(RegressorMixin, BaseEstimator):
    """A regressor whose every fit moves the search's performance counter (`clock`, a
    `SteppedClock`) on by `seconds`; with `stuck`, the fit then stays inside until the clock's
    `release` is set."""

    def __init__(self, clock=None, seconds=1.0, stuck=False):
        self.clock = clock
        self.seconds = seconds
        self.stuck = stuck

    def fit(self, X, y):
        self.clock.advance(self.seconds)
        if self.stuck:
            self.clock.release.wait(60)  # set by the test once the search has returned
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


# The limit is counted on the search's performance counter, which only the slow fits move: the
# ridge path takes no time at all by it, however busy the machine is. The slow path passes the
# limit between folds (five folds of 25 s against 60 s: stopped before the fourth) or inside
# one (a fold of 1 s against 0.6 s, abandoned there). Between folds the limit is far beyond
# the real time the folds take, so the search's watch over running candidates, which wakes
# once the limit could have passed, does not come upon the candidate past its limit before it
# stops itself; inside a fold the watch must find it, after 0.6 s of real time.
@pytest.mark.parametrize("seconds, folds, stuck, limit, reason", [
    (25.0, 5, False, 60.0,
     "stopped after 3 of 5 folds: the time budget of one pipeline is spent"),
    (1.0, 2, True, 0.6, "stopped inside a fold: the evaluation time limit is spent"),
])
def test_evaluation_limit_cuts_a_slow_candidate(data, budget_steps, monkeypatch, seconds, folds,
                                                stuck, limit, reason):
    X, y = data
    clock = budget_steps.SteppedClock()
    budget_steps.use_clock(monkeypatch, perf_counter=clock)
    search = ModelSearch()
    search.set_stages([[Ridge(), _ClockedRegressor(clock, seconds, stuck)]])
    search.set_cross_validation(folds)
    try:
        best, score = search.execute(X, y, max_eval_time_minute=limit / 60,
                                     total_execution_time=-1, n_jobs=1)
    finally:
        clock.release.set()
    assert np.isnan(search.best_scores[1]) and not np.isnan(search.best_scores[0])
    assert best.steps[0][0] == "ridge"
    assert search._path_errors == [[], [reason]]
    reference = GridSearchCV(Pipeline([("ridge", Ridge())]), {}, cv=folds).fit(X, y)
    assert score == pytest.approx(reference.best_score_, abs=1e-12)


def test_total_budget_leaves_late_candidates_unscored(data):
    X, y = data
    search = ModelSearch()
    search.set_stages([[_SlowRegressor(0.3), Ridge()]])
    with pytest.raises(NoCandidateFinishedError,
                       match=r"2 candidate failure\(s\) by kind: the time budget of the search "
                             r"is spent: 2\. First failure, on path 0 \(_slowregressor\)"):
        search.execute(X, y, max_eval_time_minute=0, total_execution_time=0, n_jobs=1)
    assert np.isnan(search.best_scores).all()
    assert search._is_execution_finished == "not started"


# A slow first path before a ridge path, on the search's clock (`SteppedClock`, read as the
# wall clock and the performance counter), which only the slow fit moves: it moves the clock
# 90 s on, past the limit of 0.5 s per candidate and past its path's time (the budget of 100 s
# less the ridge path's reserve), and then stays inside its fold until the test lets it go.
# Every search abandons it there and scores the ridge path, which takes no time at all by the
# clock however busy the machine is. Each back-end runs one candidate at a time here (one
# core), so that the clock's jump passes no other candidate's limit. The serverless search's
# workers do not read this clock.
SLOW_FIRST_EXECTYPES = ["single_node_complete_search", "single_node_random_search",
                        "spark_node_random_search", "bayesian_search", "evolutionary_search",
                        "zindel_search", "hyperband_search", "dummy_search", "ray_search"]
TIME_KINDS = {
    _path_search.BUDGET_SPENT,
    _path_search.PATH_SHARE_SPENT,
    "the time budget of one pipeline is spent",
    "the evaluation time limit is spent inside a fold",
}


def _watch_worker_calls(monkeypatch):
    """The end of every call handed to the shared search-worker threads from now on, as a list
    of events. Those threads are shared by every search and wait idle for the next call once
    theirs has ended, so the end of a call, not of its thread, is what a test waits for."""
    from quilta_ts_libs.utils import worker_threads

    ended = []
    workers = worker_threads._WORKERS
    run = workers.run

    def watched(name, call):
        done = threading.Event()
        ended.append(done)

        def call_then_mark():
            try:
                call()
            finally:
                done.set()

        run(name, call_then_mark)

    monkeypatch.setattr(workers, "run", watched)
    return ended


def _join_new_threads(before, worker_calls, seconds=120.0):
    """Wait for the evaluations the search abandoned to end on their own (they stop before
    their next fold), so that they do not run on beside the tests that follow: the calls the
    search handed to the shared worker threads, and the threads of its own executors, which
    end with their work."""
    deadline = time.monotonic() + seconds
    for done in list(worker_calls):
        done.wait(max(0.0, deadline - time.monotonic()))
    for thread in threading.enumerate():
        if thread not in before and thread.name.startswith("ThreadPoolExecutor"):
            thread.join(max(0.0, deadline - time.monotonic()))


@pytest.mark.parametrize("exectype", SLOW_FIRST_EXECTYPES)
def test_a_slow_first_path_leaves_the_next_its_turn(exectype, budget_steps, monkeypatch):
    from sklearn.datasets import make_friedman1

    monkeypatch.setattr(_spark_context, "missing_spark_reason", lambda: "not in this test")
    monkeypatch.setattr(_ray_protocol, "local_ray", lambda num_cpus=None: (None, "not here"))
    clock = budget_steps.SteppedClock()
    budget_steps.use_clock(monkeypatch, time=clock, perf_counter=clock)
    budget_steps.watch_often(monkeypatch)
    monkeypatch.setattr(_path_search, "usable_cpu_count", lambda: 1)
    X, y = make_friedman1(n_samples=300, n_features=10, random_state=0)
    search = ModelSearch()
    search.set_stages([[("forest", _ClockedRegressor(clock, 90.0, stuck=True)),
                        ("ridge", Ridge())]])
    alphas = {"ridge__alpha": [0.1, 1.0, 10.0]}
    grid = _grid(dict(alphas, forest__seconds=[90.0]))
    before = set(threading.enumerate())
    worker_calls = _watch_worker_calls(monkeypatch)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the in-process fallbacks
            best, score = search.execute(X, y, exectype=exectype, n_jobs=1, param_grid=grid,
                                         total_execution_time=100 / 60,
                                         max_eval_time_minute=0.5 / 60, random_state=0)
    finally:
        clock.release.set()
        _join_new_threads(before, worker_calls)
    forest, ridge = search.best_scores
    errors = search._path_errors
    reference = GridSearchCV(Pipeline([("ridge", Ridge())]), alphas, cv=3).fit(X, y)
    assert np.isnan(forest) and errors[0] and not errors[1], errors
    assert ridge == pytest.approx(reference.best_score_, abs=1e-12)
    assert score == ridge and best.steps[0][0] == "ridge"
    # what did not finish was stopped by a time limit, and by nothing else
    kinds = {_path_search.failure_kind(text) for text in errors[0]}
    assert kinds <= TIME_KINDS, errors


@pytest.mark.parametrize("exectype", ["bayesian_search", "evolutionary_search", "zindel_search",
                                      "hyperband_search"])
def test_optimisers_find_the_grid_optimum(data, exectype):
    X, y = data
    values = {"ridge__alpha": [1e-3, 1e-1, 3.0, 10.0, 30.0, 100.0, 1e3, 1e4]}
    search = ModelSearch()
    search.set_stages([[StandardScaler()], [Ridge()]])
    search.set_cross_validation(CV)
    reference = GridSearchCV(Pipeline([("standardscaler", StandardScaler()), ("ridge", Ridge())]),
                             values, cv=CV).fit(X, y)
    best, score = search.execute(X, y, exectype=exectype, param_grid=_grid(values),
                                 num_option_per_pipeline=40, random_state=0)
    assert score == pytest.approx(reference.best_score_, abs=1e-12)
    assert best.get_params()["ridge__alpha"] == reference.best_params_["ridge__alpha"]
    assert search.number_of_combinations <= len(values["ridge__alpha"])


def test_dummy_serverless_and_functional(data, exhaustive):
    X, y = data
    expected = exhaustive[0].best_scores
    for exectype in ("dummy_search", "serverless_search"):
        search = _search()
        # no total budget: the start of the worker processes cannot leave a path unscored
        search.execute(X, y, exectype=exectype, param_grid=_grid(), num_option_per_pipeline=10,
                       random_state=0, total_execution_time=-1)
        np.testing.assert_allclose(search.best_scores, expected, rtol=0, atol=1e-12)
        assert [r["status"] for r in search.activations] == ["completed"] * 4
        assert len(search.execution_time_for_best_estimators) == 4
    functional = ModelSearch(graphtype=GraphType.Functional.value)
    functional.set_stages([[("double", np.double), ("neg", np.negative)], [("abs", np.abs)]])
    values, scores = functional.execute(X, exectype="single_node")
    np.testing.assert_array_equal(values[0], -X)
    np.testing.assert_array_equal(values[1], np.abs(X))
    assert scores == [0.0, 0.0]


def test_ray_fallback_warns_and_searches(data, exhaustive, monkeypatch):
    X, y = data
    monkeypatch.setattr(_ray_protocol, "local_ray",
                        lambda num_cpus=None: (None, "Ray is not installed; "
                                               + _ray_protocol.MISSING_RAY))
    search = _search()
    with pytest.warns(RuntimeWarning, match=r"extra 'ray'"):
        search.execute(X, y, exectype="ray_search", param_grid=_grid(), random_state=0)
    np.testing.assert_allclose(search.best_scores, exhaustive[0].best_scores, atol=1e-12)


def test_spark_fallback_warns_and_searches(data, exhaustive, monkeypatch):
    X, y = data
    monkeypatch.setattr(_spark_context, "missing_spark_reason",
                        lambda: "PySpark is not installed; " + _spark_context.MISSING_SPARK)
    search = _search()
    with pytest.warns(RuntimeWarning, match=r"extra 'spark'"):
        search.execute(X, y, exectype="spark_node_complete_search", param_grid=_grid())
    np.testing.assert_allclose(search.best_scores, exhaustive[0].best_scores, atol=1e-12)
    assert len(search.best_fit_time) == 4


# --- Child process ------------------------------------------------------------------------


def test_async_search_gives_partial_items_then_the_winner(data, exhaustive):
    X, y = data
    search = _search()
    search.execute_async(X, y, param_grid=_grid(), n_jobs=2)
    assert search._is_execution_finished == "started"
    first = search.get_result(block=True)
    assert len(first[1]) == 1 and search._is_execution_finished == "started"
    assert search.best_scores == first[1]
    result = first
    while not (isinstance(result, tuple) and len(result) == 2):
        result = search.get_result(block=True)
    best, score = result
    assert search._is_execution_finished == "completed"
    assert score == exhaustive[1][1]
    assert best.get_params(deep=False)["steps"][0][0] == exhaustive[1][0].steps[0][0]
    assert search.get_result() == (best, score)


def test_async_failure_reaches_caller_and_stop_frees_object(data):
    X, y = data
    search = _search()
    search.execute_async(X, y[:10], param_grid=_grid())  # inconsistent lengths, in the child
    with pytest.raises(SearchFailedError, match="inconsistent numbers of samples"):
        search.get_result(block=True)
    assert search._is_execution_finished == "not started"
    search.execute_async(X, y, param_grid=_grid())
    search.stop_execution()
    assert search._is_execution_finished == "not started" and search._task is None
    assert ModelSearch().stop_execution() is None
    assert ModelSearch().get_result() is None


# --- Real clusters --------------------------------------------------------------------------


@pytest.mark.slow
def test_spark_search_gives_single_node_scores(data, exhaustive, capsys):
    X, y = data
    optional_stacks.need_spark()
    search = _search()
    search.set_environment_config(
        {"SparkConf": {"master": "local[2]", "spark.hadoop.fs.s3a.secret.key": "hunter2"}}
    )
    # no total budget: the tasks' start on a busy machine cannot leave a path unscored
    search.execute(X, y, exectype="spark_node_complete_search", param_grid=_grid(),
                   total_execution_time=-1)
    printed = capsys.readouterr().out
    assert "hunter2" not in printed and "spark.hadoop.fs.s3a.secret.key" in printed
    np.testing.assert_allclose(search.best_scores, exhaustive[0].best_scores, rtol=0, atol=1e-12)
    assert search.number_of_combinations == exhaustive[0].number_of_combinations


@pytest.mark.slow
def test_ray_search_on_local_instance(data, exhaustive):
    optional_stacks.need("test", "ray")
    X, y = data
    search = _search()
    # no total budget: the workers' start on a busy machine cannot leave a path unscored
    search.execute(X, y, exectype="ray_search", param_grid=_grid(), random_state=0,
                   total_execution_time=-1)
    np.testing.assert_allclose(search.best_scores, exhaustive[0].best_scores, rtol=0, atol=1e-12)


# --- Time budgets ---------------------------------------------------------------------------

HERE = Path(__file__).resolve().parent
BUDGET_MINUTES = 10  # never reached by the real clock: the test's clock spends the budget
FIT_SECONDS = 0.05  # enough for the candidates of several workers to overlap
FOLDS = 3


BUDGET_BACK_ENDS = [
    ("single_node_complete_search", lambda: 2),  # n_jobs=2
    ("dummy_search", lambda: 1),  # one job at a time
    ("bayesian_search", lambda: 1),
    ("evolutionary_search", lambda: 1),
    ("zindel_search", lambda: 1),
    ("hyperband_search", lambda: 1),
    pytest.param("spark_node_complete_search", None, marks=pytest.mark.slow),
]
# The serverless and Ray back-ends run the dummy back-end's path jobs in worker processes of
# their own, which the test's clock does not reach; their jobs' deadline is tested directly.


@pytest.mark.parametrize("exectype, workers", BUDGET_BACK_ENDS,
                         ids=[getattr(p, "values", p)[0] for p in BUDGET_BACK_ENDS])
def test_time_budget_holds_to_one_fit_per_worker(budget_steps, tmp_path, monkeypatch, exectype,
                                                 workers):
    """The search's clock declares the budget spent as a chosen candidate begins its first
    fold. From then on no candidate starts, except at most one per worker that passed its last
    check just before, and a running candidate begins at most one more fold. Only fits are
    counted, so the outcome is the same on a fast and on a busy machine."""
    X, y = make_regression(n_samples=30, n_features=2, random_state=0)
    log, flag = str(tmp_path / "fits.log"), str(tmp_path / "budget-spent")
    if workers is None:  # Spark: the task slots of the search's context
        optional_stacks.need_spark()
        context = ms_module._spark_context({}, with_conf=False)
        context.addPyFile(str(HERE / "_budget_steps.py"))
        workers = int(context.defaultParallelism)
        # the tasks check the budget between folds in Spark's worker processes
        from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search

        monkeypatch.setattr(random_pipeline_search, "_evaluate_shared",
                            budget_steps.EvaluateUnderClock(flag))
    else:
        workers = workers()
    budget_steps.use_clock(monkeypatch, time=budget_steps.ExpiringClock(flag))
    # Paths start in order, one per free worker: path `workers` starts once a candidate has
    # ended, and its first fold spends the budget. The paths left are more than can start.
    spender = workers
    paths = 2 * workers + 2
    search = ModelSearch()
    search.set_stages([[("slow%d" % tag, budget_steps.LoggedSlowRegressor(
        FIT_SECONDS, log, tag, flag=flag, spends_budget=tag == spender))
        for tag in range(paths)]])
    search.set_cross_validation(KFold(n_splits=FOLDS))
    search.execute(X, y, exectype=exectype, n_jobs=2, total_execution_time=BUDGET_MINUTES,
                   max_eval_time_minute=-1, random_state=0)
    fits = budget_steps.read_log(log)
    on_time = sum(not late for late, _, _ in fits)
    # the spending fit is the last one logged on time; every fit after it is logged late
    assert [late for late, _, _ in fits] == [False] * on_time + [True] * (len(fits) - on_time)
    assert fits[on_time - 1][2] == spender
    fold_rows = len(X) - len(X) // FOLDS
    folds = [(late, tag) for late, rows, tag in fits if rows == fold_rows]
    first_fold_late = {}
    for late, tag in folds:
        first_fold_late.setdefault(tag, late)
    started_late = [tag for tag, late in first_fold_late.items() if late]
    folds_late = [tag for late, tag in folds if late]
    assert len(started_late) <= workers, (started_late, workers)
    assert len(folds_late) <= workers, (folds_late, workers)
    assert set(collections.Counter(folds_late).values()) <= {1}  # one late fold at most each
    # the spending candidate checks the budget before its second fold, and stops
    assert [tag for _, tag in folds].count(spender) == 1
    scores = np.asarray(search.best_scores, dtype=float)
    assert len(scores) == paths and np.isfinite(scores[:spender]).any()
    never_started = sorted(set(range(paths)) - set(first_fold_late))
    assert never_started and np.isnan(scores[never_started]).all()
    # every path left without a score was cut by the budget, and by nothing else
    for tag, texts in enumerate(search._path_errors):
        kinds = {_path_search.failure_kind(text) for text in texts}
        assert kinds == (set() if np.isfinite(scores[tag]) else {_path_search.BUDGET_SPENT})


def test_path_job_after_the_deadline_fits_nothing(budget_steps, tmp_path):
    X, y = make_regression(n_samples=30, n_features=2, random_state=0)
    log = str(tmp_path / "fits.log")
    path = [("slow", budget_steps.LoggedSlowRegressor(0.0, log, 0))]
    options = _ray_protocol.job_options(None, 1, 3, None, -1, "random", -1)
    now = time.time()
    late = _path_search.path_job(4, path, (X, y, None), dict(options, deadline=now - 1))
    index, item, _, error, failures = late
    assert index == 4 and error is None and np.isnan(item[1]) and item[2] == 0
    assert failures == [_path_search.BUDGET_SPENT] and not os.path.exists(log)
    on_time = _path_search.path_job(4, path, (X, y, None), dict(options, deadline=now + 600))
    assert on_time[4] == [] and len(budget_steps.read_log(log)) == 3 + 1  # folds and refit
    reference = GridSearchCV(Pipeline(path), {}, cv=3).fit(X, y)
    assert on_time[1][1] == pytest.approx(reference.best_score_, abs=1e-12)


# --- Searches in which no candidate finishes --------------------------------------------------


def _failing_search():
    search = ModelSearch()
    search.set_stages([[("bad_alpha", Ridge(alpha="bad")), ("too_wide", PCA(n_components=50))]])
    search.set_cross_validation(3)
    return search


@pytest.mark.parametrize("exectype, in_child", [
    ("single_node_complete_search", False),
    ("single_node_complete_search", True),
    ("dummy_search", False),
    ("serverless_search", False),
    ("bayesian_search", False),
    ("hyperband_search", False),
])
def test_search_without_a_finished_candidate_says_why(data, exectype, in_child):
    X, y = data
    search = _failing_search()
    expected = (r"all 2 path\(s\) of the search scored NaN\. \d+ candidate failure\(s\) by kind: "
                r"InvalidParameterError: \d+, ValueError: \d+\. First failure, on path 0 "
                r"\(bad_alpha\): InvalidParameterError: The 'alpha' parameter ")
    with pytest.raises(NoCandidateFinishedError, match=expected):
        if in_child:
            search.execute_async(X, y, exectype=exectype)
            while True:
                search.get_result(block=True)
        else:
            search.execute(X, y, exectype=exectype, random_state=0)
    assert search._is_execution_finished == "not started"
    assert search.best_estimator is None and np.isnan(search.best_scores).all()
    # the object is free for the next search
    search.set_stages([[("ridge", Ridge())]])
    assert search.execute(X, y)[0].steps[0][0] == "ridge"


@pytest.mark.parametrize("text, kind", [
    ("ValueError: Input contains NaN.", "ValueError"),
    ("sklearn.utils._param_validation.InvalidParameterError: bad",
     "sklearn.utils._param_validation.InvalidParameterError"),
    ("stopped after 1 of 3 folds: the time budget of the search is spent",
     "the time budget of the search is spent"),
    ("stopped after 0 of 3 folds: the time budget of one pipeline is spent",
     "the time budget of one pipeline is spent"),
    ("the time budget of the search is spent", "the time budget of the search is spent"),
    ("stopped inside a fold: the evaluation time limit is spent",
     "the evaluation time limit is spent inside a fold"),
    ("stopped inside a fold: the time budget of the search is spent",
     "the time budget of the search is spent"),
    ("stopped inside a fold: " + _path_search.PATH_SHARE_SPENT, _path_search.PATH_SHARE_SPENT),
    ("pruned after 1 of 3 folds", "pruned by the optimiser"),
    ("the cross-validated score is not finite", "the cross-validated score is not finite"),
])
def test_failure_kinds(text, kind):
    assert _path_search.failure_kind(text) == kind


# --- Progress and quiet ---------------------------------------------------------------------


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "dummy_search",
                                      "bayesian_search"])
@pytest.mark.parametrize("terminal", [True, False])
def test_progress_bar_over_paths_only_on_a_terminal(data, monkeypatch, exectype, terminal):
    X, y = data
    stream = _Terminal() if terminal else io.StringIO()
    monkeypatch.setattr(sys, "stderr", stream)
    _search().execute(X, y, exectype=exectype, param_grid=_grid(), n_jobs=2, random_state=0)
    shown = stream.getvalue()
    if terminal:
        assert "Pipeline search" in shown and "4/4" in shown and "path" in shown
    else:
        assert shown == ""


class _NoisyRidge(Ridge):
    """A ridge regression that warns at every fit, as many estimators do."""

    def fit(self, X, y, sample_weight=None):
        warnings.warn("noisy step: ill-conditioned", UserWarning)
        return super().fit(X, y, sample_weight)


def test_third_party_chatter_is_quiet_inside_the_search_only(data, capfd):
    import lightgbm

    X, y = data
    printer = lightgbm.basic._LOGGER
    # a small table: LightGBM warns. Its log level is process-wide and kept from the last fit
    # that named one (an earlier test's fit at verbosity -1 silences every later default fit),
    # so this fit names the default level again.
    lightgbm.LGBMRegressor(n_estimators=5, verbose=1).fit(X[:15], y[:15])
    assert "[LightGBM] [Warning]" in capfd.readouterr().out
    search = ModelSearch()
    search.set_stages([[("lgbm", lightgbm.LGBMRegressor(n_estimators=5)),
                        ("noisy", _NoisyRidge())]])
    search.set_cross_validation(3)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        best, _ = search.execute(X[:20], y[:20], n_jobs=2)
        assert best is not None
        assert not [w for w in caught if "noisy step" in str(w.message)]
        # outside the search the caller's filters and LightGBM's printer are back
        _NoisyRidge().fit(X, y)
        assert [w for w in caught if "noisy step" in str(w.message)]
    assert "[LightGBM]" not in capfd.readouterr().out
    assert lightgbm.basic._LOGGER is printer


class _Tick(RegressorMixin, BaseEstimator):
    """A regressor whose every fit moves the search's clocks (`clock`, a `SteppedClock` read as
    the wall clock and the performance counter) on by `seconds` and is logged on the clock; it
    predicts `a` times the mean of y (a = 1 is best)."""

    def __init__(self, clock=None, seconds=1.0, a=1.0):
        self.clock = clock
        self.seconds = seconds
        self.a = a

    def fit(self, X, y):
        self.clock.advance(self.seconds)
        self.clock.fits = getattr(self.clock, "fits", []) + [(type(self).__name__, self.a)]
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_ * self.a)


class _TickA(_Tick):
    pass


class _TickB(_Tick):
    pass


class _TickC(_Tick):
    pass


OPTIMISERS = ["bayesian_search", "evolutionary_search", "zindel_search", "hyperband_search"]


# The clocks move only with the fits, 10 s a fold, so the outcome does not depend on the
# machine. Three paths of three folds (30 s each) under a budget of 70 s have room for two:
# the first two finish and the third is stopped by the budget, whichever optimiser runs
# them (an equal share of the budget for each path would have stopped the second).
@pytest.mark.parametrize("exectype", OPTIMISERS)
def test_paths_that_fit_the_budget_finish(data, budget_steps, monkeypatch, exectype):
    X, y = data
    clock = budget_steps.SteppedClock()
    budget_steps.use_clock(monkeypatch, time=clock, perf_counter=clock)
    search = ModelSearch()
    search.set_stages([[_TickA(clock, 10.0, 0.8), _TickB(clock, 10.0, 0.9),
                        _TickC(clock, 10.0, 1.0)]])
    search.set_cross_validation(3)
    best, score = search.execute(X, y, exectype=exectype, n_jobs=1, random_state=0,
                                 num_option_per_pipeline=1, total_execution_time=70 / 60,
                                 max_eval_time_minute=70 / 60)
    first, second, third = search.best_scores
    assert np.isfinite(first) and np.isfinite(second) and np.isnan(third)
    assert score == max(first, second)
    assert best.steps[0][0] == ("_ticka" if score == first else "_tickb")
    assert [_path_search.failure_kind(t) for t in search._path_errors[2]] == [
        _path_search.BUDGET_SPENT]


# A slow first path whose trials take 18 of a budget of 30 s (six settings, three folds of 1 s)
# keeps every trial it has without a budget, and the paths after it still run: held to an
# equal share (10 s) it would lose the settings past its share.
@pytest.mark.parametrize("exectype", OPTIMISERS)
def test_a_slow_path_that_fits_keeps_its_trials(data, budget_steps, monkeypatch, exectype):
    X, y = data
    clock = budget_steps.SteppedClock()
    budget_steps.use_clock(monkeypatch, time=clock, perf_counter=clock)
    values = {"_ticka__a": [0.5, 0.7, 0.9, 1.0, 1.1, 1.3], "ridge__alpha": [1.0, 2.0],
              "svr__C": [1.0, 2.0]}
    runs = []
    for budget in (-1, 30 / 60):
        clock.fits = []
        search = ModelSearch()
        search.set_stages([[_TickA(clock, 1.0), Ridge(), SVR()]])
        search.set_cross_validation(3)
        search.execute(X, y, exectype=exectype, n_jobs=1, random_state=0,
                       param_grid=_grid(values), num_option_per_pipeline=6,
                       total_execution_time=budget, max_eval_time_minute=30 / 60)
        runs.append((list(clock.fits), list(search.best_scores), search._path_errors))
    (free_fits, free_scores, free_errors), (fits, scores, errors) = runs
    assert len(set(free_fits)) * 3 > 10  # the slow path's trials take more than an equal share
    assert fits[:len(free_fits)] == free_fits  # the refit of the winner may follow
    assert scores == free_scores and errors == free_errors  # hyperband's prunes alone


class _BlockingFit(RegressorMixin, BaseEstimator):
    """A regressor whose fit waits until the test sets `gate.release`; the gate counts the fits
    begun and notes whether a fit has returned."""

    def __init__(self, gate=None):
        self.gate = gate

    def fit(self, X, y):
        self.gate.begun.append(1)
        self.gate.release.wait(60)
        self.gate.returned.set()
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class _Gate:
    def __init__(self):
        self.release, self.returned, self.begun = threading.Event(), threading.Event(), []

    def __deepcopy__(self, memo):
        return self


# Ctrl-C while a trial runs in its worker: the search lets the interrupt out at once, without
# waiting for the fit (which waits on the test), and the abandoned trial starts no fold after it.
@pytest.mark.parametrize("exectype", ["bayesian_search", "hyperband_search"])
def test_an_interrupt_does_not_wait_for_the_running_trial(data, monkeypatch, exectype):
    from quilta_ts_libs.deps.vorn.pipeline.execution_types import _optuna_search

    X, y = data
    gate = _Gate()
    real_wait = _optuna_search.wait

    def interrupted_wait(futures, timeout=None, return_when=None):
        if gate.begun:
            raise KeyboardInterrupt  # as a Ctrl-C reaching the caller's wait
        return real_wait(futures, timeout=min(timeout, 0.05), return_when=return_when)

    monkeypatch.setattr(_optuna_search, "wait", interrupted_wait)
    search = ModelSearch()
    search.set_stages([[_BlockingFit(gate)]])
    search.set_cross_validation(3)
    before = set(threading.enumerate())
    worker_calls = _watch_worker_calls(monkeypatch)
    try:
        with pytest.raises(KeyboardInterrupt):
            search.execute(X, y, exectype=exectype, n_jobs=1, random_state=0,
                           num_option_per_pipeline=1, total_execution_time=1000,
                           max_eval_time_minute=1000)
        assert not gate.returned.is_set()
    finally:
        gate.release.set()
        _join_new_threads(before, worker_calls)
    assert len(gate.begun) == 1
