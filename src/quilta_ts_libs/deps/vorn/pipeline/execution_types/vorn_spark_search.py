"""Pipeline search whose candidates run as tasks of a Spark context.

The candidates, splits and scores are those of the in-process search; only the place where a
candidate is cross-validated differs, so a search gives the in-process scores. Without a
context (`sc` None) the search runs in this process.
"""

import logging

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import search_paths

LOGGER = logging.getLogger(__name__)


def _search_engine():
    """The library's pipeline-search machinery (its package sits above this one and is imported
    when a search first needs it)."""
    from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search

    return random_pipeline_search


def _backend(sc, mode):
    if sc is None:
        return None
    from pyspark.sql import SparkSession

    session = SparkSession.builder.getOrCreate()
    return _search_engine().SparkBackend(session, "spark_node_%s_search" % mode, owns_session=False)


def _run(X, y, sc, kwargs, on_progress=None):
    backend = _backend(sc, kwargs["mode"])
    try:
        return search_paths(
            X, y, kwargs.pop("paths"), backend=backend, on_progress=on_progress, **kwargs
        )
    finally:
        if backend is not None:
            backend.close()


def vorn_spark_search(
    X,
    y=None,
    sc=None,
    param_grid=None,
    num_option_per_pipeline=10,
    paths=(),
    cv=3,
    scorer=None,
    max_eval_time_minute=2,
    mode="exhaustive",
    groups=None,
    cross_val_score=None,
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    random_state=None,
    verbosity="low",
    evn_config=None,
    total_execution_time=-1,
):
    """Cross-validate every (path, setting) candidate as a Spark task, one task slot each.
    No candidate starts once `total_execution_time` minutes (-1: no limit) have passed.

    Returns (best pipeline of each path, mean score, number of candidates started, score
    deviation, mean fit seconds per fold, mean score seconds per fold). `cross_val_score` is
    accepted for compatibility; candidates are scored by the shared fold loop.
    """
    result = _run(X, y, sc, _arguments(locals()))
    return result.as_tuple((result.best_fit_time, result.best_score_time))


def vorn_spark_search_async(
    X,
    y=None,
    sc=None,
    param_grid=None,
    num_option_per_pipeline=10,
    paths=(),
    cv=3,
    scorer=None,
    max_eval_time_minute=2,
    mode="exhaustive",
    groups=None,
    cross_val_score=None,
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    random_state=None,
    verbosity="low",
    evn_config=None,
    result_queue=None,
    total_execution_time=-1,
):
    """The same search; puts one item on `result_queue` per ended path, in path order."""
    _run(X, y, sc, _arguments(locals()), on_progress=result_queue.put)


def _arguments(values):
    return {
        "paths": values["paths"],
        "param_grid": values["param_grid"],
        "mode": values["mode"],
        "num_option_per_pipeline": values["num_option_per_pipeline"],
        "cv": values["cv"],
        "scorer": values["scorer"],
        "groups": values["groups"],
        "max_eval_time_minute": values["max_eval_time_minute"],
        "random_state": values["random_state"],
        "pipeline_type": values["pipeline_type"],
        "pipeline_init_param": values["pipeline_init_param"],
        "total_execution_time": values["total_execution_time"],
    }
