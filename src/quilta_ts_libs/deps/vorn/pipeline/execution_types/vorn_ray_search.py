"""Pipeline search with one Ray task per path on a local Ray instance.

Without Ray (not installed, or no instance can start) the same jobs run in this process
after a warning that says why. An instance started by the search is shut down at its end;
one the caller started is left running.
"""

import logging
import warnings

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.execution_types import _ray_protocol
from quilta_ts_libs.deps.vorn.pipeline.execution_types._ray_protocol import (
    InProcessRay,
    job_options,
    run_path_jobs,
)

LOGGER = logging.getLogger(__name__)


def _search(X, y, total_execution_time, param_grid, num_option_per_pipeline, paths, cv, scorer,
            max_eval_time_minute, mode, groups, random_state, on_progress=None,
            pipeline_type=Pipeline, pipeline_init_param=None):
    options = job_options(param_grid, num_option_per_pipeline, cv, scorer,
                          max_eval_time_minute, mode, total_execution_time, pipeline_type,
                          pipeline_init_param)
    paths = list(paths)
    ray, started = _ray_protocol.local_ray(num_cpus=max(1, len(paths)))
    if ray is None:
        message = "The Ray search runs in this process: %s." % started
        warnings.warn(message, RuntimeWarning, stacklevel=3)
        LOGGER.warning(message)
        return run_path_jobs(InProcessRay, X, y, paths, groups, options, random_state,
                             on_progress)
    try:
        return run_path_jobs(ray, X, y, paths, groups, options, random_state, on_progress)
    finally:
        if started:
            ray.shutdown()


def vorn_ray_search(X, y=None, total_execution_time=10, param_grid=None,
                    num_option_per_pipeline=10, paths=(), cv=3, scorer=None,
                    max_eval_time_minute=2, mode="random", groups=None, cross_val_score=None,
                    evn_config=None, random_state=None, verbosity="low", pipeline_type=Pipeline,
                    pipeline_init_param=None):
    """Search every path as a Ray task; returns the six values of `run_path_jobs`. Paths
    become pipelines of `pipeline_type` built with `pipeline_init_param`."""
    return _search(X, y, total_execution_time, param_grid, num_option_per_pipeline, paths, cv,
                   scorer, max_eval_time_minute, mode, groups, random_state, None,
                   pipeline_type, pipeline_init_param)


def vorn_ray_search_async(X, y=None, total_execution_time=10, param_grid=None,
                          num_option_per_pipeline=10, paths=(), cv=3, scorer=None,
                          max_eval_time_minute=2, mode="random", groups=None,
                          cross_val_score=None, evn_config=None, random_state=None,
                          verbosity="low", result_queue=None, pipeline_type=Pipeline,
                          pipeline_init_param=None):
    """The same; puts one item on `result_queue` per ended path, in path order."""
    _search(X, y, total_execution_time, param_grid, num_option_per_pipeline, paths, cv, scorer,
            max_eval_time_minute, mode, groups, random_state, result_queue.put, pipeline_type,
            pipeline_init_param)
