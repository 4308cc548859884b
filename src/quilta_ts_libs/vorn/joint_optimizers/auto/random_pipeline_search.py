"""Random pipeline search over a stage plan, in-process or spread over a Spark session.

Every start-to-leaf path of the stage plan (one alternative per stage) is a candidate
pipeline. Each path is tried first with the settings the plan gives it, then with up to
``n_options - 1`` random parameter options drawn from the option table (or the caller's
parameter grid). Candidates are scored by cross-validation on the training rows, as many
side by side as the back-end has workers, until all are scored or the time budget
(minutes) runs out.

The search is repeatable: the plan is sampled from a fixed seed and every step whose
``random_state`` is unset gets that seed, so two searches of the same data and settings
that finish every candidate score and record the same pipelines. What a budget leaves
unfinished depends on the machine's speed: a search that the budget cuts short may score
other candidates on another run.
"""

import contextlib
import itertools
import logging
import numbers
import os
import shutil
import sys
import threading
import time
from collections import deque
from concurrent.futures import FIRST_COMPLETED, wait
from dataclasses import dataclass

import numpy as np
from joblib import parallel_config
from sklearn.base import clone
from sklearn.metrics import check_scoring, get_scorer
from sklearn.model_selection import KFold, check_cv
from sklearn.pipeline import Pipeline
from sklearn.utils import indexable
from sklearn.utils.metaestimators import _safe_split
from sklearn.utils.validation import _num_samples

from quilta_ts_libs.utils.quiet import silenced_warnings
from quilta_ts_libs.utils.cores import usable_cpu_count
from quilta_ts_libs.utils.worker_threads import WorkerThreads, in_worker_thread

LOGGER = logging.getLogger(__name__)

SINGLE_NODE_PLATFORM = "single_node_random_search"
DEFAULT_SCORING = "neg_mean_squared_error"
SEED = 42
# Seconds past the total budget that running candidates are given to end before they are
# abandoned (their Spark jobs cancelled), so a search ends close to its budget.
GRACE_SECONDS = 5.0
BUDGET_SPENT = "the time budget of the search is spent"

_ALPHAS = [1e-4, 1e-3, 1e-2, 0.1, 1.0, 10.0]
_BOOSTING = {
    "n_estimators": [50, 100, 200],
    "max_depth": [2, 3, 4, 6],
    "learning_rate": [0.03, 0.1, 0.3],
    "subsample": [0.7, 1.0],
}
_TREES = {
    "n_estimators": [50, 100, 200],
    "max_depth": [None, 4, 8],
    "min_samples_leaf": [1, 2, 4],
}

# Parameter options tried per estimator class (by class name) when no grid is given.
OPTION_TABLE = {
    "LinearRegression": {"fit_intercept": [True, False]},
    "Ridge": {"alpha": _ALPHAS},
    "Lasso": {"alpha": _ALPHAS},
    "ElasticNet": {"alpha": _ALPHAS, "l1_ratio": [0.1, 0.5, 0.9]},
    "LassoLars": {"alpha": _ALPHAS},
    "OrthogonalMatchingPursuit": {"n_nonzero_coefs": [None, 1, 2, 4]},
    "SGDRegressor": {"alpha": [1e-5, 1e-4, 1e-3], "penalty": ["l2", "l1", "elasticnet"]},
    "RANSACRegressor": {"min_samples": [None, 0.5, 0.8]},
    "KernelRidge": {"alpha": [0.01, 0.1, 1.0], "kernel": ["linear", "rbf", "poly"]},
    "KNeighborsRegressor": {"n_neighbors": [2, 3, 5, 7, 10], "weights": ["uniform", "distance"]},
    "DecisionTreeRegressor": {"max_depth": [None, 3, 5, 8], "min_samples_leaf": [1, 2, 4]},
    "GradientBoostingRegressor": dict(_BOOSTING),
    "XGBRegressor": dict(_BOOSTING),
    "LGBMRegressor": {
        "n_estimators": [50, 100, 200],
        "num_leaves": [7, 15, 31],
        "learning_rate": [0.03, 0.1, 0.3],
        "min_child_samples": [2, 5, 10, 20],
    },
    "ExtraTreesRegressor": dict(_TREES),
    "RandomForestRegressor": dict(_TREES),
    "BaggingRegressor": {"n_estimators": [10, 20, 40], "max_samples": [0.5, 0.8, 1.0]},
    "MLPRegressor": {"hidden_layer_sizes": [(50,), (100,), (50, 50)], "alpha": [1e-4, 1e-3, 1e-2]},
    "PLSRegression": {"n_components": [1, 2, 3]},
    "GaussianProcessRegressor": {"alpha": [1e-10, 1e-5, 1e-2]},
    "PolynomialFeatures": {"degree": [2, 3], "interaction_only": [False, True]},
    "PCA": {"n_components": [None, 0.9, 0.99]},
}

_WRAPPERS = ("MultiOutputRegressor", "RegressorChain")


