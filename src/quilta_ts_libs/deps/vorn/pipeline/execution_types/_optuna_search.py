"""Optimiser searches: an Optuna study over the grid of each path.

Every grid key becomes one integer dimension, the position of its value in the key's list,
so every sampler sees the same ordered search space. A trial scores its setting by the shared
fold loop on the search's splits; a setting met again reuses its score. Samplers:

- "bayesian": tree-structured Parzen estimator (`TPESampler`);
- "evolutionary": NSGA-II genetic algorithm (`NSGAIISampler`);
- "zindel": quasi-Monte-Carlo (scrambled Sobol) points (`QMCSampler`);
- "hyperband": random settings under `HyperbandPruner`, one fold per rung: after each fold
  the running mean is reported and a trial that falls behind stops early.

A path is given `num_option_per_pipeline` trials; its best completed trial wins (the first
on a tie), and the pipeline of the best path is refitted on all data. Paths run one after the
other; once the search's time budget is spent no trial starts, a running one stops before its
next fold, and the paths not reached keep a NaN score.
"""

import logging
import time
import warnings

import numpy as np
from sklearn.base import clone
from sklearn.pipeline import Pipeline
from sklearn.utils import check_random_state, indexable

from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import (
    BUDGET_SPENT,
    PathOutcome,
    PathSearchResult,
    _prefix_item,
    build_path_pipeline,
    choose_path_best,
    make_path_splits,
    minutes_to_seconds,
    outcome_errors,
    path_grids,
    refit_winner,
    resolve_scorer,
    search_deadline,
)
from quilta_ts_libs.deps.vorn.pipeline.execution_types._progress import path_bar

LOGGER = logging.getLogger(__name__)


def _search_engine():
    """The library's pipeline-search machinery (its package sits above this one and is imported
    when a search first needs it)."""
    from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search

    return random_pipeline_search

SAMPLERS = ("bayesian", "evolutionary", "zindel", "hyperband")


def _optuna():
    try:
        import optuna
    except ImportError as exc:
        raise ImportError(
            "The optimiser searches need Optuna: pip install 'optuna>=4,<5'"
        ) from exc
    return optuna


def _sampler(optuna, kind, seed):
    samplers = optuna.samplers
    if kind == "bayesian":
        return samplers.TPESampler(seed=seed), None
    if kind == "evolutionary":
        return samplers.NSGAIISampler(seed=seed), None
    if kind == "zindel":
        with warnings.catch_warnings():
            # the sampler is marked experimental by Optuna; its interface is pinned by our bound
            warnings.simplefilter("ignore", optuna.exceptions.ExperimentalWarning)
            return samplers.QMCSampler(seed=seed, warn_independent_sampling=False), None
    if kind == "hyperband":
        return samplers.RandomSampler(seed=seed), optuna.pruners.HyperbandPruner(
            min_resource=1, reduction_factor=3
        )
    raise ValueError("unknown optimiser %r; expected one of %s" % (kind, ", ".join(SAMPLERS)))


def _list_grid(grid):
    values = {}
    for key, options in grid.items():
        if hasattr(options, "rvs"):
            raise ValueError(
                "the optimiser searches take lists of values; %r holds a distribution" % key
            )
        values[key] = list(options)
    return values


_PRUNED = "pruned after "


def _spent(deadline):
    return deadline is not None and time.time() >= deadline


def _optimise_path(optuna, kind, template, grid, X, y, splits, scoring, trials, seed, limit,
                   deadline=None):
    """The outcome of one path: the settings tried, in trial order, with their fold records.
    No trial starts after `deadline` (wall-clock seconds)."""
    grid = _list_grid(grid)
    keys = sorted(grid)
    outcome = PathOutcome([])
    seen = {}
    if _spent(deadline):
        outcome.settings.append({})
        outcome.records[0] = _search_engine().FoldEvaluation(None, None, None, 0.0, BUDGET_SPENT)
        return outcome, 0
    if not keys or any(len(grid[key]) == 0 for key in keys):
        outcome.settings.append({})
        outcome.records[0] = _evaluate(template, {}, X, y, splits, scoring, limit, deadline)
        return outcome, 1

    sampler, pruner = _sampler(optuna, kind, seed)

    def objective(trial):
        position = tuple(trial.suggest_int(key, 0, len(grid[key]) - 1) for key in keys)
        if position in seen and not _pruned(outcome.records[seen[position]]):
            record = outcome.records[seen[position]]
            if record.error is not None:
                raise optuna.TrialPruned(record.error)
            return float(np.mean(record.scores))
        if position in seen:
            # Pruned in an earlier trial's bracket: this trial's bracket may let it finish.
            index = seen[position]
            setting = outcome.settings[index]
        else:
            setting = {key: grid[key][index] for key, index in zip(keys, position)}
            index = len(outcome.settings)
            seen[position] = index
            outcome.settings.append(setting)
        if pruner is None:
            record = _evaluate(template, setting, X, y, splits, scoring, limit, deadline)
        else:
            record = _evaluate_by_rungs(optuna, trial, template, setting, X, y, splits,
                                        scoring, limit, deadline)
        outcome.records[index] = record
        if record.error is not None:
            raise optuna.TrialPruned(record.error)
        return float(np.mean(record.scores))

    # A fixed study name: Hyperband assigns trials to brackets from a hash of the name, so the
    # default random name would make a seeded search prune differently from run to run.
    def stop_when_spent(study, trial):
        if _spent(deadline):
            study.stop()

    study = optuna.create_study(study_name="path-search-%d" % seed, direction="maximize",
                                sampler=sampler, pruner=pruner)
    study.optimize(objective, n_trials=max(1, int(trials)), catch=(),
                   callbacks=[stop_when_spent])
    return outcome, len(outcome.settings)


