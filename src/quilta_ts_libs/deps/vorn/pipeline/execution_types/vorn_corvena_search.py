"""Serverless pipeline search on a local executor.

Each path is one isolated job run in a worker process of its own pool (started fresh, not
forked, so a job shares no state with the caller). The search's time budget counts for all
jobs together, from the moment the data are staged. With `upload_data` the data are written
once to a private temporary directory that only this user can read, and the jobs load them
from there; the directory is removed when the search ends. Otherwise the data travel with
each job. Every job runs the shared cross-validated search on its one path.

However the search ends (its last job returned, a failure, Ctrl-C, or the end of the process
that runs it by `ModelSearch.stop_execution`), the pool's worker processes are ended then,
with whatever a job left running in them (a candidate abandoned inside its fold) and the
worker processes of joblib's loky executor that a job started in them (a candidate that
runs joblib in parallel), and the staged data are removed: the search returns within its
budget plus a little and leaves nothing behind, no process holding the caller's output
either.
"""

import gc
import logging
import multiprocessing
import os
import shutil
import signal
import tempfile
import threading
import time
from concurrent.futures import ProcessPoolExecutor

import joblib
from sklearn.pipeline import Pipeline
from sklearn.utils import check_random_state

from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import (
    BackendResult,
    build_path_pipeline,
    path_job,
    resolve_n_jobs,
    search_deadline,
)
from quilta_ts_libs.deps.vorn.pipeline.execution_types._progress import path_bar

LOGGER = logging.getLogger(__name__)

NAN = float("nan")
_DATA_FILE = "data.joblib"


def _stage_data(X, y, groups, upload_data):
    if not upload_data:
        return (X, y, groups), None
    directory = tempfile.mkdtemp(prefix="quilta-search-")  # created with mode 0o700
    location = os.path.join(directory, _DATA_FILE)
    joblib.dump((X, y, groups), location)
    os.chmod(location, 0o600)
    return location, directory


class SearchStopped(BaseException):
    """Raised in the process running a serverless search when it is asked to end (SIGTERM,
    as `ModelSearch.stop_execution` asks the process of an asynchronous search): the search
    then ends its worker processes and removes its staged data, and the signal is raised
    again, so that the process ends as it would have."""


def _stop_on_sigterm():
    """In the main thread of a process whose SIGTERM has its default action (the process of
    an asynchronous search, or a caller that left it alone), make SIGTERM raise
    `SearchStopped` for as long as the search runs; a handler of the caller's own, or SIGTERM
    ignored, is left as it is. Returns (whether it was changed, the handler to put back)."""
    if threading.current_thread() is not threading.main_thread():
        return False, None
    if signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL:
        return False, None

    def stop(signum, frame):
        raise SearchStopped("the search was asked to stop")

    signal.signal(signal.SIGTERM, stop)
    return True, signal.SIG_DFL


# Seconds the workers of a search whose jobs have all returned are given to end on their own
# before they are ended.
_WORKERS_END_SECONDS = 2.0


def _end_loky_workers(wait=True):
    """Ends the worker processes of joblib's loky executor in this process, if a job started
    one (they would otherwise outlive the process by loky's idle timeout, holding its output).
    With `wait` the executor is shut down in order first; without (in a signal handler) its
    workers are only told to end."""
    import sys

    reusable = sys.modules.get("joblib.externals.loky.reusable_executor")
    executor = getattr(reusable, "_executor", None)
    if executor is None:
        return
    processes = list((getattr(executor, "_processes", None) or {}).values())
    if wait:
        try:
            executor.shutdown(wait=True, kill_workers=True)
        except Exception as exc:  # noqa: BLE001 - the workers are ended below all the same
            LOGGER.debug("joblib's executor did not shut down cleanly: %s", exc)
    for process in processes:
        try:
            if process.is_alive():
                process.terminate()
        except Exception:  # noqa: BLE001 - a worker that has gone already
            pass
    if wait:
        for process in processes:
            process.join(_WORKERS_END_SECONDS)


def _start_job_worker():
    """Set up a worker process of the pool: when it ends, told to (its jobs done) or by
    SIGTERM (the search ended it), the workers of joblib's loky executor that its jobs started
    end with it."""
    multiprocessing.util.Finalize(None, _end_loky_workers, exitpriority=100)

    def end(signum, frame):
        _end_loky_workers(wait=False)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.raise_signal(signal.SIGTERM)

    signal.signal(signal.SIGTERM, end)


def _end_pool(pool, finished):
    """Ends the worker processes of `pool` (a `ProcessPoolExecutor`, whose workers may start
    processes of their own). When every job has returned (`finished`), idle workers are first
    told to end and given a moment to (a worker ends at once, a candidate it abandoned inside
    a fold included); whatever still runs then is ended, and the pool's queues are closed."""
    workers = list((getattr(pool, "_processes", None) or {}).values())
    pool.shutdown(wait=False, cancel_futures=True)
    if finished:
        ends = time.monotonic() + _WORKERS_END_SECONDS
        for worker in workers:
            worker.join(max(0.0, ends - time.monotonic()))
    for worker in workers:
        if worker.is_alive():
            worker.terminate()
    for worker in workers:
        worker.join(_WORKERS_END_SECONDS)
        if worker.is_alive():
            worker.kill()
            worker.join()
    pool.shutdown(wait=True)