class Candidate:
    """One candidate pipeline: a path of the stage plan with one parameter option.

    The pipeline (a clone of the path's ``template`` with ``params`` set) is built when it
    is first asked for, so a large plan costs nothing for the candidates never started.
    """

    def __init__(self, path_id, step_names, params, template, pipeline=None):
        self.path_id = path_id
        self.step_names = step_names
        self.params = params
        self.template = template
        self._pipeline = pipeline

    @property
    def pipeline(self):
        if self._pipeline is None:
            self._pipeline = seed_random_states(
                clone(self.template).set_params(**self.params)
            )
        return self._pipeline

    def __repr__(self):
        return (
            f"Candidate(path_id={self.path_id}, step_names={self.step_names}, "
            f"params={self.params})"
        )


@dataclass
class SearchResult:
    """What a search found: candidates in starting order with their scores, and the time
    the search took (seconds)."""

    candidates: list
    scores: list
    errors: list
    number_of_combinations: int
    platform_used: str
    seconds: float = 0.0


# ---------------------------------------------------------------------------------------
# Candidates


def enumerate_paths(stages):
    """Every start-to-leaf path of ``stages`` as a tuple of alternative indices."""
    return list(itertools.product(*[range(len(stage)) for stage in stages]))


def build_pipeline(stages, path):
    """A pipeline of clones of the alternatives on ``path``; plan objects are never fitted."""
    steps, seen = [], {}
    for stage, choice in zip(stages, path):
        name, estimator = stage[choice]
        count = seen.get(name, 0)
        seen[name] = count + 1
        steps.append((name if count == 0 else f"{name}{count + 1}", clone(estimator)))
    return Pipeline(steps)


def _class_options(estimator, prefix):
    options = {}
    class_name = type(estimator).__name__
    for param, values in OPTION_TABLE.get(class_name, {}).items():
        options[prefix + param] = values
    if class_name in _WRAPPERS and hasattr(estimator, "estimator"):
        options.update(_class_options(estimator.estimator, prefix + "estimator__"))
    return options


def option_space(pipeline, param_grid):
    """The parameter options of ``pipeline``: keys "<step>__<param>", values lists."""
    names = {name for name, _ in pipeline.steps}
    if param_grid is not None:
        return {
            key: list(values)
            for key, values in param_grid.items()
            if key.split("__", 1)[0] in names
        }
    space = {}
    for name, estimator in pipeline.steps:
        space.update(_class_options(estimator, name + "__"))
    return space


def count_paths(stages):
    """The number of start-to-leaf paths of ``stages``."""
    count = 1
    for stage in stages:
        count *= len(stage)
    return count


def _shuffled_paths(stages, max_paths, rng):
    """(path id, path) pairs in random order: every path, or ``max_paths`` distinct ones drawn
    at random when the plan has more. A path id is the path's position in `enumerate_paths`;
    a drawn sample is decoded from its ids, so a large plan is never enumerated."""
    total = count_paths(stages)
    if max_paths is None or total <= int(max_paths):
        paths = enumerate_paths(stages)
        return [(int(i), paths[i]) for i in rng.permutation(len(paths))]
    chosen = rng.choice(total, size=max(int(max_paths), 1), replace=False)
    digits = np.unravel_index(chosen, [len(stage) for stage in stages])
    return [
        (int(path_id), tuple(int(d[k]) for d in digits)) for k, path_id in enumerate(chosen)
    ]


def draw_candidates(stages, n_options, param_grid, rng, max_paths=None):
    """Draw the candidates, ordered option round by option round over shuffled paths.

    Round 0 holds every path with the plan's own settings, so a short budget still visits
    many distinct pipelines; round r holds the r-th random option of every path that has one.
    With ``max_paths``, a plan with more paths contributes that many distinct paths drawn at
    random.
    """
    n_options = max(int(n_options), 1)
    per_path = []
    for path_id, path in _shuffled_paths(stages, max_paths, rng):
        template = build_pipeline(stages, path)
        space = option_space(template, param_grid)
        keys = sorted(space)
        current = template.get_params(deep=True)
        # the plan's own settings count as drawn, so no option repeats them
        options, seen = [{}], {tuple((key, repr(current.get(key))) for key in keys)}
        attempts = 0
        while keys and len(options) < n_options and attempts < 4 * n_options:
            attempts += 1
            option = {key: space[key][rng.randint(len(space[key]))] for key in keys}
            signature = tuple((key, repr(option[key])) for key in keys)
            if signature not in seen:
                seen.add(signature)
                options.append(option)
        names = tuple(name for name, _ in template.steps)
        per_path.append((int(path_id), names, template, options))
    candidates = []
    for round_index in range(n_options):
        for path_id, names, template, options in per_path:
            if round_index < len(options):
                candidates.append(Candidate(path_id, names, options[round_index], template))
    return candidates


# ---------------------------------------------------------------------------------------
# Scoring


