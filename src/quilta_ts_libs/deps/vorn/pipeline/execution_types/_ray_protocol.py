"""Path jobs over the Ray task protocol: `put` the data once, run one `remote` task per path,
`get` the results. `InProcessRay` offers that protocol in this process (tasks run when they
are submitted), for the dummy back-end and when Ray is not installed.
"""

import logging
import os
import time

import numpy as np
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
MISSING_RAY = "install the extra 'ray' (pip install quilta_ts_libs[ray])"


class _DoneTask:
    def __init__(self, function):
        self._function = function

    def remote(self, *args):
        return self._function(*args)


class InProcessRay:
    """The part of Ray's task protocol the path jobs use, run in this process."""

    @staticmethod
    def put(value):
        return value

    @staticmethod
    def remote(function):
        return _DoneTask(function)

    @staticmethod
    def get(reference):
        return reference


def _job_with_shared_data(index, path, data, options):
    return path_job(index, path, data, options)


def local_ray(num_cpus=None):
    """(ray module, started here) with a local Ray instance running, or (None, reason).

    A new instance gets `num_cpus` task slots (default every core, never more).
    """
    try:
        import ray
    except ImportError as exc:
        return None, "Ray is not installed (%s); %s" % (exc, MISSING_RAY)
    if ray.is_initialized():
        return ray, False
    import quilta_ts_libs

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))
    python_path = os.pathsep.join(p for p in (package_root, os.environ.get("PYTHONPATH")) if p)
    try:
        ray.init(
            num_cpus=min(resolve_n_jobs(None), num_cpus or resolve_n_jobs(None)),
            include_dashboard=False,
            log_to_driver=False,
            configure_logging=False,
            runtime_env={"env_vars": {"PYTHONPATH": python_path}},
        )
    except Exception as exc:
        return None, "a local Ray instance could not be started (%s: %s)" % (
            type(exc).__name__,
            exc,
        )
    return ray, True


def run_path_jobs(ray_api, X, y, paths, groups, options, random_state, on_progress=None):
    """Run one job per path through `ray_api`; returns the six values of the back-end:
    best pipelines, scores, number of candidates, score deviations, seconds per job and one
    run record per job ("job", "status", "seconds", "candidates", "error").

    The search's time budget (option "total_execution_time", minutes) counts from here, for
    all jobs together: a job started after it runs nothing, and running jobs stop their
    candidates before the next fold. Without `on_progress` a bar over the paths is shown on a
    terminal.
    """
    paths = list(paths)
    rng = check_random_state(random_state)
    seeds = [int(rng.randint(2**31 - 1)) for _ in paths]
    options = dict(options)
    deadline = search_deadline(time.time(), options.pop("total_execution_time", None))
    options["total_execution_time"] = -1
    data = ray_api.put((X, y, groups))
    task = ray_api.remote(_job_with_shared_data)
    items, seconds, records, failures = [], [], [], []
    with path_bar(len(paths), enabled=on_progress is None) as bar:
        references = [
            task.remote(i, path, data, dict(options, random_state=seeds[i], deadline=deadline))
            for i, path in enumerate(paths)
        ]
        for reference in references:
            index, item, spent, error, errors = ray_api.get(reference)
            if item is None:
                template = build_path_pipeline(
                    paths[index], options["pipeline_type"], options["pipeline_init_param"]
                )
                item = (template, NAN, 0, NAN)
                LOGGER.warning("The job of path %d failed: %s", index, error)
            items.append(item)
            seconds.append(spent)
            failures.append(errors)
            records.append(
                {
                    "job": index,
                    "status": "failed" if error else "completed",
                    "seconds": spent,
                    "candidates": item[2],
                    "error": error,
                }
            )
            bar.update(1)
            if on_progress is not None:
                on_progress(_six(items, seconds, records, failures))
    return _six(items, seconds, records, failures)


def _six(items, seconds, records, failures):
    return BackendResult(
        (
            [item[0] for item in items],
            [item[1] for item in items],
            int(np.sum([item[2] for item in items])) if items else 0,
            [item[3] for item in items],
            list(seconds),
            list(records),
        ),
        list(failures),
    )


def job_options(param_grid, num_option_per_pipeline, cv, scorer, max_eval_time_minute, mode,
                total_execution_time, pipeline_type=Pipeline, pipeline_init_param=None):
    """The search options every path job receives."""
    return {
        "param_grid": param_grid,
        "mode": mode,
        "num_option_per_pipeline": num_option_per_pipeline,
        "cv": cv,
        "scorer": scorer,
        "max_eval_time_minute": max_eval_time_minute,
        "total_execution_time": total_execution_time,
        "pipeline_type": pipeline_type,
        "pipeline_init_param": pipeline_init_param,
    }