def _pruned(record):
    return record.error is not None and record.error.startswith(_PRUNED)


def _evaluate(template, setting, X, y, splits, scoring, limit, deadline=None):
    search = _search_engine()
    try:
        candidate = clone(template).set_params(**setting)
    except Exception as exc:
        return search.FoldEvaluation(None, None, None, 0.0, "%s: %s" % (type(exc).__name__, exc))
    return search.evaluate_candidate(candidate, X, y, splits, scoring, threads=1, limit=limit,
                                     deadline=deadline, folds=True)


def _evaluate_by_rungs(optuna, trial, template, setting, X, y, splits, scoring, limit,
                       deadline=None):
    """Score fold by fold, reporting the running mean after each; stops when pruned."""
    FoldEvaluation = _search_engine().FoldEvaluation  # noqa: N806 (the record class)
    started = time.perf_counter()
    scores, fit_times, score_times = [], [], []
    for step, split in enumerate(splits):
        remaining = None if limit is None else limit - (time.perf_counter() - started)
        if remaining is not None and remaining <= 0:
            return FoldEvaluation(None, None, None, time.perf_counter() - started,
                                  "the time budget of one pipeline is spent")
        record = _evaluate(template, setting, X, y, [split], scoring, remaining, deadline)
        if record.error is not None:
            return record
        scores.extend(record.scores)
        fit_times.extend(record.fit_times)
        score_times.extend(record.score_times)
        trial.report(float(np.mean(scores)), step)
        if step + 1 < len(splits) and trial.should_prune():
            return FoldEvaluation(None, None, None, time.perf_counter() - started,
                                  _PRUNED + "%d of %d folds" % (step + 1, len(splits)))
    return FoldEvaluation(scores, fit_times, score_times, time.perf_counter() - started, None)


def optimise_paths(
    kind,
    X,
    y,
    paths,
    param_grid=None,
    cv=3,
    scorer=None,
    num_option_per_pipeline=10,
    random_state=None,
    max_eval_time_minute=None,
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    on_progress=None,
    total_execution_time=None,
):
    """Run the optimiser `kind` on every path, in path order; returns a `PathSearchResult`.

    Paths become pipelines of `pipeline_type` built with `pipeline_init_param`. No trial
    starts once `total_execution_time` minutes (None or -1: no limit) have passed.
    """
    optuna = _optuna()
    started = time.time()
    paths = list(paths)
    X, y = indexable(X, y)
    rng = check_random_state(random_state)
    templates = [build_path_pipeline(p, pipeline_type, pipeline_init_param) for p in paths]
    grids = path_grids(paths, param_grid)
    splits = make_path_splits(cv, X, y, None, templates) if paths else []
    scoring = resolve_scorer(scorer)
    limit = minutes_to_seconds(max_eval_time_minute)
    deadline = search_deadline(started, total_execution_time)
    outcomes, number = [], 0
    verbosity = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    try:
        with path_bar(len(paths), enabled=on_progress is None) as bar:
            for template, grid in zip(templates, grids):
                seed = int(rng.randint(2**31 - 1))
                outcome, count = _optimise_path(optuna, kind, template, grid, X, y, splits,
                                                scoring, num_option_per_pipeline, seed, limit,
                                                deadline)
                number += count
                outcomes.append(choose_path_best(outcome, template, X, y))
                bar.update(1)
                if on_progress is not None and len(outcomes) < len(paths):
                    on_progress(_prefix_item(outcomes, len(outcomes), number))
    finally:
        optuna.logging.set_verbosity(verbosity)
    refit_winner(outcomes, X, y)
    if on_progress is not None and outcomes:
        on_progress(_prefix_item(outcomes, len(outcomes), number))
    return PathSearchResult(
        [o.estimator for o in outcomes],
        [o.score for o in outcomes],
        number,
        [o.score_std for o in outcomes],
        [o.fit_time for o in outcomes],
        [o.score_time for o in outcomes],
        [outcome_errors(o) for o in outcomes],
        time.time() - started,
    )


def make_backend_functions(kind, with_time_limit=False):
    """The blocking function and the queue function of the optimiser `kind`."""

    def search(X, y=None, param_grid=None, paths=(), cv=3, scorer=None, pre_dispatch="2*n_jobs",
               n_jobs=None, num_option_per_pipeline=10, max_eval_time_minute=None,
               random_state=None, verbosity="low", result_queue=None, pipeline_type=Pipeline,
               pipeline_init_param=None, total_execution_time=None):
        result = optimise_paths(
            kind, X, y, paths, param_grid=param_grid, cv=cv, scorer=scorer,
            num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
            max_eval_time_minute=max_eval_time_minute if with_time_limit else None,
            pipeline_type=pipeline_type, pipeline_init_param=pipeline_init_param,
            on_progress=None if result_queue is None else result_queue.put,
            total_execution_time=total_execution_time,
        )
        return result.as_tuple()

    def search_async(X, y=None, param_grid=None, paths=(), cv=3, scorer=None,
                     pre_dispatch="2*n_jobs", n_jobs=None, num_option_per_pipeline=10,
                     max_eval_time_minute=None, random_state=None, verbosity="low",
                     result_queue=None, pipeline_type=Pipeline, pipeline_init_param=None,
                     total_execution_time=None):
        search(X, y, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer,
               num_option_per_pipeline=num_option_per_pipeline,
               max_eval_time_minute=max_eval_time_minute, random_state=random_state,
               verbosity=verbosity, result_queue=result_queue, pipeline_type=pipeline_type,
               pipeline_init_param=pipeline_init_param,
               total_execution_time=total_execution_time)

    return search, search_async
