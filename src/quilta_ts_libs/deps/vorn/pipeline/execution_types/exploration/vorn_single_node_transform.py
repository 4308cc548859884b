"""Functional stage graphs run in this process (see `_functional` for the four values)."""

from quilta_ts_libs.deps.vorn.pipeline.execution_types import _functional


def vorn_single_node_transform(X, paths=(), param_grid=None, total_execution_time=10):
    """Apply every path's chain of callables to X; returns the four functional values."""
    return _functional.run_in_order(X, paths, total_execution_time)


def vorn_single_node_transform_async(
    X, paths=(), param_grid=None, total_execution_time=10, result_out=None
):
    """The same; puts one item on `result_out` per path run, the last covering every path."""
    _functional.run_in_order(X, paths, total_execution_time, on_progress=result_out.put)
