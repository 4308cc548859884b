"""Random pipeline search over a stage plan, in-process or spread over a Spark session.

Every start-to-leaf path of the stage plan (one alternative per stage) is a candidate
pipeline. Each path is tried first with the settings the plan gives it, then with up to
``n_options - 1`` random parameter options drawn from the option table (or the caller's
parameter grid). Candidates are scored by cross-validation on the training rows, batch by
batch, until all are scored or the time budget (minutes) runs out.
"""

import itertools
import logging
import os
import shutil
import sys
import time
from dataclasses import dataclass, field

import numpy as np
from joblib import Parallel, delayed, parallel_config
from sklearn.base import clone
from sklearn.metrics import get_scorer
from sklearn.model_selection import KFold, check_cv, cross_validate
from sklearn.pipeline import Pipeline
from sklearn.utils import indexable
from sklearn.utils.validation import _num_samples

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries._series_input import quiet

LOGGER = logging.getLogger(__name__)

SINGLE_NODE_PLATFORM = "single_node_random_search"
DEFAULT_SCORING = "neg_mean_squared_error"
SEED = 42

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


@dataclass
class Candidate:
    """One candidate pipeline: a path of the stage plan with one parameter option."""

    path_id: int
    step_names: tuple
    params: dict
    pipeline: Pipeline = field(repr=False)


@dataclass
class SearchResult:
    """What a search found: candidates in evaluation order with their scores."""

    candidates: list
    scores: list
    errors: list
    number_of_combinations: int
    platform_used: str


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


def draw_candidates(stages, n_options, param_grid, rng):
    """Draw the candidates, ordered option round by option round over shuffled paths.

    Round 0 holds every path with the plan's own settings, so a short budget still visits
    many distinct pipelines; round r holds the r-th random option of every path that has one.
    """
    paths = enumerate_paths(stages)
    order = rng.permutation(len(paths))
    n_options = max(int(n_options), 1)
    per_path = []
    for path_id in order:
        path = paths[path_id]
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
                pipeline = clone(template).set_params(**options[round_index])
                candidates.append(Candidate(path_id, names, options[round_index], pipeline))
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


@quiet
def _cross_validate_quietly(pipeline, X, y, splits, scorer):
    """Cross-validate with warnings silenced; candidates run side by side in threads, so the
    silencing is the shared one that restores the caller's filters when the last call ends."""
    # A job pool inside a candidate (a multi-output wrapper's n_jobs) uses threads rather than
    # starting processes of its own.
    with parallel_config(backend="threading"):
        return cross_validate(pipeline, X, y, cv=splits, scoring=scorer, error_score="raise")


def evaluate_candidate(pipeline, X, y, splits, scorer):
    """Mean cross-validated score of a clone of ``pipeline``: (score, seconds, error)."""
    start = time.perf_counter()
    try:
        result = _cross_validate_quietly(clone(pipeline), X, y, splits, scorer)
        score = float(np.mean(result["test_score"]))
        error = None if np.isfinite(score) else "the cross-validated score is not finite"
    except Exception as exc:  # a failing candidate is recorded, the search goes on
        score, error = float("nan"), f"{type(exc).__name__}: {exc}"
    return score, time.perf_counter() - start, error


# ---------------------------------------------------------------------------------------
# Back-ends


class LocalBackend:
    """Evaluates a batch of candidates in this process, on a joblib thread pool."""

    name = SINGLE_NODE_PLATFORM

    def __init__(self, n_jobs=None):
        self.parallelism = max(1, n_jobs or (os.cpu_count() or 1))

    def evaluate(self, pipelines, X, y, splits, scorer):
        if self.parallelism == 1 or len(pipelines) == 1:
            return [evaluate_candidate(p, X, y, splits, scorer) for p in pipelines]
        return Parallel(n_jobs=min(self.parallelism, len(pipelines)), prefer="threads")(
            delayed(evaluate_candidate)(p, X, y, splits, scorer) for p in pipelines
        )


def _evaluate_shared(pipeline, shared):
    X, y, splits, scorer = shared
    return evaluate_candidate(pipeline, X, y, splits, scorer)


class SparkBackend:
    """Evaluates a batch of candidates as the tasks of one Spark job."""

    def __init__(self, session, name):
        self.session = session
        self.name = name
        self.context = session.sparkContext
        self.parallelism = max(1, int(self.context.defaultParallelism))
        self._shared = None

    def evaluate(self, pipelines, X, y, splits, scorer):
        if self._shared is None:
            self._shared = self.context.broadcast((X, y, splits, scorer))
        shared = self._shared
        rdd = self.context.parallelize(list(enumerate(pipelines)), numSlices=len(pipelines))
        pairs = rdd.map(lambda item: (item[0], _evaluate_shared(item[1], shared.value))).collect()
        results = [None] * len(pipelines)
        for index, result in pairs:
            results[index] = result
        return results

    def close(self):
        if self._shared is not None:
            try:
                self._shared.unpersist()
            except Exception:
                pass
            self._shared = None


