"""The random pipeline search ends soon after its budget even while candidates are stuck
inside a fold, and repeats itself exactly when the budget cuts nothing."""

import threading
import time

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import ExtraTreesRegressor, RandomForestRegressor
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import UnrolledBlender
from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search


class _Gate:
    """Shared by the blocking steps of one test: counts fits begun, holds them until
    released, and moves the search's clock past any budget once a fit has begun."""

    JUMP = 10 * 24 * 3600.0

    def __init__(self):
        self.release = threading.Event()
        self.lock = threading.Lock()
        self.begun = 0
        self.begun_after_jump = 0
        self.jumped = False

    def begin(self):
        with self.lock:
            if self.jumped:
                self.begun_after_jump += 1
            self.begun += 1
            self.jumped = True

    # the search's `time` module
    def __getattr__(self, name):
        return getattr(time, name)

    def time(self):
        return time.time() + (self.JUMP if self.jumped else 0.0)


GATES = {}  # gate number -> gate; a fit left running by one test keeps to its own gate


class BlockedRegressor(RegressorMixin, BaseEstimator):
    """A fit that blocks until the test releases it: it ends only when told."""

    def __init__(self, gate=0, tag=0):
        self.gate = gate
        self.tag = tag

    def fit(self, X, y):
        gate = GATES[self.gate]
        gate.begin()
        gate.release.wait(60)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


@pytest.fixture
def gate(monkeypatch):
    gate = _Gate()
    gate.number = len(GATES)
    GATES[gate.number] = gate
    monkeypatch.setattr(random_pipeline_search, "time", gate)
    monkeypatch.setattr(random_pipeline_search, "GRACE_SECONDS", 0.05)
    yield gate
    gate.release.set()


@pytest.mark.parametrize("workers", [1, 3])
def test_candidates_stuck_in_a_fold_are_abandoned_once_the_budget_is_spent(
        gate, monkeypatch, workers):
    """The first blocked fit spends the budget (the clock jumps); the fits never end by
    themselves, so the search can only return by abandoning them."""
    monkeypatch.setattr(random_pipeline_search, "usable_cpu_count", lambda: workers)
    rng = np.random.RandomState(0)
    X = rng.normal(size=(40, 2))
    y = X @ [1.0, 2.0] + 0.1 * rng.normal(size=40)
    paths = 3 * workers + 2
    stages = [[("blocked%d" % tag, BlockedRegressor(gate.number, tag)) for tag in range(paths)]]
    quick = Pipeline([("linearregression", LinearRegression())])
    result = random_pipeline_search.run_random_search(
        stages, X, y, cv=3, n_options=1, total_time=60, time_per_pipeline=60,
        execution_platform="single_node_random_search", extra_candidates=[quick])
    # the caller's candidate is scored first; then one blocked candidate per worker starts
    assert np.isfinite(result.scores[0])
    assert result.candidates[0].pipeline is quick
    blocked = result.scores[1:]
    assert 1 <= len(blocked) <= workers < paths
    assert np.isnan(blocked).all()
    # the fit that spent the budget was abandoned inside its fold; others handed out with it
    # stopped there too, or at their first check of the budget
    spent = random_pipeline_search.BUDGET_SPENT
    assert all(error.endswith(spent) for error in result.errors[1:])
    assert "stopped inside a fold: " + spent in result.errors[1:]
    # nothing began once the budget was spent, except fits already handed out
    assert 1 <= gate.begun <= len(blocked) and gate.begun_after_jump <= workers - 1


class _FakeContext:
    def __init__(self):
        self.cancelled = []
        self.active_checks = 0

    def cancelJobGroup(self, group):
        self.cancelled.append(group)

    def statusTracker(self):
        context = self

        class Tracker:
            def getActiveStageIds(self):
                context.active_checks += 1
                return [7] if context.active_checks < 3 else []

        return Tracker()


class _Broadcast:
    removed = False

    def unpersist(self):
        self.removed = True


def test_spark_back_end_cancels_the_job_groups_of_abandoned_candidates():
    backend = object.__new__(random_pipeline_search.SparkBackend)
    backend.context = _FakeContext()
    backend._pool = None
    backend._groups, backend._cancelled = {}, set()
    class _Future:
        def cancel(self):
            return False

    first, second = _Future(), _Future()
    backend._groups = {first: "group-1", second: "group-2"}
    backend.abandon([second])
    assert backend.context.cancelled == ["group-2"] and backend._cancelled == {"group-2"}
    assert backend._groups == {first: "group-1"}
    # a cancelled candidate's driver thread returns without a score and runs nothing here
    backend._failed = threading.Event()
    score, seconds, error = backend._run(None, None, None, None, None, {}, "group-2")
    assert np.isnan(score) and random_pipeline_search.BUDGET_SPENT in error
    # closing waits for the cancelled tasks to end and leaves the data they read in place
    shared = backend._shared = _Broadcast()
    backend.owns_session = False
    backend.close(wait=False)
    assert backend.context.active_checks == 3 and not shared.removed


def _random_plan():
    # randomised regressors whose random_state the plan leaves unset
    return [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
            [("randomforestregressor", RandomForestRegressor(n_estimators=5, max_features=0.5)),
             ("extratreesregressor", ExtraTreesRegressor(n_estimators=5, max_features=0.5))]]


def test_two_fits_within_the_budget_give_identical_forecasts():
    """The best pipeline alone is refitted: its randomised regressor must be seeded."""
    t = np.arange(60, dtype=float)
    series = (10 + 3 * np.sin(2 * np.pi * t / 12) + 0.05 * t
              + np.random.RandomState(1).normal(scale=0.5, size=t.size))[:, None]
    forecasts = []
    for _ in range(2):
        model = UnrolledBlender(
            [0], [0], lookback_win=6, pred_win=1, n_leaders_for_ensemble=1,
            n_estimators_for_pred_interval=1,
            execution_platform="single_node_random_search",
            # budgets (minutes) far beyond the work of this small plan
            total_execution_time=60, execution_time_per_pipeline=60,
            multistep_prediction_strategy="recursive", multistep_prediction_win=6,
            store_lookback_history=True)
        model.set_params(AutoEnsemble__leader_search__stages=_random_plan(),
                         AutoEnsemble__leader_search__cv=3,
                         AutoEnsemble__leader_search__param_grid={
                             "randomforestregressor__max_depth": [3, None],
                             "extratreesregressor__max_depth": [3, None]},
                         AutoEnsemble__leader_search__num_options_per_pipeline_for_random_search=2)
        forecasts.append(np.asarray(model.fit(series).predict(None), dtype=float))
    assert forecasts[0].size >= 6 and np.isfinite(forecasts[0]).all()
    np.testing.assert_array_equal(forecasts[0], forecasts[1])


def test_seeding_keeps_set_random_states():
    pipeline = Pipeline([("rf", RandomForestRegressor(random_state=7)),
                         ("et", ExtraTreesRegressor())])
    random_pipeline_search.seed_random_states(pipeline)
    assert pipeline.named_steps["rf"].random_state == 7
    assert pipeline.named_steps["et"].random_state == random_pipeline_search.SEED