def make_scorer_of(scoring):
    """The scorer object for ``scoring``: None, a scorer name or a callable scorer."""
    if scoring is None:
        return get_scorer(DEFAULT_SCORING)
    return get_scorer(scoring)


def make_splits(cv, X, y):
    """The cross-validation folds as a list of (train, test) index arrays."""
    n = _num_samples(X)
    if isinstance(cv, (int, np.integer)) and not isinstance(cv, bool):
        cv = KFold(n_splits=max(2, min(int(cv), n)))
    splitter = check_cv(cv, y, classifier=False)
    return [(np.asarray(train), np.asarray(test)) for train, test in splitter.split(X, y)]


# Thread-count parameters of estimators (scikit-learn, XGBoost, LightGBM).
THREAD_PARAMS = ("n_jobs", "nthread", "num_threads")


def limit_threads(pipeline, threads):
    """Cap the thread count of every step of ``pipeline``, nested estimators included.

    Candidates are scored side by side, one per worker; a step that would start a thread per
    core on top of that (XGBoost and LightGBM do by default) oversubscribes the machine and
    can run orders of magnitude slower. A setting of None, a negative count or a count above
    ``threads`` becomes ``threads``. Returns ``pipeline``, changed in place.
    """
    updates = {}
    for key, value in pipeline.get_params(deep=True).items():
        if key.rsplit("__", 1)[-1] not in THREAD_PARAMS or isinstance(value, bool):
            continue
        if value is None or (isinstance(value, (int, np.integer)) and not 0 < value <= threads):
            updates[key] = threads
    if updates:
        pipeline.set_params(**updates)
    return pipeline


def seed_random_states(pipeline, seed=SEED):
    """Give every step of ``pipeline`` (nested estimators included) whose ``random_state``
    is None the fixed ``seed``, so that scoring and refitting a candidate repeat exactly.
    Settings chosen by the plan or the caller are kept. Returns ``pipeline``, changed in
    place."""
    if not hasattr(pipeline, "get_params"):
        return pipeline
    updates = {
        key: seed
        for key, value in pipeline.get_params(deep=True).items()
        if key.rsplit("__", 1)[-1] == "random_state" and value is None
    }
    if updates:
        try:
            pipeline.set_params(**updates)
        except Exception:  # a step that refuses the setting keeps its own
            LOGGER.debug("The random states of %r could not be seeded.", pipeline)
    return pipeline


def quiet_lightgbm_steps(pipeline):
    """Set LightGBM steps of ``pipeline`` (nested ones included) that leave their verbosity
    unset to verbosity -1. LightGBM hands its native messages to Python only in the thread
    that loaded it; in a worker thread or process they are printed straight to the console,
    so candidates are told to stay silent instead. Returns ``pipeline``, changed in place."""
    objects = [pipeline] + list(pipeline.get_params(deep=True).values()) if hasattr(
        pipeline, "get_params") else [pipeline]
    for step in objects:
        if not type(step).__module__.startswith("lightgbm") or not hasattr(step, "set_params"):
            continue
        params = step.get_params(deep=False)
        if params.get("verbose") is None and params.get("verbosity") is None:
            step.set_params(verbose=-1)
    return pipeline


def _stop_reason(started, limit, deadline, must_finish):
    """Why an evaluation started at ``started`` (performance counter) should stop, or None.

    Past ``deadline`` (wall-clock seconds) every evaluation stops except one that must
    finish; before it, an evaluation that has run ``limit`` seconds stops, whatever it is.
    """
    if deadline is not None and time.time() >= deadline:
        return None if must_finish else BUDGET_SPENT
    if limit is not None and time.perf_counter() - started >= limit:
        return "the time budget of one pipeline is spent"
    return None


class _LightGBMToDebug:
    """Stands in for LightGBM's console printer: its native messages go to this module's
    logger at DEBUG level."""

    @staticmethod
    def info(message):
        message = str(message).strip()
        if message:
            LOGGER.debug("LightGBM: %s", message)

    warning = info


class _QuietLightGBM:
    """LightGBM's native messages ("[LightGBM] [Warning] No further splits ...") are printed by
    a module-level printer of the lightgbm package. While at least one search call runs, in
    any thread, that printer is replaced by `_LightGBMToDebug`; the last call out puts the
    caller's printer back. Nothing happens when LightGBM was never imported, nor in a search's
    worker thread: the thread running the search holds the replacement while it runs."""

    def __init__(self):
        self._lock = threading.Lock()
        self._depth = 0
        self._saved = None

    def __enter__(self):
        if in_worker_thread():
            return self
        with self._lock:
            if self._depth == 0:
                basic = sys.modules.get("lightgbm.basic")
                if basic is not None and hasattr(basic, "_LOGGER"):
                    self._saved = (basic, basic._LOGGER)
                    basic._LOGGER = _LightGBMToDebug()
            self._depth += 1
        return self

    def __exit__(self, *exc_info):
        if in_worker_thread():
            return False
        with self._lock:
            self._depth -= 1
            if self._depth == 0 and self._saved is not None:
                basic, printer = self._saved
                basic._LOGGER = printer
                self._saved = None
        return False


