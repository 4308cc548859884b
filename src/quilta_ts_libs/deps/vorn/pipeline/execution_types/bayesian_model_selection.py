"""Bayesian search over the grid of every path (see `_optuna_search` for the optimiser).

Each trial is held to `max_eval_time_minute` and to the search's time budget inside its folds,
as in the complete and random searches; no path is given a share of the budget. A trial runs in
a worker thread where a budget or a limit applies, so a fit that needs the main thread fails.
"""

from quilta_ts_libs.deps.vorn.pipeline.execution_types._optuna_search import (
    make_backend_functions,
)

bayesian_search, bayesian_search_async = make_backend_functions("bayesian", with_time_limit=True)
