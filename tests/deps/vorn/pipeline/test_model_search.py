"""ModelSearch: state, configuration, dispatch to the back-ends, winners, column roles, reports."""

import logging
import math
import queue

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.pipeline import model_search as ms_module
from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch, NoCandidateFinishedError
from quilta_ts_libs.deps.vorn.pipeline.option_space import OptionSpace
from quilta_ts_libs.deps.vorn.utils import chain_tools
from quilta_ts_libs.deps.vorn.utils.chain_tools import GraphType

NAN = float("nan")


def _search(graphtype=GraphType.Default.value):
    search = ModelSearch(graphtype=graphtype)
    if graphtype == GraphType.Functional.value:
        search.set_stages([[("double", lambda x: 2 * x)], [("neg", np.negative)]])
    else:
        search.set_stages([[StandardScaler(), PCA()], [Ridge(), LinearRegression()]])
    return search


# --- Construction and configuration -------------------------------------------------------


def test_new_object_state_and_independence():
    first, second = ModelSearch(), ModelSearch()
    assert first.cv == 3 and first.number_of_combinations == 0
    assert first._is_execution_finished == "not started"
    for name in ("best_estimator", "best_estimators", "best_scores", "label_prefix", "groups"):
        assert getattr(first, name) is None
    assert first.param_grid.get_param_grid() == {} and first.stages is None
    assert first._pipeline_type is Pipeline
    assert first.vorngraph.graphtype == first.graphtype == GraphType.Default.value
    first._evn_config["x"] = 1
    assert second._evn_config == {}
    assert first.param_grid is not second.param_grid and first.pipeline_id != second.pipeline_id
    assert ModelSearch().get_params() == {"graphtype": GraphType.Default.value}


def test_set_stages_replaces_paths_and_refused_list_keeps_them():
    search = _search()
    graph = search.vorngraph
    assert len(search.paths) == 4
    search.set_stages([[Ridge()]])
    assert search.vorngraph is graph and len(search.paths) == 1
    ridge = Ridge()
    with pytest.raises(Exception, match="duplicate"):
        search.set_stages([[ridge], [ridge]])
    assert len(search.paths) == 1 and search.stages[0][0][0] == "ridge"


def test_create_graph_warns_every_call(monkeypatch):
    search = _search()
    monkeypatch.setattr(search.vorngraph, "asimage", lambda num_nodes=40: "picture.png")
    for _ in range(2):
        with pytest.warns(DeprecationWarning, match="vorngraph.asimage"):
            assert search.create_graph() == "picture.png"


# --- Dispatch ------------------------------------------------------------------------------


class _Recorder:
    """Adapters that record their call instead of running a back-end."""

    def __init__(self, search, result=None):
        self.calls = []
        for name in dir(ModelSearch):
            if name.startswith("_call_"):
                setattr(search, name, self._adapter(name, search, result))

    def _adapter(self, name, search, result):
        def adapter(*args):
            self.calls.append((name, args))
            if result is not None:
                search.best_estimators, search.best_scores = result

        return adapter


FUNCTIONAL = GraphType.Functional.value
DEFAULT = GraphType.Default.value


@pytest.mark.parametrize(
    "exectype, graphtype, adapter, mode",
    [
        ("single_node", FUNCTIONAL, "_call_vorn_single_node_functional_dag", None),
        ("spark_node", FUNCTIONAL, "_call_vorn_spark_functional_dag", None),
        ("single_node", DEFAULT, "_call_vorn_single_node_search", "exhaustive"),
        ("single_node_complete_search", DEFAULT, "_call_vorn_single_node_search", "exhaustive"),
        ("single_node_random_search", DEFAULT, "_call_vorn_single_node_search", "random"),
        ("spark_node_random_search", DEFAULT, "_call_spark_node_search", "random"),
        ("spark_node_complete_search", DEFAULT, "_call_spark_node_search", "exhaustive"),
        ("evolutionary_search", DEFAULT, "_call_evolutionary_search", "evolutionary"),
        ("zindel_search", DEFAULT, "_call_zindel_search", "zindel"),
        ("hyperband_search", DEFAULT, "_call_hyperband_search", "hyperband"),
        ("bayesian_search", DEFAULT, "_call_bayesian_search", "bayesian"),
        ("serverless_search", DEFAULT, "_call_serverless_search", "serverless"),
        ("ray_search", DEFAULT, "_call_ray_search", "ray"),
        ("dummy_search", DEFAULT, "_call_dummy_search", "dummy"),
    ],
)
def test_execute_dispatch(exectype, graphtype, adapter, mode):
    search = _search(graphtype)
    recorder = _Recorder(search)
    X = np.ones((6, 2))
    grid = OptionSpace()
    result = search.execute(X, None, exectype, 3, "2*n_jobs", "low", grid, 7, 1, False, 5, 9)
    ((name, args),) = recorder.calls
    assert name == adapter
    if mode is None:
        assert args == (X, grid, 9)
        assert result == ([], []) and search._is_execution_finished == "started"
        with pytest.raises(RuntimeError, match="already started"):
            search.execute(X, exectype=exectype)
    else:
        expected = (X, None, grid, 7, 3, "2*n_jobs", mode, 1, 5, 9, "low")
        if exectype == "serverless_search":
            expected += (False,)
        assert args == expected
        assert result == (None, None) and search._is_execution_finished == "completed"


