"""Clocks and a logged regressor for the budget tests, importable by the worker processes of
every back-end (their tests put this folder on the worker path).

The budget tests never wait for a real budget to run out: the search modules read a clock of
the test's own (`use_clock`), and the budget runs out when the test says so, at a given fit.
What they assert then is a count of the fits that started after that moment, which does not
depend on how fast the machine is.
"""

import fcntl
import os
import threading
import time as _real_time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin

# The modules of the search that read the time to keep to a budget.
SEARCH_MODULES = (
    "quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search",
    "quilta_ts_libs.deps.vorn.pipeline.execution_types._optuna_search",
    "quilta_ts_libs.deps.vorn.pipeline.execution_types._ray_protocol",
    "quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search",
)
# How far the wall clock jumps when the budget is declared spent: far beyond any budget the
# tests give, so that every deadline has passed.
JUMP_SECONDS = 10 * 24 * 3600.0


class _TimeModule:
    """Stands in for the `time` module inside a search module: the clocks given replace the
    real ones, everything else is the real module's."""

    def __init__(self, **clocks):
        self._clocks = clocks

    def __getattr__(self, name):
        if name in self._clocks:
            return self._clocks[name]
        return getattr(_real_time, name)


def _search_modules():
    import importlib

    return [importlib.import_module(name) for name in SEARCH_MODULES]


def use_clock(monkeypatch, **clocks):
    """Make every search module read `clocks` ("time", "perf_counter") for the rest of the
    test."""
    stand_in = _TimeModule(**clocks)
    for module in _search_modules():
        monkeypatch.setattr(module, "time", stand_in)


def watch_often(monkeypatch, seconds=0.05):
    """Make the searches' watch over running candidates look again after at most `seconds`
    of real time: it sleeps until a limit could have passed on its clock, and a clock the test
    moves passes it at once."""
    from concurrent import futures

    def wait(running, timeout=None, return_when=futures.ALL_COMPLETED):
        timeout = seconds if timeout is None else min(timeout, seconds)
        return futures.wait(running, timeout=timeout, return_when=return_when)

    for module in _search_modules():
        if hasattr(module, "wait"):
            monkeypatch.setattr(module, "wait", wait)


class ExpiringClock:
    """A wall clock that keeps to the real one until the file `flag` exists and then reads
    `JUMP_SECONDS` later: a budget of less than that runs out the moment the file appears,
    in this process and in any other that reads the same clock."""

    def __init__(self, flag):
        self.flag = flag

    def __call__(self):
        return _real_time.time() + (JUMP_SECONDS if os.path.exists(self.flag) else 0.0)

    def expired(self):
        return os.path.exists(self.flag)


class SteppedClock:
    """A performance counter that stands still until `advance` moves it (thread safe), with an
    event `release` for fits that wait on the test. Copies of an estimator that holds it share
    it (the search clones its candidates)."""

    def __init__(self):
        self._now = 1000.0
        self._lock = threading.Lock()
        self.release = threading.Event()

    def __deepcopy__(self, memo):
        return self

    def __call__(self):
        with self._lock:
            return self._now

    def advance(self, seconds):
        with self._lock:
            self._now += seconds


class EvaluateUnderClock:
    """Evaluates a candidate as the search's Spark tasks do, with the search's budget checks
    reading the `ExpiringClock` of `flag` while it runs (the tasks run in worker processes,
    where the test's own patch of the search modules does not reach)."""

    def __init__(self, flag):
        self.flag = flag

    def __call__(self, pipeline, shared, budget):
        from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search as search

        X, y, splits, scorer, threads = shared
        saved = search.time
        search.time = _TimeModule(time=ExpiringClock(self.flag))
        try:
            return search.evaluate_candidate(pipeline, X, y, splits, scorer, threads=threads,
                                             **budget)
        finally:
            search.time = saved


