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
on a tie), and the pipeline of the best path is refitted on all data.

Paths run one after the other; no trial starts once the search's time budget is spent, and a
path that begins after that keeps a NaN score. Where a budget or a per-trial limit applies, a
trial runs in a worker thread and is abandoned inside its fold when its time is up:

- the bayesian search, which takes a per-trial limit (`max_eval_time_minute`), holds each
  trial to that limit and to the total budget, as the complete and random searches do;
- the evolutionary, zindel and hyperband searches take no per-trial limit, so a path there is
  held to the budget less a reserve for each path after it, a third of an equal share of the
  budget left when the path begins: a path of k later paths that begins with L seconds left
  may run (start trials, and keep them running) for L - k * L / (3 * (k + 1)) seconds. A slow
  path cannot spend the turns of the paths after it, a path that fits leaves them the time it
  did not use, and every later path still gets a reserve of its own.

The worker thread cannot be stopped: an abandoned trial is left to end on its own and stops
before its next fold. It is a daemon thread, which the program does not wait for at its end,
and it changes no process-wide setting (the warning filters are held by the thread running
the search, while it runs). A fit that needs the main thread (one that installs a signal
handler) fails there. An exception on its way out of the search (KeyboardInterrupt included)
does not wait for the running trial, which stops before its next fold.
"""

import logging
import threading
import time
import warnings
from concurrent.futures import FIRST_COMPLETED, wait

import numpy as np
import sklearn
from sklearn.base import clone
from sklearn.pipeline import Pipeline
from sklearn.utils import check_random_state, indexable

from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import (
    BUDGET_SPENT,
    PATH_SHARE_SPENT,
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
from quilta_ts_libs.utils.worker_threads import WorkerThreads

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
_LIMIT_INSIDE_FOLD = "stopped inside a fold: the evaluation time limit is spent"
_SHARE_INSIDE_FOLD = "stopped inside a fold: " + PATH_SHARE_SPENT
_BUDGET_INSIDE_FOLD = "stopped inside a fold: " + BUDGET_SPENT
_INTERRUPTED = "the search was interrupted"


def _spent(deadline):
    return deadline is not None and time.time() >= deadline


# A path of the searches that take no per-trial limit leaves each path after it this part of
# an equal share of the budget left when it begins.
_RESERVE_PART = 1.0 / 3.0


def _path_end(deadline, later):
    """Wall-clock end of a path that has `later` paths after it: `deadline` (None: no budget)
    less a reserve for each later path, a third of an equal share of the time left now."""
    if deadline is None or later <= 0:
        return deadline
    left = max(0.0, deadline - time.time())
    return deadline - later * _RESERVE_PART * left / (later + 1)


class _TrialRunner:
    """Runs the evaluations of a search's trials one at a time in a worker thread, and waits for
    each at most until its limit (seconds on the performance counter since it began) or the end
    of its path's time (wall clock). An evaluation still running then is
    abandoned with a NaN record: the thread cannot be stopped, so its pool is left to end it
    (the evaluation stops before its next fold) and the next one gets a new worker."""

    def __init__(self):
        self._pool = None
        self._interrupted = threading.Event()
        self.abandoned = 0

    def stop_reason(self):
        """Asked by an evaluation before each fold: why to stop there, or None."""
        return _INTERRUPTED if self._interrupted.is_set() else None

    def run(self, evaluation, limit, path_end, search_end):
        if limit is None and path_end is None:
            return evaluation()
        if self._pool is None:
            self._pool = WorkerThreads("optimiser-trial")
        started = time.perf_counter()
        # scikit-learn's settings are per thread: the worker evaluates under the caller's
        future = self._pool.submit(_under_config, sklearn.get_config(), evaluation)
        while True:
            ends = []
            if limit is not None:
                ends.append(started + limit - time.perf_counter())
            if path_end is not None:
                ends.append(path_end - time.time())
            done, _ = wait([future], timeout=max(0.01, min(ends)), return_when=FIRST_COMPLETED)
            if done:
                return future.result()
            if limit is not None and time.perf_counter() - started >= limit:
                reason = _LIMIT_INSIDE_FOLD
            elif path_end is not None and time.time() >= path_end:
                spent_all = search_end is not None and time.time() >= search_end
                reason = _BUDGET_INSIDE_FOLD if spent_all else _SHARE_INSIDE_FOLD
            else:
                continue
            self._pool.shutdown(wait=False)
            self._pool = None
            self.abandoned += 1
            return _search_engine().FoldEvaluation(
                None, None, None, time.perf_counter() - started, reason)

    def close(self, wait=True):
        """Ends the worker. Without `wait` (an exception on its way out) the running evaluation
        is not waited for: it stops before its next fold."""
        if not wait:
            self._interrupted.set()
        if self._pool is not None:  # holds no abandoned evaluation
            self._pool.shutdown(wait=wait)
            self._pool = None


def _under_config(config, evaluation):
    with sklearn.config_context(**config):
        return evaluation()


def _optimise_path(optuna, kind, template, grid, X, y, splits, scoring, trials, seed, limit,
                   deadline=None, runner=None, search_end=None):
    """The outcome of one path: the settings tried, in trial order, with their fold records.
    No trial starts after `deadline` (wall-clock seconds, the end of the path's time in the
    budget), and `runner` (None: none) abandons a trial still running then or past `limit`
    (seconds)."""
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
        outcome.records[0] = _evaluate(template, {}, X, y, splits, scoring, limit, deadline,
                                       runner, search_end)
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
            record = _evaluate(template, setting, X, y, splits, scoring, limit, deadline,
                               runner, search_end)
        else:
            record = _evaluate_by_rungs(optuna, trial, template, setting, X, y, splits,
                                        scoring, limit, deadline, runner, search_end)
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


def _evaluate(template, setting, X, y, splits, scoring, limit, deadline=None, runner=None,
              search_end=None):
    """The fold records of one setting, held to `limit` and `deadline` inside its folds by
    `runner` (between folds only without one)."""
    search = _search_engine()
    try:
        candidate = clone(template).set_params(**setting)
    except Exception as exc:
        return search.FoldEvaluation(None, None, None, 0.0, "%s: %s" % (type(exc).__name__, exc))

    def evaluation():
        return search.evaluate_candidate(candidate, X, y, splits, scoring, threads=1,
                                         limit=limit, deadline=deadline, folds=True,
                                         stop=None if runner is None else runner.stop_reason)

    if runner is None:
        return evaluation()
    return runner.run(evaluation, limit, deadline, search_end)


def _evaluate_by_rungs(optuna, trial, template, setting, X, y, splits, scoring, limit,
                       deadline=None, runner=None, search_end=None):
    """Score fold by fold, reporting the running mean after each; stops when pruned."""
    FoldEvaluation = _search_engine().FoldEvaluation  # noqa: N806 (the record class)
    started = time.perf_counter()
    scores, fit_times, score_times = [], [], []
    for step, split in enumerate(splits):
        remaining = None if limit is None else limit - (time.perf_counter() - started)
        if remaining is not None and remaining <= 0:
            return FoldEvaluation(None, None, None, time.perf_counter() - started,
                                  "the time budget of one pipeline is spent")
        record = _evaluate(template, setting, X, y, [split], scoring, remaining, deadline,
                           runner, search_end)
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
    reserve_later_paths=False,
    groups=None,
):
    """Run the optimiser `kind` on every path, in path order; returns a `PathSearchResult`.

    Paths become pipelines of `pipeline_type` built with `pipeline_init_param`; the folds are
    those of `cv` over X, y and `groups` (the group of each row, for the group splitters), as
    in every other back-end. No trial starts
    once `total_execution_time` minutes (None or -1: no limit) are spent, and a trial still
    running then, or past `max_eval_time_minute` (None: no limit), is abandoned inside its fold.
    With `reserve_later_paths` (the searches that take no per-trial limit) a path is held
    instead to the budget less a reserve for each later path (see the module's docstring).
    """
    optuna = _optuna()
    started = time.time()
    paths = list(paths)
    X, y, groups = indexable(X, y, groups)
    rng = check_random_state(random_state)
    templates = [build_path_pipeline(p, pipeline_type, pipeline_init_param) for p in paths]
    grids = path_grids(paths, param_grid)
    splits = make_path_splits(cv, X, y, groups, templates) if paths else []
    scoring = resolve_scorer(scorer)
    limit = minutes_to_seconds(max_eval_time_minute)
    deadline = search_deadline(started, total_execution_time)
    outcomes, number = [], 0
    runner = _TrialRunner()
    verbosity = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    # The process-wide quieting of the fits is held here, by the thread running the search,
    # for the whole search: a trial's worker leaves it alone, so a trial abandoned inside a
    # fold changes nothing of the caller's once the search has returned.
    quiet = _search_engine().quiet_fits()
    quiet.__enter__()
    try:
        with path_bar(len(paths), enabled=on_progress is None) as bar:
            for position, (template, grid) in enumerate(zip(templates, grids)):
                seed = int(rng.randint(2**31 - 1))
                path_end = (_path_end(deadline, len(paths) - position - 1)
                            if reserve_later_paths else deadline)
                outcome, count = _optimise_path(optuna, kind, template, grid, X, y, splits,
                                                scoring, num_option_per_pipeline, seed, limit,
                                                path_end, runner, deadline)
                number += count
                outcomes.append(choose_path_best(outcome, template, X, y))
                bar.update(1)
                if on_progress is not None and len(outcomes) < len(paths):
                    on_progress(_prefix_item(outcomes, len(outcomes), number))
    except BaseException:
        runner.close(wait=False)
        raise
    finally:
        optuna.logging.set_verbosity(verbosity)
        runner.close()
        quiet.__exit__(None, None, None)
    if runner.abandoned:
        LOGGER.warning(
            "%d trial(s) passed their time limit or their path's share of the time budget "
            "inside a fold and were abandoned with a NaN score.", runner.abandoned)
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
               pipeline_init_param=None, total_execution_time=None, groups=None):
        result = optimise_paths(
            kind, X, y, paths, param_grid=param_grid, cv=cv, scorer=scorer,
            num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
            max_eval_time_minute=max_eval_time_minute if with_time_limit else None,
            pipeline_type=pipeline_type, pipeline_init_param=pipeline_init_param,
            on_progress=None if result_queue is None else result_queue.put,
            total_execution_time=total_execution_time,
            reserve_later_paths=not with_time_limit,
            groups=groups,
        )
        return result.as_tuple()

    def search_async(X, y=None, param_grid=None, paths=(), cv=3, scorer=None,
                     pre_dispatch="2*n_jobs", n_jobs=None, num_option_per_pipeline=10,
                     max_eval_time_minute=None, random_state=None, verbosity="low",
                     result_queue=None, pipeline_type=Pipeline, pipeline_init_param=None,
                     total_execution_time=None, groups=None):
        search(X, y, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer,
               num_option_per_pipeline=num_option_per_pipeline,
               max_eval_time_minute=max_eval_time_minute, random_state=random_state,
               verbosity=verbosity, result_queue=result_queue, pipeline_type=pipeline_type,
               pipeline_init_param=pipeline_init_param,
               total_execution_time=total_execution_time, groups=groups)

    return search, search_async
