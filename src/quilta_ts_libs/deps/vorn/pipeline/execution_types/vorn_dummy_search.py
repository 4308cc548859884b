"""The Ray search protocol run in this process: every path job runs when it is submitted."""

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.execution_types._ray_protocol import (
    InProcessRay,
    job_options,
    run_path_jobs,
)


def vorn_dummy_search(X, y=None, total_execution_time=10, param_grid=None,
                      num_option_per_pipeline=10, paths=(), cv=3, scorer=None,
                      max_eval_time_minute=2, mode="random", groups=None, cross_val_score=None,
                      evn_config=None, random_state=None, verbosity="low", pipeline_type=Pipeline,
                      pipeline_init_param=None):
    """Search every path as an in-process job; returns the six values of `run_path_jobs`.
    Paths become pipelines of `pipeline_type` built with `pipeline_init_param`."""
    options = job_options(param_grid, num_option_per_pipeline, cv, scorer,
                          max_eval_time_minute, mode, total_execution_time, pipeline_type,
                          pipeline_init_param)
    return run_path_jobs(InProcessRay, X, y, paths, groups, options, random_state)


def vorn_dummy_search_async(X, y=None, total_execution_time=10, param_grid=None,
                            num_option_per_pipeline=10, paths=(), cv=3, scorer=None,
                            max_eval_time_minute=2, mode="random", groups=None,
                            cross_val_score=None, evn_config=None, random_state=None,
                            verbosity="low", result_queue=None, pipeline_type=Pipeline,
                            pipeline_init_param=None):
    """The same; puts one item on `result_queue` per ended path, in path order."""
    options = job_options(param_grid, num_option_per_pipeline, cv, scorer,
                          max_eval_time_minute, mode, total_execution_time, pipeline_type,
                          pipeline_init_param)
    run_path_jobs(InProcessRay, X, y, paths, groups, options, random_state, result_queue.put)
