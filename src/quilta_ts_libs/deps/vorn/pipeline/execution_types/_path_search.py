"""Cross-validated search over the candidate paths of a stage graph.

Every back-end of the pipeline search turns each path into a pipeline, draws the parameter
settings of the path's grid, scores every (path, setting) candidate on one shared set of
cross-validation splits and keeps the best setting of each path. The scoring itself, the
thread caps and the time budgets are those of the random pipeline search
(`random_pipeline_search`): the back-ends differ only in where candidates run.

Only the pipeline of the best path is refitted on all data, so that it predicts at once; the
other paths keep their best settings unfitted (`ModelSearch.run_fit_on_all_paths` refits them).
Every result tuple also carries the failure texts of each path's candidates (`BackendResult`),
from which the search reports why nothing finished.
"""

import logging
import re
import time
from concurrent.futures import FIRST_COMPLETED, wait
from dataclasses import dataclass, field

import numpy as np
from sklearn.base import clone, is_classifier
from sklearn.metrics import get_scorer
from sklearn.model_selection import ParameterGrid, ParameterSampler, check_cv
from sklearn.pipeline import Pipeline
from sklearn.utils import check_random_state, indexable

from quilta_ts_libs.deps.vorn.pipeline.execution_types._progress import path_bar
from quilta_ts_libs.deps.vorn.utils import chain_tools
from quilta_ts_libs.utils.cores import usable_cpu_count

LOGGER = logging.getLogger(__name__)


def _search_engine():
    """The library's pipeline-search machinery (its package sits above this one and is imported
    when a search first needs it)."""
    from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search

    return random_pipeline_search

NAN = float("nan")


# --- Building blocks ----------------------------------------------------------------------


def resolve_n_jobs(n_jobs):
    """Worker count for `n_jobs`.

    None means every core; a negative count counts back from the cores (-1 every core, -2 all
    but one), as in joblib; 0 runs one worker.
    """
    cores = usable_cpu_count()
    if n_jobs is None:
        return cores
    n_jobs = int(n_jobs)
    if n_jobs < 0:
        return max(1, cores + 1 + n_jobs)
    return max(1, n_jobs)


def minutes_to_seconds(minutes):
    """Seconds of a budget in minutes; None or a negative budget means no limit (None)."""
    if minutes is None:
        return None
    minutes = float(minutes)
    if minutes < 0:
        return None
    return 60.0 * minutes


def search_deadline(started, total_execution_time, deadline=None):
    """Wall-clock time after which no candidate starts: `total_execution_time` minutes after
    `started`, or the given `deadline` if that comes first; None when there is neither."""
    budget = minutes_to_seconds(total_execution_time)
    ends = [t for t in (None if budget is None else started + budget, deadline) if t is not None]
    return min(ends) if ends else None


BUDGET_SPENT = "the time budget of the search is spent"
# A search that runs its paths one after the other gives each a share of its budget.
PATH_SHARE_SPENT = "the share of the time budget of the search given to this path is spent"


def build_path_pipeline(path, pipeline_type=Pipeline, pipeline_init_param=None):
    """A new pipeline of `pipeline_type` holding clones of the steps of `path`."""
    steps = [(name, clone(step)) for name, step in path]
    return pipeline_type(steps, **(pipeline_init_param or {}))


def path_grids(paths, param_grid):
    """The grid of each path (keys "<step name>__<parameter>")."""
    return chain_tools.gen_pipeline_and_grid(paths, param_grid)[1]


def _grid_size(grid):
    if any(hasattr(values, "rvs") for values in grid.values()):
        return None
    return len(ParameterGrid(grid))


def path_settings(grid, mode, num_option_per_pipeline, rng):
    """Parameter settings tried on one path.

    "exhaustive": every point of the grid in grid order. Any other mode samples
    `num_option_per_pipeline` distinct settings with `rng` (every point when the grid has no
    more than that); an empty grid gives the one setting {}.
    """
    if not grid:
        return [{}]
    size = _grid_size(grid)
    if mode == "exhaustive":
        if size is None:
            raise ValueError("an exhaustive search needs lists of values, not distributions")
        return list(ParameterGrid(grid))
    count = max(1, int(num_option_per_pipeline))
    if size is not None and size <= count:
        return list(ParameterGrid(grid))
    seed = rng.randint(np.iinfo(np.int32).max)
    return list(ParameterSampler(grid, n_iter=count, random_state=seed))