class LoggedSlowRegressor(RegressorMixin, BaseEstimator):
    """Each fit appends a line "<budget spent> <rows> <tag>" to the file `log` and then sleeps
    `seconds`. With `flag`, the line tells whether the file `flag` existed when the fit
    started; a regressor that `spends_budget` creates that file in its first fit, which spends
    the budget of an `ExpiringClock` (that fit itself is logged as started before)."""

    def __init__(self, seconds=0.2, log=None, tag=0, flag=None, spends_budget=False):
        self.seconds = seconds
        self.log = log
        self.tag = tag
        self.flag = flag
        self.spends_budget = spends_budget

    def fit(self, X, y):
        if self.log:
            with open(self.log, "a") as handle:
                fcntl.flock(handle, fcntl.LOCK_EX)  # one writer at a time, across processes
                spent = bool(self.flag) and os.path.exists(self.flag)
                handle.write("%d %d %d\n" % (spent, len(X), self.tag))
                handle.flush()
                if self.spends_budget and not spent:
                    open(self.flag, "w").close()
        _real_time.sleep(self.seconds)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


def read_log(log):
    """(budget spent at its start, rows, tag) of every fit, in the order they started."""
    with open(log) as handle:
        return [(spent == "1", int(n), int(tag)) for spent, n, tag in
                (line.split() for line in handle if line.strip())]


class WaitingRegressor(RegressorMixin, BaseEstimator):
    """A regressor whose fit creates the file `started` and then waits, inside its fold, until
    the file `release` exists: a slow candidate whose end the test decides, whatever the
    machine's speed. It waits at most `patience` seconds."""

    def __init__(self, started=None, release=None, patience=600.0):
        self.started = started
        self.release = release
        self.patience = patience

    def fit(self, X, y):
        open(self.started, "a").close()
        ends = _real_time.monotonic() + self.patience
        while not os.path.exists(self.release) and _real_time.monotonic() < ends:
            _real_time.sleep(0.02)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


def _square(x):
    return x * x


class ProcessStartingRegressor(RegressorMixin, BaseEstimator):
    """A ridge regressor whose fit first starts processes of its own, as a candidate using
    multiprocessing does: a spawn Pool (`how="pool"`) or a Process (`how="process"`)."""

    def __init__(self, alpha=1.0, how="pool"):
        self.alpha = alpha
        self.how = how

    def fit(self, X, y):
        import multiprocessing

        from sklearn.linear_model import Ridge

        context = multiprocessing.get_context("spawn")
        if self.how == "pool":
            with context.Pool(1) as pool:
                assert pool.map(_square, [1, 2]) == [1, 4]
        else:
            process = context.Process(target=_square, args=(1,))
            process.start()
            process.join()
            assert process.exitcode == 0
        self.model_ = Ridge(alpha=self.alpha).fit(X, y)
        return self

    def predict(self, X):
        return self.model_.predict(X)


def _sum_or_wait(values, release):
    """The sum of `values`; with `release`, first wait (at most 600 s) until that file exists."""
    ends = _real_time.monotonic() + 600.0
    while release and not os.path.exists(release) and _real_time.monotonic() < ends:
        _real_time.sleep(0.02)
    return float(np.sum(values))


class LokyRegressor(RegressorMixin, BaseEstimator):
    """A ridge regressor whose fit first sums the targets in four parts under joblib's loky
    backend (as a candidate running joblib in parallel does), starting loky's worker
    processes; with `release` its loky tasks wait until that file exists."""

    def __init__(self, release=None):
        self.release = release

    def fit(self, X, y):
        import joblib
        from sklearn.linear_model import Ridge

        with joblib.parallel_config(backend="loky", n_jobs=4):
            parts = joblib.Parallel()(joblib.delayed(_sum_or_wait)(y[i::4], self.release)
                                      for i in range(4))
        assert abs(sum(parts) - float(np.sum(y))) < 1e-6
        self.model_ = Ridge().fit(X, y)
        return self

    def predict(self, X):
        return self.model_.predict(X)