@pytest.mark.parametrize("exectype", ["spark", "spark_node", "single_node_halving_random_search"])
def test_unknown_exectype_is_refused_before_anything_changes(exectype):
    search = _search()
    search.best_estimators = ["kept"]
    with pytest.raises(ValueError, match="Execution method not supported"):
        search.execute(np.ones((4, 2)), exectype=exectype)
    assert search.best_estimators == ["kept"]
    assert search._is_execution_finished == "not started"


def test_async_refuses_dummy_search():
    search = _search()
    with pytest.raises(ValueError, match="Execution method not supported"):
        search.execute_async(np.ones((4, 2)), exectype="dummy_search")
    assert search._is_execution_finished == "not started"


def test_omitted_grid_is_a_new_empty_grid_per_search():
    first, second = _search(), _search()
    _Recorder(first), _Recorder(second)
    first.execute(np.ones((4, 2)))
    second.execute(np.ones((4, 2)))
    assert first.param_grid.get_param_grid() == {}
    assert first.param_grid is not second.param_grid


def test_failed_search_leaves_object_free(monkeypatch):
    search = _search()

    def failing(*args):
        raise RuntimeError("back-end broke")

    search._call_vorn_single_node_search = failing
    with pytest.raises(RuntimeError, match="back-end broke"):
        search.execute(np.ones((4, 2)))
    assert search._is_execution_finished == "not started"
    with pytest.raises(ValueError, match="total_execution_time=1 is less than"):
        search.execute(np.ones((4, 2)), max_eval_time_minute=2, total_execution_time=1)
    assert search._is_execution_finished == "not started"


@pytest.mark.parametrize(
    "total, limit, passes", [(-1, 2, True), (2, 2, True), (1, 2, False)]
)
def test_total_time_check(total, limit, passes):
    search = _search()
    _Recorder(search)
    run = lambda: search.execute(  # noqa: E731
        np.ones((4, 2)), max_eval_time_minute=limit, total_execution_time=total
    )
    if passes:
        run()
    else:
        with pytest.raises(ValueError, match="total_execution_time=1 is less than the "
                                             "max_eval_time_minute=2"):
            run()


def test_pre_exec_groups_n_jobs_and_base_learner_verbosity(caplog):
    class Wrapper(LinearRegression):
        def __init__(self, base_learner=None):
            self.base_learner = base_learner

    learner = LogisticRegression()
    search = ModelSearch()
    search.set_stages([[Wrapper(base_learner=learner)]])
    search.set_environment_config({"TUNING_PARAM": {"n_jobs": 4}})
    _Recorder(search)
    with caplog.at_level(logging.INFO, logger=ms_module.__name__):
        search.execute(np.ones((10, 2)), verbosity="high")
    assert search.single_node_n_jobs == 4
    assert "We reset n_jobs" in caplog.text and "All pipeline paths" in caplog.text
    assert search.stages[-1][0][1].base_learner.verbose == 2
    search.set_groups([0] * 9)
    with pytest.raises(ValueError, match="Inconsistent number of samples in groups"):
        search.execute(np.ones((10, 2)))


def test_single_node_n_jobs_replaces_n_jobs(monkeypatch):
    captured = []

    def blocking(X, y, **kwargs):
        captured.append(kwargs["n_jobs"])
        return [None], [NAN], 0, [NAN]

    monkeypatch.setattr(ms_module, "_backend", lambda module: (blocking, None))
    search = _search()
    for replacement, expected in ((3, 3), (None, 8), (0, 0)):
        search.single_node_n_jobs = replacement
        search._call_vorn_single_node_search(
            np.ones((4, 2)), None, OptionSpace(), 1, 8, "2*n_jobs", "exhaustive", 1, None, 2, "low"
        )
        assert captured[-1] == expected


