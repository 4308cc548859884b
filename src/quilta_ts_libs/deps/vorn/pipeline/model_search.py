"""Search over the candidate pipelines of a stage graph.

`ModelSearch` holds a stage graph (`VORNGraph`) whose start-to-leaf paths are candidate
pipelines and a parameter grid (`OptionSpace`). `execute` hands the paths and the grid to the
back-end of an execution type (in this process, on Spark, on a serverless executor, through an
optimiser, on Ray), keeps the best cross-validated pipeline of each path and then the best
overall; `execute_async` runs the same back-end in a child process. The winner is refitted,
predicts and scores through `fit`, `predict`, `predict_proba` and `score`.

Refusals ("Execution method not supported", "Multiple labels ...", "Model type not
supported") are ordinary exceptions (`ValueError`, `TypeError`), so the usual handlers see
them. A search in which no candidate finished raises `NoCandidateFinishedError`, whose message
counts the failures by kind and shows the first one. A search that fails, or whose execution
type is refused, leaves the object free for the next one.

`total_execution_time` (minutes) bounds every back-end: no candidate starts once it is spent
and running candidates stop before their next fold, so a search ends within about one
candidate's fit of its budget (plus the start of a cluster, and the refit of the winner). The
optimiser searches ("bayesian_search", "evolutionary_search", "zindel_search",
"hyperband_search") run the paths one after the other. `max_eval_time_minute` holds each
candidate inside its folds on every back-end that takes it (the bayesian search among them);
the evolutionary, zindel and hyperband searches take none, and hold a path to the budget less
a reserve for each path after it (a third of an equal share of the budget left when the path
begins), abandoning a trial inside its fold there, so that a slow path leaves the paths after
it their turn. Where a budget or a limit applies (the defaults give both), the optimiser
searches run each trial in a worker thread: a fit that needs the main thread (one that
installs a signal handler) fails there.
"""

import atexit
import collections
import copy
import logging
import multiprocessing
import numbers
import queue as queue_module
import traceback
import warnings
import weakref

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.vorn.pipeline import _named_scoring
from quilta_ts_libs.deps.vorn.pipeline.graph import VORNGraph
from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
from quilta_ts_libs.deps.vorn.utils import chain_tools
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType, verbosity_to_verbose_mapping
from quilta_ts_libs.deps.vorn.utils.data_utils import data_label_split
from quilta_ts_libs.utils.cores import usable_cpu_count

LOGGER = logging.getLogger(__name__)

_EXECUTION_TYPES = "quilta_ts_libs.deps.vorn.pipeline.execution_types"
_FUNCTIONAL = GraphType.Functional.value
_HALVING_TYPES = ("single_node_halving_complete_search", "single_node_halving_random_search")
_NOT_SUPPORTED = "Execution method not supported"
_ALREADY_STARTED = "The pipeline execution has already started."
_MULTIPLE_LABELS = (
    "Multiple labels: labels can be indicated by one of                 "
    "label column or label prefix"
)
# How long `get_result(block=True)` waits between checks that the child is still alive.
_POLL_SECONDS = 0.2
# How long `stop_execution` lets the child end its search's work before it is killed.
_END_SECONDS = 30.0


def _cpu_count():
    return usable_cpu_count()


_DEFAULT_N_JOBS = _cpu_count()

# Execution type -> (adapter, mode) of the search rows; `execute_async` lacks "dummy_search".
_SEARCH_ROWS = {
    "single_node_complete_search": ("_call_vorn_single_node_search", "exhaustive"),
    "single_node": ("_call_vorn_single_node_search", "exhaustive"),
    "single_node_random_search": ("_call_vorn_single_node_search", "random"),
    "spark_node_random_search": ("_call_spark_node_search", "random"),
    "spark_node_complete_search": ("_call_spark_node_search", "exhaustive"),
    "evolutionary_search": ("_call_evolutionary_search", "evolutionary"),
    "zindel_search": ("_call_zindel_search", "zindel"),
    "hyperband_search": ("_call_hyperband_search", "hyperband"),
    "bayesian_search": ("_call_bayesian_search", "bayesian"),
    "serverless_search": ("_call_serverless_search", "serverless"),
    "ray_search": ("_call_ray_search", "ray"),
    "dummy_search": ("_call_dummy_search", "dummy"),
}
_FUNCTIONAL_ROWS = {
    "single_node": "_call_vorn_single_node_functional_dag",
    "spark_node": "_call_vorn_spark_functional_dag",
}


# Child processes of running searches. They are not daemonic, since a back-end may start
# worker processes of its own; the ones still alive when the interpreter exits are ended.
_CHILDREN = weakref.WeakSet()


@atexit.register
def _end_children():
    for task in list(_CHILDREN):
        try:
            if task.is_alive():
                task.terminate()
                task.join(5)
        except Exception:  # the interpreter is exiting; nothing more can be done
            pass


class NoCandidateFinishedError(RuntimeError):
    """No candidate pipeline of a search finished with a score; the message counts the
    failures of the candidates by kind and shows the first one."""


def _no_winner_message(paths, scores, errors):
    from quilta_ts_libs.deps.vorn.pipeline.execution_types._path_search import failure_kind

    failures = [
        (index, text)
        for index, texts in enumerate(errors or [])
        for text in (texts or [])
    ]
    head = "No candidate pipeline finished: all %d path(s) of the search scored NaN." % len(
        scores
    )
    if not failures:
        return head + " The search back-end recorded no failure."
    kinds = collections.Counter(failure_kind(text) for _, text in failures)
    counts = ", ".join("%s: %d" % (kind, count) for kind, count in kinds.most_common())
    index, first = failures[0]
    try:
        name = " -> ".join(str(step[0]) for step in paths[index])
    except Exception:  # the path list is only used to name the path
        name = "?"
    return "%s %d candidate failure(s) by kind: %s. First failure, on path %d (%s): %s" % (
        head, len(failures), counts, index, name, first)


class SearchFailedError(RuntimeError):
    """The search in the child process of `execute_async` failed; the message holds the
    child's error and traceback."""


class _ChildFailure:
    """Queue item of a child process whose search raised."""

    def __init__(self, error):
        self.kind = type(error).__name__
        self.message = str(error)
        self.trace = traceback.format_exc()