_QUIET_LIGHTGBM = _QuietLightGBM()


@contextlib.contextmanager
def quiet_fits():
    """Silence third-party chatter while the search fits and scores candidates.

    Python warnings (scikit-learn's convergence and conversion warnings, ...) and numpy's
    floating-point warnings are ignored, LightGBM's native messages go to the debug log and
    XGBoost runs at verbosity 0 (its setting is per thread). The filters are held only while
    a search call runs; calls that overlap in several threads leave the caller's settings as
    they found them. In a search's worker thread only the settings of that thread are set (the
    floating-point warnings, XGBoost's verbosity): the process-wide ones (the warning filters,
    LightGBM's printer) are held by the thread running the search, for the whole search, so
    that a worker the search abandoned changes nothing of the caller's after it returned.
    """
    with contextlib.ExitStack() as stack:
        stack.enter_context(silenced_warnings)
        stack.enter_context(np.errstate(all="ignore"))
        stack.enter_context(_QUIET_LIGHTGBM)
        xgboost = sys.modules.get("xgboost")
        if xgboost is not None and hasattr(xgboost, "config_context"):
            stack.enter_context(xgboost.config_context(verbosity=0))
        yield


def _fit_and_score_fold(pipeline, X, y, split, scorer):
    """(test score, fit seconds, score seconds) of a clone of ``pipeline`` fitted on the
    training rows of ``split`` and scored on its test rows, as scikit-learn's
    `cross_validate` scores one fold (a failure is raised). The fold is run here rather than
    through `cross_validate`, whose job wrapper saves the process's warning filters before
    the fit and puts them back after it: in a worker the search abandoned, that would put
    back the filters of the moment the fold began, after the search returned."""
    train, test = split
    model = clone(pipeline)
    X_train, y_train = _safe_split(model, X, y, train)
    X_test, y_test = _safe_split(model, X, y, test, train)
    score_of = check_scoring(model, scoring=scorer)
    started = time.perf_counter()
    if y_train is None:
        model.fit(X_train)
    else:
        model.fit(X_train, y_train)
    fitted = time.perf_counter()
    score = score_of(model, X_test) if y_test is None else score_of(model, X_test, y_test)
    if hasattr(score, "item"):
        with contextlib.suppress(ValueError):  # a numpy scalar or a one-element array
            score = score.item()
    if not isinstance(score, numbers.Number):
        raise ValueError("scoring must return a number, got %s (%s) instead. (scorer=%s)"
                         % (str(score), type(score), score_of))
    return score, fitted - started, time.perf_counter() - fitted


def _score_folds(pipeline, X, y, splits, scorer, budget):
    """Fold scores of ``pipeline``, fold by fold, with third-party warnings silenced
    (`quiet_fits`).

    Before each fold ``budget()`` is asked whether to stop; if it gives a reason, the
    evaluation returns it instead of the scores.
    """
    scores, fit_times, score_times = [], [], []
    X, y = indexable(X, y)
    # A job pool inside a candidate (a multi-output wrapper's n_jobs) uses threads rather than
    # starting processes of its own.
    with quiet_fits(), parallel_config(backend="threading"):
        for index, split in enumerate(splits):
            reason = budget()
            if reason is not None:
                return None, f"stopped after {index} of {len(splits)} folds: {reason}", None
            score, fit_time, score_time = _fit_and_score_fold(pipeline, X, y, split, scorer)
            scores.append(score)
            fit_times.append(fit_time)
            score_times.append(score_time)
    return scores, None, (fit_times, score_times)


@dataclass
class FoldEvaluation:
    """Fold by fold outcome of one candidate: test scores, fit and score seconds per fold
    (None when it was not scored), total seconds and the reason it was not scored."""

    scores: list
    fit_times: list
    score_times: list
    seconds: float
    error: str


def _fold_evaluation(model, X, y, splits, scorer, budget, started):
    try:
        fold_scores, error, times = _score_folds(model, X, y, splits, scorer, budget)
        if error is None and not np.isfinite(np.mean(fold_scores)):
            error = "the cross-validated score is not finite"
    except Exception as exc:  # a failing candidate is recorded, the search goes on
        fold_scores, error, times = None, f"{type(exc).__name__}: {exc}", None
    fit_times, score_times = times if times is not None else (None, None)
    return FoldEvaluation(
        fold_scores, fit_times, score_times, time.perf_counter() - started, error
    )