def resolve_scorer(scorer):
    """None (each estimator's own `score`), a predefined scorer for a name, or the callable."""
    if scorer is None or callable(scorer):
        return scorer
    return get_scorer(scorer)


def make_path_splits(cv, X, y, groups, templates):
    """The (train, test) index pairs shared by every candidate.

    A fold count gives stratified folds when the pipelines are classifiers and plain folds
    otherwise, as scikit-learn's own searches do; splitters and iterables of pairs are used
    as given, with `groups` handed to the splitter.
    """
    classifier = any(is_classifier(template) for template in templates)
    splitter = check_cv(cv, y, classifier=classifier)
    return [
        (np.asarray(train), np.asarray(test)) for train, test in splitter.split(X, y, groups)
    ]


# --- Per-path results -------------------------------------------------------------------


@dataclass
class PathOutcome:
    """The candidates of one path and, once all have ended, its best one."""

    settings: list
    records: dict = field(default_factory=dict)  # setting index -> FoldEvaluation
    estimator: object = None
    score: float = NAN
    score_std: float = NAN
    fit_time: float = NAN
    score_time: float = NAN

    @property
    def finished(self):
        return len(self.records) == len(self.settings)


def _fold_mean(values):
    return float(np.mean(values)) if values else NAN


def choose_path_best(outcome, template, X, y, refit=False):
    """Fill `outcome` with the best setting of its path: the highest mean score, the first
    setting on a tie, NaN never winning; when no setting was scored the path keeps its first
    setting with a NaN score. The pipeline is left unfitted unless `refit`: a search refits
    only the overall winner (`refit_winner`), so that the time it takes after its budget is
    one fit, not one per path."""
    best_index, best_score = None, NAN
    for index in range(len(outcome.settings)):
        record = outcome.records.get(index)
        if record is None or record.error is not None:
            continue
        score = float(np.mean(record.scores))
        if best_index is None or score > best_score:
            best_index, best_score = index, score
    chosen = 0 if best_index is None else best_index
    estimator = clone(template).set_params(**outcome.settings[chosen])
    if best_index is not None:
        record = outcome.records[best_index]
        outcome.score = best_score
        outcome.score_std = float(np.std(record.scores))
        outcome.fit_time = _fold_mean(record.fit_times)
        outcome.score_time = _fold_mean(record.score_times)
        if refit:
            _refit(estimator, X, y)
    outcome.estimator = estimator
    return outcome


def _refit(estimator, X, y):
    try:
        with _search_engine().quiet_fits():
            estimator.fit(X, y)
    except Exception as exc:  # the score stands; the pipeline is left unfitted
        LOGGER.warning(
            "The best pipeline of a path could not be refitted on all data (%s: %s).",
            type(exc).__name__,
            exc,
        )


def winner_index(scores):
    """Position of the highest score, the first on a tie, NaN never winning; None if every
    score is NaN. The same rule picks the search's `best_estimator`."""
    best = None
    for index, score in enumerate(scores):
        if score == score and (best is None or score > scores[best]):
            best = index
    return best


def refit_winner(outcomes, X, y):
    """Refit the pipeline of the best-scoring path on all of X and y (as scikit-learn's
    searches do), so the search's winner can predict at once. The other paths keep their best
    settings unfitted."""
    index = winner_index([o.score for o in outcomes])
    if index is not None:
        _refit(outcomes[index].estimator, X, y)


@dataclass
class PathSearchResult:
    """What a search over paths found, one entry per path in path order."""

    best_estimators: list
    best_scores: list
    number_of_combinations: int
    best_scores_std: list
    best_fit_time: list
    best_score_time: list
    errors: list
    seconds: float

    def as_tuple(self, extra=()):
        """(best_estimators, best_scores, number_of_combinations, best_scores_std) + extra,
        as a `BackendResult` that carries the failures of every path."""
        return BackendResult(
            (
                self.best_estimators,
                self.best_scores,
                self.number_of_combinations,
                self.best_scores_std,
            )
            + tuple(extra),
            self.errors,
        )


class BackendResult(tuple):
    """The result tuple of a back-end, unchanged in length and order, which also carries in
    `errors` one list per path of the texts of its failed candidates (None when unknown)."""

    def __new__(cls, values, errors=None):
        result = super().__new__(cls, values)
        result.errors = errors
        return result

    def __reduce__(self):
        return BackendResult, (tuple(self), self.errors)


