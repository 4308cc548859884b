"""The serverless search keeps to its budget and leaves nothing behind: a job's abandoned fold
does not hold up the search's return (its worker process is ended with it), and a stopped
asynchronous search ends its worker processes and removes the data it staged."""

import os
import signal
import threading
import time

import numpy as np
import pytest
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

# Seconds: the budget is far above what the search needs (two worker processes start, the slow
# candidate is given up at its limit, the ridge path takes milliseconds), and the slow fit is
# let go by the test only well after the budget, so a search that waits for it overruns.
BUDGET, LIMIT, LET_GO = 240.0, 5.0, 300.0


def _slow_first(budget_steps, tmp_path):
    started, release = tmp_path / "started", tmp_path / "release"
    search = ModelSearch()
    search.set_stages([[("slow", budget_steps.WaitingRegressor(str(started), str(release))),
                        ("ridge", Ridge())]])
    return search, started, release


def test_a_slow_first_path_leaves_the_search_within_its_budget(budget_steps, tmp_path):
    X, y = make_regression(n_samples=40, n_features=3, noise=5.0, random_state=0)
    search, _, release = _slow_first(budget_steps, tmp_path)
    letting_go = threading.Timer(LET_GO, release.touch)
    letting_go.start()
    try:
        began = time.monotonic()
        best, score = search.execute(X, y, exectype="serverless_search", random_state=0,
                                     total_execution_time=BUDGET / 60,
                                     max_eval_time_minute=LIMIT / 60)
        took = time.monotonic() - began
    finally:
        letting_go.cancel()
        release.touch()
    assert took <= BUDGET + 1.0, took
    slow, ridge = search.best_scores
    reference = GridSearchCV(Pipeline([("ridge", Ridge())]), {}, cv=3).fit(X, y)
    assert np.isnan(slow) and ridge == pytest.approx(reference.best_score_, abs=1e-12)
    assert best.steps[0][0] == "ridge" and score == ridge
    assert [r["status"] for r in search.activations] == ["completed", "completed"]


def _parents():
    """pid -> (parent pid, state) of every process."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found[int(name)] = (int(fields[1]), fields[0])
    return found


def _family(pid):
    """`pid` and every process it started, and they started."""
    parents = _parents()
    family, todo = set(), [pid]
    while todo:
        current = todo.pop()
        family.add(current)
        todo += [p for p, (parent, _) in parents.items() if parent == current
                 and p not in family]
    return family


def _alive(pids):
    parents = _parents()
    return {p for p in pids if p in parents and parents[p][1] != "Z"}  # a zombie has ended


@pytest.mark.skipif(not os.path.isdir("/proc"), reason="reads the process table in /proc")
def test_a_stopped_asynchronous_serverless_search_leaves_nothing(budget_steps, tmp_path,
                                                                 monkeypatch):
    staging = tmp_path / "staging"
    staging.mkdir()
    monkeypatch.setenv("TMPDIR", str(staging))  # where the search's process stages its data
    X, y = make_regression(n_samples=40, n_features=3, random_state=0)
    search, started, release = _slow_first(budget_steps, tmp_path)
    family = set()
    try:
        search.execute_async(X, y, exectype="serverless_search", total_execution_time=-1,
                             max_eval_time_minute=-1, random_state=0)
        ends = time.monotonic() + 180
        while not started.exists():  # the slow fit runs in a worker process of the pool
            assert time.monotonic() < ends and search._task.is_alive()
            time.sleep(0.05)
        family = _family(search._task.pid)
        assert len(family) >= 2, family  # the search's process and its pool's workers
        assert len(list(staging.glob("quilta-search-*"))) == 1
        search.stop_execution()
        ends = time.monotonic() + 10
        while _alive(family) and time.monotonic() < ends:
            time.sleep(0.05)
        assert not _alive(family)
        assert list(staging.iterdir()) == []
        assert search._is_execution_finished == "not started"
    finally:
        release.touch()
        for pid in _alive(family):
            if pid > 1 and pid != os.getpid():
                os.kill(pid, signal.SIGKILL)


@pytest.mark.parametrize("how", ["pool", "process"])
def test_a_serverless_candidate_can_start_processes(budget_steps, how):
    """The pool's workers are not daemonic: a candidate may start processes of its own."""
    from sklearn.model_selection import KFold

    X, y = make_regression(n_samples=40, n_features=3, noise=5.0, random_state=0)
    search = ModelSearch()
    search.set_stages([[("fit", budget_steps.ProcessStartingRegressor(how=how))]])
    search.set_cross_validation(KFold(2))
    best, score = search.execute(X, y, exectype="serverless_search", random_state=0)
    reference = GridSearchCV(Pipeline([("ridge", Ridge())]), {}, cv=KFold(2)).fit(X, y)
    assert score == pytest.approx(reference.best_score_, abs=1e-12)
    assert [r["status"] for r in search.activations] == ["completed"]


