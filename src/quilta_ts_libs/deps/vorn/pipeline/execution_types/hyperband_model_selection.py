"""Hyperband search over the grid of every path (see `_optuna_search` for the optimiser).

This search takes no per-trial time limit: `max_eval_time_minute` is not passed to it. It keeps
to the search's time budget, of which each path gets a share.
"""

from quilta_ts_libs.deps.vorn.pipeline.execution_types._optuna_search import (
    make_backend_functions,
)

hyperband_search, hyperband_search_async = make_backend_functions(
    "hyperband", with_time_limit=False
)