def outcome_errors(outcome):
    """The failure texts of the candidates of one path, in setting order."""
    return [
        record.error
        for _, record in sorted(outcome.records.items())
        if record.error is not None
    ]


def _prefix_item(outcomes, count, number):
    done = outcomes[:count]
    return BackendResult(
        (
            [o.estimator for o in done],
            [o.score for o in done],
            number,
            [o.score_std for o in done],
        ),
        [outcome_errors(o) for o in done],
    )


# --- Failures -------------------------------------------------------------------------------

_EXCEPTION_TEXT = re.compile(r"^([A-Za-z_][A-Za-z0-9_.]*): ")
_STOPPED = re.compile(r"^stopped after \d+ of \d+ folds: ")


def failure_kind(text):
    """The kind of a candidate's failure text: the exception's class name, or the reason a
    candidate was stopped or not started (a time budget, pruning, a score that is not
    finite)."""
    text = str(text)
    match = _EXCEPTION_TEXT.match(text)
    if match:
        return match.group(1)
    text = _STOPPED.sub("", text)
    if text.startswith("pruned after"):
        return "pruned by the optimiser"
    if text.startswith("stopped inside a fold"):
        reason = text.partition(": ")[2]
        if reason in (BUDGET_SPENT, PATH_SHARE_SPENT):
            return reason
        return "the evaluation time limit is spent inside a fold"
    return text


def search_paths(
    X,
    y,
    paths,
    param_grid=None,
    mode="exhaustive",
    num_option_per_pipeline=10,
    cv=3,
    scorer=None,
    groups=None,
    max_eval_time_minute=2,
    random_state=None,
    total_execution_time=10,
    n_jobs=None,
    pipeline_type=Pipeline,
    pipeline_init_param=None,
    backend=None,
    on_progress=None,
    deadline=None,
    progress=True,
):
    """Cross-validate every (path, setting) candidate and keep the best of each path.

    Candidates run on `backend` (default: threads of this process, `n_jobs` of them). A
    candidate stops between folds once it has run `max_eval_time_minute`, and one that is
    stuck inside a fold is abandoned at that limit; both score NaN. No candidate starts after
    `total_execution_time` minutes (-1: no limit) or after the wall-clock `deadline`, and a
    running candidate stops before its next fold once that time has come, so the search ends
    at most one fold per worker past its budget; the candidates left score NaN. The best
    pipeline of the best path is then refitted on all data. Whenever the paths from the first
    one on have all ended, `on_progress` receives the item (best estimators, best scores,
    number of combinations, score deviations) of those paths, once per newly ended path; the
    last item, covering every path, comes after the refit. With `progress` and no
    `on_progress`, a bar over the paths is shown on a terminal.
    """
    started = time.time()
    paths = list(paths)
    X, y, groups = indexable(X, y, groups)
    rng = check_random_state(random_state)
    templates = [build_path_pipeline(p, pipeline_type, pipeline_init_param) for p in paths]
    grids = path_grids(paths, param_grid)
    outcomes = [
        PathOutcome(path_settings(grid, mode, num_option_per_pipeline, rng)) for grid in grids
    ]
    scoring = resolve_scorer(scorer)
    splits = make_path_splits(cv, X, y, groups, templates) if paths else []
    limit = minutes_to_seconds(max_eval_time_minute)
    deadline = search_deadline(started, total_execution_time, deadline)

    own_backend = backend is None
    if own_backend:
        backend = _search_engine().LocalBackend(n_jobs=resolve_n_jobs(n_jobs))
    queue = [(p, s) for p, o in enumerate(outcomes) for s in range(len(o.settings))]
    queue.reverse()
    running = {}  # future -> (path, setting, start time)
    number = 0
    reported = 0
    ended = [False] * len(outcomes)
    abandoned = False
    bar = path_bar(len(outcomes), enabled=progress and on_progress is None)
    # The process-wide quieting of the fits is held here, by the thread running the search,
    # for the whole search: the workers leave it alone, so a worker abandoned inside a fold
    # changes nothing of the caller's once the search has returned.
    quiet = _search_engine().quiet_fits()
    quiet.__enter__()
    try:
        while True:
            while queue and len(running) < backend.parallelism:
                path_index, setting_index = queue[-1]
                if deadline is not None and time.time() >= deadline:
                    break
                queue.pop()
                outcome = outcomes[path_index]
                try:
                    candidate = clone(templates[path_index]).set_params(
                        **outcome.settings[setting_index]
                    )
                except Exception as exc:  # a bad grid value fails its candidate only
                    outcome.records[setting_index] = _skipped(f"{type(exc).__name__}: {exc}")
                    continue
                # its limit counts from before it is handed out, never from after its fit began
                handed_out = time.perf_counter()
                future = backend.submit(
                    candidate, X, y, splits, scoring, limit=limit, deadline=deadline, folds=True
                )
                number += 1
                running[future] = (path_index, setting_index, handed_out)
            if deadline is not None and time.time() >= deadline and queue:
                for path_index, setting_index in queue:
                    outcomes[path_index].records[setting_index] = _skipped(BUDGET_SPENT)
                queue.clear()
            if running:
                done, _ = wait(list(running), timeout=_wait_time(running, limit),
                               return_when=FIRST_COMPLETED)
                for future in done:
                    path_index, setting_index, _ = running.pop(future)
                    outcomes[path_index].records[setting_index] = future.result()
                stuck = _overdue(running, limit)
                for future in stuck:
                    path_index, setting_index, _ = running.pop(future)
                    outcomes[path_index].records[setting_index] = _skipped(
                        "stopped inside a fold: the evaluation time limit is spent"
                    )
                if stuck:
                    abandoned = True
                    LOGGER.warning(
                        "%d candidate pipeline(s) passed the evaluation time limit inside a "
                        "fold and were abandoned with a NaN score.",
                        len(stuck),
                    )
                    backend.detach()
            newly = [i for i, o in enumerate(outcomes) if not ended[i] and o.finished]
            for index in newly:
                ended[index] = True
            bar.update(len(newly))
            while reported < len(outcomes) - 1 and outcomes[reported].finished:
                choose_path_best(outcomes[reported], templates[reported], X, y)
                reported += 1
                if on_progress is not None:
                    on_progress(_prefix_item(outcomes, reported, number))
            if not running and not queue:
                break
    except BaseException:
        # Ctrl-C or a failure: the running candidates are not waited for and stop before
        # their next fold
        backend.interrupt(list(running))
        abandoned = True
        raise
    finally:
        bar.close()
        if own_backend:
            backend.close(wait=not abandoned)
        quiet.__exit__(None, None, None)
    for index in range(reported, len(outcomes)):
        choose_path_best(outcomes[index], templates[index], X, y)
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