def _run_in_child(search, adapter, arguments, result_queue):
    """Work of the child process: run the adapter on its copy of the search; a failure is
    put on the queue so that the caller's process learns of it."""
    try:
        getattr(search, adapter)(*arguments)
    except BaseException as error:  # reported to the parent, then the child ends
        result_queue.put(_ChildFailure(error))
        raise


# Attributes a back-end's result tuple fills, in order.
_RESULT = ("best_estimators", "best_scores", "number_of_combinations", "best_scores_std")
_SPARK_RESULT = _RESULT + ("best_fit_time", "best_score_time")
_JOB_RESULT = _RESULT + ("execution_time_for_best_estimators", "activations")
# The adapters whose back-ends put items of `_JOB_RESULT` on a queue (the others put items of
# `_RESULT`).
_JOB_ADAPTERS = ("_call_serverless_search", "_call_ray_search")


def _backend(module):
    """The blocking function and the queue function of a back-end module (imported now)."""
    import importlib

    name = module.rsplit(".", 1)[-1]
    loaded = importlib.import_module("%s.%s" % (_EXECUTION_TYPES, module))
    functions = {
        "vorn_single_node_transform": "vorn_single_node_transform",
        "vorn_spark_transform": "vorn_spark_transform",
        "hyperband_model_selection": "hyperband_search",
        "zindel_model_selection": "zindel_search",
        "evolutionary_model_selection": "evolutionary_search",
        "bayesian_model_selection": "bayesian_search",
    }
    blocking_name = functions.get(name, name)
    try:
        blocking = getattr(loaded, blocking_name)
        asynchronous = getattr(loaded, blocking_name + "_async")
    except AttributeError as exc:
        raise ImportError(
            "cannot import name %r from %r" % (exc.name, loaded.__name__), name=loaded.__name__
        ) from None
    return blocking, asynchronous


def _spark_context(evn_config, with_conf):
    """The Spark context of a search, or None (with a warning) when no Spark can run here.

    The configuration starts from the search's defaults (a local master on every core,
    workers on this interpreter) and takes every key of the "SparkConf" entry over them; the
    printed configuration hides the values of secret-looking keys.
    """
    from quilta_ts_libs.deps.vorn.pipeline.execution_types import _spark_context as helper

    reason = helper.missing_spark_reason()
    if reason is not None:
        _warn_fallback("Spark", reason)
        return None
    from pyspark import SparkConf, SparkContext

    from quilta_ts_libs.deps.vorn.utils.release_guard import check_pyspark_version

    check_pyspark_version()
    conf = SparkConf()
    for key, value in helper.default_settings().items():
        conf.set(key, value)
    settings = evn_config.get("SparkConf") if with_conf and "SparkConf" in evn_config else None
    if settings is not None:
        for key in settings:
            if key == "master":
                conf.setMaster(settings[key])
            else:
                conf.set(key, settings[key])
        print(helper.redacted_pairs(conf.getAll()))
    try:
        context = SparkContext.getOrCreate(conf=conf)
    except Exception as exc:
        _warn_fallback("Spark", "the Spark context could not be started (%s: %s)" % (
            type(exc).__name__, exc))
        return None
    return helper.prepare_context(context)


def _spark_running():
    """Whether a Spark context runs in this process (False without PySpark)."""
    try:
        from pyspark import SparkContext
    except ImportError:
        return False
    return getattr(SparkContext, "_active_spark_context", None) is not None


def _stop_spark(context):
    """Stops the Spark context `context` and the session built on it; a failing stop is
    logged (the search's results are in)."""
    try:
        from pyspark.sql import SparkSession

        session = getattr(SparkSession, "_instantiatedSession", None)
        if session is not None and session.sparkContext is context:
            session.stop()
        context.stop()
    except Exception as exc:  # noqa: BLE001
        LOGGER.warning("The Spark context that the search started did not stop cleanly (%s: %s).",
                       type(exc).__name__, exc)


def _warn_fallback(what, reason):
    message = "The %s search runs in this process instead: %s." % (what, reason)
    warnings.warn(message, RuntimeWarning, stacklevel=4)
    LOGGER.warning(message)