def _search(X, y, paths, options, groups, upload_data, random_state, on_progress=None):
    paths = list(paths)
    rng = check_random_state(random_state)
    seeds = [int(rng.randint(2**31 - 1)) for _ in paths]
    changed, previous = _stop_on_sigterm()
    directory = None
    stopped = False
    try:
        data, directory = _stage_data(X, y, groups, upload_data)
        return _run_jobs(paths, options, data, seeds, on_progress)
    except SearchStopped:
        stopped = True
        raise
    finally:
        if directory is not None:
            shutil.rmtree(directory, ignore_errors=True)
        if changed:
            signal.signal(signal.SIGTERM, previous)
        if stopped:
            gc.collect()  # what the ended pool held is released before the process ends
            signal.raise_signal(signal.SIGTERM)  # the process ends as it was asked to


def _run_jobs(paths, options, data, seeds, on_progress):
    """Runs the path jobs in a pool of worker processes, ended as soon as the jobs have
    returned or the search fails or is stopped."""
    options = dict(options)
    deadline = search_deadline(time.time(), options.pop("total_execution_time", None))
    options["total_execution_time"] = -1
    items = [None] * len(paths)
    seconds = [NAN] * len(paths)
    activations = [None] * len(paths)
    failures = [None] * len(paths)
    reported = 0
    workers = min(max(1, len(paths)), resolve_n_jobs(None))
    context = multiprocessing.get_context("spawn")
    pool = None
    finished = False
    try:
        pool = ProcessPoolExecutor(max_workers=workers, mp_context=context,
                                   initializer=_start_job_worker)
        with path_bar(len(paths), enabled=on_progress is None) as bar:
            jobs = [
                pool.submit(path_job, i, path, data,
                            dict(options, random_state=seeds[i], deadline=deadline))
                for i, path in enumerate(paths)
            ]
            for job in jobs:
                index, item, spent, error, errors = job.result()
                if item is None:
                    template = build_path_pipeline(
                        paths[index], options["pipeline_type"], options["pipeline_init_param"]
                    )
                    item = (template, NAN, 0, NAN)
                    LOGGER.warning("The serverless job of path %d failed: %s", index, error)
                items[index] = item
                seconds[index] = spent
                failures[index] = errors
                activations[index] = {
                    "job": index,
                    "status": "failed" if error else "completed",
                    "seconds": spent,
                    "candidates": item[2],
                    "error": error,
                }
                bar.update(1)
                while reported < len(paths) and items[reported] is not None:
                    reported += 1
                    if on_progress is not None:
                        on_progress(_item(items[:reported], seconds, activations, failures))
        finished = True
    finally:
        if pool is not None:
            _end_pool(pool, finished)
            # its queues' semaphores are released now, even while an exception on its way out
            # (a stop) holds this frame: the process may end at once
            pool = jobs = None
    return _item(items, seconds, activations, failures)


def _item(items, seconds, activations, failures):
    count = len(items)
    return BackendResult(
        (
            [item[0] for item in items],
            [item[1] for item in items],
            sum(item[2] for item in items),
            [item[3] for item in items],
            list(seconds[:count]),
            list(activations[:count]),
        ),
        list(failures[:count]),
    )


def vorn_corvena_search(
    X,
    y=None,
    param_grid=None,
    num_option_per_pipeline=10,
    paths=(),
    cv=3,
    scorer=None,
    max_eval_time_minute=2,
    mode="random",
    groups=None,
    cross_val_score=None,
    evn_config=None,
    upload_data=True,
    random_state=None,
    verbosity="low",
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    total_execution_time=-1,
):
    """Run each path as a job of the local executor; no candidate starts once
    `total_execution_time` minutes (-1: no limit) have passed.

    Returns (best pipeline of each path, its score, number of candidates started, score
    deviation, seconds each job took, one run record per job: a dictionary with "job",
    "status" ("completed" or "failed"), "seconds", "candidates" and "error").
    """
    options = _options(locals())
    return _search(X, y, paths, options, groups, upload_data, random_state)


def vorn_corvena_search_async(
    X,
    y=None,
    param_grid=None,
    num_option_per_pipeline=10,
    paths=(),
    cv=3,
    scorer=None,
    max_eval_time_minute=2,
    mode="random",
    groups=None,
    cross_val_score=None,
    evn_config=None,
    upload_data=True,
    random_state=None,
    verbosity="low",
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    result_queue=None,
    total_execution_time=-1,
):
    """The same; puts one item on `result_queue` per ended job, in path order."""
    options = _options(locals())
    _search(X, y, paths, options, groups, upload_data, random_state, result_queue.put)


def _options(values):
    return {
        "param_grid": values["param_grid"],
        "mode": values["mode"],
        "num_option_per_pipeline": values["num_option_per_pipeline"],
        "cv": values["cv"],
        "scorer": values["scorer"],
        "max_eval_time_minute": values["max_eval_time_minute"],
        "total_execution_time": values["total_execution_time"],
        "pipeline_type": values["pipeline_type"],
        "pipeline_init_param": values["pipeline_init_param"],
    }