def _skipped(reason):
    return _search_engine().FoldEvaluation(None, None, None, 0.0, reason)


def _overdue(running, limit):
    """Running candidates past the evaluation limit: stuck inside a fold."""
    if limit is None:
        return []
    now = time.perf_counter()
    return [
        future
        for future, (_, _, start) in running.items()
        if now >= start + limit and not future.done()
    ]


def _wait_time(running, limit):
    if limit is None:
        return None
    now = time.perf_counter()
    ends = [start + limit for _, _, start in running.values()]
    return max(0.01, min(ends) - now)


def path_job(index, path, data, options):
    """One path searched as a job of its own, with one worker.

    `data` is the triple (X, y, groups) or the location of a joblib file holding it. An
    option "deadline" (wall-clock seconds) ends the job's search then; a job that starts after
    it runs no candidate. Returns (index, item, seconds, error, failures): item is (best
    pipeline, score, number of candidates, score deviation), None when the job failed, error
    the job's failure text, and failures the failure texts of the path's candidates.
    """
    import joblib

    started = time.time()
    options = dict(options)
    deadline = options.pop("deadline", None)
    try:
        if deadline is not None and started >= deadline:
            template = build_path_pipeline(
                path, options.get("pipeline_type", Pipeline), options.get("pipeline_init_param")
            )
            return index, (template, NAN, 0, NAN), time.time() - started, None, [BUDGET_SPENT]
        if isinstance(data, str):
            X, y, groups = joblib.load(data)
        else:
            X, y, groups = data
        result = search_paths(X, y, [path], groups=groups, n_jobs=1, deadline=deadline,
                              progress=False, **options)
        item = (
            result.best_estimators[0],
            result.best_scores[0],
            result.number_of_combinations,
            result.best_scores_std[0],
        )
        return index, item, time.time() - started, None, result.errors[0]
    except Exception as exc:
        error = "%s: %s" % (type(exc).__name__, exc)
        return index, None, time.time() - started, error, [error]