def evaluate_candidate(
    pipeline,
    X,
    y,
    splits,
    scorer,
    threads=None,
    limit=None,
    deadline=None,
    must_finish=False,
    folds=False,
    stop=None,
):
    """Mean cross-validated score of a clone of ``pipeline``: (score, seconds, error).

    ``threads`` caps the thread count of the clone's steps. The evaluation stops between
    folds, recording the stop as its error, once it has run ``limit`` seconds or the wall
    clock has reached ``deadline``; one that ``must_finish`` ignores both once the deadline
    has passed, so that it ends with a score unless it fails. With ``folds`` the result is
    the `FoldEvaluation` of the candidate instead. ``stop`` (None: none), called before each
    fold, gives a reason to stop there too, or None.
    """
    started = time.perf_counter()
    try:
        model = seed_random_states(quiet_lightgbm_steps(clone(pipeline)))
        if threads is not None:
            limit_threads(model, threads)
    except Exception as exc:
        outcome = FoldEvaluation(
            None, None, None, time.perf_counter() - started, f"{type(exc).__name__}: {exc}"
        )
    else:
        outcome = _fold_evaluation(
            model, X, y, splits, scorer,
            lambda: (stop is not None and stop())
            or _stop_reason(started, limit, deadline, must_finish),
            started,
        )
    if folds:
        return outcome
    score = float("nan") if outcome.error is not None else float(np.mean(outcome.scores))
    return score, outcome.seconds, outcome.error


# ---------------------------------------------------------------------------------------
# Back-ends


INTERRUPTED = "the search was interrupted"