def _java_available():
    java_home = os.environ.get("JAVA_HOME")
    if java_home and os.path.exists(os.path.join(java_home, "bin", "java")):
        return True
    return shutil.which("java") is not None


def spark_session():
    """The caller's active Spark session, or a new one from Spark's own configuration.

    Returns (session, None) or (None, reason) when PySpark or Java is missing or the
    session cannot be started. Without a configured master Spark runs a local master.
    """
    try:
        from pyspark.sql import SparkSession
    except ImportError as exc:
        return None, (
            f"PySpark is not installed ({exc}); install the extra 'spark' "
            "(pip install quilta_ts_libs[spark])"
        )
    active = SparkSession.getActiveSession()
    if active is not None:
        return active, None
    if not _java_available():
        return None, "Java was not found (no 'java' on PATH and no JAVA_HOME)"
    # Spark's local workers start "python3" unless told otherwise; use this interpreter.
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    import quilta_ts_libs

    package_root = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))
    python_path = os.pathsep.join(p for p in (package_root, os.environ.get("PYTHONPATH")) if p)
    try:
        session = (
            SparkSession.builder.appName("quilta-ts-libs-pipeline-search")
            .config("spark.executorEnv.PYTHONPATH", python_path)
            .config("spark.ui.enabled", "false")
            .config("spark.ui.showConsoleProgress", "false")
            .getOrCreate()
        )
    except Exception as exc:
        return None, f"the Spark session could not be started ({type(exc).__name__}: {exc})"
    return session, None


def make_backend(execution_platform):
    """The back-end for ``execution_platform``: Spark for Spark platforms, else in-process."""
    platform = "" if execution_platform is None else str(execution_platform)
    if "spark" in platform.lower() or execution_platform is None:
        session, reason = spark_session()
        if session is not None:
            return SparkBackend(session, platform or "spark_node_random_search")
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
):
    """Score candidate pipelines of ``stages`` by cross-validation on (X, y).

    ``total_time`` and ``time_per_pipeline`` are minutes: the search stops starting new
    batches when the total budget is spent, and a path whose options have used up the
    per-pipeline budget gets no further options. ``extra_candidates`` (pipelines) are
    scored first. At least one batch is always scored.
    """
    X, y = indexable(X, y)
    rng = np.random.RandomState(SEED)
    scorer = make_scorer_of(scoring)
    splits = make_splits(cv, X, y)
    candidates = [
        Candidate(-1 - i, _step_names(p), {}, p) for i, p in enumerate(extra_candidates)
    ]
    candidates += draw_candidates(stages, n_options, param_grid, rng)

    deadline = time.monotonic() + 60.0 * float(total_time)
    per_path_budget = 60.0 * float(time_per_pipeline)
    spent = {}
    backend = make_backend(execution_platform)
    explored, scores, errors = [], [], []
    queue = list(candidates)
    try:
        while queue:
            batch = []
            while queue and len(batch) < backend.parallelism:
                candidate = queue.pop(0)
                if spent.get(candidate.path_id, 0.0) < per_path_budget or candidate.path_id < 0:
                    batch.append(candidate)
            if not batch:
                break
            pipelines = [c.pipeline for c in batch]
            try:
                results = backend.evaluate(pipelines, X, y, splits, scorer)
            except Exception as exc:
                if isinstance(backend, LocalBackend):
                    raise
                LOGGER.warning(
                    "The Spark job of the pipeline search failed (%s: %s); the search goes "
                    "on in this process.",
                    type(exc).__name__,
                    exc,
                )
                backend.close()
                backend = LocalBackend()
                results = backend.evaluate(pipelines, X, y, splits, scorer)
            for candidate, (score, seconds, error) in zip(batch, results):
                spent[candidate.path_id] = spent.get(candidate.path_id, 0.0) + seconds
                explored.append(candidate)
                scores.append(score)
                errors.append(error)
                if error is not None:
                    LOGGER.debug("Candidate %s failed: %s", candidate.step_names, error)
            if time.monotonic() >= deadline:
                break
    finally:
        if isinstance(backend, SparkBackend):
            backend.close()
    return SearchResult(explored, scores, errors, len(candidates), backend.name)