SIGTERM_CHILD = """
import signal, sys
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from _budget_steps import WaitingRegressor

started, release, disposition = sys.argv[1:4]
calls = []
if disposition == "handler":
    signal.signal(signal.SIGTERM, lambda signum, frame: calls.append(signum))
else:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
X, y = make_regression(n_samples=40, n_features=3, noise=5.0, random_state=0)
search = ModelSearch()
search.set_stages([[("slow", WaitingRegressor(started, release)), ("ridge", Ridge())]])
best, score = search.execute(X, y, exectype="serverless_search", random_state=0,
                             total_execution_time=-1, max_eval_time_minute=-1)
print("returned", best.steps[0][0], len(calls), signal.getsignal(signal.SIGTERM) is signal.SIG_IGN)
"""


@pytest.mark.parametrize("disposition", ["handler", "ignore"])
def test_a_search_leaves_the_callers_sigterm_alone(tmp_path, disposition):
    """A synchronous serverless search keeps the caller's own SIGTERM handler, or SIGTERM
    ignored: a SIGTERM during the search goes to the caller's handler (or nowhere) and the
    search ends with its result."""
    import subprocess
    import sys
    from pathlib import Path

    here = Path(__file__).resolve().parent
    started, release = tmp_path / "started", tmp_path / "release"
    paths = [str(here)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    child = subprocess.Popen(
        [sys.executable, "-c", SIGTERM_CHILD, str(started), str(release), disposition],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(paths)))
    try:
        ends = time.monotonic() + 180
        while not started.exists():  # the slow fit runs in a worker process
            assert time.monotonic() < ends and child.poll() is None, child.communicate()
            time.sleep(0.05)
        child.send_signal(signal.SIGTERM)
        time.sleep(0.5)  # let the signal reach the search's process before the fit ends
        release.touch()
        out, err = child.communicate(timeout=180)
    finally:
        release.touch()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, (out, err)
    calls = "1" if disposition == "handler" else "0"
    assert out.split() == ["returned", "ridge", calls, str(disposition == "ignore")], (out, err)


LOKY_CHILD = """
import sys
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge
from sklearn.model_selection import KFold
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch
from _budget_steps import LokyRegressor

release, limit = sys.argv[1] or None, float(sys.argv[2])
X, y = make_regression(n_samples=40, n_features=3, noise=5.0, random_state=0)
search = ModelSearch()
search.set_stages([[("loky", LokyRegressor(release=release)), ("ridge", Ridge())]])
search.set_cross_validation(KFold(2))
best, score = search.execute(X, y, exectype="serverless_search", random_state=0,
                             total_execution_time=4, max_eval_time_minute=limit)
print("returned", best.steps[0][0])
"""


@pytest.mark.parametrize("candidate", ["finishes", "abandoned"])
def test_a_script_running_loky_in_a_serverless_candidate_exits_with_its_output(tmp_path,
                                                                               candidate):
    """A candidate that runs joblib's loky backend starts loky's worker processes inside a
    worker of the search's pool; they end with the search, so a caller reading the script's
    output sees it end with the script (loky would keep idle workers, holding the output, for
    minutes). Also when the candidate is abandoned at its limit with its loky tasks running."""
    import subprocess
    import sys
    from pathlib import Path

    here = Path(__file__).resolve().parent
    # the finishing candidate has minutes; the abandoned one is given up at 15 s
    release, limit = (tmp_path / "release", 0.25) if candidate == "abandoned" else ("", 3.0)
    paths = [str(here)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    child = subprocess.Popen(
        [sys.executable, "-c", LOKY_CHILD, str(release), str(limit)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(paths)))
    try:
        # far above the work (seconds), below loky's five minutes of idle workers
        out, err = child.communicate(timeout=200)
    finally:
        if release:
            release.touch()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, (out, err)
    # the loky path ties with the ridge path and wins as the first unless it was abandoned
    winner = "loky" if candidate == "finishes" else "ridge"
    assert out.split() == ["returned", winner], (out, err)