class LocalBackend:
    """Evaluates candidates in this process, one per worker thread.

    ``parallelism`` candidates run side by side; each gets an equal share of the cores for
    its own threads. The workers are daemon threads (`WorkerThreads`): the program never waits
    for one at its end, and an exception on its way out of the search (Ctrl-C) does not wait
    for the running candidates (`interrupt`), which stop before their next fold.
    """

    name = SINGLE_NODE_PLATFORM

    def __init__(self, n_jobs=None):
        cores = usable_cpu_count()
        self.parallelism = max(1, n_jobs or cores)
        self.threads = max(1, cores // self.parallelism)
        self._pool = None
        self._interrupted = threading.Event()

    def _stop_reason(self):
        """Asked by an evaluation before each fold: why to stop there, or None."""
        return INTERRUPTED if self._interrupted.is_set() else None

    def submit(self, pipeline, X, y, splits, scorer, **budget):
        """Start evaluating ``pipeline``; returns a future of (score, seconds, error)."""
        if self._pool is None:
            self._pool = WorkerThreads()
        return self._pool.submit(
            evaluate_candidate, pipeline, X, y, splits, scorer, threads=self.threads,
            stop=self._stop_reason, **budget
        )

    def interrupt(self, futures):
        """An exception is on its way out of the search: the evaluations of ``futures`` are
        given up without waiting for them, and every running one stops before its next
        fold."""
        self._interrupted.set()
        self.abandon(futures)

    def detach(self):
        """Leave the running evaluations to finish on their own; later ones get new workers.

        A candidate stuck inside one fold cannot be stopped in a thread; detaching its pool
        frees its worker slot for the rest of the search.
        """
        if self._pool is not None:
            self._pool.shutdown(wait=False)
            self._pool = None

    def abandon(self, futures):
        """Give up the evaluations of ``futures``: their results are no longer waited for.

        In this process a thread cannot be stopped, so the running ones are left to end on
        their own (they stop at their next fold, the budget being spent) and the pool is
        detached.
        """
        for future in futures:
            future.cancel()
        self.detach()

    def close(self, wait=True):
        if self._pool is not None:
            self._pool.shutdown(wait=wait, cancel_futures=True)
            self._pool = None


def _evaluate_shared(pipeline, shared, budget):
    X, y, splits, scorer, threads = shared
    return evaluate_candidate(pipeline, X, y, splits, scorer, threads=threads, **budget)


class SparkBackend(LocalBackend):
    """Evaluates every candidate as the single task of its own Spark job.

    Jobs are started from a pool of driver threads, one per task slot of the session, so a
    new candidate starts as soon as a slot is free and none starts once the time budget is
    spent. If a job fails, this and every later candidate are evaluated in this process.
    A session the search started itself (``owns_session``) is stopped by ``close``; a
    caller's session is left running.
    """

    def __init__(self, session, name, owns_session=False):
        self.session = session
        self.owns_session = owns_session
        self.context = session.sparkContext
        super().__init__(n_jobs=max(1, int(self.context.defaultParallelism)))
        self.name = name
        self.task_threads = max(1, int(self.context.getConf().get("spark.task.cpus", "1")))
        self._shared = None
        self._failed = threading.Event()
        self._lock = threading.Lock()
        self._jobs = 0
        self._groups = {}  # future -> Spark job group of its candidate
        self._cancelled = set()

    def submit(self, pipeline, X, y, splits, scorer, **budget):
        if self._shared is None:
            self._shared = self.context.broadcast((X, y, splits, scorer, self.task_threads))
        if self._pool is None:
            self._pool = WorkerThreads()
        with self._lock:
            self._jobs += 1
            group = "quilta-ts-libs-search-%d-%d" % (id(self), self._jobs)
        future = self._pool.submit(self._run, pipeline, X, y, splits, scorer, budget, group)
        self._groups[future] = group
        return future

    def abandon(self, futures):
        """Cancel the Spark jobs of ``futures``: Spark ends the worker processes that run
        them, and their driver threads return without a score."""
        for future in futures:
            group = self._groups.pop(future, None)
            future.cancel()
            if group is None:
                continue
            self._cancelled.add(group)
            try:
                self.context.cancelJobGroup(group)
            except Exception as exc:  # the job may have ended meanwhile
                LOGGER.debug("Cancelling Spark job group %s failed: %s", group, exc)
        self.detach()

    def _run(self, pipeline, X, y, splits, scorer, budget, group=None):
        if not self._failed.is_set() and group not in self._cancelled:
            shared = self._shared
            try:
                if group is not None:
                    self.context.setJobGroup(
                        group, "candidate of the pipeline search", interruptOnCancel=True
                    )
                rdd = self.context.parallelize([pipeline], numSlices=1)
                return rdd.map(lambda p: _evaluate_shared(p, shared.value, budget)).collect()[0]
            except Exception as exc:
                if group in self._cancelled:
                    return float("nan"), 0.0, "stopped inside a fold: " + BUDGET_SPENT
                with self._lock:
                    if not self._failed.is_set():
                        self._failed.set()
                        self.name = SINGLE_NODE_PLATFORM
                        LOGGER.warning(
                            "A Spark job of the pipeline search failed (%s: %s); the search "
                            "goes on in this process.",
                            type(exc).__name__,
                            exc,
                        )
        if group in self._cancelled:
            return float("nan"), 0.0, "stopped inside a fold: " + BUDGET_SPENT
        return evaluate_candidate(pipeline, X, y, splits, scorer, threads=self.threads,
                                  stop=self._stop_reason, **budget)

    def _let_cancelled_tasks_end(self, seconds=GRACE_SECONDS):
        """Wait up to ``seconds`` for the tasks of cancelled jobs to end, so that the search
        does not remove data or stop the session under a task that is being killed."""
        ends = time.perf_counter() + seconds
        try:
            tracker = self.context.statusTracker()
            while tracker.getActiveStageIds() and time.perf_counter() < ends:
                time.sleep(0.05)
        except Exception as exc:  # only a courtesy to the ending tasks
            LOGGER.debug("Waiting for cancelled Spark tasks failed: %s", exc)

    def close(self, wait=True):
        super().close(wait=wait)
        if self._shared is not None:
            # Tasks of cancelled jobs may still be ending on the executors and read the
            # broadcast data as they end; it is then left to Spark's cleaner (or to the stop
            # of the session) rather than removed under them.
            if not self._cancelled:
                try:
                    self._shared.unpersist()
                except Exception:
                    pass
            self._shared = None
        if self._cancelled:
            self._let_cancelled_tasks_end()
        if self.owns_session:
            self.owns_session = False
            try:
                self.session.stop()
            except Exception as exc:  # the results are in; a failing stop only gets logged
                LOGGER.warning(
                    "The Spark session of the pipeline search did not stop cleanly (%s: %s).",
                    type(exc).__name__,
                    exc,
                )


def _java_available():
    java_home = os.environ.get("JAVA_HOME")
    if java_home and os.path.exists(os.path.join(java_home, "bin", "java")):
        return True
    return shutil.which("java") is not None


def _apply_worker_python(context):
    """Make ``context`` start its Python workers with the interpreter its configuration names.

    PySpark reads the worker interpreter once, from the environment, when the context starts,
    and honours "spark.pyspark.python" only when launched by spark-submit; the configured
    value is applied to the context itself so that no process-wide variable is needed.
    """
    configured = context.getConf().get("spark.pyspark.python", None)
    if configured:
        context.pythonExec = configured


# Settings of the Spark sessions the search starts itself. The executor of a local master
# shares the machine with the candidates it runs; with Spark's defaults (a heartbeat every
# 10 s, lost after 120 s) a busy machine misses heartbeats and Spark prints long Java traces
# of the timeouts. The heartbeat interval stays well below the network timeout, as Spark
# requires.
QUIET_SPARK_SETTINGS = {
    "spark.executor.heartbeatInterval": "60s",
    "spark.network.timeout": "600s",
}
SPARK_LOG_LEVEL = "WARN"


def quiet_spark_logs(context):
    """Keep the Java log of a Spark context the search started at warnings and above."""
    try:
        context.setLogLevel(SPARK_LOG_LEVEL)
    except Exception as exc:  # the level is a convenience; the search runs without it
        LOGGER.debug("The Spark log level could not be set: %s", exc)
    return context


def spark_session():
    """The caller's active Spark session, or a new one from Spark's own configuration.

    Returns (session, created, None), where ``created`` tells whether the session was
    started here (and is the caller's to stop), or (None, False, reason) when PySpark or Java
    is missing or the session cannot be started. Without a configured master Spark runs a
    local master.
    """
    try:
        from pyspark import SparkContext
        from pyspark.sql import SparkSession
    except ImportError as exc:
        return None, False, (
            f"PySpark is not installed ({exc}); install the extra 'spark' "
            "(pip install quilta_ts_libs[spark])"
        )
    active = SparkSession.getActiveSession()
    if active is not None:
        return active, False, None
    if not _java_available():
        return None, False, "Java was not found (no 'java' on PATH and no JAVA_HOME)"
    # A context started by someone else (without an active session in this thread) is
    # reused as it is, and left running.
    context_existed = getattr(SparkContext, "_active_spark_context", None) is not None
    import quilta_ts_libs

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))
    python_path = os.pathsep.join(p for p in (package_root, os.environ.get("PYTHONPATH")) if p)
    # Spark's workers start "python3" unless told otherwise; a worker interpreter chosen by
    # the caller (PYSPARK_PYTHON) is kept, else the workers run this interpreter.
    worker_python = os.environ.get("PYSPARK_PYTHON") or sys.executable
    settings = {
        "spark.pyspark.python": worker_python,
        "spark.pyspark.driver.python": sys.executable,
        "spark.executorEnv.PYTHONPATH": python_path,
        "spark.ui.enabled": "false",
        "spark.ui.showConsoleProgress": "false",
    }
    settings.update(QUIET_SPARK_SETTINGS)
    try:
        builder = SparkSession.builder.appName("quilta-ts-libs-pipeline-search")
        for key, value in settings.items():
            builder = builder.config(key, value)
        session = builder.getOrCreate()
    except Exception as exc:
        return None, False, (
            f"the Spark session could not be started ({type(exc).__name__}: {exc})"
        )
    if context_existed:
        return session, False, None
    _apply_worker_python(session.sparkContext)
    quiet_spark_logs(session.sparkContext)
    return session, True, None