class ModelSearch(BaseEstimator, object):
    """Search of the best pipeline over the paths of a stage graph.

    Parameters
    ----------
    graphtype : value of a `GraphType` member, default ``GraphType.Default.value``
        Kind of stage graph: layered stages or chains of callables (``Functional``).

    Attributes
    ----------
    cv : int, splitter or iterable of folds, default 3
        Cross-validation of every candidate (`set_cross_validation`).
    scoring : str, callable or None
        Scorer of the candidates and of `score` (`set_scoring`).
    best_estimators, best_scores : list
        Per path of the graph, the best cross-validated pipeline and its mean score (NaN when
        no candidate of the path finished).
    best_estimator, best_score
        The winner over all paths and its score, set by `execute`.
    """

    SOURCE_NODE_LABEL = "Start"

    def __init__(self, graphtype=GraphType.Default.value):
        self.number_of_combinations = 0
        self.pipeline_id = chain_tools.create_pipeline_id()
        self.cv = 3
        self.groups = None
        self.best_score = None
        self.best_estimator = None
        self.scoring = None
        self.best_estimators = None
        self.best_scores = None
        self.best_scores_std = None
        self.best_fit_time = None
        self.best_score_time = None
        self.execution_time_for_best_estimators = None
        self.activations = None
        self._path_errors = None  # per path, the failure texts of its candidates
        self.time_column = None
        self.id_column = None
        self.label_column = None
        self.label_prefix = None
        self.param_grid = OptionSpace(gridtype="empty")
        self._cross_val_score = None
        self._pipeline_type = Pipeline
        self._pipeline_init_param = {}
        self.graphtype = graphtype
        self._vorngraph = VORNGraph(graphtype=graphtype)
        self._evn_config = {}
        self.single_node_n_jobs = None
        self._execution_states = {-1: "not started", 0: "started", 1: "completed"}
        self._current_execution_state = -1

    # --- Pickling: the child-process handles stay with the process that owns them ----------

    def __getstate__(self):
        state = super().__getstate__()
        state = dict(state)
        state.pop("_task", None)
        state.pop("_result_queue", None)
        return state

    @property
    def _is_execution_finished(self):
        """Label of the execution state: "not started", "started" or "completed"."""
        return self._execution_states[self._current_execution_state]

    # --- Configuration ----------------------------------------------------------------------

    def add_input_meta_data(
        self, time_column=None, id_column=None, label_column=None, label_prefix=None
    ):
        """Name the time, id and target columns of a single input table.

        Parameters
        ----------
        time_column, id_column : str or None
            Columns dropped from X before fitting, predicting and scoring.
        label_column : str or None
            Column taken out of X as the target when no `y` is given.
        label_prefix : str or None
            Prefix of the target columns (several targets); cannot be combined with a `y` or a
            `label_column` target, which raises ``ValueError`` at the search.
        """
        self.time_column = time_column
        self.id_column = id_column
        self.label_column = label_column
        self.label_prefix = label_prefix

    def set_cross_validation(self, obj):
        """Cross-validate the candidates with `obj`: a fold count, a splitter or a list of
        (train, test) index pairs."""
        self.cv = obj

    def set_cross_val_score(self, cross_val_score):
        """Use the callable `cross_val_score` in place of scikit-learn's to score a candidate."""
        self._cross_val_score = cross_val_score

    def set_pipeline_type_for_path(self, pipeline_type):
        """Build every path as an instance of `pipeline_type` (scikit-learn's `Pipeline` by
        default)."""
        self._pipeline_type = pipeline_type

    def set_pipeline_init_param_for_path(self, pipeline_init_param):
        """Keyword arguments (dict) passed to the pipeline type with the steps of each path."""
        self._pipeline_init_param = pipeline_init_param

    def set_groups(self, groups):
        """Group label of each row for group-aware splitters; its length must equal the rows
        of X at the search, else ``ValueError``."""
        self.groups = groups

    def set_scoring(self, scoring):
        """Rank the candidates and score the winner with `scoring`: a scikit-learn scorer
        name or a callable ``scorer(estimator, X, y)``; greater is better.

        A name scores the window pipelines of the time-series searches on their windows, as
        their default scorer does: a `Forecaster`'s forecasts against the horizons of its
        target columns, a `Classifier`'s labels against those its windowing step takes out of
        X. `execute` refuses, before the first candidate, a name that cannot score the
        candidates (``ValueError`` naming those that can)."""
        self.scoring = scoring

    def _candidate_scoring(self):
        """The scorer the back-ends get: `scoring`, a scikit-learn name on window pipelines
        turned into its metric on their windows."""
        return _named_scoring.candidate_scoring(self.scoring, self._pipeline_type)

    def _check_scoring(self, X, y):
        """Refuse, before the first candidate, a scorer name that cannot score the
        candidates on X and y (``ValueError`` naming those that can)."""
        _named_scoring.check_named_scoring(self, X, y)

    def _label_free_scorings(self):
        """Names of the scorings that grade this search's candidates without true values."""
        return []

    def set_best_estimator(self, obj):
        """Use the fitted or unfitted pipeline `obj` as the winner; its score is cleared."""
        self.best_estimator = obj
        self.best_score = None

    def set_param_grid(self, obj):
        """Use the `OptionSpace` `obj` as the parameter grid of the next search."""
        self.param_grid = obj

    def get_best_estimator(self):
        """The winning pipeline, or None before a search."""
        return self.best_estimator

    def set_stages(self, stages):
        """Set the candidate steps of every stage; the graph and its paths are rebuilt."""
        self._vorngraph.set_stages(stages)

    def create_graph(self):
        """Deprecated: the location of a PNG picture of the stage graph."""
        warnings.simplefilter("always", DeprecationWarning)
        warnings.warn(
            "create_graph() method is deprecated. Use vorngraph.asimage() instead",
            DeprecationWarning,
            stacklevel=2,
        )
        return self._vorngraph.asimage()

    def set_environment_config(self, evn_conf):
        """Settings of the back-ends (dict): "SparkConf" entries for a Spark context and
        "TUNING_PARAM" (its "n_jobs" overrides the in-process worker count)."""
        self._evn_config = evn_conf

    @property
    def paths(self):
        """Start-to-leaf paths of the stage graph: lists of (name, step) pairs."""
        return self._vorngraph.paths

    @property
    def vorngraph(self):
        """The stage graph (`VORNGraph`)."""
        return self._vorngraph

    @property
    def stages(self):
        """The stages of the graph: lists of (name, step) options."""
        return self._vorngraph.stages

    # --- Reports ------------------------------------------------------------------------------

    def summary(self, enable_param_grid=False, is_auto=False):
        """Counts of the search space: stages, options, paths, pipelines (and settings).

        Parameters
        ----------
        enable_param_grid : bool, default False
            Also count the pipelines times the parameter combinations of the grid
            ("total_pipelines_with_parameter_instantaneous").
        is_auto : bool, default False
            Count the pipelines as if every stage but the last could be skipped.

        Returns
        -------
        dict
            "total_stage", "total_nodes", "total_paths", "total_pipelines" (and the grid
            count).
        """
        stages = self._vorngraph.stages
        result = {"total_stage": len(stages)}
        nodes, product = 0, 1
        for index, stage in enumerate(stages):
            nodes += len(stage)
            if index < result["total_stage"] - 1:
                product *= len(stage) + 1
            else:
                product *= len(stage)
        result["total_nodes"] = nodes
        result["total_paths"] = len(self._vorngraph.paths)
        result["total_pipelines"] = product if is_auto else result["total_paths"]
        if enable_param_grid:
            count = 0
            if self.param_grid:
                grids = chain_tools.gen_pipeline_and_grid(self.paths, self.param_grid)[1]
                for grid in grids:
                    if not grid:
                        count += 1
                        continue
                    combinations = 1
                    for values in grid.values():
                        if len(values) > 0:
                            combinations *= len(values)
                    count += combinations
            result["total_pipelines_with_parameter_instantaneous"] = count
        return result

    # --- Column roles -------------------------------------------------------------------------

    def _specialdatatransforms(self, X, y):
        """Apply the column roles: drop the time and id columns, take the target out of X."""
        if self.time_column is not None and self.time_column in X.columns:
            X = X.drop(self.time_column, axis=1)
        if self.id_column is not None and self.id_column in X.columns:
            X = X.drop(self.id_column, axis=1)
        if self.label_column is not None and self.label_column in X.columns:
            if y is None:
                y = X[self.label_column]
            X = X.drop(self.label_column, axis=1)
        if self.label_prefix is not None:
            if y is not None:
                raise ValueError(_MULTIPLE_LABELS)
            X, y = data_label_split(X, self.label_prefix)
        return X, y

    # --- All paths ---------------------------------------------------------------------------

    def run_fit_on_all_paths(self, X, y=None):
        """Refit every best one-step pipeline on X and y; returns the fitted steps.

        Raises ``Exception`` before a search, or when a best pipeline has more than one step.
        """
        if not self.best_estimators:
            raise Exception("best_estimators not found. Please execute the pipeline.")
        answer = []
        LOGGER.debug(str(self.best_estimators))
        for estimator in self.best_estimators:
            if len(estimator.steps) > 1:
                raise Exception("Pipeline with only one layer supported.")
            estimator.fit(X, y)
            for step in estimator.steps:
                LOGGER.debug("appending %s", str(step))
                answer.append(step[1])
        return answer

    # --- Asynchronous search ----------------------------------------------------------------

    def execute_async(
        self,
        X,
        y=None,
        exectype="single_node_complete_search",
        n_jobs=_DEFAULT_N_JOBS,
        pre_dispatch="2*n_jobs",
        verbosity="low",
        param_grid=None,
        num_option_per_pipeline=10,
        max_eval_time_minute=2,
        upload_data=True,
        random_state=None,
        total_execution_time=10,
    ):
        """Start the search in a child process (spawned, on a copy of this object) and return.

        Without `param_grid` the search gets a new empty grid. Follow it with `get_result`;
        end it with `stop_execution`. Raises ``RuntimeError`` while a search of this object
        is under way and ``ValueError`` for an execution type it does not run.

        Parameters
        ----------
        X : DataFrame or array-like
            Training rows. With column roles set by `add_input_meta_data` the time and id
            columns are dropped and the target is taken out of a table.
        y : array-like or None
            Targets, one per row of X; None when the target comes from X or for a label-free
            search.
        exectype : str, default "single_node_complete_search"
            Back-end: "single_node_complete_search" (or "single_node"),
            "single_node_random_search", "spark_node_complete_search",
            "spark_node_random_search", "bayesian_search", "evolutionary_search",
            "zindel_search", "hyperband_search", "serverless_search", "ray_search".
        n_jobs : int, default the number of cores
            Parallel workers of an in-process search.
        pre_dispatch : str or int, default "2*n_jobs"
            Jobs dispatched ahead, as in scikit-learn's searches.
        verbosity : {"low", "medium", "high"}
            How much is logged.
        param_grid : OptionSpace or None
            Parameter grid keyed ``<step>__<param>``.
        num_option_per_pipeline : int, default 10
            Parameter settings tried per path by the random and optimiser searches.
        max_eval_time_minute : int or float, default 2
            Limit of one candidate's cross-validation, in minutes; a candidate still inside a
            fold at the limit is abandoned with a NaN score. Not passed to
            "evolutionary_search", "zindel_search" and "hyperband_search", which keep to
            `total_execution_time` alone, leaving each later path a reserve of it. Where a
            budget or a limit applies, the optimiser searches run each trial in a worker
            thread, so a fit that needs the main thread fails there.
        upload_data : bool, default True
            Serverless search only: write the data once to a private temporary directory
            that the jobs read (else the data travel with each job).
        random_state : int or None
            Seed of the random and optimiser searches.
        total_execution_time : int or float, default 10
            Budget of the whole search in minutes, -1 for none; must not be less than
            `max_eval_time_minute`.
        """
        exectype = self._settled_exectype(exectype)
        row = self._dispatch_row(exectype, asynchronous=True)
        if param_grid is None:
            param_grid = OptionSpace(gridtype="empty")
        prepared = self._pre_exec(
            X, y, exectype, verbosity, param_grid, max_eval_time_minute, total_execution_time
        )
        if prepared is None:
            raise RuntimeError(_ALREADY_STARTED)
        try:
            X, y = prepared
            self._end_child()
            context = multiprocessing.get_context("spawn")
            result_queue = context.Queue()
            adapter, mode = row
            if mode is None:
                arguments = (X, param_grid, total_execution_time, result_queue)
            else:
                arguments = [
                    X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                    max_eval_time_minute, random_state, total_execution_time, verbosity,
                ]
                if adapter == "_call_serverless_search":
                    arguments.append(upload_data)
                arguments = tuple(arguments) + (result_queue,)
            task = context.Process(
                target=_run_in_child, args=(self, adapter, arguments, result_queue)
            )
            task.start()
            _CHILDREN.add(task)
            self._async_result = _JOB_RESULT if adapter in _JOB_ADAPTERS else _RESULT
        except BaseException:
            self._current_execution_state = -1
            raise
        self._result_queue = result_queue
        self._task = task

    def get_result(self, block=False, verbosity="low"):
        """The best pair once the search is complete, a partial item while it runs, or None.

        With `block` it waits for the next item while the child process lives; when the child
        has ended without a complete result it raises ``SearchFailedError``. A failure of the
        search in the child is raised here as ``SearchFailedError`` too, and a complete result
        without a finished candidate as `NoCandidateFinishedError`.
        """
        result = None
        label = self._is_execution_finished
        if label == "started":
            result_queue = getattr(self, "_result_queue", None)
            if not result_queue:
                raise RuntimeError(
                    "No asynchronous search of this object is running; use execute_async."
                )
            item = self._take(result_queue, block)
            if isinstance(item, _ChildFailure):
                self._end_child()
                self._current_execution_state = -1
                raise SearchFailedError(
                    "The search failed in its process: %s: %s\n%s"
                    % (item.kind, item.message, item.trace)
                )
            result = item
            if item and item[0]:
                # every value of the item, as `execute` stores the back-end's result
                for name, value in zip(getattr(self, "_async_result", _RESULT), item):
                    setattr(self, name, value)
                self._path_errors = getattr(item, "errors", None)
                if len(self.best_scores) == len(self._vorngraph.paths):
                    self._current_execution_state = 1
                    try:
                        self._post_exec(verbosity)
                    except NoCandidateFinishedError:
                        self._end_child()
                        self._current_execution_state = -1
                        raise
                    return self.best_estimator, self.best_score
        elif label == "completed":
            LOGGER.warning("The pipeline execution has finished.")
            return self.best_estimator, self.best_score
        else:
            LOGGER.warning("The pipeline execution has not started.")
        return result

    def _take(self, result_queue, block):
        if not block:
            try:
                return result_queue.get(block=False)
            except queue_module.Empty:
                return None
        task = getattr(self, "_task", None)
        while True:
            try:
                return result_queue.get(timeout=_POLL_SECONDS)
            except queue_module.Empty:
                if task is None or not task.is_alive():
                    break
        try:  # an item put just before the child ended
            return result_queue.get(timeout=_POLL_SECONDS)
        except queue_module.Empty:
            pass
        self._current_execution_state = -1
        raise SearchFailedError(
            "The search process ended (exit code %s) without a complete result."
            % (None if task is None else task.exitcode)
        )

    def stop_execution(self):
        """End the child process of a running search and the search's work with it (the worker
        processes of a serverless search, its staged data); the object can start a new
        search."""
        if getattr(self, "_task", None) is None:
            return None
        self._end_child()
        if self._current_execution_state == 0:
            self._current_execution_state = -1
        return None

    def _end_child(self):
        task = getattr(self, "_task", None)
        if task is not None:
            if task.is_alive():
                # the child ends its search's own work (worker processes, staged data) first
                task.terminate()
                task.join(_END_SECONDS)
                if task.is_alive():
                    task.kill()
            task.join()
            task.close()
        result_queue = getattr(self, "_result_queue", None)
        if result_queue is not None:
            result_queue.close()
            result_queue.cancel_join_thread()
        self._task = None
        self._result_queue = None

    def __del__(self):
        try:
            task = self.__dict__.get("_task")
            if task is not None and task.is_alive():
                task.terminate()
        except Exception:
            pass

    # --- Best results -------------------------------------------------------------------------

    def get_best_results(self, best_estimators, best_scores):
        """(deep copy of the best estimator, its score); NaN scores never win, the first of
        equal scores wins; (None, None) when every score is NaN."""
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # every score NaN: no winner
            best = np.nanmax(np.asarray(best_scores, dtype=float))
        if np.isnan(best):
            return None, None
        for position, score in enumerate(best_scores):
            if score == best:
                return copy.deepcopy(best_estimators[position]), best_scores[position]
        return None, None

    # --- Synchronous search -------------------------------------------------------------------

    def _settled_exectype(self, exectype):
        if exectype in _HALVING_TYPES:
            import sklearn
            from packaging import version

            if version.parse(sklearn.__version__) < version.parse("0.24.2"):
                LOGGER.warning(
                    "exectype=`%s` not supported for sklearn version lower than 0.24.2. "
                    "Changing to exectype=`single_node_complete_search`." % exectype
                )
                return "single_node_complete_search"
        return exectype

    def _dispatch_row(self, exectype, asynchronous=False):
        """(adapter, mode) for `exectype`; mode None for the functional-graph rows."""
        if exectype in _FUNCTIONAL_ROWS and self._vorngraph.graphtype == _FUNCTIONAL:
            return _FUNCTIONAL_ROWS[exectype], None
        if exectype in _SEARCH_ROWS and not (asynchronous and exectype == "dummy_search"):
            return _SEARCH_ROWS[exectype]
        raise ValueError(_NOT_SUPPORTED)

    def _pre_exec(
        self, X, y, exectype, verbosity, param_grid, max_eval_time_minute, total_execution_time
    ):
        """Check and prepare a search; returns the prepared (X, y), or None when a search of
        this object is already under way (the object is then left unchanged)."""
        if self._is_execution_finished == "started":
            LOGGER.warning(_ALREADY_STARTED)
            return None
        self.best_estimators = []
        self.best_estimator = None
        self.best_scores = []
        self.best_scores_std = []
        self.best_score = None
        self.number_of_combinations = 0
        self._path_errors = None
        self.param_grid = param_grid
        self._current_execution_state = 0
        try:
            return self._prepare(
                X, y, exectype, verbosity, max_eval_time_minute, total_execution_time
            )
        except BaseException:
            # nothing runs: the object is free for the next search
            self._current_execution_state = -1
            raise

    def _prepare(self, X, y, exectype, verbosity, max_eval_time_minute, total_execution_time):
        if total_execution_time != -1 and total_execution_time < max_eval_time_minute:
            raise ValueError(
                "total_execution_time={} is less than the max_eval_time_minute={}".format(
                    total_execution_time, max_eval_time_minute
                )
            )
        X, y = self._specialdatatransforms(X, y)
        if self.groups is not None and _num_rows(X) != len(self.groups):
            raise ValueError(
                "Inconsistent number of samples in groups. It should be equal to number of "
                "samples in X."
            )
        if self._vorngraph.graphtype != _FUNCTIONAL:  # a functional graph is not scored
            self._check_scoring(X, y)
        tuning = self._evn_config["TUNING_PARAM"] if "TUNING_PARAM" in self._evn_config else {}
        if "n_jobs" in tuning:
            self.single_node_n_jobs = tuning["n_jobs"]
            LOGGER.info("*****We reset n_jobs to evn_config[TUNING_PARAM][n_jobs]:*****")
        if verbosity == "high":
            LOGGER.info("*****All pipeline paths in the graph are:*****")
            chain_tools.print_paths(self._vorngraph.paths)
        if exectype == "serverless_search":
            from quilta_ts_libs.deps.vorn.pipeline.utils.corvena_helper import (
                replace_vorn_classes,
            )

            self.set_stages(replace_vorn_classes(self.stages))
        if self.stages:
            for step in self.stages[-1]:
                if type(step) is list:
                    continue
                estimator = step[1]
                if not hasattr(estimator, "get_params"):
                    continue  # a plain callable of a functional graph has no parameters
                params = estimator.get_params()
                if "base_learner" in params:
                    base_learner = params["base_learner"]
                    if "verbose" in base_learner.get_params():
                        base_learner.set_params(verbose=verbosity_to_verbose_mapping(verbosity))
        return X, y

    def _post_exec(self, verbosity):
        """Complete the object after a back-end returned: pick the winner and log it. Raises
        `NoCandidateFinishedError` when the back-end scored no path."""
        self._current_execution_state = 1
        if verbosity in ("medium", "high"):
            if self.label_column is not None:
                LOGGER.info("VORN pipeline execution for target: %s", self.label_column)
            chain_tools.print_estimators_and_scores(self.best_estimators, self.best_scores)
        if self.best_scores and all(_is_nan(score) for score in self.best_scores):
            raise NoCandidateFinishedError(_no_winner_message(
                self._vorngraph.paths, self.best_scores, getattr(self, "_path_errors", None)))
        if self.best_scores:
            self.best_estimator, self.best_score = self.get_best_results(
                self.best_estimators, self.best_scores
            )
        if not LOGGER.isEnabledFor(logging.INFO):
            return None
        if self.best_estimator:
            fields = dict(self.__dict__)
            fields["plstring"] = chain_tools.get_pipeline_str(self.best_estimator)
            fields["number_of_paths"] = len(self._vorngraph.paths)
            if self.label_column is not None:
                message = (
                    "The best estimator for all {number_of_paths} pipeline paths\n"
                    + " " * 20
                    + "for target {label_column} is: {plstring} with a\n"
                    + " " * 20
                    + "score of {best_score}"
                )
            else:
                message = (
                    "The best estimator for all {number_of_paths} pipeline paths \n"
                    + " " * 20
                    + "is: {plstring} with a score of {best_score}"
                )
            LOGGER.info(message.format(**fields))
        else:
            LOGGER.info("No best estimator found (or set).")
        return None

    def _store(self, result, names):
        """Set the result attributes `names` from a back-end's result tuple, in order; a result
        of another length changes nothing."""
        values = tuple(result)
        if len(values) != len(names):
            raise ValueError(
                "expected %d values from the search back-end, got %d" % (len(names), len(values))
            )
        for name, value in zip(names, values):
            setattr(self, name, value)
        # the failures of each path's candidates, when the back-end reports them
        self._path_errors = getattr(result, "errors", None)

    # --- Adapters: single node, Spark, serverless --------------------------------------------

    def _call_vorn_single_node_functional_dag(
        self, X, param_grid, total_execution_time, result_queue=None
    ):
        blocking, asynchronous = _backend("exploration.vorn_single_node_transform")
        paths = self._vorngraph.paths
        if not result_queue:
            result = blocking(
                X, paths=paths, param_grid=param_grid, total_execution_time=total_execution_time
            )
            self._store(result, _RESULT)
        else:
            asynchronous(
                X, paths=paths, param_grid=param_grid, total_execution_time=total_execution_time,
                result_out=result_queue,
            )

    def _call_vorn_spark_functional_dag(
        self, X, param_grid, total_execution_time, result_queue=None
    ):
        blocking, asynchronous = _backend("exploration.vorn_spark_transform")
        context = _spark_context(self._evn_config, with_conf=False)
        paths = self._vorngraph.paths
        if not result_queue:
            result = blocking(
                X, context, paths=paths, param_grid=param_grid,
                total_execution_time=total_execution_time,
            )
            self._store(result, _RESULT)
        else:
            asynchronous(
                X, context, paths=paths, param_grid=param_grid,
                total_execution_time=total_execution_time, result_queue=result_queue,
            )

    def _call_vorn_single_node_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        blocking, asynchronous = _backend("vorn_single_node_search")
        if self.single_node_n_jobs is not None:
            n_jobs = self.single_node_n_jobs
        values = (
            param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, self._vorngraph.paths,
            self.cv, self._candidate_scoring(), mode, self.groups, max_eval_time_minute,
            random_state,
            total_execution_time, self._pipeline_type, self._pipeline_init_param, verbosity,
            self._evn_config,
        )
        if not result_queue:
            names = (
                "param_grid", "num_option_per_pipeline", "n_jobs", "pre_dispatch", "paths",
                "cv", "scorer", "mode", "groups", "max_eval_time_minute", "random_state",
                "total_execution_time", "pipeline_type", "pipeline_init_param", "verbosity",
                "evn_config",
            )
            result = blocking(X, y, **dict(zip(names, values)))
            self._store(result, _RESULT)
        else:
            asynchronous(X, y, *values, result_queue)

    def _call_spark_node_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        blocking, asynchronous = _backend("vorn_spark_search")
        # A context running before the search is the caller's and stays; one the search
        # starts is stopped when the search ends, however it ends.
        started = not _spark_running()
        context = _spark_context(self._evn_config, with_conf=True)
        try:
            if verbosity == "high":
                LOGGER.info(
                    "*****exectype is spark_node_random_search. vorn_spark_search being invoked*****"
                )
            arguments = dict(
                sc=context, param_grid=param_grid, num_option_per_pipeline=num_option_per_pipeline,
                paths=self._vorngraph.paths, cv=self.cv, scorer=self._candidate_scoring(),
                max_eval_time_minute=max_eval_time_minute, mode=mode, groups=self.groups,
                cross_val_score=self._cross_val_score, pipeline_type=self._pipeline_type,
                pipeline_init_param=self._pipeline_init_param, random_state=random_state,
                verbosity=verbosity, evn_config=self._evn_config,
                total_execution_time=total_execution_time,
            )
            if not result_queue:
                result = blocking(X, y, **arguments)
                self._store(result, _SPARK_RESULT)
            else:
                asynchronous(X, y, result_queue=result_queue, **arguments)
        finally:
            if started and context is not None:
                _stop_spark(context)

    def _call_serverless_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, upload_data,
        result_queue=None,
    ):
        blocking, asynchronous = _backend("vorn_corvena_search")
        arguments = dict(
            param_grid=param_grid, num_option_per_pipeline=num_option_per_pipeline,
            paths=self._vorngraph.paths, cv=self.cv, scorer=self._candidate_scoring(),
            max_eval_time_minute=max_eval_time_minute, mode="random", groups=self.groups,
            cross_val_score=self._cross_val_score, evn_config=self._evn_config,
            upload_data=upload_data, random_state=random_state, verbosity=verbosity,
            pipeline_type=self._pipeline_type, pipeline_init_param=self._pipeline_init_param,
            total_execution_time=total_execution_time,
        )
        if not result_queue:
            result = blocking(X, y, **arguments)
            self._store(result, _JOB_RESULT)
        else:
            asynchronous(X, y, result_queue=result_queue, **arguments)

    # --- Adapters: optimisers, Ray, dummy -----------------------------------------------------

    def _optimiser(self, module, X, y, param_grid, num_option_per_pipeline, n_jobs,
                   pre_dispatch, max_eval_time_minute, random_state, verbosity, result_queue,
                   total_execution_time, with_time_limit=False):
        blocking, asynchronous = _backend(module)
        arguments = dict(
            param_grid=param_grid, paths=self._vorngraph.paths, cv=self.cv,
            scorer=self._candidate_scoring(), pre_dispatch=pre_dispatch, n_jobs=n_jobs,
            num_option_per_pipeline=num_option_per_pipeline,
        )
        if with_time_limit:
            arguments["max_eval_time_minute"] = max_eval_time_minute
        # The kind of pipeline a path becomes (a forecaster, a detector, ...), the search's
        # budget and the groups of the rows reach the optimisers as they reach every other
        # back-end.
        arguments.update(random_state=random_state, verbosity=verbosity,
                         pipeline_type=self._pipeline_type,
                         pipeline_init_param=self._pipeline_init_param,
                         total_execution_time=total_execution_time, groups=self.groups)
        if not result_queue:
            result = blocking(X, y, **arguments)
            self._store(result, _RESULT)
        else:
            asynchronous(X, y, result_queue=result_queue, **arguments)

    def _ray_protocol(self, module, X, y, param_grid, num_option_per_pipeline,
                      max_eval_time_minute, random_state, total_execution_time, verbosity,
                      result_queue):
        blocking, asynchronous = _backend(module)
        arguments = dict(
            total_execution_time=total_execution_time, param_grid=param_grid,
            num_option_per_pipeline=num_option_per_pipeline, paths=self._vorngraph.paths,
            cv=self.cv, scorer=self._candidate_scoring(),
            max_eval_time_minute=max_eval_time_minute,
            mode="random", groups=self.groups, cross_val_score=self._cross_val_score,
            evn_config=self._evn_config, random_state=random_state, verbosity=verbosity,
            pipeline_type=self._pipeline_type, pipeline_init_param=self._pipeline_init_param,
        )
        if not result_queue:
            result = blocking(X, y, **arguments)
            self._store(result, _JOB_RESULT)
        else:
            asynchronous(X, y, result_queue=result_queue, **arguments)

    def _call_evolutionary_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._optimiser("evolutionary_model_selection", X, y, param_grid,
                        num_option_per_pipeline, n_jobs, pre_dispatch, max_eval_time_minute,
                        random_state, verbosity, result_queue, total_execution_time)

    def _call_zindel_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._optimiser("zindel_model_selection", X, y, param_grid, num_option_per_pipeline,
                        n_jobs, pre_dispatch, max_eval_time_minute, random_state, verbosity,
                        result_queue, total_execution_time)

    def _call_hyperband_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._optimiser("hyperband_model_selection", X, y, param_grid,
                        num_option_per_pipeline, n_jobs, pre_dispatch, max_eval_time_minute,
                        random_state, verbosity, result_queue, total_execution_time)

    def _call_bayesian_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._optimiser("bayesian_model_selection", X, y, param_grid, num_option_per_pipeline,
                        n_jobs, pre_dispatch, max_eval_time_minute, random_state, verbosity,
                        result_queue, total_execution_time, with_time_limit=True)

    def _call_ray_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._ray_protocol("vorn_ray_search", X, y, param_grid, num_option_per_pipeline,
                           max_eval_time_minute, random_state, total_execution_time, verbosity,
                           result_queue)

    def _call_dummy_search(
        self, X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
        max_eval_time_minute, random_state, total_execution_time, verbosity, result_queue=None,
    ):
        self._ray_protocol("vorn_dummy_search", X, y, param_grid, num_option_per_pipeline,
                           max_eval_time_minute, random_state, total_execution_time, verbosity,
                           result_queue)

    def _call_custom_search(self):
        return None

    # --- Synchronous front end ----------------------------------------------------------------

    def execute(
        self,
        X,
        y=None,
        exectype="single_node_complete_search",
        n_jobs=_DEFAULT_N_JOBS,
        pre_dispatch="2*n_jobs",
        verbosity="low",
        param_grid=None,
        num_option_per_pipeline=10,
        max_eval_time_minute=2,
        upload_data=True,
        random_state=None,
        total_execution_time=10,
    ):
        """Run the search of `exectype` in this thread; returns (best pipeline, its score).

        For a functional graph with "single_node" or "spark_node" it returns the per-path
        lists (values, scores) instead. Without `param_grid` the search gets a new empty grid.
        `total_execution_time` (minutes, -1 for none) bounds the search on every back-end; a
        terminal shows a progress bar over the paths. Raises ``RuntimeError`` while a search
        of this object is under way, ``ValueError`` for an execution type it does not run and
        `NoCandidateFinishedError` when no candidate finished; a failed search leaves the
        object free.

        Parameters
        ----------
        X : DataFrame or array-like
            Training rows. With column roles set by `add_input_meta_data` the time and id
            columns are dropped and the target is taken out of a table.
        y : array-like or None
            Targets, one per row of X; None when the target comes from X or for a label-free
            search.
        exectype : str, default "single_node_complete_search"
            Back-end: "single_node_complete_search" (or "single_node"),
            "single_node_random_search", "spark_node_complete_search",
            "spark_node_random_search", "bayesian_search", "evolutionary_search",
            "zindel_search", "hyperband_search", "serverless_search", "ray_search",
            "dummy_search"; "single_node" and "spark_node" for a functional graph.
        n_jobs : int, default the number of cores
            Parallel workers of an in-process search.
        pre_dispatch : str or int, default "2*n_jobs"
            Jobs dispatched ahead, as in scikit-learn's searches.
        verbosity : {"low", "medium", "high"}
            How much is logged.
        param_grid : OptionSpace or None
            Parameter grid keyed ``<step>__<param>``.
        num_option_per_pipeline : int, default 10
            Parameter settings tried per path by the random and optimiser searches.
        max_eval_time_minute : int or float, default 2
            Limit of one candidate's cross-validation, in minutes; a candidate still inside a
            fold at the limit is abandoned with a NaN score. Not passed to
            "evolutionary_search", "zindel_search" and "hyperband_search", which keep to
            `total_execution_time` alone, leaving each later path a reserve of it. Where a
            budget or a limit applies, the optimiser searches run each trial in a worker
            thread, so a fit that needs the main thread fails there.
        upload_data : bool, default True
            Serverless search only: write the data once to a private temporary directory
            that the jobs read (else the data travel with each job).
        random_state : int or None
            Seed of the random and optimiser searches.
        total_execution_time : int or float, default 10
            Budget of the whole search in minutes, -1 for none; must not be less than
            `max_eval_time_minute`.

        Returns
        -------
        (best_estimator, best_score)
            A deep copy of the best path's pipeline and its mean cross-validated score.
        """
        exectype = self._settled_exectype(exectype)
        adapter, mode = self._dispatch_row(exectype)
        if param_grid is None:
            param_grid = OptionSpace(gridtype="empty")
        prepared = self._pre_exec(
            X, y, exectype, verbosity, param_grid, max_eval_time_minute, total_execution_time
        )
        if prepared is None:
            raise RuntimeError(_ALREADY_STARTED)
        X, y = prepared
        try:
            if mode is None:
                getattr(self, adapter)(X, param_grid, total_execution_time)
                return self.best_estimators, self.best_scores
            arguments = [
                X, y, param_grid, num_option_per_pipeline, n_jobs, pre_dispatch, mode,
                max_eval_time_minute, random_state, total_execution_time, verbosity,
            ]
            if adapter == "_call_serverless_search":
                arguments.append(upload_data)
            getattr(self, adapter)(*arguments)
            self._post_exec(verbosity)
        except BaseException:
            self._current_execution_state = -1
            raise
        return self.best_estimator, self.best_score

    def get_best_model(self):
        """Deprecated alias of `get_best_estimator`."""
        LOGGER.warning("Deprecated: Instead of this use get_best_estimator method.")
        return self.best_estimator

    def get_best_score(self):
        """Score of the winner, or None."""
        return self.best_score

    def set_best_model(self, pipeline):
        """Deprecated: set a scikit-learn `Pipeline` as the winner (``TypeError`` for any
        other object)."""
        LOGGER.warning("Deprecated: Instead of this use set_best_estimator method.")
        if not isinstance(pipeline, Pipeline):
            raise TypeError("Model type not supported")
        self.best_estimator = pipeline
        self.best_score = None

    def get_best_estimators_and_scores(self):
        """(best pipeline of each path, its score), in the order of `paths`."""
        return self.best_estimators, self.best_scores

    # --- The winner ---------------------------------------------------------------------------

    def fit(self, X, y=None, **fit_params):
        """Refit the best estimator on X and y; returns what its own `fit` returns.

        The column roles of `add_input_meta_data` apply; raises ``Exception`` when there is no
        best estimator.
        """
        if self.best_estimator is None:
            raise Exception(
                "fit should be a called only if best_estimator is initialized or generated."
            )
        X, y = self._specialdatatransforms(X, y)
        return self.best_estimator.fit(X, y)

    def _check_trained(self):
        # A subclass that keeps none of the search state (IndicatorOrigin) has no
        # best_estimator at all: it is not trained either.
        if getattr(self, "best_estimator", None) is None:
            # NotFittedError is an Exception too: callers catching Exception still do.
            raise NotFittedError("Train the model first by calling execute/fit method")

    def predict(self, X, **kwargs):
        """Predictions of the best estimator for the rows of X (keyword arguments passed on).

        Raises ``Exception`` when there is no best estimator.
        """
        self._check_trained()
        X = self._specialdatatransforms(X, None)[0]
        return self.best_estimator.predict(X, **kwargs)

    def predict_proba(self, X, **kwargs):
        """Class probabilities of the best estimator for the rows of X (keyword arguments are
        ignored). Raises ``Exception`` when there is no best estimator."""
        self._check_trained()
        X = self._specialdatatransforms(X, None)[0]
        return self.best_estimator.predict_proba(X)

    def score(self, X, y=None):
        """Score of the best estimator: the search's scorer (callable or predefined name),
        else the estimator's own `score`. Raises ``Exception`` when there is no best
        estimator or the scorer name is unknown."""
        self._check_trained()
        X, y = self._specialdatatransforms(X, y)
        scoring = self._candidate_scoring()
        if callable(scoring):
            return scoring(self.best_estimator, X, y)
        if self.scoring:
            from sklearn.metrics import get_scorer, get_scorer_names

            if self.scoring in get_scorer_names():
                return get_scorer(self.scoring)(self.best_estimator, X, y)
            raise Exception("Scoring option is not supported")
        return self.best_estimator.score(X, y)

    def pipeline_graph_result_analysis(self, top_k=5):
        """How often each option lies on the `top_k` best-scoring paths, divided by `top_k`.

        Returns a dict option name -> share (an empty list when `top_k` is not positive).
        """
        if top_k <= 0:
            return []
        selected = [s for s in self.best_scores if not _is_nan(s)]
        result = {}
        if not selected:
            return result
        selected.sort()
        threshold = selected[0]
        if len(selected) > top_k:
            threshold = selected[-top_k]
        for index in range(len(self._vorngraph.paths)):
            if self.best_scores[index] >= threshold:
                for step in self._vorngraph.paths[index]:
                    result[step[0]] = result.get(step[0], 0) + 1
        return {name: count / float(top_k) for name, count in result.items()}

    def __str__(self):
        return (
            type(self).__name__
            + "(Pipeline Id=" + str(self.pipeline_id)
            + ", Stages=" + str(self.stages)
            + ", Id Column=" + str(self.id_column)
            + ", Time Column=" + str(self.time_column)
            + ", Label Column=" + str(self.label_column)
            + ", Label Prefix=" + str(self.label_prefix)
            + ", Cross Validation=" + str(self.cv)
            + ", Scoring=" + str(self.scoring)
            + ", Best Estimator=" + str(self.best_estimator)
            + ", Best Score=" + str(self.best_score)
            + ")"
        )

    def __repr__(self):
        return self.__str__()

    def get_best_pipelines(self):
        """Placeholder of subclasses; returns None."""
        return None


def _is_nan(value):
    return isinstance(value, numbers.Number) and value != value


def _num_rows(X):
    shape = getattr(X, "shape", None)
    if shape is not None and len(shape) > 0:
        return shape[0]
    return len(X)
