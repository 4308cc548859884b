"""An interrupt ends a search and the program at once, as it ends scikit-learn's GridSearchCV,
whatever the running candidate is doing; and a candidate a search leaves running inside a
fold changes nothing of the caller's warnings once the search has returned."""

import os
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

HERE = Path(__file__).resolve().parent
OPTIMISERS = ["bayesian_search", "evolutionary_search", "zindel_search", "hyperband_search"]
# Seconds in which a search interrupted in a child process must be gone. Its candidate waits
# on a file that the test creates only afterwards, so a search that waits for the candidate
# never ends in that time, on a fast or on a busy machine.
GONE_WITHIN = 10.0

CHILD = """
import signal
import sys
# Ctrl-C is answered here whatever the test's worker left behind: a process started with SIGINT
# ignored or blocked (a background job of a shell without job control, a thread of a library that
# masked it) would pass that on and never answer.
signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])
signal.signal(signal.SIGINT, signal.default_int_handler)
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from _budget_steps import WaitingRegressor

started, release, exectype = sys.argv[1:4]
X, y = make_regression(n_samples=40, n_features=3, random_state=0)
search = ModelSearch()
search.set_stages([[("slow", WaitingRegressor(started, release)), ("ridge", Ridge())]])
search.execute(X, y, exectype=exectype, n_jobs=1, total_execution_time=60,
               max_eval_time_minute=30, random_state=0)
print("the search returned")
"""


def _wait_for(path, child, seconds):
    ends = time.monotonic() + seconds
    while not path.exists():
        if child.poll() is not None:
            pytest.fail("the child ended before its candidate began: %s" % (child.communicate(),))
        if time.monotonic() > ends:
            pytest.fail("the candidate did not begin within %s s" % seconds)
        time.sleep(0.02)


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "single_node_random_search",
                                      "dummy_search"] + OPTIMISERS)
def test_an_interrupt_ends_the_search_and_the_program(exectype, tmp_path):
    started, release = tmp_path / "started", tmp_path / "release"
    paths = [str(HERE)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(started), str(release), exectype],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(paths)))
    try:
        _wait_for(started, child, 180)
        child.send_signal(signal.SIGINT)  # Ctrl-C while the slow candidate is inside its fold
        try:
            out, err = child.communicate(timeout=GONE_WITHIN)
        except subprocess.TimeoutExpired:
            pytest.fail("the interrupted search still ran %s s after Ctrl-C" % GONE_WITHIN)
        assert "KeyboardInterrupt" in err and "the search returned" not in out, (out, err)
        assert child.returncode != 0
    finally:
        release.touch()
        if child.poll() is None:
            child.kill()
            child.wait()


# The threads in which a `_StuckNoisyFit` runs.
_STUCK_IN = set()


def _running_a_call(thread):
    """Whether the worker `thread` runs a submitted call (rather than waiting for one)."""
    frame = sys._current_frames().get(thread.ident)
    while frame is not None:
        if frame.f_code.co_name == "run" and frame.f_code.co_filename.endswith(
                "worker_threads.py"):
            return True
        frame = frame.f_back
    return False


class _StuckNoisyFit(RegressorMixin, BaseEstimator):
    """Warns, moves the search's clock (`clock`, a `SteppedClock`) 90 s on and then stays
    inside its fold until the test sets `clock.release`."""

    def __init__(self, clock=None):
        self.clock = clock

    def fit(self, X, y):
        _STUCK_IN.add(threading.current_thread())
        warnings.warn("noisy candidate", UserWarning)
        self.clock.advance(90.0)
        self.clock.release.wait(60)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full(len(X), self.mean_)


class _NoisyRidge(Ridge):
    def fit(self, X, y, sample_weight=None):
        warnings.warn("noisy candidate", UserWarning)
        return super().fit(X, y, sample_weight)


def _noted(caught, text):
    return [w for w in caught if text in str(w.message)]


# The first candidate passes its limit (and its path's time) inside its fold, on the search's
# clock, and is left running there when the search returns. Meanwhile, and after it ends, the
# caller's warnings are the caller's: its own warnings are shown, its filters are as before the
# search, and a filter it installs stays.
@pytest.mark.parametrize("exectype", ["single_node_complete_search"] + OPTIMISERS)
def test_a_fold_left_running_changes_nothing_of_the_callers_warnings(exectype, budget_steps,
                                                                      monkeypatch):
    import lightgbm

    clock = budget_steps.SteppedClock()
    budget_steps.use_clock(monkeypatch, time=clock, perf_counter=clock)
    budget_steps.watch_often(monkeypatch)
    X, y = make_regression(n_samples=40, n_features=3, random_state=0)
    search = ModelSearch()
    search.set_stages([[("stuck", _StuckNoisyFit(clock)), ("ridge", _NoisyRidge())]])
    printer = lightgbm.basic._LOGGER
    _STUCK_IN.clear()
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            filters = list(warnings.filters)
            best, _ = search.execute(X, y, exectype=exectype, n_jobs=1, random_state=0,
                                     total_execution_time=100 / 60, max_eval_time_minute=0.5 / 60)
            assert best.steps[0][0] == "ridge" and np.isnan(search.best_scores[0])
            left = [t for t in _STUCK_IN if _running_a_call(t)
                    and t.name.startswith(("search-worker", "optimiser-trial"))]
            assert left  # the stuck fold is still running
            assert not _noted(caught, "noisy candidate")  # quiet inside the search
            assert warnings.filters == filters and lightgbm.basic._LOGGER is printer
            warnings.warn("the caller's own", UserWarning)
            assert _noted(caught, "the caller's own")
            warnings.filterwarnings("error", message="installed after the search")
            installed = list(warnings.filters)
            clock.release.set()
            ends = time.monotonic() + 60
            while any(_running_a_call(t) for t in left) and time.monotonic() < ends:
                time.sleep(0.02)  # the stuck fold ends and its worker waits for a call
            assert warnings.filters == installed
            with pytest.raises(UserWarning):
                warnings.warn("installed after the search", UserWarning)
    finally:
        clock.release.set()


@pytest.mark.parametrize("exectype", ["single_node_complete_search", "single_node_random_search",
                                      "dummy_search"] + OPTIMISERS)
def test_a_search_reuses_its_worker_threads(exectype, monkeypatch):
    """The workers are reused from one candidate (and fold) to the next: a search of 40
    candidates x 3 folds starts a few threads at most, not one per candidate or fold."""
    from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
    from sklearn.model_selection import KFold

    started = []
    start = threading.Thread.start

    def counting_start(thread):
        if thread.name.startswith(("search-worker", "optimiser-trial")):
            started.append(thread.name)
        start(thread)

    X, y = make_regression(n_samples=40, n_features=3, noise=1.0, random_state=0)
    grid = OptionSpace()
    grid.set_param_grid({"ridge__alpha": list(np.logspace(-3, 3, 40))})
    search = ModelSearch()
    search.set_stages([[Ridge()]])
    search.set_cross_validation(KFold(3))
    monkeypatch.setattr(threading.Thread, "start", counting_start)
    search.execute(X, y, exectype=exectype, param_grid=grid, num_option_per_pipeline=40,
                   n_jobs=1, random_state=0)
    monkeypatch.undo()
    assert len(started) <= 4, started