def make_backend(execution_platform):
    """The back-end for ``execution_platform``: Spark for Spark platforms, else in-process."""
    platform = "" if execution_platform is None else str(execution_platform)
    if "spark" in platform.lower() or execution_platform is None:
        session, created, reason = spark_session()
        if session is not None:
            return SparkBackend(
                session, platform or "spark_node_random_search", owns_session=created
            )
        LOGGER.warning(
            "The pipeline search runs in this process instead of on Spark: %s.", reason
        )
        return LocalBackend()
    if platform != SINGLE_NODE_PLATFORM:
        LOGGER.warning(
            "The search back-end %r is not available here; the random pipeline search "
            "runs in this process.",
            platform,
        )
    return LocalBackend()


# ---------------------------------------------------------------------------------------
# The search


def _step_names(estimator):
    if isinstance(estimator, Pipeline):
        return tuple(name for name, _ in estimator.steps)
    return (type(estimator).__name__.lower(),)


def _next_candidate(queue, spent, per_path_budget):
    """The next queued candidate whose path has budget left (the caller's own always has)."""
    while queue:
        candidate = queue.popleft()
        if candidate.path_id < 0 or spent.get(candidate.path_id, 0.0) < per_path_budget:
            return candidate
    return None


@dataclass
class _Run:
    """A running candidate: when it started (performance counter), its own time limit
    (seconds) and whether it must finish past the search's budget."""

    started: float
    limit: float
    must_finish: bool


def _overdue(running, spent_at):
    """(future, reason) of the running candidates to abandon: those still running
    `GRACE_SECONDS` after the search saw its budget spent (``spent_at``, performance
    counter, or None) or after their own limit. A candidate that must finish (the search has
    no score yet) is waited for."""
    now = time.perf_counter()
    overdue = []
    for future, (_, _, run) in running.items():
        if run.must_finish or future.done():
            continue
        if spent_at is not None and now >= spent_at + GRACE_SECONDS:
            overdue.append((future, BUDGET_SPENT))
        elif run.limit is not None and now >= run.started + run.limit + GRACE_SECONDS:
            overdue.append((future, "the time budget of one pipeline is spent"))
    return overdue


def _wait_seconds(runs, deadline, spent_at):
    """How long to wait for a running candidate to end before checking for overdue ones:
    until the budget is spent, then until its grace ends, or until a candidate's own limit
    and grace end; at most a second."""
    runs = [run for _, _, run in runs if not run.must_finish]
    if not runs:
        return None
    now = time.perf_counter()
    if spent_at is None:
        ends = [deadline - time.time()]
    else:
        ends = [spent_at + GRACE_SECONDS - now]
    ends += [run.started + run.limit + GRACE_SECONDS - now for run in runs
             if run.limit is not None]
    return min(max(0.01, min(ends)), 1.0)