@pytest.mark.parametrize("size", [3, 5])
def test_wrong_length_back_end_result_changes_nothing(monkeypatch, size):
    monkeypatch.setattr(
        ms_module, "_backend", lambda module: (lambda *a, **k: tuple(range(size)), None)
    )
    search = _search()
    search.best_estimators, search.best_scores, search.number_of_combinations = ["e"], [1.0], 7
    with pytest.raises(ValueError):
        search._call_bayesian_search(
            np.ones((4, 2)), None, OptionSpace(), 1, 1, "2*n_jobs", "bayesian", 1, None, 2, "low"
        )
    assert (search.best_estimators, search.best_scores, search.number_of_combinations) == (
        ["e"], [1.0], 7
    )


def test_adapter_queue_mode_calls_twin_and_keeps_attributes(monkeypatch):
    calls = []
    monkeypatch.setattr(
        ms_module, "_backend",
        lambda module: (None, lambda *a, **k: calls.append((a, k))),
    )
    search = _search()
    sink = queue.Queue()
    search._call_ray_search(
        np.ones((4, 2)), None, OptionSpace(), 2, 8, "2*n_jobs", "ray", 1, 0, 2, "low", sink
    )
    ((args, kwargs),) = calls
    assert kwargs["result_queue"] is sink and kwargs["mode"] == "random"
    assert "n_jobs" not in kwargs and search.best_estimators is None


def test_missing_back_end_function_is_an_import_error(monkeypatch):
    import types

    fake = types.ModuleType("fake")
    fake.zindel_search = lambda *a, **k: None
    monkeypatch.setattr("importlib.import_module", lambda name: fake)
    with pytest.raises(ImportError, match="zindel_search_async"):
        ms_module._backend("zindel_model_selection")


# --- Winners and the best estimator --------------------------------------------------------


@pytest.mark.parametrize(
    "scores, position",
    [([0.5, NAN, 0.7, 0.7], 2), ([NAN, NAN], None), ([NAN, 0.1], 1), ([-3.0], 0)],
)
def test_get_best_results(scores, position):
    estimators = [Ridge(alpha=float(i)) for i in range(len(scores))]
    best, score = ModelSearch().get_best_results(estimators, scores)
    if position is None:
        assert (best, score) == (None, None)
    else:
        assert score == scores[position] and best is not estimators[position]
        assert best.alpha == estimators[position].alpha


def test_all_nan_search_raises_and_frees_the_object():
    search = _search()
    _Recorder(search, result=([Ridge(), Ridge()], [NAN, NAN]))
    with pytest.raises(NoCandidateFinishedError,
                       match=r"all 2 path\(s\) of the search scored NaN\. The search back-end "
                             r"recorded no failure"):
        search.execute(np.ones((4, 2)))
    assert search._is_execution_finished == "not started"
    assert search.best_estimator is None and search.best_score is None


def test_best_estimator_access_and_refusals():
    search = ModelSearch()
    for method, message in (("fit", "fit should be"), ("predict", "Train the model"),
                            ("predict_proba", "Train the model"), ("score", "Train the model")):
        with pytest.raises(Exception, match=message):
            getattr(search, method)(None)
    marker = object()
    search.best_score = 1.0
    search.set_best_estimator(marker)
    assert search.get_best_estimator() is marker and search.get_best_score() is None
    with pytest.raises(TypeError, match="Model type not supported"):
        search.set_best_model(Ridge())
    assert search.get_best_model() is marker
    pipe = Pipeline([("ridge", Ridge())])
    search.set_best_model(pipe)
    assert search.best_estimator is pipe
    assert ModelSearch().get_best_estimators_and_scores() == (None, None)


@pytest.mark.parametrize("scoring", [None, "", "r2", "neg_mean_absolute_error", "callable"])
def test_score_choices(scoring):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(30, 2))
    y = X @ [1.0, -2.0] + rng.normal(size=30)
    search = ModelSearch()
    search.set_best_estimator(Pipeline([("ridge", Ridge())]).fit(X, y))
    from sklearn.metrics import get_scorer

    if scoring == "callable":
        search.set_scoring(lambda est, X_, y_: 42.0)
        assert search.score(X, y) == 42.0
    elif scoring:
        search.set_scoring(scoring)
        assert search.score(X, y) == get_scorer(scoring)(search.best_estimator, X, y)
    else:
        search.set_scoring(scoring)
        assert search.score(X, y) == search.best_estimator.score(X, y)
    search.set_scoring("no_such_scorer")
    with pytest.raises(Exception, match="Scoring option is not supported"):
        search.score(X, y)


