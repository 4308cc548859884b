"""Evolutionary search over the grid of every path (see `_optuna_search` for the optimiser).

This search takes no per-trial time limit: `max_eval_time_minute` is not passed to it. A path
keeps to the search's time budget less a reserve for each path after it (a third of an equal
share of the budget left when the path begins). A trial runs in a worker thread where a budget
applies, so a fit that needs the main thread fails.
"""

from quilta_ts_libs.deps.vorn.pipeline.execution_types._optuna_search import (
    make_backend_functions,
)

evolutionary_search, evolutionary_search_async = make_backend_functions(
    "evolutionary", with_time_limit=False
)