def run_random_search(
    stages,
    X,
    y,
    cv=5,
    scoring=None,
    n_options=10,
    param_grid=None,
    total_time=10.0,
    time_per_pipeline=2.0,
    execution_platform=SINGLE_NODE_PLATFORM,
    extra_candidates=(),
    max_paths=None,
):
    """Score candidate pipelines of ``stages`` by cross-validation on (X, y).

    ``total_time`` and ``time_per_pipeline`` are minutes; both budgets count from the start
    of the search. Candidates start in order, as workers become free, and none starts once
    the total budget is spent. A running candidate stops between folds when the total budget
    or its path's budget is spent, and a path that has used up its budget gets no further
    options. Until one candidate has a score, candidates run one at a time and the running
    one finishes even past the total budget, so a search always scores at least one
    candidate unless every candidate fails. A candidate still inside a fold
    `GRACE_SECONDS` after the search saw the total budget spent, or after its own budget, is
    abandoned (its Spark job
    cancelled, which ends the worker process running it) and recorded as stopped, so the
    search returns the best candidate scored in time soon after its budget.
    ``extra_candidates`` (pipelines) come first.
    ``max_paths`` caps the number of paths searched: a larger plan contributes that many
    distinct paths drawn at random.
    Stopped and failing candidates are recorded with a NaN score and their reason.
    """
    started = time.time()
    X, y = indexable(X, y)
    rng = np.random.RandomState(SEED)
    scorer = make_scorer_of(scoring)
    splits = make_splits(cv, X, y)
    candidates = [
        Candidate(-1 - i, _step_names(p), {}, p, pipeline=p) for i, p in enumerate(extra_candidates)
    ]
    candidates += draw_candidates(stages, n_options, param_grid, rng, max_paths=max_paths)

    deadline = started + 60.0 * float(total_time)
    per_path_budget = 60.0 * float(time_per_pipeline)
    spent = {}
    scored = False
    queue = deque(candidates)
    records = {}
    running = {}  # future -> (start number, candidate, _Run)
    abandoned = False
    spent_at = None  # when the search saw its budget spent (performance counter)
    backend = make_backend(execution_platform)
    # the process-wide quieting is held here, by the thread running the search, for the
    # whole search: its workers leave it alone (see `quiet_fits`)
    quiet = quiet_fits()
    quiet.__enter__()
    try:
        while True:
            # until a candidate is scored, one runs at a time and must finish past the deadline
            while len(running) < (backend.parallelism if scored else 1):
                if scored and time.time() >= deadline:
                    break
                candidate = _next_candidate(queue, spent, per_path_budget)
                if candidate is None:
                    break
                limit = per_path_budget
                if candidate.path_id >= 0:
                    limit -= spent.get(candidate.path_id, 0.0)
                # its limit counts from before it is handed out, never from after its fit began
                handed_out = time.perf_counter()
                future = backend.submit(
                    candidate.pipeline, X, y, splits, scorer,
                    limit=limit, deadline=deadline, must_finish=not scored,
                )
                run = _Run(handed_out, limit, not scored)
                running[future] = (len(records) + len(running), candidate, run)
            if not running:
                break
            done, _ = wait(
                list(running),
                timeout=_wait_seconds(running.values(), deadline, spent_at),
                return_when=FIRST_COMPLETED,
            )
            for future in done:
                number, candidate, _ = running.pop(future)
                score, seconds, error = future.result()
                spent[candidate.path_id] = spent.get(candidate.path_id, 0.0) + seconds
                records[number] = (candidate, score, error)
                if error is None:
                    scored = True
                else:
                    LOGGER.debug("Candidate %s was not scored: %s", candidate.step_names, error)
            if spent_at is None and scored and time.time() >= deadline:
                spent_at = time.perf_counter()
            overdue = _overdue(running, spent_at)
            if overdue:
                for future, reason in overdue:
                    number, candidate, run = running.pop(future)
                    spent[candidate.path_id] = spent.get(candidate.path_id, 0.0) + (
                        time.perf_counter() - run.started
                    )
                    records[number] = (candidate, float("nan"), "stopped inside a fold: " + reason)
                backend.abandon([future for future, _ in overdue])
                abandoned = True
                LOGGER.warning(
                    "%d candidate pipeline(s) were still inside a fold when their time budget "
                    "(and a grace of %.1f s) was spent; they were abandoned with a NaN score.",
                    len(overdue),
                    GRACE_SECONDS,
                )
    except BaseException:
        # Ctrl-C or a failure: the running candidates are not waited for
        backend.interrupt(list(running))
        abandoned = True
        raise
    finally:
        quiet.__exit__(None, None, None)
        if abandoned:
            backend.close(wait=False)
        else:
            backend.close()
    ordered = [records[number] for number in sorted(records)]
    seconds = time.time() - started
    LOGGER.info(
        "The pipeline search scored %d of %d candidates (%d tried) in %.1f s.",
        sum(error is None for _, _, error in ordered),
        len(candidates),
        len(ordered),
        seconds,
    )
    return SearchResult(
        [c for c, _, _ in ordered],
        [score for _, score, _ in ordered],
        [error for _, _, error in ordered],
        len(candidates),
        backend.name,
        seconds,
    )