# --- Column roles ------------------------------------------------------------------------


def _table():
    return pd.DataFrame(
        {"t": [1, 2, 3], "id": ["a", "a", "b"], "x": [0.1, 0.2, 0.3], "label": [0, 1, 0]}
    )


@pytest.mark.parametrize(
    "roles, y, columns, y_name",
    [
        ({}, None, ["t", "id", "x", "label"], None),
        ({"time_column": "t", "id_column": "id"}, None, ["x", "label"], None),
        ({"time_column": "absent"}, None, ["t", "id", "x", "label"], None),
        ({"label_column": "label"}, None, ["t", "id", "x"], "label"),
        ({"label_column": "label"}, "given", ["t", "id", "x"], "given"),
        ({"label_prefix": "lab"}, None, ["t", "id", "x"], "label"),
    ],
)
def test_column_roles(roles, y, columns, y_name):
    search = ModelSearch()
    search.add_input_meta_data(**roles)
    table = _table()
    given = pd.Series([9, 9, 9], name="given") if y == "given" else None
    X, y_out = search._specialdatatransforms(table, given)
    assert list(X.columns) == columns and list(table.columns) == ["t", "id", "x", "label"]
    assert (y_out is None) if y_name is None else (y_out.name == y_name)


@pytest.mark.parametrize("roles, y", [({"label_prefix": "lab"}, [1, 2, 3]),
                                      ({"label_prefix": "lab", "label_column": "label"}, None)])
def test_multiple_labels_refused(roles, y):
    search = ModelSearch()
    search.add_input_meta_data(**roles)
    with pytest.raises(ValueError, match="Multiple labels"):
        search._specialdatatransforms(_table(), y)


def test_array_passes_without_roles():
    X = np.ones((3, 2))
    assert ModelSearch()._specialdatatransforms(X, None)[0] is X


# --- Reports -------------------------------------------------------------------------------


def test_summary_counts():
    search = ModelSearch()
    search.set_stages([[StandardScaler(), PCA()], [Ridge(), LinearRegression(),
                                                   LogisticRegression()]])
    grid = OptionSpace()
    grid.set_param_grid({"ridge__alpha": [1, 2], "pca__n_components": [1, 2, 3],
                         "linearregression__fit_intercept": []})
    search.set_param_grid(grid)
    summary = search.summary(enable_param_grid=True, is_auto=True)
    # per path: scaler+ridge 2, scaler+lr 1, scaler+logreg 1 (empty grid), pca+ridge 6,
    # pca+lr 3, pca+logreg 3
    assert summary == {"total_stage": 2, "total_nodes": 5, "total_paths": 6,
                       "total_pipelines": 3 * 3, "total_pipelines_with_parameter_instantaneous": 16}
    search.set_param_grid(None)
    assert search.summary(enable_param_grid=True)[
        "total_pipelines_with_parameter_instantaneous"] == 0


def test_result_analysis_and_text():
    search = ModelSearch()
    search.set_stages([[StandardScaler(), PCA()], [Ridge(), LinearRegression()]])
    search.best_scores = [0.9, 0.8, 0.8, 0.7]
    assert search.pipeline_graph_result_analysis(top_k=0) == []
    assert search.pipeline_graph_result_analysis(top_k=2) == {
        "standardscaler": 1.0, "ridge": 1.0, "linearregression": 0.5, "pca": 0.5}
    search.best_scores = [NAN] * 4
    assert search.pipeline_graph_result_analysis() == {}
    text = str(search)
    assert text.startswith("ModelSearch(Pipeline Id=") and text == repr(search)
    assert ", Best Score=None)" in text


def test_run_fit_on_all_paths():
    X, y = np.arange(20.0).reshape(10, 2), np.arange(10.0)
    search = ModelSearch()
    with pytest.raises(Exception, match="best_estimators not found"):
        search.run_fit_on_all_paths(X, y)
    search.best_estimators = [
        Pipeline([("ridge", Ridge())]),
        Pipeline([("lr", LinearRegression())]),
    ]
    fitted = search.run_fit_on_all_paths(X, y)
    assert [type(e) for e in fitted] == [Ridge, LinearRegression]
    assert all(hasattr(e, "coef_") for e in fitted)
    search.best_estimators = [Pipeline([("s", StandardScaler()), ("r", Ridge())])]
    with pytest.raises(Exception, match="only one layer"):
        search.run_fit_on_all_paths(X, y)


