"""Pipeline search over the paths of a stage graph in this process (threads)."""

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import search_paths


def vorn_single_node_search(
    X,
    y=None,
    param_grid=None,
    num_option_per_pipeline=10,
    n_jobs=None,
    pre_dispatch="2*n_jobs",
    paths=(),
    cv=3,
    scorer=None,
    mode="exhaustive",
    groups=None,
    max_eval_time_minute=2,
    random_state=None,
    total_execution_time=10,
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    verbosity="low",
    evn_config=None,
):
    """Cross-validate every path under its grid settings; "exhaustive" tries every grid point,
    "random" `num_option_per_pipeline` seeded settings per path. `n_jobs` candidates run side
    by side (at most that many are in flight, so `pre_dispatch` needs no separate bound).

    Returns (best pipeline of each path, its mean score, number of candidates started, the
    standard deviation of its fold scores).
    """
    result = search_paths(
        X,
        y,
        paths,
        param_grid=param_grid,
        mode=mode,
        num_option_per_pipeline=num_option_per_pipeline,
        cv=cv,
        scorer=scorer,
        groups=groups,
        max_eval_time_minute=max_eval_time_minute,
        random_state=random_state,
        total_execution_time=total_execution_time,
        n_jobs=n_jobs,
        pipeline_type=pipeline_type,
        pipeline_init_param=pipeline_init_param,
    )
    return result.as_tuple()


def vorn_single_node_search_async(
    X,
    y,
    param_grid,
    num_option_per_pipeline,
    n_jobs,
    pre_dispatch,
    paths,
    cv,
    scorer,
    mode,
    groups,
    max_eval_time_minute,
    random_state,
    total_execution_time,
    pipeline_type,
    pipeline_init_param,
    verbosity,
    evn_config,
    result_queue,
):
    """The same search; puts one item on `result_queue` each time a path ends (in path
    order), the last one covering every path. Returns None."""
    search_paths(
        X,
        y,
        paths,
        param_grid=param_grid,
        mode=mode,
        num_option_per_pipeline=num_option_per_pipeline,
        cv=cv,
        scorer=scorer,
        groups=groups,
        max_eval_time_minute=max_eval_time_minute,
        random_state=random_state,
        total_execution_time=total_execution_time,
        n_jobs=n_jobs,
        pipeline_type=pipeline_type,
        pipeline_init_param=pipeline_init_param,
        on_progress=result_queue.put,
    )
