"""Bayesian search over the grid of every path (see `_optuna_search` for the optimiser).

Each trial is held to `max_eval_time_minute` inside its folds, and each path to its share of
the search's time budget.
"""

from quilta_ts_libs.deps.vorn.pipeline.execution_types._optuna_search import (
    make_backend_functions,
)

bayesian_search, bayesian_search_async = make_backend_functions("bayesian", with_time_limit=True)