def test_chain_tools_grids_and_helpers():
    paths = [[("a", None), ("b", None)], [("c", None)]]
    grid = OptionSpace()
    grid.set_param_grid({"a__p": [1, 2], "b__q": 3, "c__r": (4,), "d__s": [5], "plain": [6]})
    names, grids = chain_tools.gen_pipeline_and_grid(paths, grid)
    assert names == [["a", "b"], ["c"]]
    assert grids == [{"a__p": [1, 2], "b__q": [3]}, {"c__r": [4]}]
    assert [chain_tools.verbosity_to_verbose_mapping(v) for v in ("low", "medium", "high", 3)] \
        == [0, 1, 2, 0]
    pipe = Pipeline([("ridge", Ridge())])
    assert chain_tools.get_pipeline_str(pipe).startswith("ridge: Ridge(")
    assert math.isnan(NAN)


# Every back-end builds its paths into pipelines of the search's kind; the optimisers also
# receive the search's time budget and the groups of the rows.
GROUP_A = ["param_grid", "paths", "cv", "scorer", "pre_dispatch", "n_jobs",
           "num_option_per_pipeline", "random_state", "verbosity", "pipeline_type",
           "pipeline_init_param", "total_execution_time", "groups"]
GROUP_B = ["total_execution_time", "param_grid", "num_option_per_pipeline", "paths", "cv",
           "scorer", "max_eval_time_minute", "mode", "groups", "cross_val_score", "evn_config",
           "random_state", "verbosity", "pipeline_type", "pipeline_init_param"]


class _KindOfPath(Pipeline):
    """A pipeline kind of its own, as the task searches (forecasters, detectors) use."""


@pytest.mark.parametrize(
    "adapter, names, size",
    [
        ("_call_hyperband_search", GROUP_A, 4),
        ("_call_zindel_search", GROUP_A, 4),
        ("_call_evolutionary_search", GROUP_A, 4),
        ("_call_bayesian_search", GROUP_A[:7] + ["max_eval_time_minute"] + GROUP_A[7:], 4),
        ("_call_ray_search", GROUP_B, 6),
        ("_call_dummy_search", GROUP_B, 6),
    ],
)
def test_optimiser_adapters_pass_named_arguments_in_order(monkeypatch, adapter, names, size):
    seen = []

    def blocking(X, y, **kwargs):
        seen.append(kwargs)
        return tuple(range(size))

    monkeypatch.setattr(ms_module, "_backend", lambda module: (blocking, None))
    search = _search()
    search.set_scoring(len)
    search.set_pipeline_type_for_path(_KindOfPath)
    search.set_pipeline_init_param_for_path({"window": 3})
    groups = np.array([0, 0, 1, 1])
    search.set_groups(groups)
    getattr(search, adapter)(
        np.ones((4, 2)), None, OptionSpace(), 2, 8, "2*n_jobs", "any", 1, 0, 2, "low"
    )
    (kwargs,) = seen
    assert list(kwargs) == names and kwargs["scorer"] is len
    assert kwargs["groups"] is groups
    assert kwargs["pipeline_type"] is _KindOfPath
    assert kwargs["pipeline_init_param"] == {"window": 3}
    assert kwargs["total_execution_time"] == 2
    assert kwargs["paths"] is search.paths and kwargs.get("mode", "random") == "random"
    assert search.best_estimators == 0 and search.best_scores_std == 3
    if size == 6:
        assert search.activations == 5


def test_serverless_adapter_always_passes_random(monkeypatch):
    seen = []
    monkeypatch.setattr(
        ms_module, "_backend",
        lambda module: (lambda X, y, **k: seen.append(k) or tuple(range(6)), None),
    )
    search = _search()
    for mode in ("serverless", "exhaustive"):
        search._call_serverless_search(
            np.ones((4, 2)), None, OptionSpace(), 2, 8, "2*n_jobs", mode, 1, 0, 2, "low", False
        )
    assert [k["mode"] for k in seen] == ["random", "random"]
    assert seen[0]["upload_data"] is False and "n_jobs" not in seen[0]
