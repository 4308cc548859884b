"""Functional stage graphs run as Spark tasks, one task per path (see `_functional`)."""

from quilta_ts_libs.deps.vorn.pipeline.execution_types import _functional


def vorn_spark_transform(X, sc=None, paths=(), param_grid=None, total_execution_time=10):
    """Apply every path's chain to X in a Spark task of its own; in this process without
    a context. Returns the four functional values."""
    paths = list(paths)
    if sc is None or not paths:
        return _functional.run_in_order(X, paths, total_execution_time)
    data = sc.broadcast(X)
    try:
        outcomes = (
            sc.parallelize(list(enumerate(paths)), numSlices=len(paths))
            .map(lambda item: (item[0], _functional.run_path(item[1], data.value)))
            .collect()
        )
    finally:
        data.unpersist()
    ordered = [outcome for _, outcome in sorted(outcomes, key=lambda item: item[0])]
    return _functional.collect(ordered, len(paths))


def vorn_spark_transform_async(
    X, sc=None, paths=(), param_grid=None, total_execution_time=10, result_queue=None
):
    """The same; puts the complete item on `result_queue`."""
    result_queue.put(vorn_spark_transform(X, sc, paths, param_grid, total_execution_time))
